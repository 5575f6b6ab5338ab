# Sourced by the package and install checks: their verdicts, waiting, and a throwaway copy of
# this machine.

skip() {
    echo "SKIP: $*"
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# wait_for SECONDS COMMAND...: until COMMAND succeeds; fails after SECONDS.
wait_for() {
    local limit=$1
    shift
    local deadline=$((SECONDS + limit))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

# The processes a check started: it adds their ids to `started`; stop_started ends them all.
started=()
stop_started() {
    local pid
    for pid in "${started[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
}

# The copy: the calling script runs again in private mount and network namespaces, over a
# copy-on-write "/" in memory with its own /dev, /proc, /sys, /run, /tmp and loopback, so nothing
# it does there reaches the machine.

# enter_private_root ARGS...: outside, runs "$0" ARGS again in the namespaces (skips where they
# cannot be had); inside, makes the copy and sets root to its top, for chroot.
enter_private_root() {
    if [ "${PAVLUNE_PRIVATE_ROOT:-}" != 1 ]; then
        [ "$(id -u)" = 0 ] || skip "the namespaces need root"
        unshare -m -n true 2>/dev/null || skip "no private mount and network namespaces here"
        PAVLUNE_PRIVATE_ROOT=1 exec unshare --mount --net --propagation private /bin/bash "$0" "$@"
    fi
    ip link set lo up
    local scratch
    scratch=$(mktemp -d /tmp/pavlune-root-XXXXXX)
    mount -t tmpfs -o mode=0755 tmpfs "$scratch"
    mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
    mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/root"
    root=$scratch/root
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc"
    mount --rbind -o ro /sys "$root/sys" 2>/dev/null || mount --bind /sys "$root/sys"
    mount -t tmpfs -o mode=0755 tmpfs "$root/run"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
}

# share_with_root FOLDER...: the machine's folders at the same paths in the copy, writable (the
# overlay does not reach into other file systems).
share_with_root() {
    local folder
    for folder in "$@"; do
        mkdir -p "$root$folder"
        mount --bind "$folder" "$root$folder"
    done
}

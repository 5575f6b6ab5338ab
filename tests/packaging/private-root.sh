# Sourced by the package and install checks: a throwaway copy of this machine. The calling script
# runs again in private mount and network namespaces, over a copy-on-write "/" in memory with its
# own /dev, /proc, /sys, /run, /tmp and loopback, so nothing it does there reaches the machine.
# The caller defines skip (exit 77) and fail.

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

#!/bin/bash
# The README's "From source instead" road on a throwaway copy of this machine (private namespaces
# over an overlay of "/"): a fresh clone of this tree's committed state, no earlier build, and the
# README's commands as written there, run as root (their "sudo" dropped). The one exception is
# "systemctl enable --now", which needs a running systemd: the daemon is started as its unit
# would start it. Then the programs are under /usr/local, the daemon's configuration is written,
# the queue leads to the daemon, and a PDF printed with lp reaches the daemon's spool. The build
# gives no compiler warning.
# Needs root. Takes a whole release build (CMAKE_BUILD_PARALLEL_LEVEL bounds its jobs); the
# compiler cache of scripts/ccache-env makes a second run shorter. Not run by scripts/test.
#   tests/install/from-source.sh
set -euo pipefail
source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$source/tests/packaging/check-support.sh"
account=_pavluneprint
port=9563

# The README's commands: the indented lines after "From source instead".
commands=$(awk '/^From source instead/ { on = 1; next } on && /^    / { print substr($0, 5); seen = 1; next }
                on && seen && /^[^ ]/ { exit }' "$source/README.md")
[ -n "$commands" ] || fail "no commands after \"From source instead\" in README.md"

enter_private_root "$@"
top=$source
. "$source/scripts/ccache-env"
# On disk, beside nothing of the tree's own: the clone and its build are large.
clone_parent=$(mktemp -d /tmp/pavlune-from-source-XXXXXX)
cleanup() {
    stop_started
    umount "$root$clone_parent" 2>/dev/null || true
    rm -rf "$clone_parent"
}
trap cleanup EXIT
clone=$clone_parent/pavlune
git clone -q "$source" "$clone"
share_with_root "$clone_parent" "$CCACHE_DIR"
in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 CCACHE_DIR="$CCACHE_DIR" CCACHE_BASEDIR="$clone" CCACHE_NOHASHDIR=1 \
        CCACHE_SLOPPINESS="$CCACHE_SLOPPINESS" CCACHE_INODECACHE=true \
        ${CMAKE_BUILD_PARALLEL_LEVEL:+CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL} "$@"
}
# A machine that never had the product: nothing under /usr/local of it, no account, data or queue.
rm -rf "$root"/usr/local/*/pavlune* "$root"/usr/local/libexec/pavlune "$root/var/lib/pavlune" "$root/var/log/pavlune"
in_root userdel "$account" 2>/dev/null || true
in_root groupdel "$account" 2>/dev/null || true

mkdir -p "$root/run/cups"
chroot "$root" /usr/sbin/cupsd -f >/dev/null 2>&1 &
started+=($!)
wait_for 30 bash -c "chroot '$root' lpstat -r 2>/dev/null | grep -q 'is running'" || fail "cupsd did not start"
in_root lpadmin -x Pavlune 2>/dev/null || true

while IFS= read -r command; do
    command=${command#sudo }
    echo "== $command"
    start=$SECONDS
    if [ "$command" = "systemctl enable --now pavlune-printerd" ]; then
        # What the unit does: its runtime folder, then the daemon as its account.
        in_root install -d -m 0755 -o "$account" -g "$account" /run/pavlune
        chroot "$root" setpriv --reuid="$account" --regid="$account" --init-groups --no-new-privs \
            /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin /usr/local/sbin/pavlune-printerd >/dev/null 2>&1 &
        started+=($!)
        wait_for 30 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null || fail "the daemon is not listening"
        continue
    fi
    in_root /bin/sh -c "cd '$clone' && $command" >"$clone_parent/step.log" 2>&1 ||
        fail "'$command' failed: $(tail -n 30 "$clone_parent/step.log")"
    tail -n 3 "$clone_parent/step.log"
    # Debian's own compiler gives no warning in the release build, though they are not errors there.
    warnings=$(grep -c 'warning:' "$clone_parent/step.log" || true)
    [ "$warnings" = 0 ] || fail "'$command' gave $warnings compiler warnings: $(grep -m 5 -A 3 'warning:' "$clone_parent/step.log")"
    echo "($((SECONDS - start)) s)"
done <<<"$commands"

for file in /usr/local/sbin/pavlune-printerd /usr/local/sbin/pavlune-printer-setup /usr/local/bin/pavlune-menubar \
    /usr/local/bin/pavlune-downloader-launcher /usr/local/libexec/pavlune/pavlune-pdf-worker \
    /usr/local/lib/systemd/system/pavlune-printerd.service; do
    [ -x "$root$file" ] || [ -f "$root$file" ] || fail "$file is not installed"
done
config=$(in_root stat -c '%a %U' /var/lib/pavlune/printerd.json) || fail "configure wrote no printerd.json"
[ "$config" = "600 $account" ] || fail "printerd.json is $config"
queue=$(in_root lpstat -v Pavlune) || fail "register added no queue"
grep -Eq "ipp://(localhost|127.0.0.1):$port/" <<<"$queue" || fail "the queue does not lead to the daemon: $queue"

echo "== lp"
cp "$clone/printer-daemon/tests/cups/sample.pdf" "$root/tmp/sample.pdf"
chmod 644 "$root/tmp/sample.pdf"
job=$(in_root lp -d Pavlune -t "from source" /tmp/sample.pdf | sed -n 's/^request id is \(Pavlune-[0-9]*\).*/\1/p')
[ -n "$job" ] || fail "lp gave no job id"
wait_for 60 bash -c "chroot '$root' lpstat -W completed -o Pavlune | grep -q '^$job '" ||
    fail "$job did not complete: $(in_root lpstat -W all -l -o Pavlune)"
spooled=$(grep -l '"title":"from source"' "$root"/var/lib/pavlune/Spool/*/job.json 2>/dev/null) ||
    fail "the job is not in the spool: $(ls -R "$root/var/lib/pavlune/Spool" 2>&1 | head)"
echo "$job is in the spool: ${spooled#"$root"}"
echo "the README's commands build, install, configure and register; lp prints into the spool"

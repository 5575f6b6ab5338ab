#!/bin/bash
# The built package on a throwaway copy of this machine: lintian first, then, in private mount
# and network namespaces over an overlay of "/" (nothing reaches the real machine), the package's
# life as dpkg runs it:
#   dpkg -i             the account, printerd.json 0600 owned by it, the units' wants-links,
#                       mimeinfo.cache naming the entry; no daemon, so a note and no queue
#   dpkg-reconfigure    with a scheduler and the daemon running: the queue, named in the
#                       machine's language
#   dpkg -i again       an upgrade keeps the queue, and units the administrator disabled stay
#                       disabled
#   dpkg -r             the queue, the daemon and the package's files gone, the data kept
#   dpkg -P             the data and the links gone, the account kept
# Needs root. Skipped (77) without root or without the package, which scripts/package builds:
# a test run never builds it.
#   package-install.sh <pavlune_VERSION_amd64.deb>
set -euo pipefail

deb=${1:?usage: package-install.sh <package.deb>}
account=_pavluneprint
port=9563

source "$(dirname "${BASH_SOURCE[0]}")/check-support.sh"

if [ "${PAVLUNE_PRIVATE_ROOT:-}" != 1 ]; then
    [ -f "$deb" ] || skip "no package at $deb; build it with scripts/package"
    [ "$(id -u)" = 0 ] || skip "dpkg and the namespaces need root"
    for tool in unshare chroot dpkg-deb lintian /usr/sbin/cupsd; do
        command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup)"
    done
    deb=$(realpath "$deb")
    echo "package: $deb ($(stat -c '%y' "$deb" | cut -d. -f1))"

    echo "== lintian"
    # Errors fail; every tag shows, with the overrides used.
    lintian --fail-on error --info --show-overrides "$deb" || fail "lintian reports errors"
fi
enter_private_root "$deb"
cp "$deb" "$root/tmp/pavlune.deb"

# Commands on the copy, with a clean environment and no systemd (none runs in here).
in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}

# A child of this script that has ended (an unreaped child counts as ended).
ended() { ! kill -0 "$1" 2>/dev/null || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]; }

trap stop_started EXIT

# The copy starts as a machine that never had the product: no package, account, data or queue.
if in_root dpkg-query -W -f='${Status}' pavlune 2>/dev/null | grep -q installed; then
    in_root dpkg --purge pavlune >/dev/null 2>&1 || true
fi
in_root userdel "$account" 2>/dev/null || true
in_root groupdel "$account" 2>/dev/null || true
rm -rf "$root/var/lib/pavlune" "$root/var/log/pavlune"
rm -f "$root"/etc/systemd/system/*.wants/pavlune-printerd.* "$root"/etc/systemd/system/pavlune-printerd.*
rm -f "$root/etc/default/locale"

# The machine's scheduler, on the copy's /etc/cups, in this network namespace.
mkdir -p "$root/run/cups"
chroot "$root" /usr/sbin/cupsd -f >/dev/null 2>&1 &
started+=($!)
wait_for 30 bash -c "chroot '$root' lpstat -r 2>/dev/null | grep -q 'is running'" || fail "cupsd did not start"
in_root lpadmin -x Pavlune 2>/dev/null || true
queue_exists() { in_root lpstat -v Pavlune >/dev/null 2>&1; }
! queue_exists || fail "the copy still has a queue Pavlune"

echo "== dpkg -i (no daemon running)"
output=$(in_root dpkg -i /tmp/pavlune.deb 2>&1) || fail "dpkg -i failed: $output"
echo "$output"
grep -q "once both run, add the print queue with" <<<"$output" || fail "no note that the queue waits for the daemon"
! queue_exists || fail "a queue without a daemon"

passwd=$(in_root getent passwd "$account") || fail "no account $account"
[ "$(cut -d: -f7 <<<"$passwd")" = /usr/sbin/nologin ] || fail "the account can log in: $passwd"
[ "$(cut -d: -f3 <<<"$passwd")" -lt 1000 ] || fail "not a system account: $passwd"
config=$(in_root stat -c '%a %U %G' /var/lib/pavlune/printerd.json) || fail "no printerd.json"
[ "$config" = "600 $account $account" ] || fail "printerd.json is $config"
for link in multi-user.target.wants/pavlune-printerd.service sockets.target.wants/pavlune-printerd.socket; do
    target=$(readlink "$root/etc/systemd/system/$link") || fail "no wants-link $link"
    [ "$target" = "/lib/systemd/system/${link#*/}" ] || fail "$link points to $target"
    [ -f "$root$target" ] || fail "$link points to a missing unit"
done
for scheme in pavlune pavlune-printer; do
    grep -qx "x-scheme-handler/$scheme=\(.*;\)\?pavlune-menubar.desktop;\?.*" "$root/usr/share/applications/mimeinfo.cache" ||
        fail "mimeinfo.cache does not name the entry for $scheme: $(grep scheme-handler "$root/usr/share/applications/mimeinfo.cache")"
done
for file in /usr/sbin/pavlune-printerd /usr/sbin/pavlune-printer-setup /usr/bin/pavlune-menubar \
    /usr/bin/pavlune-downloader-launcher /usr/libexec/pavlune/pavlune-pdf-worker /usr/libexec/pavlune/uninstall.sh \
    /usr/lib/sysusers.d/pavlune.conf /usr/lib/modules-load.d/pavlune.conf /usr/share/polkit-1/actions/com.brelwick.quoddle.app.uninstall.policy \
    /usr/share/pavlune/translations/ja.mo /usr/share/man/man8/pavlune-printerd.8.gz; do
    [ -e "$root$file" ] || fail "$file is not installed"
done
for list in install_manifest.txt install_folders.txt; do
    [ ! -e "$root/usr/libexec/pavlune/$list" ] || fail "the source install's $list is in the package"
done

echo "== dpkg-reconfigure (scheduler and daemon running, the machine in Japanese)"
# The daemon as its unit would run it, started here since no systemd runs.
mkdir -p "$root/run/pavlune"
in_root chown "$account:$account" /run/pavlune
chroot "$root" setpriv --reuid="$account" --regid="$account" --init-groups --no-new-privs \
    /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin /usr/sbin/pavlune-printerd >/dev/null 2>&1 &
daemon=$!
started+=("$daemon")
wait_for 30 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null ||
    fail "the daemon is not listening: $(tail -n 5 "$root/var/log/pavlune/printerd.log" 2>/dev/null)"
echo 'LANG="ja_JP.UTF-8"' >"$root/etc/default/locale"
output=$(in_root dpkg-reconfigure pavlune 2>&1) || fail "dpkg-reconfigure failed: $output"
echo "$output"
queue=$(in_root lpstat -v Pavlune) || fail "no queue after dpkg-reconfigure: $output"
echo "$queue"
grep -Eq "ipp://(localhost|127.0.0.1):$port/" <<<"$queue" || fail "the queue does not lead to the daemon: $queue"
in_root lpstat -l -p Pavlune | grep -q "Description: パヴルン 仮想プリンター" ||
    fail "the queue is not named in Japanese: $(in_root lpstat -l -p Pavlune)"

echo "== dpkg -i again (an upgrade), the units disabled by the administrator"
unit_links() { find "$root/etc/systemd/system" -name 'pavlune-printerd.*' \( -type l -o -type f \); }
in_root systemctl disable pavlune-printerd.socket pavlune-printerd.service >/dev/null 2>&1 ||
    fail "systemctl disable failed"
[ -z "$(unit_links)" ] || fail "systemctl disable left $(unit_links)"
output=$(in_root dpkg -i /tmp/pavlune.deb 2>&1) || fail "the second dpkg -i failed: $output"
queue_exists || fail "the upgrade removed the queue: $output"
[ -z "$(unit_links)" ] || fail "the upgrade enabled the units again: $(unit_links)"
# Enabled again, so that the removal below has the links to take away.
in_root systemctl enable pavlune-printerd.socket pavlune-printerd.service >/dev/null 2>&1 ||
    fail "systemctl enable failed"
[ -n "$(unit_links)" ] || fail "systemctl enable made no links"
# The upgrade replaced the program; without systemd it is restarted by hand, as the unit would be.
kill -TERM "$daemon"
wait "$daemon" || true
chroot "$root" setpriv --reuid="$account" --regid="$account" --init-groups --no-new-privs \
    /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin /usr/sbin/pavlune-printerd >/dev/null 2>&1 &
daemon=$!
started+=("$daemon")
wait_for 30 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null || fail "the new daemon is not listening"

echo "== dpkg -r"
output=$(in_root dpkg -r pavlune 2>&1) || fail "dpkg -r failed: $output"
echo "$output"
! queue_exists || fail "the queue is still there after dpkg -r"
wait_for 40 ended "$daemon" || fail "the daemon still runs after dpkg -r"
for file in /usr/sbin/pavlune-printerd /usr/bin/pavlune-menubar /lib/systemd/system/pavlune-printerd.service \
    /usr/share/applications/pavlune-menubar.desktop; do
    [ ! -e "$root$file" ] || fail "$file is left after dpkg -r"
done
! grep -q "pavlune-menubar.desktop" "$root/usr/share/applications/mimeinfo.cache" ||
    fail "mimeinfo.cache still names the entry"
[ -f "$root/var/lib/pavlune/printerd.json" ] || fail "dpkg -r removed the configuration"

echo "== dpkg -P"
output=$(in_root dpkg -P pavlune 2>&1) || fail "dpkg -P failed: $output"
for folder in /var/lib/pavlune /var/log/pavlune; do
    [ ! -e "$root$folder" ] || fail "$folder is left after dpkg -P"
done
[ -z "$(unit_links)" ] || fail "unit links left after dpkg -P: $(unit_links)"
in_root getent passwd "$account" >/dev/null || fail "the purge removed the account"
echo "the package installs, reconfigures, upgrades, removes and purges cleanly"

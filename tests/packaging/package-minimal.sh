#!/bin/bash
# The package on a minimal Debian 12 (mmdebstrap's minbase), installed as an administrator who
# declines recommendations does: apt-get install --no-install-recommends. The application must
# then open its windows on an X display (Xvfb, run outside the minimal system and reached over
# its abstract socket): nothing it needs to show a window, nor the font of its default language,
# may come only as a recommendation.
# Needs root, mmdebstrap and Debian's mirror; not part of scripts/test. The minimal system is made
# once and kept beside the package (minimal-bookworm.tar); the machine's package cache spares
# most downloads. Nothing of it reaches the machine: it lives in a private mount namespace.
#   package-minimal.sh <pavlune_VERSION_amd64.deb>
set -euo pipefail

deb=${1:?usage: package-minimal.sh <package.deb>}
user=viewer

source "$(dirname "${BASH_SOURCE[0]}")/check-support.sh"

if [ "${PAVLUNE_MINIMAL_NAMESPACE:-}" != 1 ]; then
    [ -f "$deb" ] || skip "no package at $deb; build it with scripts/package"
    [ "$(id -u)" = 0 ] || skip "mmdebstrap, chroot and the namespace need root"
    for tool in mmdebstrap unshare chroot Xvfb xdotool import fc-list; do
        command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup)"
    done
    deb=$(realpath "$deb")
    system=$(dirname "$deb")/minimal-bookworm.tar
    if [ ! -s "$system" ]; then
        echo "== mmdebstrap --variant=minbase bookworm (once: $system)"
        mmdebstrap --variant=minbase --skip=cleanup/apt bookworm "${system%.tar}.part.tar" \
            "deb http://deb.debian.org/debian bookworm main" || fail "mmdebstrap failed"
        mv "${system%.tar}.part.tar" "$system"
    fi
    PAVLUNE_MINIMAL_NAMESPACE=1 exec unshare --mount --propagation private /bin/bash "$0" "$deb" "$system"
fi
system=$2

# --- inside the mount namespace: the minimal system on disk, gone at the end
root=$(mktemp -d /tmp/pavlune-minimal-XXXXXX)
cache=$(mktemp -d /tmp/pavlune-minimal-cache-XXXXXX)
cleanup() {
    stop_started
    umount -R "$root/proc" "$root/dev" "$root/var/cache/apt/archives" 2>/dev/null || true
    umount "$cache" 2>/dev/null || true
    rm -rf --one-file-system "$root" "$cache"
}
trap cleanup EXIT
tar -xf "$system" -C "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The machine's downloaded packages, beneath the minimal system's own cache.
mount -t tmpfs tmpfs "$cache"
mkdir "$cache/upper" "$cache/work"
mount -t overlay overlay -o "lowerdir=/var/cache/apt/archives,upperdir=$cache/upper,workdir=$cache/work" \
    "$root/var/cache/apt/archives"
cp "$deb" "$root/tmp/pavlune.deb"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

echo "== apt-get install --no-install-recommends (on $(in_root dpkg-query -W -f='.\n' | wc -l) packages of minbase)"
in_root apt-get update -q >/dev/null || fail "apt-get update failed"
output=$(in_root apt-get install -y -q --no-install-recommends /tmp/pavlune.deb 2>&1) || fail "apt-get install failed: $output"
grep -E '^(The following NEW|[0-9]+ upgraded)' <<<"$output" || true
in_root dpkg-query -W -f='${Status}' pavlune | grep -q "install ok installed" || fail "the package is not installed"
for package in qt6-qpa-plugins qt6-translations-l10n; do
    in_root dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        fail "$package did not come with the package"
done
# The interface is in Japanese by default: without a font for it every label is a row of boxes.
japanese=$(FONTCONFIG_SYSROOT=$root fc-list :lang=ja family 2>/dev/null | head -n 1)
[ -n "$japanese" ] || fail "no font for Japanese text came with the package"
echo "a font for Japanese text: $japanese"

echo "== the application on an X display"
display=70
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
started+=($!)
wait_for 20 xdpyinfo -display ":$display" >/dev/null 2>&1 || fail "Xvfb did not start"
in_root useradd --create-home "$user"
runtime=/tmp/runtime-$user
in_root install -d -m 0700 -o "$user" -g "$user" "$runtime"
chroot --userspec="$user:$user" "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME="/home/$user" USER="$user" \
    LANG=C.UTF-8 DISPLAY=":$display" XDG_RUNTIME_DIR="$runtime" /usr/bin/pavlune-menubar >"$root/tmp/app.out" 2>&1 &
app=$!
started+=("$app")
windows() {
    local w
    for w in $(DISPLAY=":$display" xdotool search --onlyvisible --name '.' 2>/dev/null); do
        DISPLAY=":$display" xdotool getwindowname "$w" 2>/dev/null
    done
}
opened() { [ -n "$(windows)" ]; }
if ! wait_for 60 opened; then
    kill -0 "$app" 2>/dev/null || fail "the application ended without a window: $(tail -n 20 "$root/tmp/app.out")"
    fail "no window within a minute: $(tail -n 20 "$root/tmp/app.out")"
fi
sleep 2 # the windows' first paint
windows | sed 's/^/  window: /'
shot=$(dirname "$system")/minimal-windows.png
import -display ":$display" -window root "$shot" && echo "screenshot: $shot"
echo "on a minimal system without recommendations the application opens its windows"

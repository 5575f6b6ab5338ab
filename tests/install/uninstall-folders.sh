#!/bin/bash
# An install from source and its uninstall script, on a throwaway copy of this machine whose
# /usr/local is as Debian makes it (its standard folders, empty): `cmake --install` of the build,
# then someone else's desktop entry in a folder the install made, then the installed uninstall.sh.
# Every listed file and every folder the install made go; the standard folders stay, empty (the
# last program leaves /usr/local/sbin, which stays), as do polkit's actions folder and the other
# entry, with a handler cache that no longer names the removed one. Needs root; skipped (77)
# without it, or when the build installs elsewhere.
#   uninstall-folders.sh <cmake> <build folder> <source folder> <install prefix>
set -euo pipefail
cmake=$1 build=$2 source=$3 prefix=$4
source "$source/tests/packaging/check-support.sh"
standard=(bin etc games include lib man sbin share src)

[ "$prefix" = /usr/local ] || skip "the build installs under $prefix"
enter_private_root "$@"
share_with_root "$build" "$source"
# The copy's /usr/local on disk (the programs of a sanitizer build are large), gone at the end.
local_folder=$(mktemp -d /tmp/pavlune-usr-local-XXXXXX)
trap 'umount "$root/usr/local" 2>/dev/null; rm -rf "$local_folder"' EXIT
chmod 755 "$local_folder"
mount --bind "$local_folder" "$root/usr/local"
for folder in "${standard[@]}"; do mkdir "$root/usr/local/$folder"; done
[ -d "$root/usr/share/polkit-1/actions" ] || fail "no polkit actions folder (scripts/setup installs polkitd)"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

output=$(in_root "$cmake" --install "$build" 2>&1) || fail "cmake --install failed: $output"
here=/usr/local/libexec/pavlune
installed=$(grep '^/' "$root$here/install_manifest.txt") || fail "no list of installed files"
grep -qx /usr/local/sbin/pavlune-printerd <<<"$installed" || fail "the daemon is not in the list"
made=$(cat "$root$here/install_folders.txt")
for folder in "${standard[@]/#//usr/local/}" /usr/share/polkit-1/actions; do
    ! grep -qx "$folder" <<<"$made" || fail "$folder, there before, is listed as made by the install"
done

applications=/usr/local/share/applications
grep -qx "$applications" <<<"$made" || fail "$applications is not listed as made: $made"
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=other %%u\nMimeType=x-scheme-handler/other;\n' \
    >"$root$applications/other.desktop"
in_root update-desktop-database "$applications"

output=$(in_root "$here/uninstall.sh" 2>&1) || fail "uninstall.sh failed: $output"
left=()
while IFS= read -r file; do
    [ -e "$root$file" ] || [ -L "$root$file" ] && left+=("$file")
done <<<"$installed"
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
# What remains under /usr/local: the standard folders, and the other entry in its folder.
expected=$(printf '%s\n' "${standard[@]/#//usr/local/}" /usr/local/share/applications \
    "$applications/other.desktop" "$applications/mimeinfo.cache" | sort)
remaining=$(cd "$root" && find usr/local -mindepth 1 | sed 's|^|/|' | sort)
[ "$remaining" = "$expected" ] || fail "under /usr/local after the uninstall: $(diff <(echo "$expected") <(echo "$remaining") | grep '^[<>]')"
[ -d "$root/usr/share/polkit-1/actions" ] || fail "polkit's actions folder went"
! grep -q pavlune "$root$applications/mimeinfo.cache" || fail "the handler cache names a removed entry"
grep -q other.desktop "$root$applications/mimeinfo.cache" || fail "the handler cache lost the other entry"
echo "the uninstall removed $(wc -l <<<"$installed") files and $(wc -l <<<"$made") folders; the standard folders stay"

#!/bin/bash
# The desktop entries are valid; the application's, installed under a private XDG data folder, is
# the handler of the "pavlune" and "pavlune-printer" URL schemes, and both carry their names in
# every language of the catalogs. Skipped (77) without the desktop tools.
set -euo pipefail
entry=$1
launcher_entry=${2:-}
command -v xdg-mime >/dev/null || exit 77

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_DATA_DIRS=$home/none
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
cp "$entry" "$XDG_DATA_HOME/applications/"
if command -v update-desktop-database >/dev/null; then
  update-desktop-database "$XDG_DATA_HOME/applications"
fi
for scheme in pavlune pavlune-printer; do
  got=$(XDG_CURRENT_DESKTOP=X-Generic xdg-mime query default "x-scheme-handler/$scheme")
  if [ "$got" != "pavlune-menubar.desktop" ]; then
    echo "x-scheme-handler/$scheme: '$got'" >&2
    exit 1
  fi
done
echo "scheme handlers ok"
# Validation needs desktop-file-utils; without it the run counts as skipped, not passed.
command -v desktop-file-validate >/dev/null || exit 77
desktop-file-validate "$entry"
[ -z "$launcher_entry" ] || desktop-file-validate "$launcher_entry"
echo "desktop entries valid"
for file in "$entry" $launcher_entry; do
  for key in Name 'Name[ja]' 'Name[en]' 'Name[de]' 'Name[fr]' 'Name[ms]' 'Name[zh_TW]'; do
    grep -qF "$key=" "$file" || { echo "$file: no $key" >&2; exit 1; }
  done
  grep -qx 'Icon=pavlune' "$file" || { echo "$file: not the pavlune icon" >&2; exit 1; }
done
grep -qx 'Name\[ja\]=パヴルン' "$entry"
echo "names from the catalogs"

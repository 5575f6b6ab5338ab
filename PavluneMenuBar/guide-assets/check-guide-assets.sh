#!/bin/bash
# Installs the guide's pictures into a staging prefix and checks them: every file there, the QR
# code decodes to the store address the tool encodes, and a second drawing is byte-identical.
set -euo pipefail
build=$1; tool=$2; work=$3; shift 3
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --component guide_assets --prefix "$work/prefix" >/dev/null
installed=$(find "$work/prefix" -type d -name GuideAssets -path '*/share/pavlune/*')
[ -n "$installed" ] || { echo "no share/pavlune/GuideAssets"; exit 1; }
count=0
for f in "$@"; do
  [ -s "$installed/$f" ] || { echo "missing $f"; exit 1; }
  count=$((count + 1))
done
[ "$count" -eq 14 ] || { echo "expected 14 files, named $count"; exit 1; }
[ "$(ls "$installed" | wc -l)" -eq 14 ] || { echo "unexpected files in $installed"; ls "$installed"; exit 1; }
expected=$("$tool" --store-url)
decoded=$(zbarimg --quiet --raw "$installed/AppStoreQr.jpg")
[ "$decoded" = "$expected" ] || { echo "QR reads '$decoded', expected '$expected'"; exit 1; }
QT_QPA_PLATFORM=offscreen "$tool" "$work/again"
for f in "$@"; do
  cmp "$installed/$f" "$work/again/$f" || { echo "$f differs between two runs"; exit 1; }
done
echo "guide assets: 14 files, QR reads $expected, identical on a second run"

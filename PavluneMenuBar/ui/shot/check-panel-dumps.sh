#!/bin/sh
# The control panel's text dumps in every fixture: the English ones hold no Japanese text, and no
# dump names the other platform's computer.
#   check-panel-dumps.sh SHOT-TOOL OUT-DIR FIXTURE-DIR
set -eu
shot=$1
out=$2
fixtures=$3
export LC_ALL=C.UTF-8
views="panel-home panel-savings panel-account panel-links panel-guide panel-info"
rm -rf "$out"
status=0
run() {
    dir=$1
    shift
    # shellcheck disable=SC2086
    "$shot" --out "$dir" --lang ja --lang en --texts "$@" $views
}
run "$out/default"
for fixture in "$fixtures"/*.json; do
    # The status menu's fixture names its printer in Japanese, as the system's queue may be named.
    case $(basename "$fixture") in status-menu-*) continue ;; esac
    run "$out/$(basename "$fixture" .json)" --fixture "$fixture"
done
for dump in "$out"/*/panel-*-en.txt; do
    if grep -nP '[\p{Han}\p{Hiragana}\p{Katakana}]' "$dump"; then
        echo "$dump: Japanese text in an English dump"
        status=1
    fi
done
for dump in "$out"/*/panel-*.txt; do
    if grep -nw 'Mac' "$dump"; then
        echo "$dump: names Mac"
        status=1
    fi
done
count=$(ls "$out"/*/panel-*-en.txt | wc -l)
[ "$count" -ge 6 ] || { echo "no dumps written"; exit 1; }
exit $status

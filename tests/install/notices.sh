#!/bin/bash
# The open-source notices cover every library the shipped programs link: each NEEDED entry of
# their dynamic sections, found where the loader finds it, comes from a Debian source package
# that has its notice in the notices folder, and the application offers that notice (its file
# name is in the program). The C library and the compiler's runtime (with the sanitizers' of a
# test build) are the system's own and need none.
#   notices.sh <notices folder> <application> <program>...
set -euo pipefail
notices=$1 application=$2
shift

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Source package -> notice file.
declare -A notice_of=(
    [qt6-base]=Qt.txt [qt6-svg]=Qt.txt [qt6-webengine]=Qt.txt
    [qcoro]=QCoro.txt [qpdf]=qpdf.txt [icu]=ICU.txt [libzip]=libzip.txt [cups]=CUPS.txt
    [libsecret]=libsecret.txt [glib2.0]=GLib.txt [libglvnd]=libglvnd.txt
)
runtime="glibc gcc-12 gcc-13 gcc-14"

# The package holding a library: dpkg knows it under one spelling of the merged /usr.
package_of() {
    local path spelling
    path=$(realpath "$1")
    for spelling in "$1" "$path" "${path#/usr}" "/usr$path"; do
        dpkg-query -S "$spelling" 2>/dev/null | sed -n '1s/:.*//p' | grep . && return
    done
    return 1
}

problems=()
checked=0
for program in "$@"; do
    [ -x "$program" ] || fail "no program $program"
    needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
    [ -n "$needed" ] || fail "$program has no NEEDED entries: not a dynamic program?"
    resolved=$(ldd "$program")
    while IFS= read -r library; do
        path=$(awk -v name="$library" '$1 == name && $2 == "=>" { print $3; exit }' <<<"$resolved")
        [ -n "$path" ] && [ -e "$path" ] || { problems+=("$(basename "$program"): $library is not found"); continue; }
        package=$(package_of "$path") || { problems+=("$(basename "$program"): $library ($path) is in no package"); continue; }
        source=$(dpkg-query -W -f='${source:Package}' "$package")
        checked=$((checked + 1))
        case " $runtime " in *" $source "*) continue ;; esac
        notice=${notice_of[$source]:-}
        if [ -z "$notice" ]; then
            problems+=("$(basename "$program"): $library (package $package, source $source) has no notice")
        elif [ ! -s "$notices/$notice" ]; then
            problems+=("$(basename "$program"): the notice $notice of $library is not in $notices")
        elif ! grep -qaF -- "$notice" "$application"; then
            problems+=("the application does not offer $notice, the notice of $library")
        fi
    done <<<"$needed"
done
[ ${#problems[@]} -eq 0 ] || fail "$(printf '%s\n' "${problems[@]}")"
echo "the notices cover the $checked libraries the programs link"

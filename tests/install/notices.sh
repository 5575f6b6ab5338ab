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
    [libsecret]=libsecret.txt [glib2.0]=GLib.txt [libglvnd]=libglvnd.txt [libseccomp]=libseccomp.txt
)
runtime="glibc gcc-12 gcc-13 gcc-14"

# Each NEEDED entry of each program, as "program library path" (path as the loader finds it).
links=()
for program in "$@"; do
    [ -x "$program" ] || fail "no program $program"
    needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
    [ -n "$needed" ] || fail "$program has no NEEDED entries: not a dynamic program?"
    resolved=$(ldd "$program")
    while IFS= read -r library; do
        # The dynamic loader, which an optimised build may name too, is listed by its path alone.
        path=$(awk -v name="$library" '($1 == name && $2 == "=>") { print $3; exit }
                                       (substr($1, length($1) - length(name)) == "/" name) { print $1; exit }' <<<"$resolved")
        [ -n "$path" ] && [ -e "$path" ] || fail "$(basename "$program"): $library is not found"
        links+=("$(basename "$program") $library $path")
    done <<<"$needed"
done

# The package of each path, asked once for all of them: dpkg knows a library under one spelling
# of the merged /usr.
declare -A package_of=()
spellings=()
for link in "${links[@]}"; do
    path=${link##* }
    real=$(realpath "$path")
    spellings+=("$path" "$real" "${real#/usr}" "/usr$real")
done
while IFS= read -r line; do
    package=${line%%:*}
    path=${line#*: }
    package_of[$path]=$package
done < <(dpkg-query -S "${spellings[@]}" 2>/dev/null | grep -v ', ' || true)
declare -A source_of=()
while read -r package source; do
    source_of[$package]=$source
done < <(dpkg-query -W -f='${Package} ${source:Package}\n' $(printf '%s\n' "${package_of[@]}" | sort -u))
# The notices the application names.
offered=$(grep -aoF "$(printf '%s\n' "${notice_of[@]}" | sort -u)" "$application" | sort -u)

problems=()
for link in "${links[@]}"; do
    read -r program library path <<<"$link"
    real=$(realpath "$path")
    package=""
    for spelling in "$path" "$real" "${real#/usr}" "/usr$real"; do
        package=${package_of[$spelling]:-}
        [ -z "$package" ] || break
    done
    [ -n "$package" ] || { problems+=("$program: $library ($path) is in no package"); continue; }
    source=${source_of[$package]:-$package}
    case " $runtime " in *" $source "*) continue ;; esac
    notice=${notice_of[$source]:-}
    if [ -z "$notice" ]; then
        problems+=("$program: $library (package $package, source $source) has no notice")
    elif [ ! -s "$notices/$notice" ]; then
        problems+=("$program: the notice $notice of $library is not in $notices")
    elif ! grep -qxF -- "$notice" <<<"$offered"; then
        problems+=("the application does not offer $notice, the notice of $library")
    fi
done
[ ${#problems[@]} -eq 0 ] || fail "$(printf '%s\n' "${problems[@]}")"
echo "the notices cover the ${#links[@]} libraries the programs link"

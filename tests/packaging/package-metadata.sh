#!/bin/bash
# The Debian package's own description agrees with the tree: every build dependency is a package
# scripts/setup installs, and every library scripts/setup installs for building is a build
# dependency; what the package depends on and recommends is installed by scripts/setup too (so
# the tests run where the package would); its version is the project's; each lintian override
# gives its reason. Reads files only.
#   package-metadata.sh <source folder>
set -euo pipefail
source=$1
control=$source/debian/control

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The packages scripts/setup installs: its packages=( ... ) and packages+=( ... ) lists.
setup_list=$(bash -c 'eval "$(sed -n "/^packages+\{0,1\}=(/,/^)/p" "$1")"; printf "%s\n" "${packages[@]}"' _ \
    "$source/scripts/setup" | sort -u)
[ -n "$setup_list" ] || fail "no package list in scripts/setup"

# The names of a control field (all paragraphs), without versions, alternatives split,
# substitution variables left out.
field() {
    awk -v name="$1" '
        /^[^ \t]/ { on = (index($0, name ":") == 1); if (on) print substr($0, length(name) + 2); next }
        on && /^[ \t]/ { print }' "$control" |
        tr ',|' '\n\n' | sed -e 's/([^)]*)//g' -e 's/\[[^]]*\]//g' -e 's/<[^>]*>//g' -e 's/[[:space:]]//g' |
        grep -v '^\${' | grep -v '^$' | sort -u
}

build_depends=$(field Build-Depends | grep -v '^debhelper-compat$')
[ -n "$build_depends" ] || fail "no Build-Depends in debian/control"
missing=$(comm -23 <(echo "$build_depends") <(echo "$setup_list"))
[ -z "$missing" ] || fail "Build-Depends that scripts/setup does not install: $(echo $missing)"

# Not libraries the programs build with: the fuzz targets' runtime, and dpkg-dev, the packaging
# tool itself. Every other -dev package scripts/setup installs is a build dependency.
test_only_dev="libclang-rt-14-dev dpkg-dev"
unlisted=$(comm -13 <(echo "$build_depends") <(grep -- '-dev$' <<<"$setup_list" | grep -vxF -f <(tr ' ' '\n' <<<"$test_only_dev")))
[ -z "$unlisted" ] || fail "scripts/setup installs libraries to build with that Build-Depends does not name: $(echo $unlisted)"

for name in Depends Recommends; do
    wanted=$(field "$name" | grep -vxF -f <(echo "$build_depends"))
    missing=$(comm -23 <(echo "$wanted") <(echo "$setup_list"))
    [ -z "$missing" ] || fail "$name that scripts/setup does not install: $(echo $missing)"
done

# The changelog's newest version (a native package: no revision) is the project's.
package_version=$(sed -n '1s/^pavlune (\([^)]*\)).*/\1/p' "$source/debian/changelog")
cmake_version=$(sed -n 's/^project(Pavlune VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[ -n "$cmake_version" ] || fail "no project version in CMakeLists.txt"
[ "$package_version" = "$cmake_version" ] ||
    fail "debian/changelog has $package_version, CMakeLists.txt $cmake_version"

# A lintian override says why, on the comment lines just above it.
for overrides in "$source"/debian/*lintian-overrides "$source"/debian/source/lintian-overrides; do
    [ -f "$overrides" ] || continue
    awk -v file="${overrides#"$source"/}" '
        /^[ \t]*#/ { reason = 1; next }
        /^[ \t]*$/ { reason = 0; next }
        { if (!reason) { print file ": no reason given for: " $0; bad = 1 } }
        END { exit bad }' "$overrides" >&2 || fail "a lintian override without its reason"
done

echo "Build-Depends ($(wc -l <<<"$build_depends") packages) are installed by scripts/setup; version $cmake_version"

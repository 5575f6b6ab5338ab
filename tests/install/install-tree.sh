#!/bin/bash
# Installs the build into a temporary staging folder (DESTDIR) and checks what a machine gets:
# the programs where the systemd unit and the setup tool expect them, the service and its socket
# unit holding the IPP port (both clean under systemd-analyze verify), the unit and the sysusers.d
# entry naming the same account, a catalog for every translation, and no account made on the
# machine running the check.
#   install-tree.sh <cmake> <build folder> <install prefix> <source folder>
set -euo pipefail
cmake=$1 build=$2 prefix=$3 source=$4

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

stage=$(mktemp -d "${TMPDIR:-/tmp}/pavlune-install-XXXXXX")
trap 'rm -rf "$stage"' EXIT
output=$(DESTDIR="$stage" "$cmake" --install "$build" 2>&1) || fail "cmake --install failed: $output"
root=$stage$prefix

for program in sbin/pavlune-printerd sbin/pavlune-printer-setup bin/pavlune-downloader-launcher; do
    [ -x "$root/$program" ] || fail "$program is not installed"
done

# The PDF worker, where the application starts it, and never on PATH.
if [ -e "$build/pdf-worker/pavlune-pdf-worker" ]; then
    [ -x "$root/libexec/pavlune/pavlune-pdf-worker" ] || fail "the PDF worker is not installed under libexec"
    [ ! -e "$root/bin/pavlune-pdf-worker" ] || fail "the PDF worker is on PATH"
fi

unit=$root/lib/systemd/system/pavlune-printerd.service
[ -f "$unit" ] || fail "the systemd unit is not installed"
grep -qx "ExecStart=$prefix/sbin/pavlune-printerd" "$unit" || fail "the unit does not start the installed daemon: $(grep ExecStart "$unit")"
account=$(sed -n 's/^User=//p' "$unit")
[ "$account" = _pavluneprint ] || fail "the unit runs as '$account'"

# The socket unit holds the IPP port from boot and across restarts; the service takes it over.
socket=$root/lib/systemd/system/pavlune-printerd.socket
[ -f "$socket" ] || fail "the socket unit is not installed"
grep -qx "ListenStream=127.0.0.1:9563" "$socket" || fail "the socket unit does not hold 127.0.0.1:9563: $(grep Listen "$socket")"
grep -qx "Sockets=pavlune-printerd.socket" "$unit" || fail "the service does not take the socket unit's listener"
grep -qx "Requires=pavlune-printerd.socket" "$unit" || fail "the service does not require its socket unit"
# The owner of each IPP peer is asked of the kernel over netlink.
grep -E "^RestrictAddressFamilies=" "$unit" | grep -qw "AF_NETLINK" ||
  fail "the service may not ask the kernel who its IPP peers are: $(grep RestrictAddressFamilies "$unit")"

# Both units as systemd reads them, the service pointing at the staged program.
command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (scripts/setup installs systemd)"
units=$stage/verify
mkdir "$units"
sed "s|^ExecStart=$prefix/|ExecStart=$root/|" "$unit" >"$units/pavlune-printerd.service"
cp "$socket" "$units/"
verified=$(cd "$units" && systemd-analyze verify ./pavlune-printerd.socket ./pavlune-printerd.service 2>&1) ||
    fail "systemd-analyze verify: $verified"
[ -z "$verified" ] || fail "systemd-analyze verify is not clean: $verified"

sysusers=$root/lib/sysusers.d/pavlune.conf
[ -f "$sysusers" ] || fail "the sysusers.d entry is not installed"
grep -Eq "^u $account - \".*\" /nonexistent /usr/sbin/nologin$" "$sysusers" || fail "the sysusers.d entry does not make $account: $(cat "$sysusers")"

grep -qx tcp_diag "$root/lib/modules-load.d/pavlune.conf" || fail "the modules-load.d entry for the socket diagnostics is not installed"

for po in "$source"/resources/translations/*.po; do
    lang=$(basename "$po" .po)
    [ -s "$root/share/pavlune/translations/$lang.mo" ] || fail "no catalog for $lang"
done

# A staged install belongs to a package; the account is its sysusers.d entry's business.
grep -q "Staged install: the account $account is left to sysusers.d" <<<"$output" ||
    fail "the staged install did not skip the account: $output"
! grep -q "Made the system account" <<<"$output" || fail "the staged install made an account"

echo "installed tree under $prefix is complete"

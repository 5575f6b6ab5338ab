#!/bin/bash
# The uninstall for real, on a machine of the test's own (installed-app.sh): first the privileged
# run through the real pkexec, answered by a stand-in polkitd on a private system bus (allowed:
# the script runs with --from-app and the sign-in in the session's keyring is erased before the
# program ends; refused: the failure carries pkexec's own text); then the
# installed uninstall script over the staged install bound on /usr/local, with the queue in a
# private scheduler and the daemon's folders in place: every listed file, the queue and the
# daemon's folders go; a file of someone else's in /usr/local/bin stays. Needs root; skips (77)
# without namespaces, cupsd or pkexec.
#
# Set by the test registration, besides what harness.sh and installed-app.sh need:
# PAVLUNE_APP_SERVICES_DRIVER.
e2e=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$e2e/../../../printer-daemon/tests/cups/harness.sh"
source "$e2e/installed-app.sh"
: "${PAVLUNE_APP_SERVICES_DRIVER:?must name the driver}"

[ -x /usr/sbin/cupsd ] || skip "cupsd is not installed"
[ -x /usr/bin/pkexec ] || skip "pkexec is not installed"
for tool in lpstat lpadmin dbus-daemon dbus-run-session gdbus gnome-keyring-daemon secret-tool setpriv /usr/bin/python3; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed"
done
/usr/bin/python3 -c 'import dbusmock' 2>/dev/null || fail "python3-dbusmock is not installed"
enter_private_system "$@"
make_workdir
install_privately
export XDG_CONFIG_HOME="$work/user/config" XDG_DATA_HOME="$work/user/data" XDG_CACHE_HOME="$work/user/cache" \
    XDG_STATE_HOME="$work/user/state" LANGUAGE=en ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
driver=$PAVLUNE_APP_SERVICES_DRIVER

# --- the real pkexec against a stand-in polkitd on the system bus's usual socket (this /run is
# the namespace's own).
mkdir -p /run/dbus
cat >"$work/system-bus.conf" <<'XML'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
XML
dbus-daemon --config-file="$work/system-bus.conf" --nofork --nopidfile >"$work/system-bus.out" 2>&1 &
started_pids+=($!)
wait_for 10 test -S /run/dbus/system_bus_socket || fail "the system bus did not start: $(cat "$work/system-bus.out")"
/usr/bin/python3 -m dbusmock --system --template polkitd >"$work/polkitd.out" 2>&1 &
started_pids+=($!)
polkit() { gdbus call --system -d org.freedesktop.PolicyKit1 -o /org/freedesktop/PolicyKit1/Authority "$@"; }
on_system_bus() {
    gdbus call --system -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null |
        grep -q true
}
wait_for 20 on_system_bus org.freedesktop.PolicyKit1 || fail "the stand-in polkitd did not start: $(cat "$work/polkitd.out")"
# The stand-in registers no actions (pkexec warns that it cannot list them): pkexec then asks about
# its own default action for any program.

# The script pkexec runs: it notes its arguments. Kept where only root may write, as the
# application asks of the uninstall script and of every folder above it.
probe_folder="$prefix/libexec/pavlune-probe"
install -d -m 0755 "$probe_folder"
cat >"$probe_folder/probe.sh" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$@" >"$work/probe.args"
exit 0
SCRIPT
chmod 0755 "$probe_folder/probe.sh"
uninstall_with_pkexec() {
    "$driver" uninstall --answer uninstall --pkexec /usr/bin/pkexec --script "$probe_folder/probe.sh" >"$work/$1.out" 2>&1 ||
        fail "$1: the driver failed: $(cat "$work/$1.out")"
}

# The allowed run in a desktop session whose keyring holds the user's sign-in: the uninstall ends
# the program only once the keyring has erased it.
cat >"$work/keyring-session.sh" <<'SCRIPT'
set -euo pipefail
work=$1
shift
export HOME="$work/user/home" XDG_RUNTIME_DIR="$work/user/runtime"
mkdir -p "$HOME"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
printf 'road' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$work/keyring.out" 2>&1 &
keyring=$!
trap 'kill "$keyring" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner \
        org.freedesktop.secrets 2>/dev/null | grep -q true && break
    sleep 0.1
done
stored() { secret-tool search --all service com.brelwick.quoddle.app.auth account pavlune-tokens 2>/dev/null || true; }
printf '{"accessToken":"a.b.c","refreshToken":"road-refresh"}' |
    secret-tool store --label=Pavlune service com.brelwick.quoddle.app.auth account pavlune-tokens
[ -n "$(stored)" ] || { echo "the sign-in was not seeded: $(cat "$work/keyring.out")" >&2; exit 1; }
"$@"
[ -z "$(stored)" ] || { echo "the sign-in stays in the keyring after the uninstall: $(stored)" >&2; exit 1; }
SCRIPT

polkit -m org.freedesktop.DBus.Mock.SetAllowed "['org.freedesktop.policykit.exec']" >/dev/null
dbus-run-session -- /bin/bash "$work/keyring-session.sh" "$work" \
    "$driver" uninstall --answer uninstall --pkexec /usr/bin/pkexec --script "$probe_folder/probe.sh" \
    >"$work/allowed.out" 2>&1 || fail "allowed: $(cat "$work/allowed.out")"
[ "$(cat "$work/probe.args" 2>/dev/null)" = "--from-app" ] ||
    fail "allowed: the script did not run with --from-app alone: $(cat "$work/allowed.out" "$work/probe.args" 2>/dev/null)"
! grep -q "^alert Uninstall failed\|^alert .*failed" "$work/allowed.out" || fail "allowed: $(cat "$work/allowed.out")"
rm -f "$work/probe.args"

polkit -m org.freedesktop.DBus.Mock.SetAllowed "@as []" >/dev/null
uninstall_with_pkexec refused
[ ! -e "$work/probe.args" ] || fail "refused: the script ran"
pkexec_text=$(grep -o "Not authorized" "$work/refused.out" | head -n 1)
[ -n "$pkexec_text" ] || fail "refused: the failure does not carry pkexec's text: $(cat "$work/refused.out")"
# The line holds pkexec's whole error output, over several lines.
grep -q "Uninstall failed: " "$XDG_STATE_HOME/Pavlune/Logs/app.log" && grep -q "Not authorized" "$XDG_STATE_HOME/Pavlune/Logs/app.log" ||
    fail "refused: no failure line: $(tail -n 5 "$XDG_STATE_HOME/Pavlune/Logs/app.log")"
rm -rf "$probe_folder"

# --- the installed script over the installed product
start_cupsd
start_shipped_daemon
"$setup_tool" register >"$work/register.out" 2>&1 || fail "register failed: $(cat "$work/register.out")"
lpstat -p Pavlune >/dev/null 2>&1 || fail "no queue to remove"
echo "someone else's" >"$prefix/bin/foreign-tool"
chmod 0755 "$prefix/bin/foreign-tool"
manifest="$prefix/libexec/pavlune/install_manifest.txt"
[ -s "$manifest" ] || fail "no list of installed files beside the script"
cp "$manifest" "$work/listed.txt"
grep -qx "$prefix/bin/pavlune-menubar" "$work/listed.txt" || fail "the list is not in this machine's paths: $(head -n 3 "$work/listed.txt")"
# Only ever over the staged install, never the machine's own.
[ "${PAVLUNE_PRIVATE_SYSTEM:-}" = 1 ] && [ -e "$prefix/.pavlune-staged" ] || fail "not on the staged install"
# Without a service manager the script cannot stop the daemon; it is stopped as the unit would be.
stop_shipped_daemon
status=0
"$prefix/libexec/pavlune/uninstall.sh" --from-app >"$work/uninstall.out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "the script ended with $status: $(cat "$work/uninstall.out")"
left=()
while IFS= read -r file; do
    [ -e "$file" ] || [ -L "$file" ] && left+=("$file")
done <"$work/listed.txt"
[ "${#left[@]}" = 0 ] || fail "left behind: ${left[*]}"
[ ! -e "$manifest" ] && [ ! -e "$prefix/libexec/pavlune" ] || fail "the script's folder stays"
! lpstat -p Pavlune >/dev/null 2>&1 || fail "the queue stays"
for folder in /var/lib/pavlune /var/log/pavlune /run/pavlune; do
    [ ! -e "$folder" ] || fail "$folder stays"
done
[ "$(cat "$prefix/bin/foreign-tool" 2>/dev/null)" = "someone else's" ] || fail "the foreign file went"
getent passwd "$daemon_account" >/dev/null || fail "the daemon's account went"
echo "pkexec allowed and refused as polkit said; the installed script removed $(wc -l <"$work/listed.txt") files, the queue and the daemon's folders"

#!/bin/bash
# The application's desktop services against real peers. Test print: lp into a private scheduler,
# the queue made by the setup tool, the test daemon spooling the page, in Japanese and English;
# then without a queue (an lp that floods its error output is a unit test). The queue lookup with and
# without a description. Notifications on a private session bus with a stand-in notification
# server, from the build tree and from a staged installation. Needs root; skips (77) only when
# there is no cupsd.
#
# Set by the test registration, besides what harness.sh needs (PAVLUNE_PRINTERD is the test
# daemon): PAVLUNE_APP_SERVICES_DRIVER, PAVLUNE_LOCALE_DIR (this build's catalogs).
source "$(dirname "${BASH_SOURCE[0]}")/../../../printer-daemon/tests/cups/harness.sh"

: "${PAVLUNE_SETUP_TOOL:?must name the setup tool}" "${PAVLUNE_APP_SERVICES_DRIVER:?must name the driver}"
[ -x /usr/sbin/cupsd ] || skip "cupsd is not installed"
[ "$(id -u)" = 0 ] || fail "the setup tool and a private scheduler need root"
# Debian's dbusmock is in /usr/bin/python3's path; the first python3 of PATH may lack it.
for tool in lpadmin lp lpstat pdfinfo pdftotext pdffonts dbus-run-session /usr/bin/python3 \
    "$PAVLUNE_PRINTERD" "$PAVLUNE_SETUP_TOOL" "$PAVLUNE_APP_SERVICES_DRIVER"; do
    command -v "$tool" >/dev/null 2>&1 || [ -x "$tool" ] || fail "$tool is not installed"
done
/usr/bin/python3 -c 'import dbusmock' 2>/dev/null || fail "python3-dbusmock is not installed"
enter_private_network "$@"
make_workdir
start_cupsd
start_daemon
PAVLUNE_PRINTERD_ROOT="$work/root" "$PAVLUNE_SETUP_TOOL" register || fail "register failed"

driver=$PAVLUNE_APP_SERVICES_DRIVER
export XDG_STATE_HOME="$work/state" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"
app_log="$work/state/Pavlune/Logs/app.log"

title_in() { # the test page's title in a language, from this build's catalog
    case $1 in
    ja) echo "パヴルン テスト印刷" ;;
    en) echo "Brelwick Test Print" ;;
    esac
}

# --- test print through the scheduler and the daemon, one job each
spooled=0
for lang in ja en; do
    LANGUAGE=$lang "$driver" test-print >"$work/print-$lang.out" 2>&1 || fail "test print ($lang): $(cat "$work/print-$lang.out")"
    spooled=$((spooled + 1))
    wait_for 60 bash -c "[ \$(ls -d '$work'/root/Spool/*/ 2>/dev/null | wc -l) -ge $spooled ]" ||
        fail "the $lang page did not reach the spool: $(lpstat -W all -l -o Pavlune)"
    record=$(grep -l "\"title\":\"$(title_in $lang)\"" "$work"/root/Spool/*/job.json | head -n 1)
    [ -n "$record" ] || fail "no spooled job titled $(title_in $lang): $(cat "$work"/root/Spool/*/job.json)"
    document="$(dirname "$record")/document.pdf"
    wait_for 30 test -s "$document" || fail "the $lang job has no document"
    info=$(pdfinfo "$document")
    grep -q '^Pages: *1$' <<<"$info" || fail "$lang: not one page: $info"
    grep -q '^Page size: *595.28 x 841.89 pts' <<<"$info" || fail "$lang: not A4 in points: $info"
    ! grep -qE '^(Producer|Creator|Title):' <<<"$info" || fail "$lang: document information left: $info"
    text=$(pdftotext -layout "$document" -)
    grep -qF "$(title_in $lang)" <<<"$text" || fail "$lang: the title is not on the page: $text"
    grep -qF "iPhone" <<<"$text" || fail "$lang: the second line is not on the page: $text"
    fonts=$(pdffonts "$document" | tail -n +3)
    [ -n "$fonts" ] || fail "$lang: no fonts"
    ! awk '{ if ($(NF-4) != "yes") bad = 1 } END { exit !bad }' <<<"$fonts" || fail "$lang: a font is not embedded: $fonts"
    [ -z "$(ls "$TMPDIR" | grep '^pavlune-test-print-')" ] || fail "$lang: the test page was left behind"
done
[ "$(ls -d "$work"/root/Spool/*/ | wc -l)" = 2 ] || fail "not one job per test print"

# --- the queue lookup: a description, an empty one, none (the scheduler answering each time)
lookup() { LANGUAGE=$1 "$driver" printer; }
lpadmin -p Pavlune -D Office || fail "lpadmin -D Office"
[ "$(lookup en)" = "installed=true answered=true name=Office" ] || fail "described queue: $(lookup en)"
lpadmin -p Pavlune -D "" || fail "lpadmin -D ''"
[ "$(lookup ja)" = "installed=true answered=true name=パヴルン 仮想プリンター" ] || fail "queue without a description: $(lookup ja)"
lpadmin -x Pavlune || fail "lpadmin -x"
[ "$(lookup en)" = "installed=false answered=true name=Brelwick Virtual Printer" ] || fail "no queue: $(lookup en)"
[ "$(lookup ja)" = "installed=false answered=true name=パヴルン 仮想プリンター" ] || fail "no queue (ja): $(lookup ja)"

# --- no queue: the print fails with its own text and one log line
# lp names itself by the path it was started with.
failed_line='Test print failed: /usr/bin/lp: .*does not exist'
before=$(grep -c "$failed_line" "$app_log" 2>/dev/null || true)
status=0
LANGUAGE=en "$driver" test-print >"$work/noqueue.out" 2>"$work/noqueue.err" || status=$?
[ "$status" = 1 ] || fail "no queue: exit $status"
[ "$(cat "$work/noqueue.err")" = "The test print could not be started. Check the printer's status." ] ||
    fail "no queue: $(cat "$work/noqueue.err")"
after=$(grep -c "$failed_line" "$app_log" || true)
[ "$((after - before))" = 1 ] || fail "no queue: $((after - before)) failure lines in app.log: $(cat "$app_log")"
[ -z "$(ls "$TMPDIR" | grep '^pavlune-test-print-')" ] || fail "no queue: the test page was left behind"

# --- notifications on a private session bus
stage="$work/stage"
mkdir -p "$stage/bin" "$stage/share/pavlune"
cp "$driver" "$stage/bin/app_services_driver"
cat >"$work/notify.sh" <<'SCRIPT'
set -euo pipefail
work=$1 driver=$2 staged=$3
mock() { # starts the stand-in server with the given template parameters; waits for its name
    /usr/bin/python3 -m dbusmock --template notification_daemon -l "$work/mock.log" "$@" >"$work/mock.out" 2>&1 &
    mock_pid=$!
    for _ in $(seq 100); do
        gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner \
            org.freedesktop.Notifications 2>/dev/null | grep -q true && return
        sleep 0.1
    done
    echo "the stand-in server did not start" >&2
    exit 1
}
calls() { grep -c " $1" "$work/mock.log" || true; }
: >"$work/mock.log"
mock
# From the build tree: the post is logged, nothing goes on the bus.
"$driver" notify "Title" "Body" >"$work/notify-tree.out"
grep -qx "notifications_enabled=<unset>" "$work/notify-tree.out"
[ "$(calls Notify)" = 0 ] && [ "$(calls GetCapabilities)" = 0 ] || { echo "the build tree called the bus" >&2; exit 1; }
# Installed: one Notify per post, equal posts too; the body escaped for a markup server.
"$staged" notify "Printed <a>" "<b>x</b> & y" >"$work/notify-1.out"
"$staged" notify "Printed <a>" "<b>x</b> & y" >"$work/notify-2.out"
grep -qx "notifications_enabled=banner" "$work/notify-1.out"
[ "$(calls Notify)" = 2 ] || { echo "$(calls Notify) Notify calls for two posts" >&2; exit 1; }
grep -qF '"Printed <a>" "&lt;b&gt;x&lt;/b&gt; &amp; y"' "$work/mock.log" || { cat "$work/mock.log" >&2; exit 1; }
kill "$mock_pid"; wait "$mock_pid" || true
# A server without markup gets the body as it is.
: >"$work/mock.log"
mock -p '{"capabilities": "body"}'
"$staged" notify "T" "<b>x</b> & y" >/dev/null
grep -qF '"T" "<b>x</b> & y"' "$work/mock.log" || { cat "$work/mock.log" >&2; exit 1; }
kill "$mock_pid"; wait "$mock_pid" || true
# No server: off.
"$staged" notify "T" "B" >"$work/notify-none.out"
grep -qx "notifications_enabled=off" "$work/notify-none.out"
SCRIPT
dbus-run-session -- bash "$work/notify.sh" "$work" "$driver" "$stage/bin/app_services_driver" >"$work/notify.log" 2>&1 ||
    fail "notifications: $(cat "$work/notify.log")"
grep -q "Notification authorization failed" "$app_log" || fail "no server: no failure line in app.log"

echo "test print (ja, en), the queue lookup and notifications passed"

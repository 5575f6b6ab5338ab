#!/bin/bash
# The web sign-in as a desktop runs it, under Xvfb: the application's model (in the services
# driver, as the program's one instance) opens the authorisation page through the desktop; the
# "browser" is a stand-in xdg-open that answers by launching the installed pavlune-menubar with
# the callback URL, which hands it over to the waiting instance; the stand-in service answers the
# exchange. Cancel ends it silently; a browser that does not open is told and logged; a callback
# with another state (an abandoned sign-in's, any program's) is logged without its query and the
# wait goes on, until the page's own callback signs in: the tokens are in the keyring. The
# callback's token is written nowhere.
# Needs root (the install bound on /usr/local); skips (77) without namespaces or Xvfb.
#
# Set by the test registration, besides what harness.sh and installed-app.sh need:
# PAVLUNE_APP_SERVICES_DRIVER.
e2e=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$e2e/../../../printer-daemon/tests/cups/harness.sh"
source "$e2e/installed-app.sh"
: "${PAVLUNE_APP_SERVICES_DRIVER:?must name the driver}"

if [ "${1:-}" != session ]; then
    command -v Xvfb >/dev/null || skip "Xvfb is not installed"
    for tool in openssl dbus-run-session gnome-keyring-daemon secret-tool gdbus /usr/bin/python3; do
        command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed"
    done
    /usr/bin/python3 -c 'import dbusmock' 2>/dev/null || fail "python3-dbusmock is not installed"
    enter_private_system "$@"
    make_workdir
    install_privately
    token="t-$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')"
    access=$(road_access_token)
    mkdir -p "$work/service"
    cat >"$work/service/script.json" <<JSON
{"routes": [
  {"method": "POST", "path": "/login/apple/exchange", "when": {"authorization": "Bearer $token"},
   "response": {"json": {"access_token": "$access", "refresh_token": "road-refresh"}}},
  {"method": "POST", "path": "/login/apple/exchange", "response": {"status": 401, "json": {"error": "bad token"}}},
  {"method": "GET", "path": "/users", "response": {"json": {}}},
  {"method": "GET", "path": "/users/eula", "response": {"json": {"version": 1}}},
  {"method": "GET", "path": "/users/storage", "response": {"json": {"totalBytes": 0}}}
]}
JSON
    start_stand_in
    # The display: Xvfb picks a free number and writes it to the descriptor. Without -noreset the
    # server starts itself over each time its last client leaves, and a client connecting in
    # that moment (the next run's driver, under load) was left unanswered for good.
    exec 8<> <(:)
    Xvfb -displayfd 8 -nolisten tcp -noreset -screen 0 1024x768x24 >"$work/xvfb.out" 2>&1 &
    started_pids+=($!)
    read -r -t 20 -u 8 display || fail "Xvfb did not start: $(cat "$work/xvfb.out")"
    exec 8<&-
    export DISPLAY=":$display" PAVLUNE_SESSION_WORK=$work service service_url ca token
    status=0
    dbus-run-session -- /bin/bash "$0" session >"$work/session.out" 2>&1 || status=$?
    cat "$work/session.out"
    [ "$status" = 0 ] || fail "the session failed (status $status)"
    exit 0
fi

# --- in the desktop session (harness.sh, sourced again, has emptied $work)
work=$PAVLUNE_SESSION_WORK
# The stand-in browser reads them.
export work token
trap end_session EXIT
# libxkbcommon trips AddressSanitizer's strict string checks inside the library.
asan=${ASAN_OPTIONS:-detect_leaks=0}
export LANG=C.UTF-8 LANGUAGE=en QT_QPA_PLATFORM=xcb ASAN_OPTIONS=${asan//strict_string_checks=1/strict_string_checks=0}
start_desktop "$work/user"
driver=$PAVLUNE_APP_SERVICES_DRIVER
auth_log="$XDG_STATE_HOME/Pavlune/Logs/auth.log"

# The browser: answers the authorisation page by launching the program with the callback of the
# page's own state ("same"), or first with another state and, once the waiting instance has
# logged it, with its own ("other"); "fail" ends as xdg-open does without a browser; "none" answers
# nothing.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<'SCRIPT'
#!/bin/bash
url=$1
echo "$url" >>"$work/opened.txt"
state=$(/usr/bin/python3 -c 'import sys, urllib.parse; print(urllib.parse.parse_qs(urllib.parse.urlsplit(sys.argv[1]).query)["state"][0])' "$url")
case $(cat "$work/browser") in
same) ;;
other)
    /usr/local/bin/pavlune-menubar "PAVLUNE://signin?state=x$state&t=foreign-$token" >>"$work/launched.out" 2>&1
    for _ in $(seq 600); do
        grep -q "Sign-in callback ignored" "$XDG_STATE_HOME/Pavlune/Logs/auth.log" 2>/dev/null && break
        sleep 0.1
    done
    ;;
# As xdg-open ends when it finds no browser.
fail) exit 3 ;;
*) exit 0 ;;
esac
exec /usr/local/bin/pavlune-menubar "pavlune://signin?state=$state&t=$token" >>"$work/launched.out" 2>&1
SCRIPT
chmod 755 "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"
# Its details (the attributes among them) come on the error output.
item() { secret-tool search service com.brelwick.quoddle.app.auth account pavlune-tokens 2>&1 || true; }
# None yet before the first run has logged anything.
lines() { { cat "$XDG_STATE_HOME"/Pavlune/Logs/*.log 2>/dev/null || true; } | wc -l; }

# A sign-in run: $1 the browser's answer, the rest the driver's options; output in $work/$1.out.
sign_in() {
    local answer=$1
    shift
    echo "$answer" >"$work/browser"
    : >"$work/opened.txt"
    # Past two of the keyring's bounded calls (20 s each), which a loaded machine can use up.
    timeout 90 "$driver" sign-in --service-url "$service_url" --ca-file "$ca" "$@" >"$work/$answer.out" 2>"$work/$answer.err" ||
        fail "$answer: the driver failed: $(cat "$work/$answer.out" "$work/$answer.err")"
    [ "$(wc -l <"$work/opened.txt")" = 1 ] || fail "$answer: the page was opened $(wc -l <"$work/opened.txt") times"
    grep -q '^waiting$' "$work/$answer.out" || fail "$answer: no waiting notice"
}

# Cancel: false, no alert, nothing logged.
before=$(lines)
sign_in none --cancel-after 1000
grep -qx 'signed_in=false' "$work/none.out" || fail "cancel: $(cat "$work/none.out")"
! grep -q '^alert ' "$work/none.out" || fail "cancel: an alert: $(cat "$work/none.out")"
[ "$(lines)" = "$before" ] || fail "cancel: logged: $(tail -n 3 "$XDG_STATE_HOME"/Pavlune/Logs/*.log)"
[ -z "$(item)" ] || fail "cancel: an item in the keyring"

# No browser opens: the notice says so, the failure is logged once; given up, no alert.
sign_in fail
grep -qx 'no browser' "$work/fail.out" || fail "no browser: not told: $(cat "$work/fail.out")"
grep -qx 'signed_in=false' "$work/fail.out" || fail "no browser: $(cat "$work/fail.out")"
! grep -q '^alert ' "$work/fail.out" || fail "no browser: an alert: $(cat "$work/fail.out")"
[ "$(grep -c 'Cannot open a browser for the sign-in' "$XDG_STATE_HOME/Pavlune/Logs/app.log")" = 1 ] || fail "no browser: not logged once"

# Another state first: logged without its query, the wait goes on; then the page's own state
# signs in, the tokens in the keyring.
sign_in other
grep -qx 'signed_in=true' "$work/other.out" || fail "sign-in: $(cat "$work/other.out" "$work/other.err"; tail -n 5 "$auth_log")"
! grep -q '^alert ' "$work/other.out" || fail "sign-in: an alert: $(cat "$work/other.out")"
grep -qi "Sign-in callback ignored (not for the waiting sign-in) url=pavlune://signin$" "$auth_log" ||
    fail "another state: not logged as ignored while the sign-in waited: $(cat "$auth_log")"
[ "$(requests POST /login/apple/exchange)" = 1 ] || fail "sign-in: not one exchange"
item | grep -q "attribute.account = pavlune-tokens" || fail "sign-in: no item in the keyring"
secret-tool lookup service com.brelwick.quoddle.app.auth account pavlune-tokens | grep -qF "road-refresh" ||
    fail "sign-in: the item does not hold the tokens"
grep -q "Signed in with Apple (web flow)" "$auth_log" || fail "sign-in: no line in auth.log"

# The callback's token stays in memory: no file of the user's holds it.
if grep -rlF "$token" "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR" 2>/dev/null; then
    fail "the callback's token was written to a file"
fi
echo "sign-in through the browser: cancel silent, no browser told, another state ignored, signed in by its own, the token written nowhere"

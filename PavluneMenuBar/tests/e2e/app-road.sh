#!/bin/bash
# The installed application on the print road: on a machine of the test's own (installed-app.sh),
# the staged install bound on /usr/local, a private scheduler with the queue the setup tool makes,
# the shipped daemon under its account, the stand-in service, and a desktop session with a keyring
# and a notification server. Seeded signed in and agreed, pavlune-menubar takes a printed job the
# moment the daemon announces it and uploads it; again after the daemon restarts. Then the update
# manifest: a newer version is announced once over two starts; a minimum above this version
# discards the next job with the update notice. Then a SIGTERM during an upload, with the consent
# prompt open, leaves the consent undecided. Last, a logout's SIGTERM while a 200-page job is being
# packaged leaves it in the spool, and the next start sends it once. Needs root; skips (77) without
# namespaces or cupsd.
#
# Set by the test registration, besides what harness.sh and installed-app.sh need.
e2e=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$e2e/../../../printer-daemon/tests/cups/harness.sh"
source "$e2e/installed-app.sh"

if [ "${1:-}" != session ]; then
    [ -x /usr/sbin/cupsd ] || skip "cupsd is not installed"
    for tool in lp lpstat lpadmin qpdf openssl setpriv dbus-run-session gnome-keyring-daemon secret-tool gdbus /usr/bin/python3; do
        command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed"
    done
    /usr/bin/python3 -c 'import dbusmock' 2>/dev/null || fail "python3-dbusmock is not installed"
    enter_private_system "$@"
    make_workdir
    install_privately
    start_cupsd
    start_shipped_daemon
    "$setup_tool" register ja >"$work/register.out" 2>&1 || fail "register failed: $(cat "$work/register.out")"
    cat >"$work/routes.json" <<'JSON'
[
  {"method": "PUT", "pattern": "/documents/[^/]+/[^/]+", "response": {"presign": {"mode": "redirect"}}},
  {"method": "PUT", "prefix": "/bucket/", "response": {"storage": true}},
  {"method": "PUT", "pattern": "/documents/[^/]+", "response": {"json": {}}},
  {"method": "PUT", "path": "/push", "response": {"status": 200}},
  {"method": "GET", "path": "/users/eula", "response": {"json": {"version": 1}}},
  {"method": "POST", "path": "/users/eula", "response": {"json": {"version": 1}}},
  {"method": "GET", "path": "/users/storage", "response": {"json": {"totalBytes": 0}}}
]
JSON
    echo "{\"routes\": $(cat "$work/routes.json")}" >"$work/script.json"
    mkdir -p "$work/service" && cp "$work/script.json" "$work/service/script.json"
    start_stand_in
    qpdf --empty --pages "$sample_pdf" "$sample_pdf" "$sample_pdf" -- "$work/three-pages.pdf"
    mapfile -t pages < <(yes "$sample_pdf" | head -n 200)
    qpdf --empty --pages "${pages[@]}" -- "$work/200-pages.pdf"
    chmod 644 "$work/three-pages.pdf" "$work/200-pages.pdf"
    export PAVLUNE_SESSION_WORK=$work service service_url ca daemon_pid
    status=0
    dbus-run-session -- /bin/bash "$0" session >"$work/session.out" 2>&1 || status=$?
    cat "$work/session.out"
    [ "$status" = 0 ] || fail "the session failed (status $status)"
    exit 0
fi

# --- in the desktop session (harness.sh, sourced again, has emptied $work)
work=$PAVLUNE_SESSION_WORK
trap end_session EXIT
export LANG=C.UTF-8 LANGUAGE=ja QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
start_desktop "$work/user"
seed_signed_in
app_log="$XDG_STATE_HOME/Pavlune/Logs/app.log"
bridge_log="$XDG_STATE_HOME/Pavlune/Logs/bridge.log"
page_counts="$XDG_DATA_HOME/Pavlune/document-page-counts.json"

# The manifest the stand-in serves from now on.
serve_manifest() {
    /usr/bin/python3 - "$work/routes.json" "$service/script.json" "$1" <<'PY'
import json, sys
routes = json.load(open(sys.argv[1]))
manifest = {"Quoddle": dict(json.loads(sys.argv[3]), downloadURL="https://127.0.0.1/Quoddle.zip")}
routes.append({"method": "GET", "path": "/ServiceInformation/version.json", "response": {"json": manifest}})
json.dump({"routes": routes}, open(sys.argv[2] + ".new", "w"))
PY
    mv "$service/script.json.new" "$service/script.json"
}
uploads() { requests PUT '/documents/[^/]+'; }
empty() { [ -z "$(ls -A "$1" 2>/dev/null)" ]; }
# No job in the spool, none half-received in the daemon's own ".incoming".
spool_empty() { [ -z "$(ls /var/lib/pavlune/Spool)" ] && empty /var/lib/pavlune/Spool/.incoming; }

# Prints a job and waits up to $2 seconds for upload number $1 (the property JSON, then the push).
print_and_wait() {
    local started=$SECONDS want=$1
    lp -d Pavlune -t "road-$1" "$work/three-pages.pdf" >/dev/null || fail "lp failed"
    wait_for "$2" eval '[ "$(uploads)" -ge "$want" ] && [ "$(requests PUT /push)" -ge "$want" ]' ||
        fail "job $1 did not go up within $2 s: $(tail -n 20 "$bridge_log" "$app_log" 2>/dev/null)"
    echo "job $1 went up after $((SECONDS - started)) s"
}

serve_manifest '{"version": "1.0.0"}'
# 0. A job printed before the program starts goes up at launch: the stored tokens are read before
# the pending jobs are taken, so nobody is asked to sign in.
lp -d Pavlune -t road-launch "$work/three-pages.pdf" >/dev/null || fail "lp failed"
wait_for 20 eval '[ -n "$(ls /var/lib/pavlune/Spool)" ]' || fail "the launch job was not spooled"
start_app
wait_for 30 eval '[ "$(uploads)" -ge 1 ]' || fail "the job printed before launch did not go up: $(tail -n 20 "$bridge_log" "$app_log" 2>/dev/null)"
! grep -q "Sign in" "$bridge_log" || fail "the launch job asked to sign in: $(cat "$bridge_log")"

# 1. One job, taken when the daemon announces it: the timer's minute is far away.
print_and_wait 2 10
/usr/bin/python3 - "$service/records.jsonl" <<'PY' || fail "the stand-in did not get the documents"
import base64, json, sys
records = [json.loads(line) for line in open(sys.argv[1])]
properties = [r for r in records if r["method"] == "PUT" and r["path"].count("/") == 2 and r["path"].startswith("/documents/")]
if len(properties) != 2:
    sys.exit("%d property JSONs" % len(properties))
for record in properties:
    sent = json.loads(base64.b64decode(record["body"]))
    if sent.get("pageCount") != 3:
        sys.exit("pageCount is %r" % sent.get("pageCount"))
print("property JSONs of %s: pageCount 3" % [r["path"] for r in properties])
PY
document=$(/usr/bin/python3 -c '
import json, sys
found = [json.loads(line)["path"] for line in open(sys.argv[1])]
found = [p for p in found if p.count("/") == 2 and p.startswith("/documents/")]
print(found[-1].split("/")[2])' "$service/records.jsonl")
wait_for 10 eval '[ "$(notifications 印刷が完了しました)" = 2 ]' ||
    fail "$(notifications 印刷が完了しました) completion notices for two jobs: $(cat "$notify_log")"
wait_for 10 grep -q "\"$document\"" "$page_counts" || fail "the page counts lack $document: $(cat "$page_counts" 2>/dev/null)"
wait_for 10 spool_empty || fail "the spool is not empty: $(ls -laR /var/lib/pavlune/Spool)"
wait_for 10 empty "$XDG_CACHE_HOME/Pavlune/Jobs" || fail "the work folder is not empty: $(ls -laR "$XDG_CACHE_HOME/Pavlune/Jobs")"

# 2. The daemon restarted under the application: the next job goes up too. The link is made anew
# by the next call, which the minute's timer makes at the latest (nothing tells the program that
# the daemon is back).
stop_shipped_daemon
start_shipped_daemon
print_and_wait 3 75
wait_for 10 eval '[ "$(notifications 印刷が完了しました)" = 3 ]' || fail "no completion notice for the second job"
quit_app

# 3. A newer version on the stand-in: one notice over two starts.
serve_manifest '{"version": "9.9.9"}'
for run in 1 2; do
    before=$(requests GET /ServiceInformation/version.json)
    start_app
    wait_for 20 eval '[ "$(requests GET /ServiceInformation/version.json)" -gt "$before" ]' || fail "start $run: no update check"
    # The first start announces it; the second must not, given time to.
    if [ "$run" = 1 ]; then
        wait_for 10 eval '[ "$(notifications 新しいバージョンがあります)" -ge 1 ]' || fail "no update notice: $(cat "$notify_log")"
    else
        sleep 2
    fi
    quit_app
    [ "$(notifications 新しいバージョンがあります)" = 1 ] ||
        fail "start $run: $(notifications 新しいバージョンがあります) update notices: $(cat "$notify_log")"
done

# 4. A minimum above this version: the next job is discarded with the update notice, nothing sent.
serve_manifest '{"version": "9.9.9", "minimumVersion": "9.0"}'
start_app
wait_for 20 grep -q "This version is no longer supported" "$app_log" || fail "the minimum was not taken: $(tail -n 20 "$app_log")"
sent_before=$(uploads)
lp -d Pavlune -t road-old "$work/three-pages.pdf" >/dev/null || fail "lp failed"
wait_for 20 grep -q "Job discarded: this version is no longer supported" "$bridge_log" ||
    fail "the job was not discarded: $(tail -n 20 "$bridge_log")"
wait_for 10 eval '[ "$(notifications 新しいバージョンが必要です)" = 1 ]' ||
    fail "$(notifications 新しいバージョンが必要です) update-required notices: $(cat "$notify_log")"
grep -F " Notify " "$notify_log" | grep -F 新しいバージョンが必要です | grep -qF "この印刷データは送信しませんでした" ||
    fail "the notice does not say the job was not sent: $(cat "$notify_log")"
wait_for 10 spool_empty || fail "the discarded job stays in the spool"
sleep 1
[ "$(uploads)" = "$sent_before" ] || fail "the discarded job was uploaded"
quit_app
# 5. A quit answers no question for the user. With the consent undecided, a print that goes up
# opens the consent prompt (its box ticked, its only button "OK"); the next job's upload is held
# at the storage when SIGTERM comes, as at a logout: the quit closes the prompt, and the consent
# stays undecided.
conf="$XDG_CONFIG_HOME/Pavlune/Pavlune.conf"
sed -i '/^analyticsConsent=/d; /^minimumSupportedVersion=/d' "$conf"
serve_manifest '{"version": "1.0.0"}'
start_app
print_and_wait 4 30
wait_for 10 eval '[ "$(notifications 印刷が完了しました)" = 4 ]' || fail "no completion notice for the job before the quit"
# From now on the storage holds every upload.
/usr/bin/python3 - "$service/script.json" <<'PY'
import json, sys
script = json.load(open(sys.argv[1]))
for route in script["routes"]:
    if route.get("prefix") == "/bucket/":
        route["response"]["hold"] = "upload"
json.dump(script, open(sys.argv[1] + ".new", "w"))
PY
mv "$service/script.json.new" "$service/script.json"
lp -d Pavlune -t road-quit "$work/three-pages.pdf" >/dev/null || fail "lp failed"
wait_for 30 grep -q '"upload": [1-9]' "$service/held.json" || fail "the upload was not held: $(cat "$service/held.json" 2>/dev/null)"
quit_app
echo '{"upload": -1}' >"$service/releases.json"
! grep -q '^analyticsConsent=' "$conf" || fail "the quit answered the consent prompt: $(grep analyticsConsent "$conf")"

# 6. A logout while a long job is being packaged: the session's SIGTERM reaches the application and
# its PDF worker alike, in either order. Neither the worker's end nor the quit discards the job: it
# stays in the spool without a notice, and the next start sends it, once.
journal="$XDG_STATE_HOME/Pavlune/print-journal.json"
# A build under way: the journal counts it from its start to its end.
building() {
    /usr/bin/python3 -c 'import json, sys; sys.exit(0 if json.load(open(sys.argv[1])).get("buildStarts") else 1)' \
        "$journal" 2>/dev/null
}
sed -i 's/^\[General\]$/[General]\nanalyticsConsent=denied/' "$conf"
serve_manifest '{"version": "1.0.0"}'
start_app
# The job the quit above left at the daemon goes up first.
wait_for 30 spool_empty || fail "the job left by the quit did not go up: $(tail -n 20 "$bridge_log")"
sent_before=$(uploads)
pushed_before=$(requests PUT /push)
lp -d Pavlune -t road-long "$work/200-pages.pdf" >/dev/null || fail "lp failed"
wait_for 60 building || fail "the long job was not packaged: $(tail -n 20 "$bridge_log")"
workers=$(pgrep -P "$app_pid" -f pavlune-pdf-worker || true)
[ -n "$workers" ] || fail "no PDF worker under the application"
# shellcheck disable=SC2086
kill -TERM "$app_pid" $workers
status=0
wait "$app_pid" || status=$?
[ "$status" = 0 ] || fail "the application ended with status $status: $(tail -n 30 "$work/app.out")"
[ -n "$(ls /var/lib/pavlune/Spool)" ] || fail "the long job left the spool at the quit: $(tail -n 20 "$bridge_log")"
! grep -q "Job failed and discarded" "$bridge_log" || fail "the quit discarded the job: $(tail -n 20 "$bridge_log")"
[ "$(notifications 破棄しました)" = 0 ] || fail "a discard notice at the quit: $(cat "$notify_log")"
[ "$(uploads)" = "$sent_before" ] || fail "the long job went up during the quit"
grep -E "Job (left at the daemon by the quit|kept at the daemon: the PDF worker was ended from outside) id=" "$bridge_log" ||
    echo "the quit outlasted the build's end"
start_app
wait_for 240 eval '[ "$(requests PUT /push)" -gt "$pushed_before" ]' ||
    fail "the long job did not go up after the new start: $(tail -n 20 "$bridge_log" "$app_log" 2>/dev/null)"
wait_for 10 spool_empty || fail "the long job stays in the spool: $(ls -laR /var/lib/pavlune/Spool)"
[ "$(uploads)" = "$((sent_before + 1))" ] || fail "$(( $(uploads) - sent_before )) uploads of the long job"
/usr/bin/python3 - "$service/records.jsonl" <<'PY' || fail "the long job's document is not whole"
import base64, json, sys
records = [json.loads(line) for line in open(sys.argv[1])]
properties = [r for r in records if r["method"] == "PUT" and r["path"].count("/") == 2 and r["path"].startswith("/documents/")]
sent = json.loads(base64.b64decode(properties[-1]["body"]))
if sent.get("pageCount") != 200:
    sys.exit("pageCount is %r" % sent.get("pageCount"))
PY
[ "$(notifications 破棄しました)" = 0 ] || fail "a discard notice after the new start: $(cat "$notify_log")"
quit_app
echo "the installed application took two jobs, announced the update once, discarded a job it may no longer send, quit without answering for the user and kept a job a logout met in packaging"

#!/bin/bash
# The print road end to end: lp into a private scheduler, the queue made by the setup tool
# (lpadmin -m everywhere), the test daemon spooling the job, the road driver taking it over the
# link with the daemon client and uploading it to the stand-in document service. Then the daemon
# is restarted under the driver, and away for ten seconds under it, and each time the next job
# printed still goes up. Needs root; skips (77) only when there is no cupsd.
#
# Set by the test registration, besides what harness.sh needs (PAVLUNE_PRINTERD is the test
# daemon): PAVLUNE_PRINT_ROAD_DRIVER, PAVLUNE_FAKE_SERVICE (the stand-in's script),
# PAVLUNE_LOCALE_DIR (this build's catalogs).
source "$(dirname "${BASH_SOURCE[0]}")/../../../printer-daemon/tests/cups/harness.sh"

: "${PAVLUNE_SETUP_TOOL:?must name the setup tool}" "${PAVLUNE_PRINT_ROAD_DRIVER:?must name the driver}"
: "${PAVLUNE_FAKE_SERVICE:?must name the stand-in service}"
[ -x /usr/sbin/cupsd ] || skip "cupsd is not installed"
[ "$(id -u)" = 0 ] || fail "the setup tool and a private scheduler need root"
# Everything else is installed with cupsd or by scripts/setup: missing, it is a failure.
for tool in lpadmin lp lpstat python3 openssl qpdf "$PAVLUNE_PRINTERD" "$PAVLUNE_SETUP_TOOL" "$PAVLUNE_PRINT_ROAD_DRIVER"; do
    command -v "$tool" >/dev/null 2>&1 || [ -x "$tool" ] || fail "$tool is not installed"
done
enter_private_network "$@"
make_workdir
start_cupsd
start_daemon

PAVLUNE_PRINTERD_ROOT="$work/root" "$PAVLUNE_SETUP_TOOL" register || fail "register failed"

# The stand-in service over HTTPS, with a certificate authority made for the run.
service="$work/service"
mkdir -p "$service"
"$(dirname "$PAVLUNE_FAKE_SERVICE")/make-certificates.sh" "$service" >"$work/openssl.out" 2>&1 || fail "no certificates: $(cat "$work/openssl.out")"
cat >"$service/script.json" <<'JSON'
{"routes": [
  {"method": "PUT", "pattern": "/documents/[^/]+/[^/]+", "response": {"presign": {"mode": "redirect"}}},
  {"method": "PUT", "prefix": "/bucket/", "response": {"storage": true}},
  {"method": "PUT", "pattern": "/documents/[^/]+", "response": {"json": {}}},
  {"method": "PUT", "path": "/push", "response": {"status": 200}}
]}
JSON
python3 "$PAVLUNE_FAKE_SERVICE" --cert "$service/server.pem" --key "$service/server.key" \
    --script "$service/script.json" --records "$service/records.jsonl" --port-file "$service/ports.json" \
    --extra-host 127.0.0.2 >"$work/service.out" 2>&1 &
started_pids+=($!)
wait_for 30 test -s "$service/ports.json" || fail "the stand-in did not start: $(cat "$work/service.out")"
service_port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$service/ports.json")

# The driver, as the application runs: its logs and work folder under $work.
export XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache" LANGUAGE=en
app_log="$work/state/Pavlune/Logs/app.log"
bridge_log="$work/state/Pavlune/Logs/bridge.log"
jobs_folder="$work/cache/Pavlune/Jobs"
"$PAVLUNE_PRINT_ROAD_DRIVER" --socket "$work/root/printerd.sock" --service "https://127.0.0.1:$service_port" \
    --ca "$service/ca.pem" --work "$jobs_folder" --jobs 3 --poll 1 --deadline 240 >"$work/driver.out" 2>"$work/driver.err" &
driver_pid=$!
started_pids+=("$driver_pid")

# The daemon again on the same port and root, where the queue still points.
listening_lines() { grep -c "IPP server listening on port $port" "$work/root/Logs/printerd.log" || true; }
restart_daemon() {
    local before
    before=$(listening_lines)
    PAVLUNE_PRINTERD_ROOT="$work/root" "$PAVLUNE_PRINTERD" >>"$work/daemon.out" 2>&1 &
    daemon_pid=$!
    started_pids+=("$daemon_pid")
    wait_for 30 eval '[ "$(listening_lines)" -gt "$before" ]' ||
        fail "the daemon did not start again: $(cat "$work/daemon.out")"
}

three_pages="$work/three-pages.pdf"
qpdf --empty --pages "$sample_pdf" "$sample_pdf" "$sample_pdf" -- "$three_pages"
chmod 644 "$three_pages"

uploads() { grep -c '^uploaded ' "$work/driver.out" 2>/dev/null || true; }
driver_gone() { ! kill -0 "$driver_pid" 2>/dev/null; }
# Prints a job titled $1 and waits until the driver has uploaded $2 jobs in all.
print_and_wait() {
    lp -d Pavlune -t "$1" "$three_pages" >/dev/null || fail "lp failed"
    local deadline=$((SECONDS + 90))
    until [ "$(uploads)" -ge "$2" ]; do
        driver_gone && [ "$(uploads)" -lt "$2" ] &&
            fail "the driver ended early: $(cat "$work/driver.out" "$work/driver.err")"
        [ "$SECONDS" -lt "$deadline" ] ||
            fail "job $2 did not go up: $(cat "$work/driver.out" "$work/driver.err"; tail -n 30 "$bridge_log" "$app_log" 2>/dev/null)"
        sleep 0.2
    done
}
# The spool id of the $1-th upload.
uploaded_id() { sed -n 's/^uploaded \([^ ]*\) .*/\1/p' "$work/driver.out" | sed -n "${1}p"; }
# Waits until the driver has the daemon's answer to the finish of the $1-th upload. The daemon
# stopped before that answer (or while it finishes the job) leaves the job finished at the daemon
# but not for the driver, which then never counts it.
wait_finished() {
    local id
    id=$(uploaded_id "$1")
    wait_for 30 grep -qx "finished $id" "$work/driver.out" ||
        fail "the driver did not see job $1 finished: $(cat "$work/driver.out" "$work/driver.err"; tail -n 30 "$bridge_log")"
}

# 1. One job over the whole road.
print_and_wait roadtest 1
first=$(uploaded_id 1)
grep -q "^uploaded $first docID=[0-9]* pages=3$" "$work/driver.out" || fail "not three pages: $(cat "$work/driver.out")"
python3 - "$service/records.jsonl" <<'PY' || fail "the stand-in did not get the upload"
import base64, json, sys
records = [json.loads(line) for line in open(sys.argv[1])]
puts = [r for r in records if r["method"] == "PUT"]
properties = [r for r in puts if r["path"].count("/") == 2 and r["path"].startswith("/documents/")]
if len(properties) != 1:
    sys.exit("%d property JSONs: %s" % (len(properties), [r["path"] for r in puts]))
document = properties[0]["path"]
sent = json.loads(base64.b64decode(properties[0]["body"]))
if sent.get("pageCount") != 3:
    sys.exit("pageCount is %r" % sent.get("pageCount"))
# A stored file's identifier is its path with "_" as "_5F" and "/" as "_2F".
def decode(identifier):
    return identifier.replace("_2F", "/").replace("_5F", "_")
stored = {decode(r["path"][len("/bucket" + document) + 1:]) for r in puts if r["path"].startswith("/bucket" + document + "/")}
if not stored or set(sent.get("fileVersions", {})) != stored:
    sys.exit("fileVersions %r, stored %r" % (sorted(sent.get("fileVersions", {})), sorted(stored)))
if not any(r["path"] == "/push" for r in puts):
    sys.exit("no push")
print("stand-in: %d files stored for %s, property JSON with pageCount 3, push" % (len(stored), document))
PY
wait_for 30 grep -q "Job $first finished by uid=" "$work/root/Logs/printerd.log" || fail "the daemon did not finish $first"
wait_for 30 test ! -e "$work/root/Spool/$first" || fail "the spool folder of $first is still there"
wait_for 30 test ! -e "$jobs_folder/$first" || fail "the work folder of $first is still there"
wait_finished 1

# 2. The daemon restarted under the driver: the link is made anew.
stop_daemon
restart_daemon
print_and_wait roadtest-2 2
wait_finished 2
wait_for 30 grep -q "Daemon connection interrupted" "$app_log" || fail "no interruption in app.log"

# 3. No daemon for ten seconds, a poll each second.
stop_daemon
sleep 1
cpu_ticks() { awk '{print $14 + $15}' "/proc/$driver_pid/stat"; }
invalidated() { grep -c "Daemon connection invalidated" "$app_log" || true; }
ticks_before=$(cpu_ticks)
invalidated_before=$(invalidated)
sleep 10
ticks=$(($(cpu_ticks) - ticks_before))
lines=$(($(invalidated) - invalidated_before))
hz=$(getconf CLK_TCK)
echo "without the daemon for 10 s: $ticks CPU ticks at $hz/s, $lines invalidated lines"
[ $((ticks * 5)) -lt "$hz" ] || fail "the driver used $ticks ticks (at $hz/s) in 10 s without the daemon"
# Ten polls in ten seconds, and one more where the window's edges fall between them.
[ "$lines" -ge 1 ] && [ "$lines" -le 11 ] || fail "$lines invalidated lines in 10 polls"
# Each failed call reached the pipeline as the case's text alone.
grep -A1 "Cannot fetch pending jobs" "$bridge_log" | grep -q \
    "error: PavluneMenuBar.DaemonClientError: Could not connect to the Brelwick virtual printer service. (domain=" ||
    fail "the pipeline did not get unavailable: $(tail -n 20 "$bridge_log")"
! grep -A1 "Cannot fetch pending jobs" "$bridge_log" | grep -q "printerd.sock" || fail "the detail reached the description"

restart_daemon
print_and_wait roadtest-3 3
status=0
wait "$driver_pid" || status=$?
[ "$status" = 0 ] || fail "the driver ended with $status: $(cat "$work/driver.err")"
stop_daemon
echo "three jobs over the print road; restart and absence of the daemon survived"

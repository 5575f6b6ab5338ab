#!/bin/bash
# pavlune-menubar as a user runs it twice: the second launch hands its URL over and ends with 0,
# one primary stays, a sign-in callback that nobody waits for leaves no trace of its
# token, and SIGTERM ends the primary cleanly; so do SIGINT (Ctrl+C) and SIGHUP (a closed terminal).
set -euo pipefail
program=$1
run=$(mktemp -d)
primary=
cleanup() {
  [ -n "$primary" ] && kill "$primary" 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT
mkdir -p "$run"/{runtime,config,data,cache,state}
chmod 700 "$run/runtime"
export XDG_RUNTIME_DIR=$run/runtime XDG_CONFIG_HOME=$run/config XDG_DATA_HOME=$run/data \
       XDG_CACHE_HOME=$run/cache XDG_STATE_HOME=$run/state QT_QPA_PLATFORM=offscreen \
       ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

"$program" >"$run/primary.out" 2>&1 &
primary=$!
for _ in $(seq 1 100); do
  [ -S "$run/runtime/Pavlune/instance" ] || ls "$run/runtime/Pavlune" 2>/dev/null | grep -q . && break
  sleep 0.1
done
sleep 1

token="tok-$RANDOM$RANDOM-secret"
start=$(date +%s%N)
# A hang guard, not a speed goal: a sanitizer build on a loaded machine takes its time.
timeout 20 "$program" "pavlune://signin?state=nobody&t=$token"
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "second launch ended with 0 after ${elapsed_ms} ms"
kill -0 "$primary" || { echo "the primary is gone" >&2; cat "$run/primary.out" >&2; exit 1; }
[ "$(pgrep -c -f "^$program\$" || true)" = 1 ] || { echo "not exactly one primary" >&2; exit 1; }

sleep 0.5
if grep -rqF "$token" "$run/config" "$run/data" "$run/cache" "$run/state" "$run/primary.out"; then
  echo "the callback's token was written somewhere" >&2
  exit 1
fi

kill -TERM "$primary"
status=0
wait "$primary" || status=$?
primary=
[ "$status" = 0 ] || { echo "primary ended with $status" >&2; cat "$run/primary.out" >&2; exit 1; }
log=$run/state/Pavlune/Logs/app.log
grep -q "Quitting" "$log"

# A terminal's Ctrl+C and its closing quit as the session's end does.
for signal in INT HUP; do
  launched=$(grep -c "Launched" "$log")
  quit=$(grep -c "^.*Quitting$" "$log" || true)
  "$program" >"$run/primary.out" 2>&1 &
  primary=$!
  for _ in $(seq 1 200); do [ "$(grep -c "Launched" "$log")" -gt "$launched" ] && break; sleep 0.1; done
  [ "$(grep -c "Launched" "$log")" -gt "$launched" ] || { echo "no launch before SIG$signal" >&2; cat "$run/primary.out" >&2; exit 1; }
  kill -"$signal" "$primary"
  status=0
  wait "$primary" || status=$?
  primary=
  [ "$status" = 0 ] || { echo "SIG$signal: the program ended with $status" >&2; cat "$run/primary.out" >&2; exit 1; }
  [ "$(grep -c "^.*Quitting$" "$log" || true)" -gt "$quit" ] || { echo "SIG$signal: no quit in the log" >&2; exit 1; }
done
echo "second launch ok"

#!/bin/bash
# The login item as an installed program writes it: at the first launch (a valid entry), not again
# at the second (its time kept), never over a copy the user turned off, and a folder that cannot
# be written only costs a log line. The program runs from a copy in a staged installation.
set -euo pipefail
program=$1
run=$(mktemp -d)
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT
mkdir -p "$run"/{runtime,config,data,cache,state} "$run/inst/bin" "$run/inst/share/pavlune"
chmod 700 "$run/runtime"
cp "$program" "$run/inst/bin/pavlune-menubar"
export XDG_RUNTIME_DIR=$run/runtime XDG_CONFIG_HOME=$run/config XDG_DATA_HOME=$run/data \
       XDG_CACHE_HOME=$run/cache XDG_STATE_HOME=$run/state QT_QPA_PLATFORM=offscreen \
       ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
entry=$run/config/autostart/pavlune-menubar.desktop
log=$run/state/Pavlune/Logs/app.log

# Runs the program until it has logged its launch and a moment more, then ends it.
launch() {
  "$run/inst/bin/pavlune-menubar" >>"$run/out" 2>&1 &
  app=$!
  for _ in $(seq 1 100); do
    [ "$(grep -c 'Launched ' "$log" 2>/dev/null || true)" -ge "$1" ] && break
    sleep 0.1
  done
  sleep 0.5
  kill -0 "$app" || { echo "the program is gone" >&2; cat "$run/out" >&2; exit 1; }
}
stop() {
  kill -TERM "$app"
  wait "$app" || { echo "the program ended with $?" >&2; exit 1; }
  app=
}

launch 1
stop
[ -f "$entry" ] || { echo "no login item after the first launch" >&2; exit 1; }
grep -qx "Exec=\"$run/inst/bin/pavlune-menubar\" --autostart" "$entry" || { cat "$entry" >&2; exit 1; }
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry"; fi
echo "written at the first launch"

touch -d '2001-01-01 00:00:00' "$entry"
before=$(stat -c %Y "$entry")
launch 2
stop
[ "$(stat -c %Y "$entry")" = "$before" ] || { echo "the entry was written again" >&2; exit 1; }
echo "kept at the second launch"

printf '[Desktop Entry]\nType=Application\nName=Pavlune\nExec=/elsewhere\nHidden=true\n' >"$entry"
cp "$entry" "$run/turned-off"
launch 3
stop
cmp -s "$entry" "$run/turned-off" || { echo "the user's copy was changed" >&2; exit 1; }
echo "the user's Hidden=true copy kept"

# A file where the folder should be stops root as well as anyone.
rm -rf "$run/config/autostart"
echo "not a folder" >"$run/config/autostart"
launch 4
grep -q "Cannot register login item" "$log" || { echo "no log line" >&2; exit 1; }
stop
echo "an unwritable folder: the log line, and the program lives"

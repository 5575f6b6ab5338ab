#!/bin/bash
# Start to tray icon: pavlune-menubar from its start until its icon is docked in an XEmbed tray,
# beside a minimal Qt window from its start until the window is mapped; the median of 5 runs each.
# Then the CPU both use while idle for 60 s, side by side, and the time a second launch takes to
# hand its URL over to the first. Prints the figures, their ratio or
# difference, and PASS or FAIL; exits 1 when a goal is missed. Meant for a build without
# sanitizers (CMAKE_BUILD_TYPE=Release, PAVLUNE_SANITIZE off).
#   bench/tray-start-bench.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: tray-start-bench.sh BUILD_DIR}
program=$build/PavluneMenuBar/pavlune-menubar
minimal=$build/bench/minimal_qt_window
idle_seconds=${PAVLUNE_BENCH_IDLE_SECONDS:-60}
for tool in Xvfb trayer xdotool xwininfo dbus-daemon gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "tray-start-bench: $tool is missing" >&2; exit 2; }
done

run=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 LANGUAGE=ja
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY

# A desktop session's services, started once for both programs: a session bus and an unlocked
# keyring. Without them the application would start a bus of its own (dbus-launch) and have
# the keyring activated on its first read, which a desktop session has done long before.
mkdir -p "$run/session/keyrings"
chmod 700 "$run/session"
dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 3>"$run/bus" 4>"$run/bus.pid"
pids+=("$(cat "$run/bus.pid")")
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$run/bus")
printf '%s' "$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')" |
  XDG_DATA_HOME=$run/session XDG_RUNTIME_DIR=$run/session \
  gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
pids+=($!)

Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>"$run/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$run/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -1 "$run/display")
trayer --edge top --align left --widthtype pixel --width 64 --height 32 --expand false >/dev/null 2>&1 &
pids+=($!)
tray=
for _ in $(seq 1 100); do
  tray=$(xdotool search --onlyvisible --class trayer 2>/dev/null | head -1 || true)
  [ -n "$tray" ] && break
  sleep 0.05
done
[ -n "$tray" ] || { echo "tray-start-bench: trayer did not start" >&2; exit 2; }

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
cpu_seconds() { awk '{ printf "%.3f", ($14 + $15) / '"$(getconf CLK_TCK)"' }' "/proc/$1/stat"; }
fresh_home() {
  rm -rf "$run/home"
  mkdir -p "$run/home"/{runtime,config,data,cache,state}
  chmod 700 "$run/home/runtime"
  export XDG_RUNTIME_DIR=$run/home/runtime XDG_CONFIG_HOME=$run/home/config XDG_DATA_HOME=$run/home/data \
         XDG_CACHE_HOME=$run/home/cache XDG_STATE_HOME=$run/home/state
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# One start of the application: milliseconds until its icon sits in the tray.
app_start() {
  fresh_home
  local start=$(now_ms)
  "$program" >/dev/null 2>&1 &
  local pid=$!
  while ! xwininfo -tree -id "$tray" 2>/dev/null | grep -q '"pavlune-menubar"'; do
    kill -0 "$pid" 2>/dev/null || { echo "tray-start-bench: the application ended" >&2; exit 2; }
    sleep 0.005
  done
  local ms=$(( $(now_ms) - start ))
  if [ "${1:-}" = keep ]; then app=$pid; else kill -TERM "$pid"; wait "$pid" 2>/dev/null || true; fi
  echo "$ms"
}
# One start of the minimal window: milliseconds until it is mapped.
minimal_start() {
  local start=$(now_ms)
  "$minimal" >/dev/null 2>&1 &
  local pid=$!
  while ! xdotool search --onlyvisible --name '^minimal-qt-window$' >/dev/null 2>&1; do sleep 0.005; done
  local ms=$(( $(now_ms) - start ))
  if [ "${1:-}" = keep ]; then reference=$pid; else kill "$pid"; wait "$pid" 2>/dev/null || true; fi
  echo "$ms"
}

app_runs=()
minimal_runs=()
for _ in 1 2 3 4 5; do
  minimal_runs+=("$(minimal_start)")
  app_runs+=("$(app_start)")
done
app_ms=$(printf '%s\n' "${app_runs[@]}" | median)
minimal_ms=$(printf '%s\n' "${minimal_runs[@]}" | median)
ratio=$(awk -v a="$app_ms" -v m="$minimal_ms" 'BEGIN { printf "%.2f", a / m }')
verdict=PASS
awk -v r="$ratio" 'BEGIN { exit !(r <= 2.0) }' || verdict=FAIL
echo "start to tray icon: ${app_ms} ms (runs ${app_runs[*]}); minimal Qt window: ${minimal_ms} ms (runs ${minimal_runs[*]}); ratio ${ratio} (goal <= 2.00) ${verdict}"
status=0
[ "$verdict" = PASS ] || status=1

# Idle: both started, settled, then measured side by side.
app=
reference=
app_start keep >/dev/null
pids+=("$app")
minimal_start keep >/dev/null
pids+=("$reference")
sleep 3
app_before=$(cpu_seconds "$app")
reference_before=$(cpu_seconds "$reference")
sleep "$idle_seconds"
app_cpu=$(awk -v a="$(cpu_seconds "$app")" -v b="$app_before" 'BEGIN { printf "%.3f", a - b }')
reference_cpu=$(awk -v a="$(cpu_seconds "$reference")" -v b="$reference_before" 'BEGIN { printf "%.3f", a - b }')
above=$(awk -v a="$app_cpu" -v r="$reference_cpu" 'BEGIN { printf "%.3f", a - r }')
verdict=PASS
awk -v d="$above" 'BEGIN { exit !(d <= 0.2) }' || verdict=FAIL
echo "idle CPU in ${idle_seconds} s: application ${app_cpu} s; minimal Qt window ${reference_cpu} s; above it ${above} s (goal <= 0.200) ${verdict}"
[ "$verdict" = PASS ] || status=1

# A second launch with a URL while the first runs: it hands the URL over and ends.
start=$(now_ms)
"$program" "pavlune://signin?state=nobody&t=bench" >/dev/null 2>&1
second_ms=$(( $(now_ms) - start ))
verdict=PASS
[ "$second_ms" -le 2000 ] || verdict=FAIL
echo "second launch handing its URL over: ${second_ms} ms (goal <= 2000) ${verdict}"
[ "$verdict" = PASS ] || status=1
exit $status

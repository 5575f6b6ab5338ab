#!/bin/bash
# pavlune-menubar on a real X display under a real window manager (openbox), in a private session
# with its own XDG folders:
#   without a tray, the first run shows the setup guide alone, and so does a start at login while
#   the guide is unfinished; once the guide is done a start at login opens nothing, and the user
#   starting the program again gets the control panel, centred on the screen; the guide and the
#   panel give the window manager their minimum sizes;
#   the built entry is the scheme's handler, and xdg-open of "pavlune-printer://downloader" brings
#   the downloader within 3 s while the second process ends with 0 and one instance stays;
#   with an XEmbed tray (trayer) the icon docks and no panel opens by itself; a left click opens
#   the control panel, a right click the menu (a screenshot is kept), and 終了 ends the program
#   with 0.
# Skipped (77) without Xvfb, openbox, xdotool, trayer or the desktop tools.
set -euo pipefail
program=$1
entry=$2
shots=${3:-}
for tool in Xvfb openbox xprop xdotool trayer xdg-open xdg-mime update-desktop-database xwininfo; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
done

run=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$run"
}
trap cleanup EXIT
mkdir -p "$run"/{runtime,config,data/applications,cache,state,bin}
chmod 700 "$run/runtime"
ln -s "$program" "$run/bin/pavlune-menubar"
# libxkbcommon trips AddressSanitizer's strict string checks inside the library.
asan=${ASAN_OPTIONS:-}
asan=${asan//strict_string_checks=1/strict_string_checks=0}
export HOME=$run XDG_RUNTIME_DIR=$run/runtime XDG_CONFIG_HOME=$run/config XDG_DATA_HOME=$run/data \
       XDG_CACHE_HOME=$run/cache XDG_STATE_HOME=$run/state XDG_DATA_DIRS=$run/none XDG_CONFIG_DIRS=$run/none \
       XDG_CURRENT_DESKTOP=X-Generic PATH=$run/bin:$PATH QT_QPA_PLATFORM=xcb LANGUAGE=ja \
       ASAN_OPTIONS="${asan:+$asan:}detect_leaks=0"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY

Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>"$run/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$run/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -1 "$run/display")

# A window manager: it places, decorates and focuses windows as a desktop would.
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { echo "openbox did not start" >&2; exit 1; }

# Waits until a visible window of that exact title exists; prints its id.
window() {
  local deadline=$((SECONDS + $2))
  while [ $SECONDS -le "$deadline" ]; do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "no window '$1' within $2 s" >&2
  return 1
}
# Fails when a visible window of that exact title is there.
absent() {
  if xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; then
    echo "the window '$1' is open" >&2
    exit 1
  fi
}
# Waits until the program has logged that no tray turned up, the Nth time in this session.
log=$XDG_STATE_HOME/Pavlune/Logs/app.log
no_tray() {
  for _ in $(seq 1 200); do
    [ "$(grep -c 'No tray' "$log" 2>/dev/null || true)" -ge "$1" ] && return 0
    sleep 0.1
  done
  echo "no tray was never noticed" >&2
  exit 1
}
# Fails unless the window's middle is the screen's (1024 × 768), give or take its frame.
centred() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  local dx=$((X + WIDTH / 2 - 512)) dy=$((Y + HEIGHT / 2 - 384))
  if [ ${dx#-} -gt 16 ] || [ ${dy#-} -gt 40 ]; then
    echo "not centred: ${WIDTH}x${HEIGHT} at $X,$Y" >&2
    exit 1
  fi
}
# The window tells the window manager its minimum size, which a resize by the user stops at.
holds_minimum() {
  local hint
  hint=$(xprop -id "$1" WM_NORMAL_HINTS | sed -n 's/.*minimum size: \([0-9]*\) by \([0-9]*\).*/\1 \2/p')
  read -r w h <<<"${hint:-0 0}"
  if [ "$w" -lt "$2" ] || [ "$h" -lt "$3" ]; then
    echo "minimum size ${w}x${h}, not $2x$3" >&2
    exit 1
  fi
}
instances() { pgrep -c -f "^$run/bin/pavlune-menubar( |$)" || true; }
start_app() {
  "$run/bin/pavlune-menubar" "$@" >>"$run/app.out" 2>&1 &
  app=$!
  pids+=($app)
}
stop_app() {
  kill -TERM "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
}
panel="パヴルン コントロールパネル"
guide="最初のセットアップ"

# 1. No tray, the first run: the guide alone. A first start under AddressSanitizer on a loaded
# machine can take most of the bounds.
start_app
guide_id=$(window "$guide" 30)
no_tray 1
absent "$panel"
echo "without a tray, the first run: the setup guide alone"
holds_minimum "$guide_id" 900 640
echo "the setup guide gives its minimum size"
stop_app

# 2. Started at login, the guide unfinished: the guide as at every start, no panel.
start_app --autostart
window "$guide" 30 >/dev/null
no_tray 2
absent "$panel"
echo "without a tray, a start at login: the unfinished guide, no panel"
stop_app

# 3. The guide done: a start at login opens nothing; the user starting the program again gets the
# control panel, centred.
printf '[General]\nsetupGuideCompleted=true\nanalyticsConsent=denied\n' >"$XDG_CONFIG_HOME/Pavlune/Pavlune.conf"
start_app --autostart
no_tray 3
absent "$panel"
absent "$guide"
"$run/bin/pavlune-menubar"
panel_id=$(window "$panel" 30)
centred "$panel_id"
echo "without a tray, a start at login opens nothing; a second launch: the control panel, centred"
holds_minimum "$panel_id" 680 440
echo "the control panel gives its minimum size"

# 4. The entry as the handler of the scheme.
cp "$entry" "$XDG_DATA_HOME/applications/"
update-desktop-database "$XDG_DATA_HOME/applications"
got=$(xdg-mime query default x-scheme-handler/pavlune-printer)
[ "$got" = "pavlune-menubar.desktop" ] || { echo "handler: '$got'" >&2; exit 1; }
echo "xdg-mime names the entry"

# 5. The launcher's URL through the desktop: the running instance opens the downloader.
start=$(date +%s%N)
status=0
xdg-open pavlune-printer://downloader || status=$?
window "仮想印刷物ソリューション「パヴルン」 ドキュメントのダウンロード" 3 >/dev/null
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$status" = 0 ] || { echo "the second process ended with $status" >&2; exit 1; }
[ "$(instances)" = 1 ] || { echo "instances: $(instances)" >&2; exit 1; }
echo "xdg-open: the downloader after ${elapsed} ms, the second process ended with 0, one instance"
stop_app

# 6. An XEmbed tray (bottom right, clear of the centred windows): the icon docks; a left click
# opens the control panel, a right click the menu; 終了 ends the program.
trayer --edge bottom --align right --widthtype pixel --width 64 --height 32 --expand false --transparent false >/dev/null 2>&1 &
pids+=($!)
tray=
for _ in $(seq 1 50); do
  tray=$(xdotool search --onlyvisible --class trayer 2>/dev/null | head -1 || true)
  [ -n "$tray" ] && break
  sleep 0.1
done
[ -n "$tray" ] || { echo "trayer did not start" >&2; exit 1; }
: >"$run/app.out"
start_app
docked=
for _ in $(seq 1 50); do
  if xwininfo -children -id "$tray" 2>/dev/null | grep -q 'child'; then
    if xwininfo -tree -id "$tray" | grep -q '"pavlune-menubar"'; then docked=1; break; fi
  fi
  sleep 0.1
done
[ -n "$docked" ] || { echo "the icon did not dock" >&2; xwininfo -tree -id "$tray" >&2; exit 1; }
echo "the icon docks in the tray"
sleep 3.5
absent "$panel"
# The icon's own window inside the tray, clicked in its middle.
icon=$(xwininfo -tree -id "$tray" | awk '/"pavlune-menubar"/ { print $1; exit }')
eval "$(xdotool getwindowgeometry --shell "$icon")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
window "$panel" 30 >/dev/null
echo "a left click opens the control panel"
ours() { xdotool search --onlyvisible --class pavlune-menubar 2>/dev/null | sort || true; }
before=$(ours)
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
menu=
for _ in $(seq 1 30); do
  menu=$(comm -13 <(echo "$before") <(ours) | head -1)
  [ -n "$menu" ] && break
  sleep 0.1
done
[ -n "$menu" ] || { echo "no menu after a right click" >&2; exit 1; }
sleep 0.3
if [ -n "$shots" ] && command -v import >/dev/null; then
  mkdir -p "$shots"
  import -window root "$shots/status-menu-tray.png"
fi
echo "a right click opens the menu"
# The last item is 終了: Up from no selection reaches it.
xdotool key Up Return
status=0
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
wait "$app" || status=$?
[ "$status" = 0 ] || { echo "the program ended with $status after 終了" >&2; cat "$run/app.out" >&2; exit 1; }
echo "終了 ends the program with 0"

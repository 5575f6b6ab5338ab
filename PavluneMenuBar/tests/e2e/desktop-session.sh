#!/bin/bash
# pavlune-menubar on a real X display in a private session with its own XDG folders:
#   without a tray, the control panel and the setup guide appear;
#   the built entry is the scheme's handler, and xdg-open of "pavlune-printer://downloader" brings
#   the downloader within 3 s while the second process ends with 0 and one instance stays;
#   with an XEmbed tray (trayer) the icon docks, a right click opens the menu (a screenshot is
#   kept), and 終了 ends the program with 0.
# Skipped (77) without Xvfb, xdotool, trayer or the desktop tools.
set -euo pipefail
program=$1
entry=$2
shots=${3:-}
for tool in Xvfb xdotool trayer xdg-open xdg-mime update-desktop-database xwininfo; do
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
instances() { pgrep -c -f "^$run/bin/pavlune-menubar( |$)" || true; }
start_app() {
  "$run/bin/pavlune-menubar" >>"$run/app.out" 2>&1 &
  app=$!
  pids+=($app)
}
stop_app() {
  kill -TERM "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
}

# 1. No tray: the panel (after the tray's wait) and the guide. A first start under AddressSanitizer
# on a loaded machine can take most of the bound.
start_app
window "最初のセットアップ" 30 >/dev/null
window "パヴルン コントロールパネル" 30 >/dev/null
echo "without a tray: the control panel and the setup guide appear"

# 2. The entry as the handler of the scheme.
cp "$entry" "$XDG_DATA_HOME/applications/"
update-desktop-database "$XDG_DATA_HOME/applications"
got=$(xdg-mime query default x-scheme-handler/pavlune-printer)
[ "$got" = "pavlune-menubar.desktop" ] || { echo "handler: '$got'" >&2; exit 1; }
echo "xdg-mime names the entry"

# 3. The launcher's URL through the desktop: the running instance opens the downloader.
start=$(date +%s%N)
status=0
xdg-open pavlune-printer://downloader || status=$?
window "仮想印刷物ソリューション「パヴルン」 ドキュメントのダウンロード" 3 >/dev/null
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$status" = 0 ] || { echo "the second process ended with $status" >&2; exit 1; }
[ "$(instances)" = 1 ] || { echo "instances: $(instances)" >&2; exit 1; }
echo "xdg-open: the downloader after ${elapsed} ms, the second process ended with 0, one instance"
stop_app

# 4. An XEmbed tray (bottom right, where no window of ours lies without a window manager): the
# icon docks; the menu opens on a right click; 終了 ends the program.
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
if xdotool search --onlyvisible --name "^パヴルン コントロールパネル\$" >/dev/null 2>&1; then
  echo "the control panel opened although a tray is there" >&2
  exit 1
fi
# The icon's own window inside the tray, clicked in its middle.
icon=$(xwininfo -tree -id "$tray" | awk '/"pavlune-menubar"/ { print $1; exit }')
eval "$(xdotool getwindowgeometry --shell "$icon")"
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

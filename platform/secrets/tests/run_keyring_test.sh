#!/bin/sh
# Runs a test program against a Secret Service on a private D-Bus session: its own
# gnome-keyring-daemon, whose login keyring is created and unlocked with a throw-away password,
# or with PAVLUNE_TEST_SECRET_SERVICE=prompt the stand-in whose keyring waits behind an unlock
# prompt (prompting_secret_service.py). Everything (home, keyrings, runtime folder) lives in a
# temporary folder removed afterwards.
# Usage: run_keyring_test.sh <program> [arguments...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/pavlune-keyring-XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/run"
export XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache"
export XDG_STATE_HOME="$scratch/home/.local/state"
# No display: an unlock prompt must fail at once rather than wait for someone to answer it.
unset GNOME_KEYRING_CONTROL DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
export PAVLUNE_TEST_SECRET_SERVICE=${PAVLUNE_TEST_SECRET_SERVICE:-keyring}
export PAVLUNE_PROMPTING_SERVICE="$here/prompting_secret_service.py"

dbus-run-session -- sh -c '
  if [ "$PAVLUNE_TEST_SECRET_SERVICE" = prompt ]; then
    /usr/bin/python3 "$PAVLUNE_PROMPTING_SERVICE" &
  else
    printf "pavlune-test" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  fi
  keyring=$!
  # Wait until the daemon owns the name, so nothing asks the bus to start a second one.
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ $tries -gt 200 ] || ! kill -0 $keyring 2>/dev/null; then
      echo "the Secret Service did not start" >&2
      kill $keyring 2>/dev/null
      exit 1
    fi
    sleep 0.05
  done
  status=0
  "$@" || status=$?
  kill $keyring 2>/dev/null
  wait $keyring 2>/dev/null
  exit $status
' sh "$@"

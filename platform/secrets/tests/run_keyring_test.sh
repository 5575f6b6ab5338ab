#!/bin/sh
# Runs a test program against a real Secret Service: a private D-Bus session with its own
# gnome-keyring-daemon, whose login keyring is created and unlocked with a throw-away password.
# Everything (home, keyrings, runtime folder) lives in a temporary folder removed afterwards.
# Usage: run_keyring_test.sh <program> [arguments...]
set -eu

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
export PAVLUNE_TEST_SECRET_SERVICE=keyring

dbus-run-session -- sh -c '
  printf "pavlune-test" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  # Wait until the daemon owns the name, so nothing asks the bus to start a second one.
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ $tries -gt 200 ] || ! kill -0 $keyring 2>/dev/null; then
      echo "gnome-keyring-daemon did not start" >&2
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

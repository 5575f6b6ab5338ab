# Shared by the runs of the installed application (sourced after harness.sh, not run): a machine
# of the test's own (private mount and network namespaces with their own /run, /var/lib, /var/log
# and /usr/local), a staged install bound on /usr/local, the shipped daemon under its account, the
# stand-in document service, and a desktop session (session bus, keyring, notification server).
#
# Set by the test registration: PAVLUNE_BUILD_DIR (the build to install), PAVLUNE_CMAKE (cmake),
# PAVLUNE_FAKE_SERVICE (the stand-in's script).

: "${PAVLUNE_BUILD_DIR:?must name the build}" "${PAVLUNE_CMAKE:?must name cmake}"
: "${PAVLUNE_FAKE_SERVICE:?must name the stand-in service}"

prefix=/usr/local
app=$prefix/bin/pavlune-menubar
setup_tool=$prefix/sbin/pavlune-printer-setup
shipped_daemon=$prefix/sbin/pavlune-printerd
daemon_account=_pavluneprint
policy_folder=/usr/share/polkit-1/actions

# Skips (77) unless this can have namespaces of its own; then runs the calling script again in
# them. Call before starting anything.
enter_private_system() {
    if [ "${PAVLUNE_PRIVATE_SYSTEM:-}" = 1 ]; then
        ip link set lo up
        return
    fi
    [ "$(id -u)" = 0 ] || skip "private mounts and the daemon's account need root"
    command -v unshare >/dev/null && unshare -m -n true 2>/dev/null || skip "no mount and network namespaces here"
    PAVLUNE_PRIVATE_SYSTEM=1 PAVLUNE_PRIVATE_NETWORK=1 exec unshare -m -n --propagation private /bin/bash "$0" "$@"
}

# The staged install in $work/stage, then this machine's view of it: the install on /usr/local,
# empty /run, /var/lib and /var/log (the package database and the machine id kept, read-only),
# the polkit actions folder holding only the staged action, and the daemon's account in the
# account files. Nothing here reaches the machine outside the namespace.
install_privately() {
    DESTDIR="$work/stage" "$PAVLUNE_CMAKE" --install "$PAVLUNE_BUILD_DIR" >"$work/install.out" 2>&1 ||
        fail "the staged install failed: $(tail -n 20 "$work/install.out")"
    # The mark tells the checks below that /usr/local is the staged one.
    touch "$work/stage$prefix/.pavlune-staged"
    mount --bind "$work/stage$prefix" "$prefix"
    [ -e "$prefix/.pavlune-staged" ] || fail "the staged install is not on $prefix"
    exec 9</var/lib
    mount -t tmpfs -o mode=0755 tmpfs /var/lib
    local kept
    for kept in dpkg dbus; do
        [ -d "/proc/self/fd/9/$kept" ] || continue
        mkdir "/var/lib/$kept"
        mount --no-canonicalize --bind -o ro "/proc/self/fd/9/$kept" "/var/lib/$kept"
    done
    exec 9<&-
    mount -t tmpfs -o mode=0755 tmpfs /var/log
    mount -t tmpfs -o mode=0755 tmpfs /run
    mkdir -p "$policy_folder"
    mount -t tmpfs -o mode=0755 tmpfs "$policy_folder"
    cp "$work/stage$policy_folder"/* "$policy_folder/"
    local file
    for file in passwd group; do
        cp "/etc/$file" "$work/$file"
        getent "$file" "$daemon_account" >/dev/null && continue
        case $file in
        passwd) echo "$daemon_account:x:9563:9563:Pavlune printer daemon:/nonexistent:/usr/sbin/nologin" >>"$work/$file" ;;
        group) echo "$daemon_account:x:9563:" >>"$work/$file" ;;
        esac
        mount --bind "$work/$file" "/etc/$file"
    done
}

# The shipped daemon as its unit runs it: configured by the setup tool, under its account, with
# /run/pavlune made for it.
start_shipped_daemon() {
    "$setup_tool" configure >"$work/configure.out" 2>&1 || fail "configure failed: $(cat "$work/configure.out")"
    install -d -m 0755 -o "$daemon_account" -g "$daemon_account" /run/pavlune
    local before
    before=$(daemon_lines "IPP server listening")
    setpriv --reuid="$daemon_account" --regid="$daemon_account" --clear-groups "$shipped_daemon" >>"$work/daemon.out" 2>&1 &
    daemon_pid=$!
    started_pids+=("$daemon_pid")
    session_pids+=("$daemon_pid")
    wait_for 30 eval '[ "$(daemon_lines "IPP server listening")" -gt "$before" ]' ||
        fail "the daemon did not start: $(cat "$work/daemon.out" /var/log/pavlune/printerd.log 2>/dev/null)"
    wait_for 30 test -S /run/pavlune/printerd.sock || fail "no link socket"
}

# How many lines of the daemon's log hold $1.
daemon_lines() {
    local count
    count=$(grep -c "$1" /var/log/pavlune/printerd.log 2>/dev/null || true)
    echo "${count:-0}"
}

# Ends the daemon as the service manager does; it must stop cleanly (status 0 where it is this
# shell's child, its stop line in any case).
stop_shipped_daemon() {
    local before
    before=$(daemon_lines "Stopping pavlune-printerd")
    kill -TERM "$daemon_pid"
    local status=0
    wait "$daemon_pid" 2>/dev/null || status=$?
    [ "$status" = 0 ] || [ "$status" = 127 ] || fail "the daemon ended with status $status: $(cat "$work/daemon.out")"
    wait_for 30 eval '! kill -0 "$daemon_pid" 2>/dev/null' || fail "the daemon did not stop"
    [ "$(daemon_lines "Stopping pavlune-printerd")" -gt "$before" ] ||
        fail "no stop line in the daemon's log"
}

# The stand-in over HTTPS with an authority made for the run, answering $service/script.json.
# Sets service (its folder), service_url and ca.
start_stand_in() {
    service="$work/service"
    mkdir -p "$service"
    "$(dirname "$PAVLUNE_FAKE_SERVICE")/make-certificates.sh" "$service" >"$work/openssl.out" 2>&1 || fail "no certificates: $(cat "$work/openssl.out")"
    ca="$service/ca.pem"
    [ -f "$service/script.json" ] || echo '{"routes": []}' >"$service/script.json"
    /usr/bin/python3 "$PAVLUNE_FAKE_SERVICE" --cert "$service/server.pem" --key "$service/server.key" \
        --script "$service/script.json" --records "$service/records.jsonl" --port-file "$service/ports.json" \
        --extra-host 127.0.0.2 >"$work/service.out" 2>&1 &
    started_pids+=($!)
    wait_for 30 test -s "$service/ports.json" || fail "the stand-in did not start: $(cat "$work/service.out")"
    service_url="https://127.0.0.1:$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$service/ports.json")/"
}

# How many requests the stand-in got with this method and path (a regular expression).
requests() {
    /usr/bin/python3 - "$service/records.jsonl" "$1" "$2" <<'PY'
import json, os, re, sys
path, method, pattern = sys.argv[1:]
count = 0
if os.path.exists(path):
    for line in open(path):
        if not line.endswith("\n"):
            break  # still being written
        record = json.loads(line)
        if record["method"] == method and re.fullmatch(pattern, record["path"]):
            count += 1
print(count)
PY
}

# An access token the application reads as the account "road", good for an hour.
road_access_token() {
    /usr/bin/python3 - <<'PY'
import base64, json, time
part = lambda value: base64.urlsafe_b64encode(json.dumps(value).encode()).rstrip(b"=").decode()
print(part({"alg": "none"}) + "." + part({"sub": "road", "exp": int(time.time()) + 3600}) + ".sig")
PY
}

# --- in the desktop session (run under dbus-run-session)

# The user's folders under $1, the keyring unlocked and the notification server on the bus.
# Sets keyring_pid, mock_pid, notify_log.
start_desktop() {
    local home=$1
    export HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
        XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime"
    mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
    mkdir -m 700 -p "$XDG_RUNTIME_DIR"
    printf 'road' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$home/keyring.out" 2>&1 &
    keyring_pid=$!
    session_pids+=("$keyring_pid")
    wait_for 10 bus_has org.freedesktop.secrets || fail "the keyring did not start: $(cat "$home/keyring.out")"
    notify_log="$home/notify.log"
    : >"$notify_log"
    /usr/bin/python3 -m dbusmock --template notification_daemon -l "$notify_log" >"$home/mock.out" 2>&1 &
    mock_pid=$!
    session_pids+=("$mock_pid")
    wait_for 10 bus_has org.freedesktop.Notifications || fail "the notification server did not start: $(cat "$home/mock.out")"
}

bus_has() {
    gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null |
        grep -q true
}

# Signed in (the tokens in the keyring) and agreed (a pending agreement, consent decided).
seed_signed_in() {
    printf '{"accessToken":"%s","refreshToken":"road-refresh"}' "$(road_access_token)" |
        secret-tool store --label="Pavlune" service com.brelwick.quoddle.app.auth account pavlune-tokens ||
        fail "cannot seed the tokens"
    mkdir -p "$XDG_CONFIG_HOME/Pavlune"
    printf '[General]\npendingEulaVersion=1\nanalyticsConsent=denied\n' >"$XDG_CONFIG_HOME/Pavlune/Pavlune.conf"
}

# Notify calls whose text holds $1.
notifications() { grep -F " Notify " "$notify_log" | grep -cF "$1" || true; }

# The installed program against the stand-in, in the background; sets app_pid.
start_app() {
    local before
    before=$(grep -c "GetCapabilities" "$notify_log" || true)
    before=${before:-0}
    "$app" --service-url "$service_url" --ca-file "$ca" "$@" >>"$work/app.out" 2>&1 &
    app_pid=$!
    session_pids+=("$app_pid")
    wait_for 20 eval '[ "$(grep -c GetCapabilities "$notify_log" || true)" -gt "$before" ]' || fail "the application did not start: $(cat "$work/app.out")"
}

# Ends the program by SIGTERM; it must quit cleanly.
quit_app() {
    kill -TERM "$app_pid"
    local status=0
    wait "$app_pid" || status=$?
    [ "$status" = 0 ] || fail "the application ended with status $status: $(tail -n 30 "$work/app.out")"
}

session_pids=()
end_session() {
    local status=$?
    local pid
    # What tells why (set -e holds here too: a missing file must not cut the cleanup short).
    if [ "$status" != 0 ]; then
        echo "--- the daemon's log"; tail -n 40 /var/log/pavlune/printerd.log 2>/dev/null || true
        if [ -n "${daemon_pid:-}" ]; then
            if kill -0 "$daemon_pid" 2>/dev/null; then echo "(the daemon, $daemon_pid, still runs)"
            else echo "(the daemon, $daemon_pid, has ended)"; fi
        fi
        echo "--- the daemon's output"; tail -n 20 "${work:-/nonexistent}/daemon.out" 2>/dev/null || true
        echo "--- the application's output"; tail -n 40 "${work:-/nonexistent}/app.out" 2>/dev/null || true
        echo "--- the application's log"; tail -n 40 "${XDG_STATE_HOME:-/nonexistent}/Pavlune/Logs/app.log" 2>/dev/null || true
    fi >&2
    for pid in "${session_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${session_pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    exit "$status"
}

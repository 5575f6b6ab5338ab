# Shared by the CUPS checks (sourced, not run): a private network where it can be had, a
# temporary folder, the daemon in a development root, a private scheduler, and the cleanup of
# everything started here.
#
# Set by the test registration: PAVLUNE_PRINTERD (the daemon), PAVLUNE_SETUP_TOOL (the setup tool),
# PAVLUNE_CUPS_TEMPLATES (the folder with the scheduler's cupsd.conf.in and cups-files.conf.in).

set -euo pipefail
: "${PAVLUNE_PRINTERD:?must name the daemon program}" "${PAVLUNE_CUPS_TEMPLATES:?must name the scheduler templates}"

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
sample_pdf="$here/sample.pdf"
auth_user=pavlune
auth_secret=$(head -c 24 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=')

skip() {
    echo "SKIP: $*"
    exit 77
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || [ -x "$tool" ] || skip "$tool is not installed"
    done
}

# Runs the calling script again inside a network namespace of its own, where only loopback
# exists, when it can (root, unshare and ip at hand); otherwise it goes on with the machine's
# loopback. Call before starting anything.
enter_private_network() {
    if [ "${PAVLUNE_PRIVATE_NETWORK:-}" = 1 ]; then
        ip link set lo up
        return
    fi
    if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null &&
        unshare -n true 2>/dev/null; then
        PAVLUNE_PRIVATE_NETWORK=1 exec unshare -n /bin/bash "$0" "$@"
    fi
    echo "note: no private network namespace; using the machine's loopback"
}

started_pids=()
work=""

cleanup() {
    local status=$?
    local pid
    for pid in "${started_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${started_pids[@]}"; do
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ "$status" != 0 ] && [ "$status" != 77 ] && [ -n "$work" ]; then
        local file
        for file in "$work"/root/Logs/printerd.log "$work"/cups/log/error_log "$work"/cups/cupsd.out; do
            [ -f "$file" ] && { echo "--- $file"; tail -n 60 "$file"; }
        done
    fi
    [ -n "$work" ] && rm -rf "$work"
    exit "$status"
}

# A temporary folder that others (the scheduler's backend runs as lp, a test user as nobody) may
# read, removed with everything started here when the script ends.
make_workdir() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/pavlune-cups-XXXXXX")
    chmod 755 "$work"
    trap cleanup EXIT
    trap 'exit 1' INT TERM
}

# A TCP port on 127.0.0.1 that was free a moment ago.
free_port() {
    local port
    for _ in $(seq 50); do
        port=$((20000 + RANDOM % 40000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return
        fi
    done
    fail "no free port"
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local limit=$1
    shift
    local deadline=$((SECONDS + limit))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# The daemon in the development root $work/root, listening on $port.
start_daemon() {
    port=$(free_port)
    mkdir -p "$work/root"
    chmod 755 "$work/root"
    cat >"$work/root/printerd.json" <<EOF
{"authSecret": "$auth_secret", "authUser": "$auth_user", "port": $port, "printerUUID": "3f1c2b7e-9a4d-4e8f-b6a5-0d2c1e3f4a5b"}
EOF
    chmod 600 "$work/root/printerd.json"
    PAVLUNE_PRINTERD_ROOT="$work/root" "$PAVLUNE_PRINTERD" >"$work/daemon.out" 2>&1 &
    daemon_pid=$!
    started_pids+=("$daemon_pid")
    wait_for 30 grep -q "IPP server listening on port $port" "$work/root/Logs/printerd.log" 2>/dev/null ||
        fail "the daemon did not start: $(cat "$work/daemon.out")"
}

scheduler_running() {
    lpstat -r 2>/dev/null | grep -q "is running"
}

# Ends the daemon as the system does, by SIGTERM; it must stop cleanly with status 0.
stop_daemon() {
    local pid=$daemon_pid
    kill -TERM "$pid"
    local status=0
    wait "$pid" || status=$?
    [ "$status" = 0 ] || fail "the daemon ended with status $status: $(cat "$work/daemon.out")"
    grep -q "Stopping pavlune-printerd" "$work/root/Logs/printerd.log" || fail "no stop line in the log"
}

# A scheduler of our own, from the setup tool's test templates, reached through $CUPS_SERVER.
start_cupsd() {
    local cups="$work/cups"
    local name
    for name in etc spool cache state tmp log; do mkdir -p "$cups/$name"; done
    chmod 755 "$cups"
    for name in cupsd.conf cups-files.conf; do
        sed -e "s|@SOCKET@|$cups/cups.sock|g" -e "s|@DIR@|$cups|g" \
            "$PAVLUNE_CUPS_TEMPLATES/$name.in" >"$cups/etc/$name"
    done
    /usr/sbin/cupsd -f -c "$cups/etc/cupsd.conf" -s "$cups/etc/cups-files.conf" >"$cups/cupsd.out" 2>&1 &
    started_pids+=($!)
    export CUPS_SERVER="$cups/cups.sock"
    wait_for 30 scheduler_running || fail "cupsd did not start"
}

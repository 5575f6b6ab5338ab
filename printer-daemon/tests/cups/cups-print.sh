#!/bin/bash
# A print through a real scheduler: the setup tool registers the queue against the daemon
# (lpadmin -m everywhere, then the device URI with credentials through libcups), and lp sends a
# PDF as root and as an unprivileged user. Each job reaches the spool byte for byte, owned by
# the user who printed it, and the scheduler lists it completed; an unprivileged user cannot
# print under another user's name.
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"

: "${PAVLUNE_SETUP_TOOL:?must name the setup tool}"
[ "$(id -u)" = 0 ] || skip "the setup tool and a private scheduler need root"
require_tools /usr/sbin/cupsd lpadmin lp lpstat "$PAVLUNE_PRINTERD" "$PAVLUNE_SETUP_TOOL"
enter_private_network "$@"
make_workdir
start_cupsd
start_daemon

PAVLUNE_PRINTERD_ROOT="$work/root" "$PAVLUNE_SETUP_TOOL" register || fail "register failed"
printers="$work/cups/etc/printers.conf"
grep -qx "DeviceURI ipp://$auth_user:$auth_secret@localhost:$port/ipp/print" "$printers" ||
    fail "the queue's device URI has no credentials: $(grep DeviceURI "$printers")"
grep -qx "OpPolicy authenticated" "$printers" || fail "the queue's policy is not authenticated"
! lpstat -v Pavlune | grep -q "$auth_secret" || fail "lpstat shows the printer's secret"

document="$work/print.pdf"
install -m 644 "$sample_pdf" "$document"

# Submits $document titled $1 as the user $2 (name), printing the job's id.
submit() {
    local title=$1 user=$2
    local output
    if [ "$user" = root ]; then
        output=$(lp -d Pavlune -t "$title" "$document")
    else
        output=$(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups lp -d Pavlune -t "$title" "$document" </dev/null)
    fi
    sed -n 's/^request id is \(Pavlune-[0-9]*\).*/\1/p' <<<"$output"
}

declare -A owner_of_title=([root-job]=0)
job_ids=("$(submit root-job root)")
unprivileged=""
if command -v setpriv >/dev/null && id -u nobody >/dev/null 2>&1; then
    unprivileged=nobody
    owner_of_title[nobody-job]=$(id -u nobody)
    job_ids+=("$(submit nobody-job nobody)")
    # Claiming another user's name: the scheduler checks the local peer and refuses.
    if setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups \
        lp -U root -d Pavlune -t claimed-job "$document" </dev/null >"$work/claimed.out" 2>&1; then
        fail "lp -U root by nobody was accepted: $(cat "$work/claimed.out")"
    fi
else
    echo "note: no unprivileged user to print as"
fi

for id in "${job_ids[@]}"; do
    [ -n "$id" ] || fail "lp gave no job id"
    wait_for 120 bash -c "lpstat -W completed -o Pavlune | grep -q '^$id '" ||
        fail "$id is not completed: $(lpstat -W all -l -o Pavlune)"
done

# Exactly the printed jobs are in the spool, each intact and owned by its user.
count=0
for record in "$work"/root/Spool/*/job.json; do
    [ -f "$record" ] || continue
    count=$((count + 1))
    title=$(sed -n 's/.*"title":"\([^"]*\)".*/\1/p' "$record")
    uid=$(sed -n 's/.*"uid":\([0-9]*\).*/\1/p' "$record")
    [ -n "${owner_of_title[$title]:-}" ] || fail "unexpected job in the spool: $(cat "$record")"
    [ "$uid" = "${owner_of_title[$title]}" ] || fail "$title names uid $uid, not ${owner_of_title[$title]}"
    cmp "$(dirname "$record")/document.pdf" "$sample_pdf" || fail "$title did not arrive intact"
done
[ "$count" = "${#owner_of_title[@]}" ] || fail "$count jobs in the spool, ${#owner_of_title[@]} printed"

stop_daemon
echo "printed ${#job_ids[@]} jobs through cupsd${unprivileged:+ (one as $unprivileged)}; the claimed name was refused"

#!/bin/bash
# ipptool's IPP/1.1 and IPP/2.0 conformance suites against the daemon, with its credentials and a
# PDF of ours: every test passes, and the tests skipped are exactly those ipptool-skipped.txt
# lists (operations and features the printer does not have).
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"

suites=/usr/share/cups/ipptool
require_tools ipptool "$PAVLUNE_PRINTERD"
[ -f "$suites/ipp-1.1.test" ] && [ -f "$suites/ipp-2.0.test" ] || skip "ipptool's test suites are not installed"
enter_private_network "$@"
make_workdir
start_daemon

# The suites open their documents by name next to the .test files. Those of formats the printer
# does not take (PostScript, JPEG) are only read by tests that are skipped, so a PDF stands in.
mkdir "$work/suite"
cp "$suites/ipp-1.1.test" "$suites/ipp-2.0.test" "$sample_pdf" "$work/suite/"
grep -h '^[[:space:]]*FILE ' "$suites/ipp-1.1.test" "$suites/ipp-2.0.test" | awk '{print $2}' | grep -v '^\$' |
    sort -u | while read -r name; do cp "$sample_pdf" "$work/suite/$name"; done

expected=$(grep -v '^#' "$here/ipptool-skipped.txt" | grep -v '^$')
uri="ipp://$auth_user:$auth_secret@127.0.0.1:$port/ipp/print"
for suite in ipp-1.1.test ipp-2.0.test; do
    status=0
    (cd "$work/suite" && timeout 240 ipptool -t -f sample.pdf "$uri" "$suite") >"$work/$suite.out" 2>&1 || status=$?
    cat "$work/$suite.out"
    [ "$status" = 0 ] || fail "$suite: ipptool ended with status $status"
    ! grep -q '\[FAIL\]' "$work/$suite.out" || fail "$suite: a test failed"
    grep -q '\[PASS\]' "$work/$suite.out" || fail "$suite: no test ran"
    ! grep -q 'cannot be read' "$work/$suite.out" || fail "$suite: a document is missing"
    skipped=$(grep '\[SKIP\]' "$work/$suite.out" | sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*\[SKIP\]$//')
    if [ "$skipped" != "$expected" ]; then
        diff <(echo "$expected") <(echo "$skipped") || true
        fail "$suite: the skipped tests are not those the printer skips by design"
    fi
done

# The suites' Print-Jobs from the user ipptool runs as are stored as that user's jobs (those naming
# the URI's user, no local account, are answered but aborted).
jobs=$(find "$work/root/Spool" -mindepth 1 -maxdepth 1 -type d ! -name .incoming | wc -l)
[ "$jobs" -gt 0 ] || fail "no job reached the spool"
grep -q "\"uid\":$(id -u)," "$work"/root/Spool/*/job.json || fail "the jobs do not name the submitting user"

stop_daemon
echo "2 suites passed; $jobs jobs spooled"

#!/bin/bash
# The downloader's model against the stand-in service, through its driver: three documents put
# on the stand-in by the print pipeline (titled "Report", "a/b:c" and "Report"), then saved all at
# once into a folder that already holds "Report.pdf": safe, unique names, each a valid PDF, the old
# file kept, nothing half-written left; with the second document failing: one file, one alert, no
# reveal; and one document viewed at 600 px. No root needed.
#
# Set by the test registration: PAVLUNE_DOWNLOADER_DRIVER, PAVLUNE_PRINT_PIPELINE_DRIVER,
# PAVLUNE_FAKE_SERVICE, PAVLUNE_SAMPLE_PDF.
set -euo pipefail
: "${PAVLUNE_DOWNLOADER_DRIVER:?}" "${PAVLUNE_PRINT_PIPELINE_DRIVER:?}" "${PAVLUNE_FAKE_SERVICE:?}" "${PAVLUNE_SAMPLE_PDF:?}"
for tool in openssl pdfinfo /usr/bin/python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# The models run without the widget library.
! ldd "$PAVLUNE_DOWNLOADER_DRIVER" | grep -q libQt6Widgets || fail "the driver links the widget library"
work=$(mktemp -d "${TMPDIR:-/tmp}/pavlune-downloader-XXXXXX")
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}
export XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data" \
    XDG_CONFIG_HOME="$work/config" LANGUAGE=en QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

# The stand-in: uploads kept in its storage; the list and each document made from them below.
service="$work/service"
mkdir -p "$service"
"$(dirname "$PAVLUNE_FAKE_SERVICE")/make-certificates.sh" "$service" >"$work/openssl.out" 2>&1 || fail "no certificates: $(cat "$work/openssl.out")"
transfers='
  {"method": "PUT", "pattern": "/documents/[^/]+/[^/]+", "response": {"presign": {"mode": "redirect"}}},
  {"method": "GET", "pattern": "/documents/[^/]+/[^/]+", "response": {"presign": {"mode": "redirect"}}},
  {"prefix": "/bucket/", "response": {"storage": true}},
  {"method": "PUT", "pattern": "/documents/[^/]+", "response": {"json": {}}},
  {"method": "PUT", "path": "/push", "response": {"status": 200}}'
echo "{\"routes\": [$transfers]}" >"$service/script.json"
/usr/bin/python3 "$PAVLUNE_FAKE_SERVICE" --cert "$service/server.pem" --key "$service/server.key" \
    --script "$service/script.json" --records "$service/records.jsonl" --port-file "$service/ports.json" \
    --extra-host 127.0.0.2 >"$work/service.out" 2>&1 &
pids+=($!)
wait_for 30 test -s "$service/ports.json" || fail "the stand-in did not start: $(cat "$work/service.out")"
url="https://127.0.0.1:$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$service/ports.json")/"
ca="$service/ca.pem"

# Three one-page documents through the print pipeline, a second apart so their order is fixed.
spool="$work/spool"
n=0
for title in Report "a/b:c" Report; do
    n=$((n + 1))
    id=$(/usr/bin/python3 -c 'import uuid; print(uuid.uuid4())')
    mkdir -p "$spool/$id"
    cp "$PAVLUNE_SAMPLE_PDF" "$spool/$id/document.pdf"
    /usr/bin/python3 - "$spool/$id/job.json" "$id" "$title" "$n" "$(stat -c %s "$PAVLUNE_SAMPLE_PDF")" <<'PY'
import json, sys
path, id, title, n, size = sys.argv[1:]
json.dump({"id": id, "ippJobID": int(n), "title": title, "userName": "road", "uid": 0,
           "receivedAt": "2026-03-01T09:15:0%sZ" % n, "documentBytes": int(size)}, open(path, "w"))
PY
done
"$PAVLUNE_PRINT_PIPELINE_DRIVER" --spool "$spool" --service "$url" --ca "$ca" --work "$work/jobs" --deadline 60 \
    >"$work/pipeline.out" 2>&1 || fail "the documents did not go up: $(tail -n 20 "$work/pipeline.out")"

# The service's side of the three: the list and each document as uploaded; $1 names a document
# whose own record fails with 500.
serve_documents() {
    /usr/bin/python3 - "$service/records.jsonl" "$service/script.json" "$transfers" "${1:-}" <<'PY'
import base64, json, sys
records, script, transfers, failing = sys.argv[1:]
documents = []
for line in open(records):
    r = json.loads(line)
    if r["method"] == "PUT" and r["path"].count("/") == 2 and r["path"].startswith("/documents/"):
        documents.append((r["path"].split("/")[2], json.loads(base64.b64decode(r["body"]))))
routes = [{"method": "GET", "path": "/documents", "response": {"json": {"documents": [
    {"documentID": id, "data": dict(p, pageCount=len(p["pages"]))} for id, p in documents]}}}]
for id, p in documents:
    answer = {"status": 500, "json": {"error": "broken"}} if id == failing else {"json": p}
    routes.append({"method": "GET", "path": "/documents/" + id, "response": answer})
routes += json.loads("[" + transfers + "]")
json.dump({"routes": routes}, open(script + ".new", "w"))
print(" ".join(id for id, _ in documents))
PY
    mv "$service/script.json.new" "$service/script.json"
}
ids=($(serve_documents))
[ "${#ids[@]}" = 3 ] || fail "not three documents uploaded: ${ids[*]}"

# 1. All three into a folder that holds Report.pdf.
folder="$work/saved"
mkdir -p "$folder"
echo OLD >"$folder/Report.pdf"
"$PAVLUNE_DOWNLOADER_DRIVER" --service "$url" --ca "$ca" --save-all "$folder" >"$work/save.out" 2>"$work/save.err" ||
    fail "save: $(cat "$work/save.out" "$work/save.err")"
[ "$(cat "$folder/Report.pdf")" = OLD ] || fail "Report.pdf was overwritten"
names=$(cd "$folder" && ls -A | sort)
[ "$names" = "$(printf '%s\n' "Report (2).pdf" "Report (3).pdf" "Report.pdf" "a_b_c.pdf" | sort)" ] ||
    fail "saved as: $names"
for name in "Report (2).pdf" "Report (3).pdf" "a_b_c.pdf"; do
    pdfinfo "$folder/$name" >/dev/null 2>&1 || fail "$name is not a PDF"
done
! grep -q '^alert ' "$work/save.out" || fail "save: an alert: $(cat "$work/save.out")"
[ "$(grep -c '^revealed ' "$work/save.out")" = 3 ] || fail "save: not three revealed: $(cat "$work/save.out")"
[ "$(grep -c '^event download_pdf' "$work/save.out")" -ge 1 ] || fail "save: no download_pdf: $(cat "$work/save.out")"

# 2. The second of three fails: the first is kept, one alert, nothing revealed.
serve_documents "${ids[1]}" >/dev/null
rm -rf "$XDG_CACHE_HOME"
folder="$work/partial"
mkdir -p "$folder"
status=0
"$PAVLUNE_DOWNLOADER_DRIVER" --service "$url" --ca "$ca" --save-all "$folder" >"$work/partial.out" 2>"$work/partial.err" ||
    status=$?
[ "$status" = 1 ] || fail "partial: exit $status: $(cat "$work/partial.out" "$work/partial.err")"
[ "$(ls -A "$folder" | wc -l)" = 1 ] || fail "partial: files left: $(ls -A "$folder")"
pdfinfo "$folder/$(ls -A "$folder")" >/dev/null 2>&1 || fail "partial: the kept file is not a PDF"
[ "$(grep -c '^alert ' "$work/partial.out")" = 1 ] || fail "partial: not one alert: $(cat "$work/partial.out")"
[ "$(grep -c '^event download_pdf' "$work/partial.out")" = 1 ] || fail "partial: not one download_pdf: $(cat "$work/partial.out")"
! grep -q '^revealed ' "$work/partial.out" || fail "partial: revealed: $(cat "$work/partial.out")"

# 3. One document's page at 600 px wide: A4 is 849 px high.
serve_documents >/dev/null
pages="$work/pages"
mkdir -p "$pages"
"$PAVLUNE_DOWNLOADER_DRIVER" --service "$url" --ca "$ca" --view "${ids[0]}" --width 600 --out "$pages" \
    >"$work/view.out" 2>"$work/view.err" || fail "view: $(cat "$work/view.out" "$work/view.err")"
grep -qx 'rendered 0 600x849' "$work/view.out" || fail "view: $(cat "$work/view.out")"
[ "$(grep -c '^event viewer_ready' "$work/view.out")" = 1 ] || fail "view: not one viewer_ready: $(cat "$work/view.out")"
[ -s "$pages/page-0.png" ] || fail "view: no page-0.png"
echo "downloader: three saved beside the old file, a partial batch stopped at its failure, a page viewed at 600 px"

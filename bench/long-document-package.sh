#!/bin/bash
# A long document through the package builder: a 20,000-page PDF of simple pages, made here with
# qpdf from a one-page PDF, packaged by document_package_bench (the PDF worker with the
# application's limits) beside pdftoppm drawing the same pages. The CPU allowance of the package's
# request grows with the pages it has done, so it must be packaged, not stopped at a cap.
#   bench/long-document-package.sh BUILD_DIR [PAGES]
set -euo pipefail
build=${1:?usage: long-document-package.sh BUILD_DIR [PAGES]}
pages=${2:-20000}
command -v qpdf >/dev/null || { echo "long-document-package: qpdf is missing" >&2; exit 2; }
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT

# One Letter page with a little text and a box, then the page repeated `pages` times.
cat >"$run/raw.pdf" <<'PDF'
%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R
  /Resources << /Font << /F1 5 0 R >> >> >> endobj
4 0 obj << /Length 74 >> stream
BT /F1 24 Tf 72 700 Td (A long document) Tj ET 0 0 1 rg 72 72 200 300 re f
endstream endobj
5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj
trailer << /Size 6 /Root 1 0 R >>
%%EOF
PDF
# Written without a cross-reference table, which qpdf makes.
qpdf --warning-exit-0 "$run/raw.pdf" "$run/one.pdf" 2>/dev/null
args=()
for ((i = 0; i < pages; i++)); do args+=("$run/one.pdf"); done
start=$(date +%s.%N)
qpdf --warning-exit-0 --empty --pages "${args[@]}" -- "$run/long.pdf"
echo "made $(qpdf --show-npages "$run/long.pdf") pages, $(stat -c %s "$run/long.pdf") bytes in $(awk "BEGIN { print $(date +%s.%N) - $start }") s"
"$build/bench/document_package_bench" "$run/long.pdf"

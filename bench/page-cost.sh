#!/bin/bash
# What honest pages cost the PDF worker, by producer: PDFs of pdfTeX (the R manuals, r-doc-pdf),
# cairo (pdftocairo), poppler (pdfunite), qpdf (object streams, linearized) and the tree's own
# sample, measured by page_cost_bench beside the PDFs it writes itself (the tests' fixtures, Qt).
#   bench/page-cost.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: page-cost.sh BUILD_DIR}
top=$(cd "$(dirname "$0")/.." && pwd)
manuals=/usr/share/R/doc/manual
for tool in qpdf pdftocairo pdfunite; do
  command -v $tool >/dev/null || { echo "page-cost: $tool is missing (scripts/setup)" >&2; exit 2; }
done
[ -f "$manuals/R-exts.pdf" ] || { echo "page-cost: $manuals is missing (scripts/setup installs r-doc-pdf)" >&2; exit 2; }
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
pdftocairo -pdf "$manuals/R-intro.pdf" "$run/cairo-R-intro.pdf"
pdfunite "$manuals/R-data.pdf" "$manuals/R-admin.pdf" "$run/poppler-R-data-admin.pdf"
qpdf --object-streams=generate --linearize "$manuals/R-lang.pdf" "$run/qpdf-R-lang.pdf"
QT_QPA_PLATFORM=offscreen "$build/bench/page_cost_bench" "$manuals/R-exts.pdf" "$manuals/refman.pdf" \
  "$run/cairo-R-intro.pdf" "$run/poppler-R-data-admin.pdf" "$run/qpdf-R-lang.pdf" \
  "$top/printer-daemon/tests/cups/sample.pdf" /usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf

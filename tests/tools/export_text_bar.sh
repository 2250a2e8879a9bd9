#!/usr/bin/env bash
# The text of the DOCX, TXT, HTML (as a browser copies it), PPTX and RTF
# exports (EXPORT_BAR_FORMATS picks fewer) against pdftotext on every third public pdf.js file
# and every sample file with 50 words or more: per format median word
# recall at least 0.98, median word-order distance at most 0.10, at most
# 5 % of the files above 0.5 (see support/export_text_bar.py). The DOCX of
# the LaTeX, Google Docs and LibreOffice samples goes through LibreOffice
# once, back to the source's page count plus or minus one. Two files at a
# time: a few minutes on two cores.
set -euo pipefail
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
py=/usr/bin/python3
for tool in pdftotext pdfinfo soffice "$py"; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
corpus="${PARVELA_CORPUS_DIR:-$PARVELA_SOURCE_DIR/../shared/corpus}"
[ -d "$corpus" ] || { echo "skipped: no corpus at $corpus"; exit 77; }
support="$PARVELA_SOURCE_DIR/tests/tools/support"
"$py" "$support/export_text_bar.py" "$probe" "$corpus" --jobs 2 --roundtrip \
  --formats "${EXPORT_BAR_FORMATS:-docx,txt,html,pptx,rtf}" --ui "$PARVELA_SOURCE_DIR/ui" --known "$support/plaintext_known.txt"

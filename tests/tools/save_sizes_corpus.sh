#!/usr/bin/env bash
# Plain save and compress over the whole public corpus: a saved file at most
# 1.05 times its input, a compressed one never larger, and qpdf --check
# finding nothing in either that it did not find in the input (see
# support/save_sizes_corpus.py for the rule). Files that do not open are
# listed and left out. Runs the files two at a time.
set -euo pipefail
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
py=/usr/bin/python3
for tool in qpdf "$py"; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
corpus="${PARVELA_CORPUS_DIR:-$PARVELA_SOURCE_DIR/../shared/corpus}"
[ -d "$corpus" ] || { echo "skipped: no corpus at $corpus"; exit 77; }
support="$PARVELA_SOURCE_DIR/tests/tools/support"
"$py" "$support/save_sizes_corpus.py" "$probe" "$corpus" --jobs 2

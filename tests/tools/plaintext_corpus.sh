#!/usr/bin/env bash
# Plain text of the whole public corpus against pdftotext: every file with
# 50 words or more, word order and lost words measured file by file (see
# support/plaintext_corpus.py for the bar). Fails on the bar, and names any
# file outside support/plaintext_known.txt that reads out of order or loses
# half its words. Runs the files two at a time (about a minute on two cores).
set -euo pipefail
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
py=/usr/bin/python3
for tool in pdftotext "$py"; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
corpus="${PARVELA_CORPUS_DIR:-$PARVELA_SOURCE_DIR/../shared/corpus}"
[ -d "$corpus" ] || { echo "skipped: no corpus at $corpus"; exit 77; }
support="$PARVELA_SOURCE_DIR/tests/tools/support"
"$py" "$support/plaintext_corpus.py" "$probe" "$corpus" --jobs 2 --known "$support/plaintext_known.txt"

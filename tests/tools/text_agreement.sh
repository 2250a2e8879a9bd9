#!/usr/bin/env bash
# The commands that read page text against the plain text on the public
# corpus (see support/text_agreement.py): every word of a page's plain text
# is found by search and marked by redact-all, and the text export holds the
# same words. Fails on any disagreement not in support/text_agreement_known.txt
# and on a known one that has gone.
set -euo pipefail
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
py=/usr/bin/python3
command -v "$py" >/dev/null || { echo "skipped: $py not installed"; exit 77; }
corpus="${PARVELA_CORPUS_DIR:-$PARVELA_SOURCE_DIR/../shared/corpus}"
[ -d "$corpus" ] || { echo "skipped: no corpus at $corpus"; exit 77; }
support="$PARVELA_SOURCE_DIR/tests/tools/support"
known="$support/text_agreement_known.txt"
[ -f "$known" ] || known=/dev/null
"$py" "$support/text_agreement.py" "$probe" "$corpus" --jobs 2 --known "$known"

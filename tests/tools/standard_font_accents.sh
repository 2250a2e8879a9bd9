#!/usr/bin/env bash
# The accented letters of the standard fonts, not embedded: advances from
# the fonts' metrics by glyph name, checked against poppler's render and its
# glyph places (tests/tools/support/standard_accents.py).
set -euo pipefail
for tool in pdftoppm pdftotext; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
/usr/bin/python3 -c 'import PIL' 2>/dev/null || { echo "skipped: python3-pil not installed"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/standard-accents.XXXXXX")
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 "$PARVELA_SOURCE_DIR/tests/tools/support/standard_accents.py" "$PARVELA_BINARY_DIR/tools/pdfprobe" "$dir"

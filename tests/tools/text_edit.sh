#!/usr/bin/env bash
# The text-editing commands through ipc-run on reportlab, qpdf and img2pdf
# fixtures, checked with pdftotext -bbox, qpdf --check, pdffonts, pdfimages
# and pdftoppm renders.
set -euo pipefail
for tool in qpdf fix-qdf pdftotext pdftoppm pdffonts pdfimages img2pdf; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
/usr/bin/python3 -c "import reportlab, numpy, PIL" 2>/dev/null || { echo "skipped: reportlab/numpy/PIL missing"; exit 77; }
[ -f /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf ] || { echo "skipped: DejaVu fonts missing"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/text-edit.XXXXXX")
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 "$(dirname "$0")/support/text_edit_check.py" "$PARVELA_BINARY_DIR/tools/ipc-run" "$dir"

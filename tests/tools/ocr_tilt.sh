#!/usr/bin/env bash
# OCR of scans tilted by 0, 1.5, 3 and 5 degrees with the real Tesseract:
# search boxes where the words are, pdftotext reading the words whole and
# in order (bench/ocr_tilt.py, whose figures are printed).
set -euo pipefail
py=/usr/bin/python3
for tool in tesseract pdftotext pdftoppm img2pdf; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
"$py" -c 'import reportlab, PIL' 2>/dev/null || { echo "skipped: python3-reportlab or -pil missing"; exit 77; }
langs=$(tesseract --list-langs 2>&1) || true
grep -qx eng <<<"$langs" || { echo "skipped: tesseract-ocr-eng not installed"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/ocr_tilt.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config" OMP_THREAD_LIMIT=1
"$py" "$PARVELA_SOURCE_DIR/bench/ocr_tilt.py" "$PARVELA_BINARY_DIR/tools/ipc-run" "$dir"

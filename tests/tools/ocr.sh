#!/usr/bin/env bash
# OCR with the real Tesseract over image-only scans, upright and rotated,
# through ipc-run; judged by pdftotext, pdftoppm, ImageMagick and qpdf.
set -euo pipefail
run="$PARVELA_BINARY_DIR/tools/ipc-run"
py=/usr/bin/python3
for tool in tesseract pdftotext pdftoppm pdfimages img2pdf qpdf convert compare; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
"$py" -c 'import pikepdf, reportlab, PIL' 2>/dev/null || { echo "skipped: python3-pikepdf, -reportlab or -pil missing"; exit 77; }
# Without its language data tesseract may fail to list them: a missing tool.
langs=$(tesseract --list-langs 2>&1) || true
grep -qx eng <<<"$langs" || { echo "skipped: tesseract-ocr-eng not installed"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/ocr.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config"
"$py" "$PARVELA_SOURCE_DIR/tests/tools/support/ocr_acceptance.py" "$run" "$dir"

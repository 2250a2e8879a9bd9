#!/usr/bin/env bash
# OCR of five scanned pages (300 dpi images in an image-only PDF) through
# ipc-run's ocr_document, against tesseract alone on the same five images,
# both single-threaded (OMP_THREAD_LIMIT=1), in the same run. CPU time
# (user + system, children included) from GNU time, the least of RUNS runs.
# Bar: ours <= 1.15x tesseract's.
#   bench/ocr_vs_tesseract.sh [BUILD_DIR] [RUNS]
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
runs="${2:-3}"
run="$build/tools/ipc-run"
py=/usr/bin/python3
for tool in tesseract pdftoppm img2pdf /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing peer: $tool"; exit 1; }
done
"$py" -c 'import reportlab' 2>/dev/null || { echo "missing: python3-reportlab (makes the pages)"; exit 1; }
[ -x "$run" ] || { echo "no ipc-run in $build"; exit 1; }
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
export OMP_THREAD_LIMIT=1 XDG_CONFIG_HOME="$tmp/config"

# Five pages of running text, drawn at 300 dpi in grey as a scanner gives them.
"$py" - "$tmp/source.pdf" <<'PY'
import sys
from reportlab.lib.pagesizes import letter
from reportlab.pdfgen import canvas
words = ("the quick brown fox jumps over a lazy dog while seven wizards "
         "quietly judge boxing matches under a pale winter moon").split()
c = canvas.Canvas(sys.argv[1], pagesize=letter)
for page in range(5):
    c.setFont("Times-Roman", 11)
    for row in range(48):
        line = " ".join(words[(row * 7 + page * 3 + k) % len(words)] for k in range(12))
        c.drawString(72, 730 - row * 14, line)
    c.showPage()
c.save()
PY
pdftoppm -r 300 -gray -png "$tmp/source.pdf" "$tmp/page"
pages=("$tmp"/page-*.png)
img2pdf --pagesize Letter -o "$tmp/scan.pdf" "${pages[@]}"
printf '%s\n' "{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$tmp/scan.pdf\"}}" \
  '{"cmd":"ocr_document","args":{"editable":false,"enhance":false}}' > "$tmp/calls.jsonl"

# cpu CMD...: user + system seconds of CMD and its children.
cpu() {
  /usr/bin/time -f "%U %S" -o "$tmp/t" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  awk '{ printf "%.3f\n", $1 + $2 }' "$tmp/t"
}
best_ours="" best_peer=""
for ((i = 0; i < runs; i++)); do
  o=$(cpu "$run" "$tmp/calls.jsonl") || exit 1
  p=0
  for img in "${pages[@]}"; do
    t=$(cpu tesseract "$img" "$tmp/out" -l eng --psm 3 --dpi 300 -c tessedit_create_tsv=1) || exit 1
    p=$(awk -v a="$p" -v b="$t" 'BEGIN { printf "%.3f", a + b }')
  done
  best_ours=$(awk -v a="$best_ours" -v b="$o" 'BEGIN { print (a == "" || b < a) ? b : a }')
  best_peer=$(awk -v a="$best_peer" -v b="$p" 'BEGIN { print (a == "" || b < a) ? b : a }')
done
awk -v o="$best_ours" -v p="$best_peer" 'BEGIN {
  r = p > 0 ? o / p : 0
  printf "OCR of 5 pages: ours %.2f s CPU | tesseract alone %.2f s | x%.2f (bar 1.15) %s\n", o, p, r, (r <= 1.15 ? "ok" : "OVER")
  exit (r <= 1.15 ? 0 : 1)
}'

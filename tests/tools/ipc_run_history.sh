#!/usr/bin/env bash
# ipc-run history: 29 notes on several pages, a rotation of every page in one
# undo group, and a second tab switched to and back; then every step undone.
# The saved file must give the original's text and page 1 pixels, and qpdf
# must find nothing wrong. With --times each answer is followed by its TIME
# line, and the output without those lines is the plain run's.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
run="$PARVELA_BINARY_DIR/tools/ipc-run"
for tool in qpdf pdftotext pdftoppm; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/ipc-run-history.XXXXXX")
trap 'rm -rf "$dir"' EXIT

{
  echo '%PDF-1.7'
  echo '1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj'
  echo '2 0 obj << /Type /Pages /Kids [4 0 R 6 0 R 8 0 R] /Count 3 /MediaBox [0 0 300 200] >> endobj'
  echo '3 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj'
  for p in 0 1 2; do
    page=$((4 + 2 * p))
    text="BT /F1 18 Tf 30 100 Td (Page $((p + 1)) keeps its words) Tj ET"
    echo "$page 0 obj << /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> /Contents $((page + 1)) 0 R >> endobj"
    echo "$((page + 1)) 0 obj << /Length ${#text} >> stream"
    echo "$text"
    echo 'endstream endobj'
  done
  echo 'trailer << /Size 10 /Root 1 0 R >>'
  echo '%%EOF'
} >"$dir/raw.pdf"
qpdf --no-warn --warning-exit-0 "$dir/raw.pdf" "$dir/in.pdf" || { echo "qpdf could not make in.pdf"; exit 1; }
cp "$dir/in.pdf" "$dir/other.pdf"

{
  echo "{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$dir/in.pdf\"}}"
  for i in $(seq 0 28); do
    echo "{\"cmd\":\"add_note\",\"args\":{\"pageIndex\":$((i % 3)),\"x\":$((20 + i * 5)),\"y\":40,\"text\":\"note $i\"}}"
  done
  echo '{"cmd":"begin_undo_group"}'
  for p in 0 1 2; do echo "{\"cmd\":\"rotate_page\",\"args\":{\"pageIndex\":$p,\"angle\":90}}"; done
  echo '{"cmd":"end_undo_group"}'
  echo "{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$dir/other.pdf\"}}"
  echo '{"cmd":"switch_tab","args":{"tabId":"tab-1"}}'
  echo '{"cmd":"undo"}'
  echo '{"cmd":"get_all_page_info"}'
  for i in $(seq 1 29); do echo '{"cmd":"undo"}'; done
  echo '{"cmd":"undo"}'
  echo "{\"cmd\":\"save_pdf_and_wait\",\"args\":{\"path\":\"$dir/out.pdf\"}}"
} >"$dir/script.jsonl"
"$run" "$dir/script.jsonl" >"$dir/plain.txt" 2>"$dir/err.txt" || { echo "ipc-run failed"; cat "$dir/err.txt"; exit 1; }
"$run" --times "$dir/script.jsonl" >"$dir/timed.txt" 2>"$dir/err.txt" || { echo "ipc-run --times failed"; exit 1; }

# One undo takes back the whole rotation: every page is upright again.
info=$(grep '^OK \[{"width"' "$dir/plain.txt" | head -n 1)
[ "$(grep -o '"rotation":[0-9]*' <<<"$info" | sort -u)" = '"rotation":0' ] ||
  { echo "the rotation was not undone in one step: $info"; exit 1; }
# The notes undone too (thirty steps in all), then nothing is left.
[ "$(grep -c '^ERR Nothing to undo$' "$dir/plain.txt")" = 1 ] || { echo "undo count wrong"; cat "$dir/plain.txt"; exit 1; }
grep -q '^EV document-save-done' "$dir/plain.txt" || { echo "no save"; cat "$dir/plain.txt"; exit 1; }

qpdf --check "$dir/out.pdf" >"$dir/check.txt" 2>&1 || { echo "qpdf --check failed"; cat "$dir/check.txt"; exit 1; }
pdftotext "$dir/in.pdf" "$dir/in.txt"
pdftotext "$dir/out.pdf" "$dir/out.txt"
cmp -s "$dir/in.txt" "$dir/out.txt" || { echo "the saved text differs"; diff "$dir/in.txt" "$dir/out.txt"; exit 1; }
pdftoppm -r 40 -f 1 -l 1 "$dir/in.pdf" "$dir/in"
pdftoppm -r 40 -f 1 -l 1 "$dir/out.pdf" "$dir/out"
cmp -s "$dir"/in-1.ppm "$dir"/out-1.ppm || { echo "page 1 draws differently"; exit 1; }
grep -q "note" "$dir/out.txt" && { echo "a note survived"; exit 1; }

# Every answer of the timed run is followed by its TIME line.
answers=$(grep -c '^\(OK\|ERR\) ' "$dir/timed.txt")
times=$(grep -cE '^TIME [a-z_]+ [0-9]+\.[0-9]{3} [0-9]+$' "$dir/timed.txt")
[ "$answers" = "$times" ] || { echo "$answers answers, $times TIME lines"; exit 1; }
diff <(grep -v '^TIME ' "$dir/timed.txt" | grep -v '^EV document-save-done') \
  <(grep -v '^EV document-save-done' "$dir/plain.txt") || { echo "--times changed the answers"; exit 1; }
echo ok

#!/usr/bin/env bash
# The batch command line writes the files the window's commands write, byte
# for byte, on public sample files: --batch-convert --to docx against
# batch_convert and against open_pdf + convert_to_docx; --to png against
# batch_convert (the view's own page image is 300 dpi, the batches' 150);
# --batch-ocr against batch_ocr and against open_pdf + ocr_document +
# save_pdf_and_wait, all through ipc-run. The DOCX packages pass unzip -t,
# the OCR output qpdf --check. Without Tesseract the conversions are still
# checked, and the test then reports Skipped.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
for tool in unzip qpdf cmp; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
bin="$PARVELA_BINARY_DIR/parvela"
ipc="$PARVELA_BINARY_DIR/tools/ipc-run"
[ -x "$bin" ] && [ -x "$ipc" ] || { echo "FAIL: parvela or ipc-run not built"; exit 1; }
corpus="${PARVELA_CORPUS_DIR:-$PARVELA_SOURCE_DIR/../shared/corpus}/sample-files"
[ -d "$corpus" ] || { echo "skipped: no sample files at $corpus"; exit 77; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/batch-shares.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/run" HOME="$dir/home"
mkdir -m 700 "$XDG_RUNTIME_DIR"; mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# Text, four pages, a picture, a web-made document.
names=(001-trivial_minimal-document 004-pdflatex-4-pages_pdflatex-4-pages
  019-grayscale-image_grayscale-image 011-google-doc-document_google-doc-document)
mkdir -p "$dir/cli" "$dir/batch" "$dir/view" "$dir/src"
for n in "${names[@]}"; do
  [ -f "$corpus/$n.pdf" ] || { echo "FAIL: $n.pdf is not among the sample files"; exit 1; }
  # Short names: the outputs are named after the input.
  k=${n%%-*}
  cp "$corpus/$n.pdf" "$dir/src/s$k.pdf"
  cp "$corpus/$n.pdf" "$dir/cli/s$k.pdf"
done
stems=(s001 s004 s019 s011)

# Runs ipc-run on the script in $dir/calls.jsonl; a call that fails is a
# failure of the test unless the script names it in $allowed_err.
allowed_err=""
ipc_run() {
  "$ipc" "$dir/calls.jsonl" > "$dir/ipc.txt" 2>&1 || fail "ipc-run ended with $?: $(tail -3 "$dir/ipc.txt")"
  local errors
  errors=$(grep '^ERR ' "$dir/ipc.txt" | grep -vxF -- "$allowed_err" || true)
  [ -z "$errors" ] || fail "ipc-run: $errors"
}
same() {  # A B WHAT
  if [ ! -s "$1" ] || [ ! -s "$2" ]; then
    fail "$3: $(basename "$1") or $(basename "$2") missing or empty"
  elif ! cmp -s "$1" "$2"; then
    fail "$3: $1 and $2 differ ($(stat -c %s "$1") and $(stat -c %s "$2") bytes)"
  fi
}

# ---- DOCX and PNG ---------------------------------------------------------------
(cd "$dir/cli" && "$bin" --batch-convert --to docx s*.pdf > "$dir/docx-lines.txt") || fail "--to docx ended with $?"
(cd "$dir/cli" && "$bin" --batch-convert --to png s*.pdf > "$dir/png-lines.txt") || fail "--to png ended with $?"
: > "$dir/calls.jsonl"
for s in "${stems[@]}"; do
  for f in docx png; do
    printf '{"cmd":"batch_convert","args":{"paths":["%s"],"format":"%s","outputDir":"%s"}}\n' \
      "$dir/src/$s.pdf" "$f" "$dir/batch" >> "$dir/calls.jsonl"
  done
  printf '{"cmd":"open_pdf","args":{"path":"%s"}}\n{"cmd":"convert_to_docx","args":{"savePath":"%s"}}\n' \
    "$dir/src/$s.pdf" "$dir/view/$s.docx" >> "$dir/calls.jsonl"
done
ipc_run
for s in "${stems[@]}"; do
  same "$dir/cli/$s.docx" "$dir/batch/$s.docx" "--to docx against batch_convert"
  same "$dir/cli/$s.docx" "$dir/view/$s.docx" "--to docx against convert_to_docx"
  unzip -tq "$dir/cli/$s.docx" >/dev/null || fail "unzip -t refuses $s.docx"
  same "$dir/cli/$s.png" "$dir/batch/$s.png" "--to png against batch_convert"
done
# Every page of the four-page file, under the names Batch Convert gives.
for k in 2 3 4; do same "$dir/cli/s004-$k.png" "$dir/batch/s004-$k.png" "--to png, page $k"; done
[ "$(tr '\n' ' ' < "$dir/png-lines.txt")" = "s001.png s004.png s004-2.png s004-3.png s004-4.png s011.png s019.png " ] ||
  fail "--to png lines: $(tr '\n' ' ' < "$dir/png-lines.txt")"
[ "$(tr '\n' ' ' < "$dir/docx-lines.txt")" = "s001.docx s004.docx s011.docx s019.docx " ] ||
  fail "--to docx lines: $(tr '\n' ' ' < "$dir/docx-lines.txt")"

# ---- OCR ------------------------------------------------------------------------
langs=$(tesseract --list-langs 2>&1) || true
if ! command -v tesseract >/dev/null || ! grep -qx eng <<<"$langs"; then
  [ "$fails" = 0 ] || exit 1
  echo "skipped: tesseract with English not installed (the conversions passed)"
  exit 77
fi
ocr=(s001 s019)
mkdir -p "$dir/ocr-cli" "$dir/ocr-batch" "$dir/ocr-view"
(cd "$dir/cli" && "$bin" --batch-ocr --out "$dir/ocr-cli" s001.pdf s019.pdf > "$dir/ocr-lines.txt") ||
  fail "--batch-ocr ended with $?"
: > "$dir/calls.jsonl"
for s in "${ocr[@]}"; do
  printf '{"cmd":"batch_ocr","args":{"paths":["%s"],"editable":false,"outputDir":"%s"}}\n' \
    "$dir/src/$s.pdf" "$dir/ocr-batch" >> "$dir/calls.jsonl"
  printf '{"cmd":"open_pdf","args":{"path":"%s"}}\n{"cmd":"ocr_document","args":{"editable":false}}\n' \
    "$dir/src/$s.pdf" >> "$dir/calls.jsonl"
  printf '{"cmd":"save_pdf_and_wait","args":{"path":"%s"}}\n' "$dir/ocr-view/${s}_ocr.pdf" >> "$dir/calls.jsonl"
done
# The picture holds no words; the command says so and the page is saved
# as recognised all the same.
allowed_err="ERR OCR finished but no text was recognized. Try disabling scan enhancement, switching OCR engine, or using a higher-resolution scan."
ipc_run
for s in "${ocr[@]}"; do
  same "$dir/ocr-cli/${s}_ocr.pdf" "$dir/ocr-batch/${s}_ocr.pdf" "--batch-ocr against batch_ocr"
  same "$dir/ocr-cli/${s}_ocr.pdf" "$dir/ocr-view/${s}_ocr.pdf" "--batch-ocr against ocr_document and save"
  qpdf --check "$dir/ocr-cli/${s}_ocr.pdf" >/dev/null 2>&1 || fail "qpdf --check refuses ${s}_ocr.pdf"
done
[ "$(tr '\n' ' ' < "$dir/ocr-lines.txt")" = "$dir/ocr-cli/s001_ocr.pdf $dir/ocr-cli/s019_ocr.pdf " ] ||
  fail "--batch-ocr lines: $(tr '\n' ' ' < "$dir/ocr-lines.txt")"

[ "$fails" = 0 ] || exit 1
echo "batch command line and window commands: the same files"

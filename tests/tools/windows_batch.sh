#!/usr/bin/env bash
# The batch command line of the Windows program under Wine against the
# Linux build's on the public sample files: --batch-convert --to docx must
# give the same DOCX, byte for byte, and --to png the same page images (an
# image that is not byte-identical passes when its PSNR against pdftoppm's
# render of the page is within 0.5 dB of the Linux image's). Each batch
# takes every file at once: one Wine start, and one more after each file the
# batch stops at, which must be the same file, with the same line, on both
# systems. --batch-ocr: with no Tesseract built for Windows (Debian ships
# none) the Windows program must fail with its own message and status 1,
# writing nothing; the comparison of outputs is then reported as skipped.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
. "$PARVELA_SOURCE_DIR/tests/tools/lib/wine.sh"
py=/usr/bin/python3
for tool in cmp unzip "$py"; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
linux_bin="$PARVELA_BINARY_DIR/parvela"
win_bin="$win_build/parvela.exe"
[ -x "$linux_bin" ] || { echo "FAIL: no Linux parvela at $linux_bin"; exit 1; }
[ -f "$win_bin" ] || { echo "FAIL: no parvela.exe at $win_bin (the Windows build is configured but not built)"; exit 1; }
corpus="${PARVELA_CORPUS_DIR:-$PARVELA_SOURCE_DIR/../shared/corpus}/sample-files"
[ -d "$corpus" ] || { echo "skipped: no sample files at $corpus"; exit 77; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/windows-batch.XXXXXX")
trap 'rm -rf "$dir"' EXIT
# Each program keeps its settings in a folder of the run, never the user's
# (the Windows program takes the variables as Windows paths).
export XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/run" HOME="$dir/home"
mkdir -m 700 "$XDG_RUNTIME_DIR"; mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY
win_env=(env XDG_CONFIG_HOME="$(winpath "$dir/config-win")" XDG_DATA_HOME="$(winpath "$dir/data-win")")
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
# A part that could not run says why and makes the check Skipped.
skipped=0
skip() { echo "skipped: $*"; skipped=1; }
started=$(date +%s)

inputs=()
for f in "$corpus"/*.pdf; do inputs+=("$(basename "$f")"); done
[ "${#inputs[@]}" -gt 0 ] || { echo "skipped: no PDF among the sample files at $corpus"; exit 77; }
for side in linux windows; do
  mkdir -p "$dir/$side"
  for f in "${inputs[@]}"; do cp "$corpus/$f" "$dir/$side/"; done
done

# Runs `parvela ARGS...` of SIDE (linux or windows) in its folder; sets
# status and leaves the output lines (without the Windows line ends) in
# out.txt, standard error in err.txt.
parvela() {
  local side=$1
  shift
  local -a run=("$linux_bin")
  [ "$side" = linux ] || run=("${win_env[@]}" wine "$win_bin")
  status=0
  (cd "$dir/$side" && "${run[@]}" "$@" > "$dir/$side/out.raw" 2> "$dir/$side/err.txt") || status=$?
  tr -d '\r' < "$dir/$side/out.raw" > "$dir/$side/out.txt"
}

# batch SIDE FORMAT: --batch-convert --to FORMAT over every input, started
# again after each file it stops at with the files after it. Every output
# line goes to lines-FORMAT.txt, each file it stopped at with its error line
# to stopped-FORMAT.txt; `starts` counts the program's starts.
batch() {
  local side=$1 format=$2 i=0 before line
  local lines="$dir/$side/lines-$format.txt" stopped="$dir/$side/stopped-$format.txt"
  : > "$lines"; : > "$stopped"; starts=0
  while [ "$i" -lt "${#inputs[@]}" ]; do
    parvela "$side" --batch-convert --to "$format" "${inputs[@]:i}"
    starts=$((starts + 1))
    cat "$dir/$side/out.txt" >> "$lines"
    # The inputs done are those whose first output is listed.
    before=$i
    while [ "$i" -lt "${#inputs[@]}" ] && grep -qxF -- "${inputs[i]%.pdf}.$format" "$dir/$side/out.txt"; do
      i=$((i + 1))
    done
    if [ "$status" = 0 ]; then
      [ "$i" = "${#inputs[@]}" ] || fail "$side --to $format: status 0 after $((i - before)) of $((${#inputs[@]} - before)) files"
      return
    fi
    line=$(tr -d '\r' < "$dir/$side/err.txt" | grep '^batch-convert error: ' || true)
    if [ "$status" != 1 ] || [ -z "$line" ]; then
      fail "$side --to $format stopped at ${inputs[i]:-?} with status $status and no error line: $(tail -3 "$dir/$side/err.txt")"
      return
    fi
    printf '%s\t%s\n' "${inputs[i]}" "$line" >> "$stopped"
    i=$((i + 1))
  done
}

# Both systems over the same files; prints the times and what stopped them.
both() {
  local format=$1 side t
  for side in linux windows; do
    t=$(date +%s%N)
    batch "$side" "$format"
    t=$((($(date +%s%N) - t) / 100000000))
    echo "$side --to $format: $starts start(s), $((t / 10)).$((t % 10)) s"
  done
  while IFS=$'\t' read -r name line; do echo "  both stopped at $name: $line"; done < "$dir/linux/stopped-$format.txt"
  cmp -s "$dir/linux/stopped-$format.txt" "$dir/windows/stopped-$format.txt" ||
    fail "--to $format stopped at other files or with other lines: $(diff "$dir/linux/stopped-$format.txt" "$dir/windows/stopped-$format.txt" || true)"
  cmp -s "$dir/linux/lines-$format.txt" "$dir/windows/lines-$format.txt" ||
    fail "--to $format listed other outputs: $(diff "$dir/linux/lines-$format.txt" "$dir/windows/lines-$format.txt" | head -20 || true)"
}

# The parts of two DOCX packages that differ, for the failure's line.
docx_parts_differ() {
  "$py" - "$1" "$2" <<'PY'
import sys, zipfile
a, b = (zipfile.ZipFile(p) for p in sys.argv[1:3])
names = sorted(set(a.namelist()) | set(b.namelist()))
def part(z, n):
    return z.read(n) if n in z.namelist() else None
print(" ".join(n for n in names if part(a, n) != part(b, n)) or "none (the packages' framing)")
PY
}

# ---- DOCX ------------------------------------------------------------------------
both docx
docx_same=0 docx_total=0
while IFS= read -r name; do
  docx_total=$((docx_total + 1))
  a="$dir/linux/$name" b="$dir/windows/$name"
  if [ ! -s "$a" ] || [ ! -s "$b" ]; then
    fail "$name: missing or empty on one side"
  elif cmp -s "$a" "$b"; then
    docx_same=$((docx_same + 1))
  else
    fail "$name differs ($(stat -c %s "$a") and $(stat -c %s "$b") bytes; parts: $(docx_parts_differ "$a" "$b"))"
  fi
  unzip -tq "$a" >/dev/null || fail "unzip -t refuses the Linux $name"
done < "$dir/linux/lines-docx.txt"
echo "docx: $docx_same of $docx_total files byte-identical"
[ "$docx_total" -gt 0 ] || fail "no DOCX written"

# ---- PNG -------------------------------------------------------------------------
both png
png_same=0 png_total=0
: > "$dir/png-differ.tsv"
while IFS= read -r name; do
  png_total=$((png_total + 1))
  a="$dir/linux/$name" b="$dir/windows/$name"
  if [ ! -s "$a" ] || [ ! -s "$b" ]; then
    fail "$name: missing or empty on one side"
  elif cmp -s "$a" "$b"; then
    png_same=$((png_same + 1))
  else
    # NAME.png is page 1 of NAME.pdf, NAME-K.png page K.
    page=1 stem=${name%.png}
    for f in "${inputs[@]}"; do
      if [ "${stem#"${f%.pdf}"}" != "$stem" ] && [[ "${stem#"${f%.pdf}"}" =~ ^(-([0-9]+))?$ ]]; then
        page=${BASH_REMATCH[2]:-1}
        printf '%s\t%s\t%s\t%s\n' "$a" "$b" "$dir/linux/$f" "$page" >> "$dir/png-differ.tsv"
        break
      fi
    done
  fi
done < "$dir/linux/lines-png.txt"
echo "png: $png_same of $png_total page images byte-identical"
# Each batch writes into a folder of its own beside the inputs and removes it.
for side in linux windows; do
  left=$(cd "$dir/$side" && ls -d .parvela-batch-* 2>/dev/null || true)
  [ -z "$left" ] || fail "$side: the batches left $left"
done
[ "$png_total" -gt 0 ] || fail "no PNG written"
if [ -s "$dir/png-differ.tsv" ]; then
  if command -v pdftoppm >/dev/null && "$py" -c 'import PIL' 2>/dev/null; then
    # The batch draws its page images at 150 dpi.
    "$py" "$PARVELA_SOURCE_DIR/tests/tools/support/page_png_psnr.py" 150 0.5 < "$dir/png-differ.tsv" ||
      fail "page images of the two systems more than 0.5 dB apart"
  else
    skip "$(wc -l < "$dir/png-differ.tsv") page images differ, and pdftoppm or python3-pil is missing to measure them"
  fi
fi

# ---- Windows paths ---------------------------------------------------------------
# Inputs named by drive paths, in a folder with a space, one of them with
# letters outside Latin-1, away from the working folder: the files are
# written beside them, the same as the Linux ones of the same sources, and
# each line names its file under the folder as given.
src=()
for f in "${inputs[@]}"; do [ -s "$dir/linux/${f%.pdf}.docx" ] && src+=("$f"); done
if [ "${#src[@]}" -ge 2 ]; then
  far="$dir/windows/far away"
  mkdir -p "$far" "$dir/windows/cwd"
  names=("plain.pdf" "résumé-тест.pdf")
  for k in 0 1; do cp "$corpus/${src[k]}" "$far/${names[k]}"; done
  status=0
  (cd "$dir/windows/cwd" && "${win_env[@]}" wine "$win_bin" --batch-convert --to docx \
    "$(winpath "$far/${names[0]}")" "$(winpath "$far/${names[1]}")" > "$dir/far.raw" 2> "$dir/far-err.txt") || status=$?
  [ "$status" = 0 ] || fail "--to docx on drive paths: status $status: $(tail -3 "$dir/far-err.txt")"
  printf '%s\n' "$(winpath "$far/plain.docx")" "$(winpath "$far/résumé-тест.docx")" > "$dir/far-expected.txt"
  tr -d '\r' < "$dir/far.raw" | cmp -s - "$dir/far-expected.txt" ||
    fail "--to docx on drive paths printed '$(cat "$dir/far.raw")', expected '$(cat "$dir/far-expected.txt")'"
  for k in 0 1; do
    cmp -s "$far/${names[k]%.pdf}.docx" "$dir/linux/${src[k]%.pdf}.docx" ||
      fail "--to docx on the drive path of ${names[k]} differs from the Linux ${src[k]%.pdf}.docx"
  done
  [ -z "$(ls -A "$dir/windows/cwd")" ] || fail "--to docx on drive paths wrote into the working folder: $(ls -A "$dir/windows/cwd")"
  [ "$(ls -A "$far" | wc -l)" = 4 ] || fail "--to docx on drive paths left in their folder: $(ls -A "$far")"
  echo "drive paths: 2 files written beside their inputs, the same as the Linux ones"
fi

# ---- OCR -------------------------------------------------------------------------
# Tesseract is looked for on PATH (the program, or the name with .exe), and
# Wine's holds no Linux folder: the Linux program is no Windows one anyway.
mkdir "$dir/windows/ocr-out"
first=${inputs[0]}
parvela windows --batch-ocr --out ocr-out "$first"
echo "windows --batch-ocr $first: status $status, $(grep '^batch-ocr' "$dir/windows/err.txt" | tr -d '\r' || true)"
if [ "$status" = 0 ]; then
  # A Tesseract for Windows answered (none is built here): its words
  # against those of the Linux build with the Linux Tesseract.
  mkdir "$dir/linux/ocr-out"
  parvela linux --batch-ocr --out ocr-out "$first"
  [ "$status" = 0 ] || fail "linux --batch-ocr $first: status $status: $(tail -3 "$dir/linux/err.txt")"
  out="ocr-out/${first%.pdf}_ocr.pdf"
  if command -v pdftotext >/dev/null; then
    cmp -s <(pdftotext "$dir/linux/$out" - | tr -s ' \n' ' ') <(pdftotext "$dir/windows/$out" - | tr -s ' \n' ' ') ||
      fail "--batch-ocr: the words of $out differ between the systems"
  else
    skip "--batch-ocr: pdftotext not installed"
  fi
else
  expected="batch-ocr error: Tesseract OCR is not installed or not found in system PATH. Please install Tesseract to use this feature."
  [ "$status" = 1 ] || fail "--batch-ocr without Tesseract: status $status, expected 1"
  [ "$(tr -d '\r' < "$dir/windows/err.txt")" = "$expected" ] ||
    fail "--batch-ocr without Tesseract: '$(cat "$dir/windows/err.txt")', expected '$expected'"
  [ ! -s "$dir/windows/out.txt" ] || fail "--batch-ocr without Tesseract printed: $(cat "$dir/windows/out.txt")"
  [ -z "$(ls -A "$dir/windows/ocr-out")" ] || fail "--batch-ocr without Tesseract wrote: $(ls -A "$dir/windows/ocr-out")"
  skip "--batch-ocr: no Tesseract built for Windows (Debian ships none)"
fi

echo "time: $(($(date +%s) - started)) s"
[ "$fails" = 0 ] || exit 1
[ "$skipped" = 0 ] || { echo "windows batch: every check that ran passed"; exit 77; }
echo "windows batch: all checks passed"

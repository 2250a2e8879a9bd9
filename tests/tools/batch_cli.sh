#!/usr/bin/env bash
# The headless batch command line of the real program, with no display:
# the usage text, OCR of an image-only scan with the real Tesseract (judged
# by pdftotext), conversion to DOCX (unzip -t, python3-docx) and to PNG (the
# size pdftoppm gives at 150 dpi), and the failure lines and statuses.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
py=/usr/bin/python3
for tool in tesseract pdftotext pdftoppm img2pdf unzip; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
"$py" -c 'import docx, reportlab, PIL' 2>/dev/null || { echo "skipped: python3-docx, -reportlab or -pil missing"; exit 77; }
tesseract --list-langs 2>/dev/null | grep -x eng >/dev/null || { echo "skipped: tesseract-ocr-eng not installed"; exit 77; }
bin="$PARVELA_BINARY_DIR/app/parvela"
[ -x "$bin" ] || bin="$PARVELA_BINARY_DIR/parvela"
[ -x "$bin" ] || { echo "FAIL: no parvela binary"; exit 1; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/batch-cli.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/run" HOME="$dir/home"
mkdir -m 700 "$XDG_RUNTIME_DIR"; mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
die() { echo "FAIL: $*"; exit 1; }

# Runs the program in $dir; sets status, out, err.
parvela() {
  status=0
  (cd "$dir" && "$bin" "$@" > "$dir/out.txt" 2> "$dir/err.txt") || status=$?
  out=$(cat "$dir/out.txt")
  err=$(cat "$dir/err.txt")
}
expect() {  # expect STATUS OUT ERR -- what the last run gave
  [ "$status" = "$1" ] || fail "status $status, expected $1 (err: $err)"
  [ "$out" = "$2" ] || fail "stdout: '$out', expected '$2'"
  [ "$err" = "$3" ] || fail "stderr: '$err', expected '$3'"
}

# The usage text, byte for byte, on standard error.
printf '%s\n' "Parvela batch automation (headless)" "" "Usage:" \
  "parvela --batch-ocr [--editable] [--out DIR] FILE [FILE...]" \
  "parvela --batch-convert --to docx|png FILE [FILE...]" "" "Examples:" \
  "parvela --batch-ocr scans/*.pdf --out ./ocr-out" \
  "parvela --batch-convert --to docx report.pdf" "" > "$dir/usage.txt"
for word in --batch-help --help-batch; do
  parvela "$word"
  [ "$status" = 0 ] || fail "$word: status $status"
  cmp -s "$dir/err.txt" "$dir/usage.txt" || fail "$word: usage text differs: $(diff "$dir/usage.txt" "$dir/err.txt")"
  [ -s "$dir/out.txt" ] && fail "$word wrote to standard output"
done
# In capitals it is no batch switch: the window start-up takes it (and, with
# no display, says so).
parvela --BATCH-HELP
[ "$status" != 0 ] || fail "--BATCH-HELP ended with 0"
grep -q "Parvela batch automation" "$dir/err.txt" && fail "--BATCH-HELP printed the usage text"
grep -q "no display" "$dir/err.txt" || fail "--BATCH-HELP did not reach the window start-up: $err"

# A page of known words, scanned: rendered at 300 dpi and wrapped as an
# image-only PDF.
"$py" - "$dir" <<'PY' || die "reportlab could not make source.pdf"
import sys
from reportlab.lib.pagesizes import letter
from reportlab.pdfgen import canvas
d = sys.argv[1]
c = canvas.Canvas(f"{d}/source.pdf", pagesize=letter)
c.setFont("Helvetica", 28)
for i, line in enumerate(["harbor lantern meadow", "violet copper garden", "silver window marble"]):
    c.drawString(72, 680 - 60 * i, line)
c.save()
PY
pdftoppm -r 300 -png "$dir/source.pdf" "$dir/page" && img2pdf "$dir/page-1.png" -o "$dir/scan.pdf" ||
  die "could not make the scan fixture"
# The words are in the source's text layer and in no text layer of the scan.
pdftotext "$dir/source.pdf" - | grep -w harbor >/dev/null || die "source.pdf lacks its words"
scan_text=$(pdftotext "$dir/scan.pdf" -) || die "pdftotext cannot read scan.pdf"
[ -z "${scan_text//[[:space:]]/}" ] || die "scan.pdf is not image-only: $scan_text"
cp "$dir/source.pdf" "$dir/a.pdf"

parvela --batch-ocr scan.pdf
expect 0 "scan_ocr.pdf" ""
words=$(pdftotext "$dir/scan_ocr.pdf" - 2>/dev/null | tr -s ' \n' ' ') || words=""
for w in harbor lantern meadow violet copper garden silver window marble; do
  grep -qw "$w" <<<"$words" || fail "scan_ocr.pdf: '$w' not found in: $words"
done

mkdir "$dir/ocr-out"
parvela --batch-ocr --editable --out ocr-out scan.pdf
expect 0 "ocr-out/scan_ocr_editable.pdf" ""
[ -s "$dir/ocr-out/scan_ocr_editable.pdf" ] || fail "--editable --out wrote nothing"
parvela --batch-ocr scan.pdf --out ocr-out --out
expect 0 "scan_ocr.pdf" ""
parvela --batch-ocr --out no-such-folder scan.pdf
[ "$status" = 1 ] || fail "--out to a missing folder: status $status"
[[ "$err" == "batch-ocr error: I/O error: "* ]] || fail "--out to a missing folder: $err"

rm -f "$dir/scan_ocr.pdf"
parvela --batch-ocr --verbose scan.pdf
expect 1 "" "batch-ocr error: Unknown flag: --verbose"
[ -e "$dir/scan_ocr.pdf" ] && fail "--verbose still read and wrote scan.pdf"

# Three inputs, the second missing: the first is written, the third untouched.
cp "$dir/source.pdf" "$dir/third.pdf"
parvela --batch-ocr scan.pdf missing.pdf third.pdf
expect 1 "scan_ocr.pdf" "batch-ocr error: No such file or directory"
[ -e "$dir/third_ocr.pdf" ] && fail "the third input was processed"

# Conversion: DOCX by default, PNG of page 1 on request.
parvela --batch-convert a.pdf
expect 0 "a.docx" ""
unzip -tq "$dir/a.docx" >/dev/null || fail "unzip -t refuses a.docx"
"$py" - "$dir/a.docx" <<'PY' || fail "python3-docx: a.docx"
import sys, docx
text = " ".join(p.text for p in docx.Document(sys.argv[1]).paragraphs)
for w in ["harbor", "violet", "marble"]:
    assert w in text, (w, text)
PY
parvela --batch-convert --to png a.pdf
expect 0 "a.png" ""
pdftoppm -r 150 -f 1 -l 1 -png "$dir/source.pdf" "$dir/ref" || die "pdftoppm could not render source.pdf"
"$py" - "$dir/a.png" "$dir/ref-1.png" <<'PY' || fail "a.png is not the size pdftoppm gives"
import sys
from PIL import Image
a, b = Image.open(sys.argv[1]).size, Image.open(sys.argv[2]).size
assert a == b, (a, b)
PY
parvela --batch-convert --to PNG a.pdf
expect 1 "" "batch-convert error: Unsupported --to format: PNG"

# An argument that is not UTF-8 is read with U+FFFD in place of its bad
# byte: the batch looks for that name, not the file's.
cp "$dir/source.pdf" "$dir/"$'\xff'".pdf"
parvela --batch-convert --to png $'\xff'.pdf
expect 1 "" "batch-convert error: No such file or directory"
cp "$dir/source.pdf" "$dir/"$'\xef\xbf\xbd'".pdf"
parvela --batch-convert --to png $'\xff'.pdf
expect 0 $'\xef\xbf\xbd'".png" ""

[ "$fails" = 0 ] || exit 1
echo "batch command line: all checks passed"

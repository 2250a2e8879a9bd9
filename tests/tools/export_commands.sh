#!/usr/bin/env bash
# The export commands through ipc-run, checked by readers we did not write:
# the HTML page parses in html5lib's strict mode and, in chromium, every
# span sits on its word of pdftotext -bbox; pptxtojson reads one slide per
# page with the text boxes where the words are, and LibreOffice turns the
# presentation back into a PDF with the same words at the same (scaled)
# places; the page-table workbook holds one sheet (openpyxl). A pending
# redaction mark hides its word from the export and stays pending.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
run="$PARVELA_BINARY_DIR/tools/ipc-run"
ui="$PARVELA_SOURCE_DIR/ui"
py=/usr/bin/python3
for tool in qpdf jq pdftotext soffice node "$py" chromium; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
for module in html5lib openpyxl; do
  $py -c "import $module" 2>/dev/null || { echo "skipped: python3 module $module not installed"; exit 77; }
done
for module in playwright-core pptxtojson; do
  [ -d "$ui/node_modules/$module" ] || { echo "skipped: npm package $module not installed (npm ci in ui/)"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/export-commands.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# One string per word, so each run is one word of pdftotext's.
word() { echo "BT /$1 $2 Tf $3 $4 Td ($5) Tj ET"; }
make_pdf() {  # OUT MEDIABOX INFO PAGE-CONTENT...
  local out=$1 box=$2 info=$3
  shift 3
  local n=$# kids="" objects="" i=0
  for content in "$@"; do
    kids="$kids $((10 + 2 * i)) 0 R"
    objects="$objects$((10 + 2 * i)) 0 obj << /Type /Page /Parent 2 0 R /Contents $((11 + 2 * i)) 0 R >> endobj
$((11 + 2 * i)) 0 obj << >> stream
$content
endstream endobj
"
    i=$((i + 1))
  done
  cat >"$dir/raw.pdf" <<PDF
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [$kids] /Count $n /MediaBox [$box]
  /Resources << /Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R /F4 6 0 R /F5 7 0 R >> >> >> endobj
3 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj
4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >> endobj
5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >> endobj
6 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Courier >> endobj
7 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Od#27dFace /Encoding /WinAnsiEncoding >> endobj
8 0 obj << $info >> endobj
$objects
trailer << /Size $((10 + 2 * n)) /Root 1 0 R /Info 8 0 R >>
%%EOF
PDF
  qpdf --no-warn --warning-exit-0 "$dir/raw.pdf" "$out" || fail "qpdf could not make $out"
  [ -s "$out" ] || fail "qpdf made no $out"
}
make_pdf "$dir/words.pdf" "0 0 612 792" "/Title (Report <1> & Co)" \
  "$(word F2 18 72 740 Heading; word F1 12 72 700 Quarterly; word F1 12 150 700 report; word F3 11 72 650 serif
     word F4 10 300 650 mono; word F5 12 72 600 quoted; word F1 12 300 600 'a<b&c')" \
  "$(word F2 12 72 700 Name; word F2 12 300 700 Value; word F1 12 72 680 Apples; word F1 12 300 680 12
     word F1 12 72 660 Pears; word F1 12 300 660 7)" \
  "$(word F1 14 72 700 Third; word F1 14 140 700 page)"
make_pdf "$dir/offset.pdf" "100 100 712 892" "" \
  "$(word F1 12 172 800 Offset; word F1 20 300 500 box; word F2 9 650 120 corner)"

script="$dir/script.jsonl"
{
  echo "{\"cmd\":\"convert_to_html\",\"args\":{\"savePath\":\"$dir/none.html\"}}"
  echo "{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$dir/words.pdf\"}}"
  echo "{\"cmd\":\"convert_to_html\",\"args\":{\"savePath\":\"$dir/words.html\"}}"
  echo "{\"cmd\":\"convert_to_pptx\",\"args\":{\"savePath\":\"$dir/words.pptx\"}}"
  echo "{\"cmd\":\"export_page_tables\",\"args\":{\"pageIndex\":1,\"savePath\":\"$dir/tables.xlsx\"}}"
  echo "{\"cmd\":\"export_page_tables\",\"args\":{\"pageIndex\":3,\"savePath\":\"$dir/past.xlsx\"}}"
  echo "{\"cmd\":\"convert_to_html\",\"args\":{\"savePath\":\"$dir/missing/out.html\"}}"
  echo "{\"cmd\":\"export_page_tables\",\"args\":{\"pageIndex\":-1,\"savePath\":\"$dir/neg.xlsx\"}}"
  echo "{\"cmd\":\"convert_to_pptx\",\"args\":{\"save_path\":\"$dir/snake.pptx\"}}"
  echo "{\"cmd\":\"add_redaction\",\"args\":{\"pageIndex\":0,\"x1\":68,\"y1\":695,\"x2\":135,\"y2\":712}}"
  echo "{\"cmd\":\"convert_to_html\",\"args\":{\"savePath\":\"$dir/redacted.html\"}}"
  echo '{"cmd":"pending_redaction_total"}'
  echo "{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$dir/offset.pdf\"}}"
  echo "{\"cmd\":\"convert_to_html\",\"args\":{\"savePath\":\"$dir/offset.html\"}}"
  echo "{\"cmd\":\"convert_to_pptx\",\"args\":{\"savePath\":\"$dir/offset.pptx\"}}"
} >"$script"
"$run" "$script" >"$dir/out.log" 2>"$dir/err.log" || fail "ipc-run failed: $(cat "$dir/err.log")"
grep -v '^EV ' "$dir/out.log" >"$dir/answers"
answer() { sed -n "${1}p" "$dir/answers"; }
size_is() { [ "$(answer "$1")" = "OK $(stat -c %s "$2")" ] || fail "answer $1 is not the size of $2: $(answer "$1")"; }

[ "$(answer 1)" = "ERR No document open" ] || fail "export without a document: $(answer 1)"
[ ! -e "$dir/none.html" ] || fail "an export without a document wrote a file"
size_is 3 "$dir/words.html"
size_is 4 "$dir/words.pptx"
size_is 5 "$dir/tables.xlsx"
[ "$(answer 6)" = "ERR Page index out of range" ] || fail "tables past the end: $(answer 6)"
[ "$(answer 7)" = "ERR No such file or directory" ] || fail "missing folder: $(answer 7)"
[ ! -e "$dir/missing" ] || fail "the missing folder was created"
case "$(answer 8)" in "ERR invalid args \`pageIndex\`"*) ;; *) fail "pageIndex -1: $(answer 8)" ;; esac
case "$(answer 9)" in "ERR invalid args \`savePath\`"*"missing required key savePath") ;; *) fail "save_path: $(answer 9)" ;; esac
[ "$(answer 10)" = "OK null" ] || fail "add_redaction: $(answer 10)"
size_is 11 "$dir/redacted.html"
[ "$(answer 12)" = "OK 1" ] || fail "the mark is no longer pending: $(answer 12)"
size_is 14 "$dir/offset.html"
size_is 15 "$dir/offset.pptx"
for f in past neg snake; do [ ! -e "$dir/$f.xlsx" ] && [ ! -e "$dir/$f.pptx" ] || fail "a refused call wrote $f"; done

# The redacted word is gone from the export, its neighbour is not.
grep -q '>Quarterly<' "$dir/words.html" || fail "words.html lacks Quarterly"
! grep -q 'Quarterly' "$dir/redacted.html" || fail "the pending redaction leaked into the export"
grep -q '>report<' "$dir/redacted.html" || fail "the redaction took more than its word"
echo "redaction: the marked word is not exported, the mark stays pending"

# The title, separators and escapes as written.
grep -qF '<title>Report &lt;1&gt; &amp; Co</title>' "$dir/words.html" || fail "title: $(grep title "$dir/words.html")"
grep -qF '<title>PDF Document</title>' "$dir/offset.html" || fail "no default title"
[ "$(grep -c '^<hr class="page-break"/>$' "$dir/words.html")" = 2 ] || fail "expected two separators"
grep -qF "font-family:'Od&apos;dFace';\">quoted<br></div>" "$dir/words.html" || fail "font name with a quote: $(grep quoted "$dir/words.html")"
grep -qF '>a&lt;b&amp;c<br></div>' "$dir/words.html" || fail "escaped text: $(grep 'a&lt;' "$dir/words.html")"

for f in words offset redacted; do
  $py -c 'import sys, html5lib; html5lib.HTMLParser(strict=True).parse(open(sys.argv[1], "rb"))' "$dir/$f.html" ||
    fail "html5lib (strict) refuses $f.html"
done
echo "html5lib: the pages parse in strict mode"

# Spans where pdftotext sees the words.
for f in words offset; do pdftotext -bbox "$dir/$f.pdf" "$dir/$f.bbox.html" || fail "pdftotext -bbox $f"; done
node "$here/support/export_html_positions.mjs" "$ui" "$dir/words.html" "$dir/words.bbox.html" \
  "$dir/offset.html" "$dir/offset.bbox.html" || exit 1

# The page-table workbook: one sheet, named after the page, holding it.
$py - "$dir/tables.xlsx" <<'PY' || exit 1
import sys, warnings, openpyxl
warnings.simplefilter('ignore')  # the export's style sheet has no default named style
wb = openpyxl.load_workbook(sys.argv[1])
if wb.sheetnames != ['Page 2']:
    sys.exit(f'FAIL: sheets {wb.sheetnames}')
values = {str(c.value) for row in wb.active.iter_rows() for c in row if c.value is not None}
if not {'Name', 'Apples', 'Pears'} <= values or 'Quarterly' in values:
    sys.exit(f'FAIL: sheet values {sorted(values)}')
print('tables: one sheet "Page 2" with the page\'s cells')
PY

# pptxtojson: one slide per page, boxes at the words' places scaled onto the
# 720 x 540 pt slide (top: 0.8 of the size above the baseline).
for f in words offset; do
  node "$here/support/export_pptx_read.mjs" "$ui" "$dir/$f.pptx" >"$dir/$f.pptx.json" || fail "pptxtojson cannot read $f.pptx"
done
$py - "$dir" <<'PY' || exit 1
import json, sys
d = sys.argv[1]
# (file, page count, x0, top, width, height, [(text, x, y, size)] of one page)
cases = [('words', 3, 0, 792, 612, 792, [('Quarterly', 72, 700, 12), ('quoted', 72, 600, 12), ('Heading', 72, 740, 18)]),
         ('offset', 1, 100, 892, 612, 792, [('Offset', 172, 800, 12), ('box', 300, 500, 20)])]
for name, pages, x0, top, w, h, words in cases:
    got = json.load(open(f'{d}/{name}.pptx.json'))
    slides = got['slides']
    if len(slides) != pages:
        sys.exit(f'FAIL: {name}.pptx has {len(slides)} slides')
    boxes = {e['text']: e for e in slides[0]}
    for text, x, y, size in words:
        e = boxes.get(text)
        if e is None:
            sys.exit(f'FAIL: {name}.pptx slide 1 has no box "{text}": {sorted(boxes)}')
        want_x = (x - x0) * 720 / w
        want_y = (top - y - 0.8 * size) * 540 / h
        if abs(e['left'] - want_x) > 0.5 or abs(e['top'] - want_y) > 0.5:
            sys.exit(f'FAIL: {name}.pptx "{text}" at {e["left"]},{e["top"]}, expected {want_x:.1f},{want_y:.1f}')
print('pptxtojson: one slide per page, text boxes in place')
PY

# LibreOffice (one run, a private profile) turns both presentations into
# PDF: the same words per page, each where the source has it, scaled.
mkdir -p "$dir/lo"
soffice -env:UserInstallation="file://$dir/profile" --headless --convert-to pdf --outdir "$dir/lo" \
  "$dir/words.pptx" "$dir/offset.pptx" >"$dir/soffice.log" 2>&1 || fail "soffice failed: $(cat "$dir/soffice.log")"
for f in words offset; do
  [ -s "$dir/lo/$f.pdf" ] || fail "LibreOffice made no PDF of $f.pptx: $(cat "$dir/soffice.log")"
  pdftotext -bbox "$dir/lo/$f.pdf" "$dir/$f.lo.bbox.html" || fail "pdftotext -bbox of the round trip"
done
$py - "$dir" <<'PY' || exit 1
import re, sys
d = sys.argv[1]
def pages(path):
    text = open(path, encoding='utf-8').read()
    out = []
    for page in text.split('<page ')[1:]:
        size = re.match(r'width="([\d.]+)" height="([\d.]+)"', page)
        words = [(m[4], float(m[0]), float(m[1]))
                 for m in re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', page)]
        out.append((float(size[1]), float(size[2]), words))
    return out
# The fixtures' type sizes.
SIZES = {'Heading': 18, 'serif': 11, 'mono': 10, 'Third': 14, 'page': 14, 'box': 20, 'corner': 9}
worst = 0.0
for name in ['words', 'offset']:
    src, lo = pages(f'{d}/{name}.bbox.html'), pages(f'{d}/{name}.lo.bbox.html')
    if len(src) != len(lo):
        sys.exit(f'FAIL: {name}: {len(lo)} pages after the round trip, {len(src)} before')
    for n, ((sw, sh, sws), (lw, lh, lws)) in enumerate(zip(src, lo), 1):
        if sorted(w[0] for w in sws) != sorted(w[0] for w in lws):
            sys.exit(f'FAIL: {name} page {n}: {sorted(w[0] for w in lws)} after, {sorted(w[0] for w in sws)} before')
        at = {w[0]: w for w in lws}
        for text, x, y in sws:
            lx, ly = at[text][1], at[text][2]
            size = SIZES.get(text, 12)
            off = max(abs(lx - x * lw / sw), abs(ly - y * lh / sh)) / size
            worst = max(worst, off)
            if off > 0.3:
                sys.exit(f'FAIL: {name} page {n}: "{text}" at {lx},{ly}, expected {x * lw / sw:.1f},{y * lh / sh:.1f}')
print(f'LibreOffice round trip: words page for page, worst offset {worst:.3f} x size')
PY
exit 0

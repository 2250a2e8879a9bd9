#!/usr/bin/env bash
# pdfprobe import text|image|images|xlsx|docx against outside tools: inputs
# written by ImageMagick, openpyxl and python-docx (plus hand-edited parts
# those libraries never write), outputs read by poppler-utils, every output
# passing qpdf --check; DOCX words in the order LibreOffice's own text export
# gives them. Errors give the engine's text and leave no output file.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
magick=/usr/bin/convert-im6.q16
py=/usr/bin/python3
for tool in qpdf pdftotext pdfinfo pdfimages pdffonts pdftoppm soffice "$magick" "$py"; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
"$py" -c 'import openpyxl, docx' 2>/dev/null || { echo "skipped: python3-openpyxl or python3-docx missing"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/import-documents.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

convert_ok() {  # KIND IN... OUT
  "$probe" import "$@" || fail "import $1 of ${*:2} failed"
  qpdf --check "${@: -1}" >/dev/null 2>&1 || fail "qpdf --check: $(qpdf --check "${@: -1}" 2>&1 | tail -3)"
}
convert_fails() {  # EXPECTED-TEXT KIND IN... OUT
  local want=$1 out
  shift
  out=$("$probe" import "$@" 2>&1) && fail "import $1 of ${*:2} succeeded"
  grep -qF -- "$want" <<<"$out" || fail "import $1: '$out', wanted '$want'"
  [ ! -e "${@: -1}" ] || fail "import $1 left an output file"
}
pages() { pdfinfo "$1" | sed -n 's/^Pages: *//p'; }
page_size() { pdfinfo -f "$2" -l "$2" "$1" | sed -n "s/^Page *$2 size: *\([0-9.]* x [0-9.]*\) pts.*/\1/p"; }

# ---- text ----
"$py" - "$dir" <<'PY' || fail "python could not write the text inputs"
import sys
d = sys.argv[1]
open(f'{d}/46.txt', 'w').write(''.join(f'line {i}\n' for i in range(1, 46)) + 'last line')
w78 = ('abcdefg ' * 10)[:78].rstrip()
w78 = w78 + 'x' * (78 - len(w78))
open(f'{d}/wrap.txt', 'w').write(w78 + '\n' + w78 + ' z\n' + 'Z\u00fcrich caf\u00e9 na\u00efve\n')
open(f'{d}/empty.txt', 'w').write('')
PY
[ "$(grep -c '' "$dir/46.txt")" = 46 ] && [ -f "$dir/empty.txt" ] && [ ! -s "$dir/empty.txt" ] ||
  fail "the text inputs are not as planned"
convert_ok text "$dir/46.txt" "$dir/46.pdf"
[ "$(pages "$dir/46.pdf")" = 2 ] || fail "46 lines: $(pages "$dir/46.pdf") pages"
[ "$(pdftotext -f 2 -l 2 "$dir/46.pdf" - | tr -d '\f' | grep -c .)" = 1 ] || fail "46 lines: page 2 holds $(pdftotext -f 2 -l 2 "$dir/46.pdf" - | grep -c .) lines"
[ "$(page_size "$dir/46.pdf" 1)" = "612 x 792" ] || fail "text page size $(page_size "$dir/46.pdf" 1)"
convert_ok text "$dir/wrap.txt" "$dir/wrap.pdf"
"$py" - "$dir/wrap.txt" <(pdftotext -raw "$dir/wrap.pdf" -) <<'PY' || exit 1
import sys
src = open(sys.argv[1]).read().split('\n')
got = [l for l in open(sys.argv[2]).read().replace('\f', '').split('\n') if l.strip()]
want = [src[0], src[0], 'z', src[2]]
if got != want:
    sys.exit(f'FAIL: text wrap\n got:  {got}\n want: {want}')
print('text: 78 bytes stay whole, 79 wrap, accented text reads back')
PY
convert_ok text "$dir/empty.txt" "$dir/empty.pdf"
[ "$(pages "$dir/empty.pdf")" = 1 ] || fail "empty text: $(pages "$dir/empty.pdf") pages"

# ---- images ----
"$magick" -size 1000x500 gradient:red-blue "$dir/wide.png" || fail "ImageMagick could not write wide.png"
"$magick" -size 64x48 plasma:fractal -seed 3 -quality 85 "$dir/photo.jpg" || fail "ImageMagick could not write photo.jpg"
"$magick" -size 30x70 xc:green "PNG24:$dir/tall.png" || fail "ImageMagick could not write tall.png"
"$magick" -size 8x8 xc:white "$dir/pic.gif" || fail "ImageMagick could not write pic.gif"
[ "$(head -c 4 "$dir/pic.gif")" = GIF8 ] || fail "pic.gif is no GIF"
convert_ok image "$dir/wide.png" "$dir/wide.pdf"
[ "$(pages "$dir/wide.pdf")" = 1 ] && [ "$(page_size "$dir/wide.pdf" 1)" = "1000 x 500" ] ||
  fail "PNG page: $(page_size "$dir/wide.pdf" 1)"
pdfimages -list "$dir/wide.pdf" | grep ' 1000 *500 ' >/dev/null || fail "PNG image: $(pdfimages -list "$dir/wide.pdf")"
convert_ok image "$dir/photo.jpg" "$dir/photo.pdf"
pdfimages -j "$dir/photo.pdf" "$dir/extracted" || fail "pdfimages cannot read photo.pdf"
cmp -s "$dir/photo.jpg" "$dir/extracted-000.jpg" || fail "JPEG not embedded unchanged"
convert_ok images "$dir/tall.png" "$dir/photo.jpg" "$dir/wide.png" "$dir/three.pdf"
[ "$(pages "$dir/three.pdf")" = 3 ] || fail "three pictures: $(pages "$dir/three.pdf") pages"
got="$(page_size "$dir/three.pdf" 1), $(page_size "$dir/three.pdf" 2), $(page_size "$dir/three.pdf" 3)"
[ "$got" = "30 x 70, 64 x 48, 1000 x 500" ] || fail "three pictures out of order: $got"
convert_fails "Unsupported image format. Only JPEG and PNG are supported." image "$dir/pic.gif" "$dir/gif.pdf"
head -c 20 "$dir/wide.png" > "$dir/broken.png"  # cut inside its header
[ "$(stat -c %s "$dir/broken.png")" = 20 ] && [ "$(stat -c %s "$dir/wide.png")" -gt 20 ] &&
  [ "$(od -An -tx1 -N8 "$dir/broken.png" | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "broken.png is not a cut PNG"
"$probe" import images "$dir/tall.png" "$dir/broken.png" "$dir/photo.jpg" "$dir/broken.pdf" 2>/dev/null &&
  fail "a broken second picture converted"
[ ! -e "$dir/broken.pdf" ] || fail "a broken picture list left an output file"
echo "images: page sizes, JPEG bytes, order and errors as expected"

# ---- XLSX ----
"$py" - "$dir" <<'PY' || fail "openpyxl could not write the workbooks"
import sys, zipfile
import openpyxl
from openpyxl.styles import Alignment, Font
d = sys.argv[1]
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Figures'
ws['A1'] = 'Date'; ws['A1'].font = Font(bold=True)
ws['B1'] = 45000; ws['B1'].number_format = 'mm-dd-yy'
ws['A2'] = 'Share'
ws['B2'] = 'merged text'; ws.merge_cells('B2:D2')
ws['E2'] = 0.256; ws['E2'].number_format = '0.00%'
ws['A3'] = 1234.5; ws['A3'].number_format = '"$"#,##0.00'
ws['B3'] = 1234.4; ws['B3'].number_format = '#,##0'
ws['C3'] = -42; ws['C3'].number_format = '#,##0;[Red]-#,##0'
ws['D3'] = 'right'; ws['D3'].alignment = Alignment(horizontal='right')
ws['E3'] = 'centred'; ws['E3'].alignment = Alignment(horizontal='center')
ws['A4'] = ' '.join(f'w{i:02}' for i in range(84))
for col in 'ABCDE':
    ws.column_dimensions[col].width = 12
hidden = wb.create_sheet('Hidden one')
hidden['A1'] = 'secret but printed'
hidden.sheet_state = 'hidden'
third = wb.create_sheet('Third sheet')
for c in 'ABC':
    third[f'{c}1'] = c.lower()
wb.save(f'{d}/book.xlsx')
# Hand edits openpyxl never writes: a column range to 2^32 and an infinite
# row height.
src = zipfile.ZipFile(f'{d}/book.xlsx')
with zipfile.ZipFile(f'{d}/edited.xlsx', 'w', zipfile.ZIP_DEFLATED) as out:
    for item in src.infolist():
        data = src.read(item.filename)
        if item.filename == 'xl/worksheets/sheet3.xml':
            text = data.decode()
            text = text.replace('<sheetData>', '<cols><col min="4" max="4294967295" width="9"/></cols><sheetData>', 1)
            text = text.replace('<row r="1"', '<row ht="inf" customHeight="1" r="1"', 1)
            data = text.encode()
        out.writestr(item, data)
PY
"$py" - "$dir/edited.xlsx" <<'PY' || fail "edited.xlsx lacks its hand edits"
import sys, zipfile
text = zipfile.ZipFile(sys.argv[1]).read('xl/worksheets/sheet3.xml').decode()
sys.exit(0 if 'max="4294967295"' in text and 'ht="inf"' in text else 1)
PY
convert_ok xlsx "$dir/book.xlsx" "$dir/book.pdf"
[ "$(pages "$dir/book.pdf")" = 3 ] || fail "workbook: $(pages "$dir/book.pdf") pages"
for p in 1 2 3; do
  [ "$(page_size "$dir/book.pdf" $p)" = "792 x 612" ] || fail "sheet page $p: $(page_size "$dir/book.pdf" $p)"
done
pdftotext -layout "$dir/book.pdf" "$dir/book.txt"
"$py" - "$dir/book.txt" <<'PY' || exit 1
import sys
pages = open(sys.argv[1]).read().split('\f')
first = pages[0]
for want in ['Figures', '2023-03-15', '25.60%', '$1,234.50', '1,234', '-42', 'merged text', 'right', 'centred',
             'w00', 'w83']:
    if want not in first:
        sys.exit(f'FAIL: XLSX page 1 lacks {want!r}:\n{first}')
if first.count('merged text') != 1:
    sys.exit('FAIL: merged text drawn more than once')
# The long cell keeps every word: its row runs as tall as it needs.
if '\u2026' in first or any(f'w{i:02}' not in first for i in range(84)):
    sys.exit('FAIL: the long cell lost words')
if 'secret but printed' not in pages[1] or not pages[2].lstrip().startswith('Third sheet'):
    sys.exit(f'FAIL: sheets two and three:\n{pages[1]}\n{pages[2]}')
print('xlsx: values, merge and long cell shown; hidden sheet printed; third title on page 3')
PY
# The third sheet's three equal columns: grid lines at x 36, 276, 516, 756.
pdftoppm -f 3 -l 3 -r 72 -gray "$dir/book.pdf" "$dir/grid" || fail "pdftoppm cannot render book.pdf"
"$py" - "$dir"/grid*.pgm <<'PY' || exit 1
import sys
data = open(sys.argv[1], 'rb').read()
parts = data.split(b'\n', 3)
w, h = map(int, parts[1].split())
px = parts[3]
y = 74  # inside the first row (552.6 to 535.8, so 59.4 to 76.2 from the top), below its text
dark = [x for x in range(w) if px[y * w + x] < 220]
lines = []
for x in dark:
    if lines and x - lines[-1][-1] <= 1:
        lines[-1].append(x)
    else:
        lines.append([x])
lines = [sum(c) / len(c) for c in lines]
if len(lines) != 4 or any(abs(got - want) > 1 for got, want in zip(lines, [36, 276, 516, 756])):
    sys.exit(f'FAIL: grid lines at {lines}')
print(f'xlsx: grid lines at {lines}')
PY
convert_ok xlsx "$dir/edited.xlsx" "$dir/edited.pdf"
qpdf --qdf --object-streams=disable "$dir/edited.pdf" "$dir/edited.qdf" || fail "qpdf cannot rewrite edited.pdf"
grep -aE ' [ml]( |$)' "$dir/edited.qdf" >"$dir/edited.paths" || fail "edited.pdf draws no grid"
grep -e 'inf' -e 'nan' "$dir/edited.paths" >/dev/null && fail "a non-finite number reached the grid"
printf 'PK no archive here' > "$dir/junk.xlsx"
convert_fails "ZIP: end of central directory not found" xlsx "$dir/junk.xlsx" "$dir/junk.pdf"
echo "xlsx: hand-edited workbook converts; non-ZIP bytes refused"

# ---- DOCX ----
"$py" - "$dir" <<'PY' || fail "python-docx could not write the documents"
import io, sys, zipfile
import docx
from docx.enum.text import WD_ALIGN_PARAGRAPH
from docx.oxml import OxmlElement
from docx.oxml.ns import qn
from docx.shared import RGBColor
d = sys.argv[1]
doc = docx.Document()
doc.add_heading('Quarterly Report', 0)
doc.add_heading('Overview', 1)
p = doc.add_paragraph('Plain start, ')
p.add_run('bold words').bold = True
p.add_run(', ')
p.add_run('italic words').italic = True
p.add_run(' and ')
r = p.add_run('red words')
r.font.color.rgb = RGBColor(0xCC, 0x00, 0x00)
p.add_run('.')
doc.add_paragraph('Centred line').alignment = WD_ALIGN_PARAGRAPH.CENTER

def item(text, level):
    para = doc.add_paragraph(text)
    ppr = para._p.get_or_add_pPr()
    num_pr = OxmlElement('w:numPr')
    ilvl = OxmlElement('w:ilvl'); ilvl.set(qn('w:val'), str(level))
    num_id = OxmlElement('w:numId'); num_id.set(qn('w:val'), '91')
    num_pr.append(ilvl); num_pr.append(num_id)
    ppr.append(num_pr)
item('Alpha item', 0)
item('Nested item', 1)
item('Beta item', 0)
item('Gamma item', 0)

doc.add_heading('Details', 2)
table = doc.add_table(rows=3, cols=3)
table.style = 'Table Grid'
for r_i, row in enumerate(table.rows):
    for c_i, cell in enumerate(row.cells):
        cell.text = f'r{r_i}c{c_i}'
table.cell(0, 0).merge(table.cell(0, 1))
inner = table.cell(2, 2).add_table(rows=1, cols=2)
inner.cell(0, 0).text = 'innerA'
inner.cell(0, 1).text = 'innerB'
words = 'the quick brown fox jumps over a lazy dog while seven bright stars watch'.split()
for i in range(70):
    doc.add_paragraph(f'Paragraph {i} ' + ' '.join(words[(i + k) % len(words)] for k in range(18)))
buf = io.BytesIO()
doc.save(buf)

numbering = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
  '<w:numbering xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
  '<w:abstractNum w:abstractNumId="90"><w:multiLevelType w:val="multilevel"/>'
  '<w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/>'
  '<w:lvlJc w:val="left"/><w:pPr><w:ind w:left="360" w:hanging="360"/></w:pPr></w:lvl>'
  '<w:lvl w:ilvl="1"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1.%2."/>'
  '<w:lvlJc w:val="left"/><w:pPr><w:ind w:left="792" w:hanging="432"/></w:pPr></w:lvl></w:abstractNum>'
  '<w:num w:numId="91"><w:abstractNumId w:val="90"/></w:num></w:numbering>')
src = zipfile.ZipFile(buf)
with zipfile.ZipFile(f'{d}/report.docx', 'w', zipfile.ZIP_DEFLATED) as out:
    for info in src.infolist():
        data = numbering.encode() if info.filename == 'word/numbering.xml' else src.read(info.filename)
        out.writestr(info, data)

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
def package(name, body, entry='word/document.xml'):
    with zipfile.ZipFile(f'{d}/{name}', 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr(entry, body)
package('textbox.docx', f'<w:document {W}><w:body><w:p><w:r><w:t>outer start</w:t></w:r><w:r><w:drawing>'
        '<wps:txbx><w:txbxContent><w:p><w:r><w:t>inside box</w:t></w:r></w:p></w:txbxContent></wps:txbx>'
        '</w:drawing></w:r><w:r><w:t xml:space="preserve"> outer end</w:t></w:r></w:p></w:body></w:document>')
package('nobody.docx', '<x/>', entry='word/styles.xml')
package('cut.docx', f'<w:document {W}><w:body><w:p><w:r><w:t>kept one</w:t></w:r></w:p>'
        '<w:p><w:r><w:t>kept two</w:t></w:r></w:p><w:p><w:r><w:t>lost</w:t></w:r><w:r')
PY
convert_ok docx "$dir/report.docx" "$dir/report.pdf"
info=$(pdfinfo "$dir/report.pdf")
grep -q '^Page size: *612 x 792 pts' <<<"$info" || fail "DOCX: $(grep 'Page size' <<<"$info")"
[ "$(pages "$dir/report.pdf")" = 4 ] || fail "DOCX: $(pages "$dir/report.pdf") pages, wanted 4"
# Every font embedded, the bold face among them.
pdffonts "$dir/report.pdf" | awk 'NR > 2 && $(NF-4) != "yes" { bad = 1 } END { exit bad }' ||
  fail "DOCX: a font is not embedded: $(pdffonts "$dir/report.pdf")"
pdffonts "$dir/report.pdf" | grep -q 'Liberation Sans Bold' || fail "DOCX: no bold face: $(pdffonts "$dir/report.pdf")"
pdftotext -raw "$dir/report.pdf" "$dir/report.txt"
profile="file://$dir/lo-profile"
(cd "$dir" && timeout 180 soffice -env:UserInstallation="$profile" --headless \
  --convert-to "txt:Text (encoded):UTF8" --outdir "$dir/lo" report.docx >/dev/null 2>&1) ||
  fail "LibreOffice could not convert report.docx"
[ -s "$dir/lo/report.txt" ] || fail "LibreOffice wrote no text from the DOCX"
"$py" - "$dir/lo/report.txt" "$dir/report.txt" <<'PY' || exit 1
import re, sys
theirs = open(sys.argv[1], encoding='utf-8-sig').read().split()
ours = [w for w in open(sys.argv[2]).read().split() if w != '|']
label = re.compile(r'^\d+(\.\d+)*\.$')
for want in ['1.', '2.', '1.1.', '3.']:
    if want not in ours:
        sys.exit(f'FAIL: DOCX label {want} missing: {ours[:60]}')
if ours != theirs:
    import difflib
    diff = '\n'.join(list(difflib.unified_diff(theirs, ours, 'LibreOffice', 'ours', lineterm='', n=2))[:40])
    sys.exit(f'FAIL: DOCX words differ from LibreOffice\n{diff}')
print(f'docx: {len(ours)} words in the order of LibreOffice, labels 1. 1.1. 2. 3.')
PY
convert_ok docx "$dir/textbox.docx" "$dir/textbox.pdf"
box=$(pdftotext -raw "$dir/textbox.pdf" - | tr '\n' ' ')
for want in "inside box" "outer start outer end"; do
  grep -qF "$want" <<<"$box" || fail "text box: '$want' missing from '$box'"
done
convert_fails "ZIP: file not found: word/document.xml" docx "$dir/nobody.docx" "$dir/nobody.pdf"
convert_ok docx "$dir/cut.docx" "$dir/cut.pdf"
[ "$(pdftotext -raw "$dir/cut.pdf" - | tr -d '\f' | grep -v '^$' | tr '\n' '|')" = "kept one|kept two|" ] ||
  fail "cut part: $(pdftotext -raw "$dir/cut.pdf" -)"
echo "import documents: all checks passed"

#!/usr/bin/env bash
# pdfprobe export docx against outside readers: the package passes unzip -t
# and xmllint part by part (also for text that holds control characters and
# U+FFFF), python-docx reads back the styles, runs, tables, sections, links
# and pictures, and LibreOffice turns it back into a PDF whose pages, words,
# word positions and page picture match the source. A page whose text
# cannot be read fails the export and leaves no file.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
for tool in qpdf unzip xmllint pdfinfo pdftotext pdfimages pdftoppm soffice /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
py=/usr/bin/python3
for module in docx pikepdf reportlab PIL numpy; do
  $py -c "import $module" 2>/dev/null || { echo "skipped: python3 module $module not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/docx-export.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

$py "$here/support/docx_fixtures.py" "$dir" || fail "fixtures could not be made"
for f in main.pdf control.pdf expect.json; do [ -s "$dir/$f" ] || fail "the fixtures lack $f"; done
for name in main control; do
  "$probe" export docx "$dir/$name.pdf" "$dir/$name.docx" || fail "export of $name.pdf failed"
  unzip -tqq "$dir/$name.docx" >/dev/null || fail "unzip -t refuses $name.docx"
  rm -rf "$dir/parts" && unzip -qq "$dir/$name.docx" -d "$dir/parts" || fail "unzip cannot extract $name.docx"
  parts=0
  while IFS= read -r part; do
    xmllint --noout "$part" 2>"$dir/xmllint.txt" ||
      fail "$name.docx: ${part#"$dir/parts/"} is not well-formed: $(head -3 "$dir/xmllint.txt")"
    parts=$((parts + 1))
  done < <(find "$dir/parts" -type f \( -name '*.xml' -o -name '*.rels' \))
  [ "$parts" -eq 7 ] || fail "$name.docx: $parts XML parts"
done

# The control-character text arrives with the characters XML forbids
# replaced or dropped, and the link target intact.
$py - "$dir/control.docx" <<'PY' || exit 1
import sys, docx
d = docx.Document(sys.argv[1])
W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'
text = '\n'.join(t.text for t in d.element.body.iter(f'{W}t'))
for want in ['A &<A text', 'AA more words', 'AAA AAA']:
    if want not in text:
        sys.exit(f'FAIL: control.docx: {want!r} not in {text!r}')
targets = [r.target_ref for r in d.part.rels.values() if r.reltype.endswith('/hyperlink')]
if targets != ['https://example.com/?q="a"&r=<b>\'c\'']:
    sys.exit(f'FAIL: control.docx links {targets}')
print('control characters: well-formed, text kept')
PY

# A document the export cannot read fails it: the engine's error text,
# exit status 1, no file.
qpdf --encrypt secret owner 256 -- "$dir/main.pdf" "$dir/broken.pdf" || fail "qpdf could not encrypt"
qpdf --requires-password "$dir/broken.pdf" || fail "broken.pdf opens without a password"
err=$("$probe" export docx "$dir/broken.pdf" "$dir/broken.docx" 2>&1) && fail "broken.pdf exported"
[ ! -e "$dir/broken.docx" ] || fail "a failed export left a file"
[ -n "$err" ] || fail "a failed export printed no error"
echo "broken page: $err"

# python-docx reads the model back.
$py - "$dir/main.docx" "$dir/expect.json" <<'PY' || exit 1
import json, sys
import docx
from docx.enum.section import WD_ORIENT
from docx.shared import Pt, Twips
d = docx.Document(sys.argv[1])
expect = json.load(open(sys.argv[2]))
W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'
problems = []
def check(ok, what):
    if not ok:
        problems.append(what)

paras = {p.text.strip(): p for p in d.paragraphs if p.text.strip()}
for text, style in [('Annual Report', 'Heading 1'), ('Overview of results', 'Heading 2'),
                    ('Key figures at a glance', 'Heading 3')]:
    p = paras.get(text)
    check(p is not None and p.style.name == style, f'{text!r} is {p.style.name if p else "missing"}, not {style}')
for text, num in [('First point about growth', '1'), ('Second point about costs', '1'),
                  ('Step one of the plan', '2'), ('Step two of the plan', '2')]:
    p = paras.get(text)
    numid = p._p.find(f'{W}pPr/{W}numPr/{W}numId') if p is not None else None
    check(p is not None and p.style.name == 'List Paragraph' and numid is not None and numid.get(f'{W}val') == num,
          f'list item {text!r}: {p.style.name if p else "missing"}')
for text in ['This report covers the year in brief.', 'Inherited resources still name the font.',
             'A landscape page with one line of text.']:
    check(text in paras, f'paragraph {text!r} missing')

styled = next((p for p in d.paragraphs if 'Plain words' in p.text), None)
check(styled is not None, 'styled line missing')
if styled is not None:
    runs = [r for r in styled.runs]
    check(len(runs) == len(expect['styled']), f'styled line has {len(runs)} runs')
    for r, e in zip(runs, expect['styled']):
        color = str(r.font.color.rgb) if r.font.color.type is not None else None
        got = (r.text.strip(), r.font.name, bool(r.bold), bool(r.italic), r.font.size, color)
        want = (e['text'], e['font'], e['bold'], e['italic'], Pt(10), e['color'])
        check(got == want, f'run {got} is not {want}')
inherited = paras.get('Inherited resources still name the font.')
if inherited is not None:
    # The page's only line is bold at the page's mean size: a level-3
    # heading, whose style carries the bold.
    r = inherited.runs[0]
    check((r.font.name, r.font.size, inherited.style.name) == ('Times New Roman', Pt(14), 'Heading 3'),
          f'inherited-resource run: {r.font.name} size={r.font.size} style={inherited.style.name}')

def borders(t):
    b = t._tbl.tblPr.find(f'{W}tblBorders')
    return {c.tag.replace(W, ''): c.get(f'{W}val') for c in b}
def cells(t):
    return [[c.text.strip() for c in row.cells] for row in t.rows]
# Only ruled cells make a table: the aligned columns stay paragraphs.
check(len(d.tables) == 1, f'{len(d.tables)} tables')
words = ' '.join(p.text for p in d.paragraphs).split()
check(all(w in words for w in ['Region', 'North', 'South', 'Sales', '120', '340']), f'aligned columns lost: {words}')
if len(d.tables) == 1:
    ruled = d.tables[0]
    check(cells(ruled) == [[f'cell {r}{c}' for c in '123'] for r in 'ABC'], f'ruled table {cells(ruled)}')
    check(set(borders(ruled).values()) == {'single'}, f'ruled table borders {borders(ruled)}')
    widths = [int(g.get(f'{W}w')) for g in ruled._tbl.tblGrid.findall(f'{W}gridCol')]
    check(widths == expect['grid_widths'], f'ruled table widths {widths}, want {expect["grid_widths"]}')

sizes = [(s.page_width, s.page_height, s.orientation) for s in d.sections]
portrait = (Twips(12240), Twips(15840), WD_ORIENT.PORTRAIT)
want = [portrait] * 4 + [(Twips(15840), Twips(12240), WD_ORIENT.LANDSCAPE), portrait]
check(sizes == want, f'sections {sizes}')

targets = [r.target_ref for r in d.part.rels.values() if r.reltype.endswith('/hyperlink')]
check(sorted(targets) == expect['links'], f'link targets {targets}')
linked = [p.text for p in d.paragraphs if p._p.findall(f'{W}hyperlink')]
check(len(linked) == 2, f'{len(linked)} linked paragraphs')

shapes = [(s.width, s.height) for s in d.inline_shapes]
check(shapes == [(5943599, 7691717)], f'pictures {shapes}')
if problems:
    sys.exit('FAIL: python-docx:\n  ' + '\n  '.join(problems))
print('python-docx: headings, lists, runs, tables, sections, links and the picture as laid out')
PY

# LibreOffice back to PDF: pages, words, positions, the page picture.
profile="file://$dir/lo-profile"
(cd "$dir" && timeout 300 soffice -env:UserInstallation="$profile" --headless --convert-to pdf \
  --outdir "$dir/lo" main.docx >/dev/null 2>&1) || fail "LibreOffice could not convert main.docx"
[ -s "$dir/lo/main.pdf" ] || fail "LibreOffice wrote no PDF"
src_pages=$(pdfinfo "$dir/main.pdf" | sed -n 's/^Pages: *//p')
lo_pages=$(pdfinfo "$dir/lo/main.pdf" | sed -n 's/^Pages: *//p')
[ "$src_pages" = "$lo_pages" ] || fail "LibreOffice made $lo_pages pages of $src_pages"
# The export reads a page as plain text does: on the first page the
# aligned columns, which no rules make a table, read column by column.
"$probe" plaintext "$dir/main.pdf" | awk '/^--- Page 2 ---$/ { exit } !/^--- Page [0-9]+ ---$/' > "$dir/src-1.txt"
for page in 1 2 5 6; do
  [ $page = 1 ] || pdftotext -raw -f $page -l $page "$dir/main.pdf" "$dir/src-$page.txt"
  pdftotext -raw -f $page -l $page "$dir/lo/main.pdf" "$dir/lo-$page.txt"
  $py - "$dir/src-$page.txt" "$dir/lo-$page.txt" $page <<'PY' || exit 1
import re, sys
# List markers are drawn by the word processor in its own glyphs.
words = lambda f: [w for w in open(f).read().split() if re.search(r'\w', w)]
src, lo = words(sys.argv[1]), words(sys.argv[2])
if src != lo:
    sys.exit(f'FAIL: page {sys.argv[3]} words\n source:      {src}\n LibreOffice: {lo}')
print(f'page {sys.argv[3]}: {len(src)} words in order')
PY
done
pdftotext -bbox -f 3 -l 3 "$dir/main.pdf" "$dir/src-bbox.html"
pdftotext -bbox -f 3 -l 3 "$dir/lo/main.pdf" "$dir/lo-bbox.html"
$py - "$dir/src-bbox.html" "$dir/lo-bbox.html" "$dir/expect.json" <<'PY' || exit 1
import json, re, sys
def boxes(f):
    out = {}
    for m in re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', open(f).read()):
        out.setdefault(m.group(5), [float(v) for v in m.groups()[:4]])
    return out
src, lo = boxes(sys.argv[1]), boxes(sys.argv[2])
worst = 0
for word in json.load(open(sys.argv[3]))['spread']:
    if word not in lo:
        sys.exit(f'FAIL: positioned page: {word} missing after LibreOffice ({sorted(lo)})')
    d = max(abs(a - b) for a, b in zip(src[word], lo[word]))
    if d > 6:
        sys.exit(f'FAIL: positioned page: {word} moved by {d:.1f} pt: {src[word]} -> {lo[word]}')
    worst = max(worst, d)
print(f'positioned page: every spread word within {worst:.1f} pt of its place')
PY
pdfimages -f 4 -l 4 -png "$dir/lo/main.pdf" "$dir/img" || fail "pdfimages failed"
pdfimages -f 4 -l 4 -list "$dir/lo/main.pdf" > "$dir/images.txt" || fail "pdfimages -list failed"
pdftoppm -r 200 -f 4 -l 4 -png "$dir/main.pdf" "$dir/ref" || fail "pdftoppm failed"
$py - "$dir" <<'PY' || exit 1
import glob, sys
import numpy as np
from PIL import Image
d = sys.argv[1]
# A picture may come with its soft mask; only the picture is compared.
rows = [l.split() for l in open(f'{d}/images.txt').read().splitlines()[2:]]
pictures = [int(r[1]) for r in rows if r[2] == 'image']
if len(pictures) != 1:
    sys.exit(f'FAIL: image page holds {len(pictures)} pictures')
ours = Image.open(f'{d}/img-{pictures[0]:03d}.png').convert('RGB')
ref = Image.open(glob.glob(f'{d}/ref*.png')[0]).convert('RGB')
if ours.size != ref.size:
    sys.exit(f'FAIL: picture is {ours.size}, the page at 200 dpi {ref.size}')
diff = np.asarray(ours, dtype=np.float64) - np.asarray(ref, dtype=np.float64)
mse = float(np.mean(diff * diff))
psnr = 99.0 if mse == 0 else 10 * np.log10(255 * 255 / mse)
if psnr < 25:
    sys.exit(f'FAIL: image page PSNR {psnr:.1f} dB')
print(f'image page: PSNR {psnr:.1f} dB against pdftoppm')
PY
echo "docx export: all checks passed"

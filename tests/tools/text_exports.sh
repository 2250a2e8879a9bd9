#!/usr/bin/env bash
# pdfprobe export rtf|txt|md|json|csv|ofd against outside readers: the RTF
# through LibreOffice into a DOCX that python-docx reads back (lines,
# fonts, styles, colours, Unicode), the Markdown through cmark, the JSON
# through python's json beside pdftotext's word boxes, the CSV through
# python's csv, the OFD package through unzip, xmllint and pngcheck. Empty
# documents give the fixed empty forms, and a file that cannot be read
# fails every format without leaving a file.
set -euo pipefail
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
py=/usr/bin/python3
for tool in qpdf unzip xmllint pngcheck pdftotext cmark soffice $py; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
for module in docx pikepdf reportlab; do
  $py -c "import $module" 2>/dev/null || { echo "skipped: python3 module $module not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/text-exports.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
formats="rtf txt md json csv ofd"

$py "$here/support/text_export_fixtures.py" "$dir" || fail "fixtures could not be made"
[ "$(qpdf --show-npages "$dir/nopages.pdf")" = 0 ] || fail "nopages.pdf has pages"
grep -aq '/Kids \[3 0 R 9 0 R 5 0 R\]' "$dir/missing.pdf" && ! grep -aq '^9 0 obj' "$dir/missing.pdf" ||
  fail "missing.pdf does not list a missing page object"

# No pages: the fixed empty forms; the OFD package needs a page.
for f in rtf txt md json csv; do
  "$probe" export $f "$dir/nopages.pdf" "$dir/nopages.$f" || fail "export $f of an empty document"
done
printf '{\\rtf1\\ansi\\ansicpg1252\\deff0\n{\\fonttbl{\\f0 Helvetica;}}\n}' | cmp -s - "$dir/nopages.rtf" ||
  fail "empty RTF: $(cat "$dir/nopages.rtf")"
[ "$(stat -c %s "$dir/nopages.rtf")" -eq 58 ] || fail "empty RTF is not 58 bytes"
printf '{"pages":[]}' | cmp -s - "$dir/nopages.json" || fail "empty JSON: $(cat "$dir/nopages.json")"
for f in txt md csv; do
  [ ! -s "$dir/nopages.$f" ] || fail "empty $f is not empty"
done
if "$probe" export ofd "$dir/nopages.pdf" "$dir/nopages.ofd" 2>"$dir/err"; then fail "an empty document gave an OFD"; fi
grep -q "Document has no pages" "$dir/err" || fail "empty OFD: $(cat "$dir/err")"
[ ! -e "$dir/nopages.ofd" ] || fail "a failed OFD export left a file"

# A page-tree entry whose object is missing is no page: every format
# exports the pages around it.
for f in $formats; do
  "$probe" export $f "$dir/missing.pdf" "$dir/missing.$f" || fail "$f export beside a missing page object"
done
printf 'Before the gap\n\n---\n\nAfter the gap' | cmp -s - "$dir/missing.txt" ||
  fail "txt beside a missing page object: $(cat "$dir/missing.txt")"
grep -q '"page":2,.*"text":"After the gap"' "$dir/missing.json" || fail "json: $(cat "$dir/missing.json")"

# A document that cannot be read: the engine's text on stderr, exit
# status 1, no file.
qpdf --encrypt secret owner 256 -- "$dir/missing.pdf" "$dir/locked.pdf" || fail "qpdf could not encrypt"
qpdf --requires-password "$dir/locked.pdf" || fail "locked.pdf opens without a password"
for f in $formats; do
  rc=0
  "$probe" export $f "$dir/locked.pdf" "$dir/locked.$f" 2>"$dir/err" || rc=$?
  [ "$rc" -eq 1 ] || fail "$f export of a locked file: exit $rc"
  [ -s "$dir/err" ] || fail "$f export of a locked file printed no error"
  [ ! -e "$dir/locked.$f" ] || fail "a failed $f export left a file"
done
echo "locked file: $(cat "$dir/err")"

for f in $formats; do
  "$probe" export $f "$dir/main.pdf" "$dir/main.$f" || fail "export $f"
done
"$probe" export ofd "$dir/control.pdf" "$dir/control.ofd" || fail "export ofd of control.pdf"
"$probe" export json "$dir/control.pdf" "$dir/control.json" || fail "export json of control.pdf"

# Text: the page texts joined by the separator.
p0=$("$probe" plaintext "$dir/main.pdf" 0) || fail "plaintext 0"
p1=$("$probe" plaintext "$dir/main.pdf" 1) || fail "plaintext 1"
printf '%s\n\n---\n\n%s' "$p0" "$p1" | cmp -s - "$dir/main.txt" || fail "text export: $(cat "$dir/main.txt")"

# Markdown through cmark: the comment first, the capitals line as <h1>, one
# rule between the two pages.
cmark --unsafe "$dir/main.md" >"$dir/main.html" || fail "cmark"
[ "$(head -1 "$dir/main.html")" = "<!-- Exported with Parvela -->" ] || fail "md: $(head -3 "$dir/main.html")"
grep -qx '<h1>QUARTERLY SUMMARY</h1>' "$dir/main.html" || fail "md: no <h1>: $(cat "$dir/main.html")"
[ "$(grep -c '<hr />' "$dir/main.html")" -eq 1 ] || fail "md: rules: $(cat "$dir/main.html")"

# JSON: keys in order, every fragment's start inside pdftotext's box of its
# first word.
pdftotext -bbox "$dir/main.pdf" "$dir/bbox.html" || fail "pdftotext -bbox"
$py - "$dir" <<'PY' || fail "JSON export"
import json, re, sys
d = sys.argv[1]
pairs = lambda items: [(k, v) for k, v in items]
doc = json.load(open(f'{d}/main.json', encoding='utf-8'), object_pairs_hook=pairs)
assert [k for k, _ in doc] == ['version', 'pages'], doc
assert doc[0][1] == 'Parvela JSON Export'
pages = doc[1][1]
boxes = []
html = open(f'{d}/bbox.html', encoding='utf-8').read()
for page in re.findall(r'<page [^>]*>(.*?)</page>', html, re.S):
    words = re.findall(r'<word xMin="([^"]+)" yMin="([^"]+)" xMax="([^"]+)" yMax="([^"]+)">([^<]*)</word>', page)
    boxes.append([(float(a), float(b), float(c), float(e), w.replace('&amp;', '&').replace('&quot;', '"'))
                  for a, b, c, e, w in words])
assert len(pages) == 2 == len(boxes), (len(pages), len(boxes))
frag_keys = ['text', 'fontSize', 'fontName', 'bold', 'italic', 'x', 'y']
counts = []
for number, page in enumerate(pages, 1):
    p = dict(page)
    assert [k for k, _ in page] == ['page', 'width', 'height', 'rotation', 'fragments'], page
    assert (p['page'], p['width'], p['height'], p['rotation']) == (number, 612, 792, 0), p
    frags = p['fragments']
    counts.append(len(frags))
    for f in frags:
        keys = [k for k, _ in f]
        f = dict(f)
        assert keys == frag_keys + (['uri'] if 'uri' in f else []), keys
        first = f['text'].split()[0]
        x, top = f['x'], p['height'] - f['y']
        hits = [b for b in boxes[number - 1] if b[4] == first and
                b[0] - 1 <= x <= b[2] + 1 and b[1] - 1 <= top <= b[3] + 1]
        assert hits, (number, f['text'], x, top, [b for b in boxes[number - 1] if b[4] == first])
texts = [dict(f)['text'] for f in dict(pages[0])['fragments']]
assert '\u00e9\uac00\U0001F600' in texts, texts
links = [dict(f) for f in dict(pages[0])['fragments'] if 'uri' in dict(f)]
assert [(l['text'], l['uri']) for l in links] == [('Read the full report online',
                                                   'https://example.com/report?a=1&b=2')], links
open(f'{d}/fragments.txt', 'w').write(' '.join(map(str, counts)))
ctl = json.load(open(f'{d}/control.json', encoding='utf-8'))
open(f'{d}/control-fragments.txt', 'w').write(str(len(ctl['pages'][0]['fragments'])))
print('json fragments per page:', counts)
PY

# CSV: the table comes back with its comma and quote, after two empty
# records that part it from the first page.
$py - "$dir/main.csv" <<'PY' || fail "CSV export"
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))
gap = max(i for i in range(len(rows) - 1) if rows[i] == [] and rows[i + 1] == [])
assert rows[gap + 2:] == [['Name', 'City', 'Note'], ['Smith, John', 'Leeds', 'said "yes"'], ['Lee', 'York', 'none']], rows
assert [] not in rows[:gap], rows
print('csv:', len(rows), 'records, table after record', gap + 2)
PY

# OFD: a sound archive with the entries in order, well-formed parts (also
# for text with control characters), Letter pictures at 150 dpi, and one
# text object per JSON fragment.
for name in main control; do
  unzip -tqq "$dir/$name.ofd" >/dev/null || fail "unzip -t refuses $name.ofd"
  rm -rf "$dir/ofd-$name" && mkdir "$dir/ofd-$name" && unzip -qq "$dir/$name.ofd" -d "$dir/ofd-$name" || fail "unzip $name.ofd"
  find "$dir/ofd-$name" -name '*.xml' | while IFS= read -r part; do
    xmllint --noout "$part" 2>"$dir/xmllint.txt" || { echo "FAIL: $name.ofd: $part: $(head -3 "$dir/xmllint.txt")"; exit 1; }
  done || exit 1
done
want='OFD.xml
Doc_0/Res/Image_0.png
Doc_0/Pages/Page_0/Content.xml
Doc_0/Res/Image_1.png
Doc_0/Pages/Page_1/Content.xml
Doc_0/Document.xml
Doc_0/PublicRes.xml
Doc_0/DocumentRes.xml'
[ "$(unzip -Z1 "$dir/main.ofd")" = "$want" ] || fail "OFD entries: $(unzip -Z1 "$dir/main.ofd")"
read -r -a frags <"$dir/fragments.txt" || true  # one line without its newline
[ "${#frags[@]}" = 2 ] || fail "fragment counts: $(cat "$dir/fragments.txt")"
for k in 0 1; do
  png="$dir/ofd-main/Doc_0/Res/Image_$k.png"
  pngcheck "$png" >"$dir/pngcheck.txt" || fail "pngcheck: $(cat "$dir/pngcheck.txt")"
  grep -q '(1275x1650,' "$dir/pngcheck.txt" || fail "page picture size: $(cat "$dir/pngcheck.txt")"
  # Text objects: some wherever the page has fragments, at most one per
  # fragment, each in a declared font.
  page="$dir/ofd-main/Doc_0/Pages/Page_$k/Content.xml"
  n=$(xmllint --xpath "count(//*[local-name()='TextObject'])" "$page")
  [ "$n" -gt 0 ] && [ "$n" -le "${frags[$k]}" ] || fail "page $k: $n text objects for ${frags[$k]} fragments"
  for font in $(xmllint --xpath "//*[local-name()='TextObject']/@Font" "$page" | grep -o '[0-9]*' | sort -u); do
    [ "$(xmllint --xpath "count(//*[local-name()='Font'][@ID='$font'])" "$dir/ofd-main/Doc_0/PublicRes.xml")" = 1 ] ||
      fail "page $k: font $font is not declared"
  done
done
n=$(xmllint --xpath "count(//*[local-name()='TextObject'])" "$dir/ofd-control/Doc_0/Pages/Page_0/Content.xml")
[ "$n" -gt 0 ] || fail "control page: no text objects"
echo "ofd: fragments per page ${frags[*]}, text objects in declared fonts"

# RTF through LibreOffice (once, private profile) into DOCX.
mkdir -p "$dir/lo" "$dir/profile"
soffice -env:UserInstallation="file://$dir/profile" --headless --convert-to docx --outdir "$dir/lo" "$dir/main.rtf" \
  >"$dir/soffice.log" 2>&1 || fail "soffice: $(cat "$dir/soffice.log")"
[ -s "$dir/lo/main.docx" ] || fail "soffice wrote no DOCX: $(cat "$dir/soffice.log")"
$py - "$dir/lo/main.docx" <<'PY' || fail "RTF read back"
import sys, docx
d = docx.Document(sys.argv[1])
paras = [p for p in d.paragraphs]
texts = [p.text.strip() for p in paras]
assert all(texts), texts
want_first = ['QUARTERLY SUMMARY', 'A plain line set in the sans serif face',
              'A line set in the serif face for reading', 'A line set in the fixed width face',
              'A bold line that stands out from the rest', 'An italic line that leans to the right',
              'Red words blue words green words black words', r'Braces {like these} and back\slashes \\ stay',
              'Read the full report online', '\u00e9\uac00\U0001F600', 'Name', 'City', 'Note',
              'Smith, John', 'Leeds', 'said "yes"', 'Lee', 'York', 'none']
assert texts == want_first, texts
runs = [r for p in paras for r in p.runs if r.text.strip()]
def run(text):
    found = [r for r in runs if r.text.strip() == text]
    assert found, (text, [r.text for r in runs])
    return found[0]
def font(r):
    rpr = r._r.rPr
    fonts = rpr.rFonts if rpr is not None else None
    return r.font.name or (fonts.get('{http://schemas.openxmlformats.org/wordprocessingml/2006/main}ascii') if fonts is not None else None)
assert run('A bold line that stands out from the rest').bold
assert run('An italic line that leans to the right').italic
assert not run('A plain line set in the sans serif face').bold
assert font(run('A line set in the serif face for reading')) == 'Times New Roman', font(run('A line set in the serif face for reading'))
assert font(run('A line set in the fixed width face')) == 'Courier New'
colour = lambda r: str(r.font.color.rgb) if r.font.color.rgb is not None else None
want = {'Red words': 'FF0000', 'blue words': '0000FF', 'green words': '008000'}
for r in runs:
    assert colour(r) == want.get(r.text.strip()), (r.text, colour(r))
for text in want:
    run(text)
assert run('black words')
print('rtf via LibreOffice:', len(paras), 'paragraphs')
PY
echo "ok"

#!/usr/bin/env bash
# The DOCX, HTML, PPTX, RTF, XLSX and OFD exports of documents LibreOffice made
# (a text document with headings, lists, a ruled table, a picture, Greek
# and Cyrillic; a sheet of five columns; three slides), checked by readers
# we did not write: LibreOffice opens every export and prints it back with
# the source's words (a DOCX on the source's pages, give or take one);
# openpyxl finds the sheet's cells with their values and types; chromium's select-all copy of the HTML gives pdftotext's
# words; the OFD parts pass xmllint against the package's structure, with
# numeric IDs unique in the package and every font and picture declared.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
py=/usr/bin/python3
ui="$PARVELA_SOURCE_DIR/ui"
for tool in soffice pdftotext pdfinfo xmllint unzip node "${CHROMIUM:-/usr/bin/chromium}" $py; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
$py -c 'import openpyxl, PIL' 2>/dev/null || { echo "skipped: python3-openpyxl or python3-pil missing"; exit 77; }
[ -d "$ui/node_modules/playwright-core" ] || { echo "skipped: ui/node_modules lacks playwright-core (scripts/setup)"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/office-exports.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
office() {
  soffice -env:UserInstallation="file://$dir/profile" --headless --convert-to pdf --outdir "$@" >"$dir/soffice.log" 2>&1 ||
    fail "soffice: $(cat "$dir/soffice.log")"
}

# The sources, printed by LibreOffice.
mkdir "$dir/src" "$dir/out" "$dir/back"
$py "$here/support/office_export_fixtures.py" "$dir/src" || fail "fixtures"
office "$dir/src" "$dir/src/doc.html" "$dir/src/sheet.csv" "$dir/src/slides.fodp"
for f in doc sheet slides; do [ -s "$dir/src/$f.pdf" ] || fail "LibreOffice printed no $f.pdf: $(cat "$dir/soffice.log")"; done

for f in doc sheet slides; do
  for format in docx html pptx rtf; do
    "$probe" export $format "$dir/src/$f.pdf" "$dir/out/${f}_$format.$format" || fail "export $format of $f.pdf"
  done
done
"$probe" export xlsx "$dir/src/sheet.pdf" "$dir/out/sheet_xlsx.xlsx" || fail "export xlsx"
"$probe" export csv "$dir/src/sheet.pdf" "$dir/out/sheet.csv" || fail "export csv"
"$probe" export ofd "$dir/src/doc.pdf" "$dir/out/doc.ofd" || fail "export ofd"

# LibreOffice opens every export and prints it back with the source's
# words (as a multiset: at least 95 % of them, 90 % of an HTML page,
# nothing made up beyond 5 %).
office "$dir/back" "$dir"/out/*_docx.docx "$dir"/out/*_html.html "$dir"/out/*_pptx.pptx "$dir"/out/*_rtf.rtf "$dir/out/sheet_xlsx.xlsx"
for f in "$dir"/out/*_docx.docx "$dir"/out/*_html.html "$dir"/out/*_pptx.pptx "$dir"/out/*_rtf.rtf "$dir/out/sheet_xlsx.xlsx"; do
  name=$(basename "${f%.*}")
  [ -s "$dir/back/$name.pdf" ] || fail "LibreOffice could not print $name: $(cat "$dir/soffice.log")"
  pdftotext -enc UTF-8 "$dir/src/${name%_*}.pdf" "$dir/back/$name.src.txt"
  pdftotext -enc UTF-8 "$dir/back/$name.pdf" "$dir/back/$name.txt"
done
$py - "$dir/back" <<'PY' || fail "printed back"
import collections, glob, os, re, sys
def words(path):
    return collections.Counter(re.findall(r'\w+', open(path, encoding='utf-8').read()))
bad = []
for txt in sorted(glob.glob(os.path.join(sys.argv[1], '*_*.txt'))):
    if txt.endswith('.src.txt'):
        continue
    src, got = words(txt[:-4] + '.src.txt'), words(txt)
    recall = sum((src & got).values()) / max(1, sum(src.values()))
    extra = sum((got - src).values()) / max(1, sum(got.values()))
    print(f'{os.path.basename(txt)[:-4]}: recall {recall:.3f}, extra {extra:.3f}')
    # LibreOffice lays out positioned HTML as flowing text, and may push a
    # slide's last line off its page.
    if recall < (0.9 if '_html' in txt else 0.95) or extra > 0.05:
        bad.append(os.path.basename(txt))
if bad:
    sys.exit(f'FAIL: printed back without the words of the source: {bad}')
PY

# A DOCX prints on as many pages as its source, give or take one.
for f in doc sheet slides; do
  src=$(pdfinfo "$dir/src/$f.pdf" | awk '/^Pages:/ {print $2}')
  back=$(pdfinfo "$dir/back/${f}_docx.pdf" | awk '/^Pages:/ {print $2}')
  [ "$back" -ge $((src - 1)) ] && [ "$back" -le $((src + 1)) ] || fail "$f.docx printed on $back pages, the source has $src"
  echo "$f.docx: $back pages, the source $src"
done

# The sheet's cells: one column per source column, numbers as numbers.
$py - "$dir/out/sheet_xlsx.xlsx" "$dir/src/sheet.json" "$dir/out/sheet.csv" <<'PY' || fail "sheet cells"
import csv, json, sys, warnings
warnings.simplefilter('ignore')
import openpyxl
want = json.load(open(sys.argv[2]))
rows = [list(r) for r in openpyxl.load_workbook(sys.argv[1]).active.iter_rows(values_only=True)]
top = next(i for i, r in enumerate(rows) if 'Item' in r)
left = rows[top].index('Item')
got = [r[left:left + 5] for r in rows[top:top + len(want)]]
assert got == want, (got, want)
assert all(isinstance(g, str) == isinstance(w, str) for gr, wr in zip(got, want) for g, w in zip(gr, wr)), got
text = [r for r in csv.reader(open(sys.argv[3], encoding='utf-8')) if 'Item' in r or any(c in r for c in ('Bolts', 'Rivets'))]
def same(a, b):
    try:
        return float(a) == float(b)
    except ValueError:
        return a == b
assert all(same(a, b) for r, k in zip(text, (0, 1, -1)) for a, b in zip(r[left:left + 5], want[k])), text
print(f'sheet: {len(want)} rows x 5 columns equal the source, numbers as numbers')
PY

# The browser's copy of each page holds the words pdftotext finds, in
# the same number; the share of them in pdftotext's order is printed.
node "$here/support/html_copy.mjs" "$ui" "$dir"/out/*_html.html >"$dir/copy.txt" || fail "chromium"
$py - "$dir/copy.txt" "$dir/src" "$dir"/out/*_html.html <<'PY' || fail "browser copy"
import collections, difflib, os, re, subprocess, sys
copies = open(sys.argv[1], encoding='utf-8').read().split('\n\f\n')
for copy, html in zip(copies, sys.argv[3:]):
    name = os.path.basename(html).split('_')[0]
    src = subprocess.run(['pdftotext', '-enc', 'UTF-8', os.path.join(sys.argv[2], name + '.pdf'), '-'],
                         capture_output=True, text=True, check=True).stdout.split()
    got = copy.split()
    if collections.Counter(got) != collections.Counter(src):
        sys.exit(f'FAIL: {name}: copied {len(got)} words, pdftotext {len(src)}: '
                 f'{list((collections.Counter(src) - collections.Counter(got)).elements())[:10]} missing, '
                 f'{list((collections.Counter(got) - collections.Counter(src)).elements())[:10]} extra')
    order = difflib.SequenceMatcher(None, got, src, autojunk=False).ratio()
    print(f'{name}.html: browser copy = pdftotext words ({len(src)}), order agreement {order:.3f}')
PY

# OFD: the structure, unique numeric IDs, declared fonts and pictures.
mkdir "$dir/ofd" && unzip -qq "$dir/out/doc.ofd" -d "$dir/ofd" || fail "unzip doc.ofd"
for part in OFD.xml Doc_0/Document.xml Doc_0/PublicRes.xml Doc_0/DocumentRes.xml Doc_0/Pages/Page_0/Content.xml; do
  [ -s "$dir/ofd/$part" ] || fail "doc.ofd lacks $part"
done
find "$dir/ofd" -name '*.xml' -print0 |
  xargs -0 xmllint --noout --schema "$here/support/ofd_structure.xsd" 2>"$dir/xmllint.txt" ||
  fail "OFD structure: $(grep -v validates "$dir/xmllint.txt" | head -5)"
$py - "$dir/ofd" <<'PY' || fail "OFD references"
import datetime, glob, os, re, sys
root = sys.argv[1]
parts = {p: open(p, encoding='utf-8').read() for p in glob.glob(os.path.join(root, '**', '*.xml'), recursive=True)}
ids = [int(i) for text in parts.values() for i in re.findall(r' ID="(\d+)"', text)]
assert len(ids) == len(set(ids)), 'IDs repeat'
doc = parts[os.path.join(root, 'Doc_0', 'Document.xml')]
assert int(re.search(r'<ofd:MaxUnitID>(\d+)<', doc).group(1)) == max(ids)
fonts = set(re.findall(r'<ofd:Font ID="(\d+)"', parts[os.path.join(root, 'Doc_0', 'PublicRes.xml')]))
res = parts[os.path.join(root, 'Doc_0', 'DocumentRes.xml')]
media = dict(re.findall(r'<ofd:MultiMedia ID="(\d+)"[^>]*>\s*<ofd:MediaFile>([^<]+)<', res))
for f in media.values():
    assert os.path.getsize(os.path.join(root, 'Doc_0', 'Res', f)) > 0, f
pages = re.findall(r'BaseLoc="([^"]+)"', doc)
for p in pages:
    text = parts[os.path.join(root, 'Doc_0', p)]
    assert set(re.findall(r' Font="(\d+)"', text)) <= fonts, p
    assert set(re.findall(r' ResourceID="(\d+)"', text)) <= set(media), p
date = re.search(r'<ofd:CreationDate>([^<]+)<', parts[os.path.join(root, 'OFD.xml')]).group(1)
assert abs((datetime.date.fromisoformat(date) - datetime.datetime.now(datetime.timezone.utc).date()).days) <= 1, date
print(f'ofd: {len(pages)} pages, {len(ids)} unique IDs, {len(fonts)} fonts and {len(media)} pictures declared')
PY
echo "office exports: all checks passed"

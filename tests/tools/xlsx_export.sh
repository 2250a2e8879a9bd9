#!/usr/bin/env bash
# pdfprobe tables and export xlsx on table pages drawn by reportlab: the
# detected cells are the drawn ones, and the workbook passes unzip -t and
# xmllint, reads back in openpyxl with the expected values, types, fonts,
# borders, widths and merges, and converts to the same grid in LibreOffice.
# Pages of prose without a table (a certificate and two columns of text
# drawn by reportlab, and the first page of a two-column paper of the
# corpus when it is there) keep their words, one paragraph a row.
set -euo pipefail
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
py=/usr/bin/python3
for tool in unzip xmllint soffice pdftotext $py; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
$py -c 'import reportlab, openpyxl' 2>/dev/null || { echo "skipped: python3-reportlab or python3-openpyxl missing"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/xlsx-export.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

$py "$PARVELA_SOURCE_DIR/tests/tools/support/table_fixtures.py" "$dir" || fail "fixtures"

# Detection, through the probe's JSON.
for page in 0 1 2; do
  "$probe" tables "$dir/tables.pdf" $page > "$dir/tables$page.json" || fail "pdfprobe tables page $page"
done
$py - "$dir" <<'PY' || fail "detected cells differ"
import json, sys
d = sys.argv[1]
def load(page):
    lines = open(f'{d}/tables{page}.json').read().splitlines()
    return json.loads(lines[0]), [json.loads(l) for l in lines[1:]]
def cells(found):
    return [(c['text'], c['row'], c['col'], c['row_span'], c['col_span']) for c in found]
grid, found = load(0)
assert grid == {'vertical_rules': [72, 222, 372, 522], 'horizontal_rules': [620, 640, 660, 680, 700]}, grid
assert cells(found) == [('Quarterly report', 0, 0, 1, 1), ('Item', 1, 0, 1, 1), ('Amount', 1, 1, 1, 1),
                        ('Apples', 2, 0, 1, 1), ('1,234.50', 2, 1, 1, 1), ('Pears', 3, 0, 1, 1),
                        ('-12%', 3, 1, 1, 1), ('Plums', 4, 0, 1, 1), ('007', 4, 1, 1, 1)], cells(found)
assert [c['bold'] for c in found[:3]] == [True, True, True] and not found[3]['bold']
assert list(found[0]) == ['text', 'font_name', 'row', 'col', 'row_span', 'col_span', 'font_size', 'bold',
                          'italic', 'color'], list(found[0])
grid, found = load(1)
assert grid is None
assert cells(found) == [('Region', 0, 0, 1, 1), ('North', 1, 0, 1, 1),
                        ('South and the far south-west coast', 2, 0, 1, 2),
                        ('Sales\n(units)', 0, 1, 1, 1), ('00.5', 1, 1, 1, 1),
                        ('Share', 0, 2, 1, 1), ('1,2345', 1, 2, 1, 1), ('3', 2, 2, 1, 1)], cells(found)
grid, found = load(2)
assert grid is None
assert [(c['row'], c['col']) for c in found] == [(0, 0), (1, 0), (2, 0)], cells(found)
PY

"$probe" export xlsx "$dir/tables.pdf" "$dir/tables.xlsx" || fail "export"
"$probe" export xlsx "$dir/tables.pdf" "$dir/again.xlsx" || fail "second export"
cmp -s "$dir/tables.xlsx" "$dir/again.xlsx" || fail "two exports of one document differ"
"$probe" export xlsx "$dir/tables.pdf" "$dir/page3.xlsx" --first 2 --last 2 || fail "export of page 3"
"$probe" export xlsx "$dir/overlap.pdf" "$dir/overlap.xlsx" || fail "export of overlap.pdf"

# A page that cannot be read fails the export with the engine's text, and
# no file is left behind.
$py - "$dir/nopages.pdf" <<'PY'
import sys
objs = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"]
out, offs = b"%PDF-1.7\n", []
for i, o in enumerate(objs):
    offs.append(len(out))
    out += f"{i + 1} 0 obj\n{o}\nendobj\n".encode()
xref = len(out)
out += b"xref\n0 3\n0000000000 65535 f \n" + b"".join(f"{o:010d} 00000 n \n".encode() for o in offs)
out += f"trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
open(sys.argv[1], "wb").write(out)
PY
[ -s "$dir/nopages.pdf" ] || fail "no page-less fixture"
if "$probe" export xlsx "$dir/nopages.pdf" "$dir/nopages.xlsx" 2>"$dir/err"; then fail "a document without pages exported"; fi
grep -q "Invalid page index: 0" "$dir/err" || fail "unexpected error: $(cat "$dir/err")"
[ ! -e "$dir/nopages.xlsx" ] || fail "a failed export left a file"

for f in tables page3 overlap; do
  unzip -tqq "$dir/$f.xlsx" >/dev/null || fail "unzip -t refuses $f.xlsx"
  mkdir -p "$dir/x-$f" && (cd "$dir/x-$f" && unzip -qq "../$f.xlsx") || fail "unzip $f.xlsx"
  find "$dir/x-$f" -type f >"$dir/parts"
  [ "$(wc -l <"$dir/parts")" -ge 5 ] || fail "$f.xlsx has only: $(cat "$dir/parts")"
  while IFS= read -r part; do
    xmllint --noout "$part" || fail "xmllint refuses $part"
  done <"$dir/parts"
done

$py - "$dir" <<'PY' || fail "openpyxl read-back"
import sys, openpyxl
d = sys.argv[1]
wb = openpyxl.load_workbook(f'{d}/tables.xlsx')
assert wb.sheetnames == ['Page 1', 'Page 2', 'Page 3'], wb.sheetnames
p1, p2, p3 = wb['Page 1'], wb['Page 2'], wb['Page 3']
assert p1['A1'].value == 'Quarterly report' and p1['A1'].font.b
assert p1['B3'].value == 1234.5 and p1['B3'].data_type == 'n'
assert p1['B4'].value == -0.12 and p1['B4'].number_format == '0.00%', (p1['B4'].value, p1['B4'].number_format)
assert p1['B5'].value == '007' and p1['B5'].data_type == 's'
assert p1['A2'].font.b and not p1['A3'].font.b
for row in p1.iter_rows():
    for c in row:
        if c.value is None:
            continue
        for side in (c.border.left, c.border.right, c.border.top, c.border.bottom):
            assert side.style == 'thin', (c.coordinate, side.style)
for ws in (p2, p3):
    for row in ws.iter_rows():
        for c in row:
            assert c.border.left.style is None, (ws.title, c.coordinate)
assert p2['B1'].value == 'Sales\n(units)', p2['B1'].value
assert p2['B2'].value == '00.5' and p2['C2'].value == '1,2345' and p2['C3'].value == 3
assert [str(r) for r in p2.merged_cells.ranges] == ['A3:B3'], p2.merged_cells.ranges
assert p3.column_dimensions['A'].width == 60.0, p3.column_dimensions['A'].width
assert openpyxl.load_workbook(f'{d}/page3.xlsx').sheetnames == ['Page 3']

ov = openpyxl.load_workbook(f'{d}/overlap.xlsx').active
ranges = list(ov.merged_cells.ranges)
for i, a in enumerate(ranges):
    for b in ranges[i + 1:]:
        assert a.isdisjoint(b), (a, b)
    for row in ov.iter_rows():
        for c in row:
            if c.value is not None and (c.row, c.column) != (a.min_row, a.min_col):
                assert not (a.min_row <= c.row <= a.max_row and a.min_col <= c.column <= a.max_col), (str(a), c.coordinate)
assert [str(r) for r in ranges] == ['A1:B1'], ranges
assert ov['B2'].value == 'note'
assert ov.column_dimensions['B'].width == 6.0, ov.column_dimensions['B'].width
PY

# Prose pages: the words openpyxl reads from the sheet against pdftotext's
# of the page, each word as often as the page has it.
"$probe" export xlsx "$dir/prose.pdf" "$dir/prose.xlsx" || fail "export of the prose page"
paper=${PARVELA_CORPUS_DIR:-$PARVELA_SOURCE_DIR/../shared/corpus}/pdfjs/tracemonkey_annotation_on_page_8.pdf
prose="$dir/prose.pdf:1"
if [ -f "$paper" ]; then
  "$probe" export xlsx "$paper" "$dir/paper.xlsx" --first 0 --last 0 || fail "export of the paper's first page"
  prose="$prose $paper:1"
else
  echo "paper: skipped: $paper missing"
fi
for page in $prose; do
  pdf=${page%:*}
  pdftotext -f "${page##*:}" -l "${page##*:}" "$pdf" "$dir/page.txt" || fail "pdftotext $pdf"
  xlsx="$dir/paper.xlsx"
  [ "$pdf" != "$dir/prose.pdf" ] || xlsx="$dir/prose.xlsx"
  $py - "$dir/page.txt" "$xlsx" "$(basename "$pdf")" <<'PY' || fail "prose page words lost"
import collections, sys, warnings, openpyxl
warnings.simplefilter("ignore")
want = open(sys.argv[1], encoding="utf-8").read().split()
ws = openpyxl.load_workbook(sys.argv[2]).worksheets[0]
cells = [c for row in ws.iter_rows() for c in row if c.value is not None]
have = collections.Counter(w for c in cells for w in str(c.value).split())
missing = []
for w in want:
    if have[w] > 0:
        have[w] -= 1
    else:
        missing.append(w)
recall = 1 - len(missing) / len(want)
columns = sorted({c.column_letter for c in cells})
print(f"{sys.argv[3]}: {recall:.3f} of {len(want)} words in {len(cells)} rows, columns {columns}")
assert recall >= 0.98, missing[:30]
assert columns == ["A"], columns
PY
done

# LibreOffice, once for all files and sheets, with a private profile.
mkdir -p "$dir/csv" "$dir/profile"
soffice -env:UserInstallation="file://$dir/profile" --headless \
  --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1' \
  --outdir "$dir/csv" "$dir/tables.xlsx" "$dir/overlap.xlsx" >"$dir/soffice.log" 2>&1 ||
  fail "soffice: $(cat "$dir/soffice.log")"
$py - "$dir" <<'PY' || fail "LibreOffice's grid differs"
import csv, glob, os, sys
d = sys.argv[1]
def grid(name):
    with open(f'{d}/csv/{name}.csv', newline='', encoding='utf-8') as f:
        return [row for row in csv.reader(f)]
files = sorted(os.path.basename(p) for p in glob.glob(f'{d}/csv/*.csv'))
assert files == ['overlap-Page 1.csv', 'tables-Page 1.csv', 'tables-Page 2.csv', 'tables-Page 3.csv'], files
want1 = [['Quarterly report', ''], ['Item', 'Amount'], ['Apples', '1234.5'], ['Pears', '-12%'],
         ['Plums', '007']]
assert grid('tables-Page 1') == want1, grid('tables-Page 1')
want2 = [['Region', 'Sales\n(units)', 'Share'], ['North', '00.5', '1,2345'],
         ['South and the far south-west coast', '', '3']]
assert grid('tables-Page 2') == want2, grid('tables-Page 2')
assert [r[0] for r in grid('tables-Page 3')][:1] == ['First plain line'], grid('tables-Page 3')
assert grid('overlap-Page 1')[1][1] == 'note', grid('overlap-Page 1')
PY
echo "ok"

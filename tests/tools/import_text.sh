#!/usr/bin/env bash
# pdfprobe import csv|html|rtf against outside readers: CSV written by
# python's csv module, HTML read by python's html.parser and RTF written and
# read back by LibreOffice give the same words through pdftotext; every
# output passes qpdf --check. Errors leave no output file.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
for tool in qpdf pdftotext pdfinfo /usr/bin/python3 soffice; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/import-text.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
py=/usr/bin/python3

check_pdf() {
  qpdf --check "$1" >/dev/null 2>&1 || fail "qpdf --check fails on $(basename "$1"): $(qpdf --check "$1" 2>&1 | tail -3)"
}

# CSV: commas and doubled quotes in cells, 100 rows of a ruled table (32 to
# a page): 4 pages of 612 x 792, each row's cells in order on one line of
# the layout.
$py - "$dir/table.csv" <<'PY' || fail "python could not write table.csv"
import csv, sys
with open(sys.argv[1], 'w', newline='') as f:
    w = csv.writer(f)
    for i in range(100):
        w.writerow([f'row {i}', f'a, b {i}', f'say "hi" {i}'])
PY
"$probe" import csv "$dir/table.csv" "$dir/table.pdf" || fail "CSV import failed"
check_pdf "$dir/table.pdf"
info=$(pdfinfo "$dir/table.pdf")
grep -q '^Pages: *4$' <<<"$info" || fail "CSV: $(grep Pages <<<"$info")"
grep -q '^Page size: *612 x 792 pts' <<<"$info" || fail "CSV: $(grep 'Page size' <<<"$info")"
pdftotext -layout "$dir/table.pdf" "$dir/table.txt" || fail "pdftotext cannot read table.pdf"
$py - "$dir/table.csv" "$dir/table.txt" <<'PY' || exit 1
import csv, re, sys
rows = list(csv.reader(open(sys.argv[1], newline='')))
lines = [l for l in open(sys.argv[2]).read().replace('\f', '\n').split('\n') if l.strip()]
if len(lines) != len(rows):
    sys.exit(f'FAIL: CSV: {len(lines)} text lines for {len(rows)} rows')
for row, line in zip(rows, lines):
    pattern = r'\s+'.join(re.escape(c) for c in row)
    if not re.fullmatch(r'\s*' + pattern + r'\s*', line):
        sys.exit(f'FAIL: CSV row {row} drawn as {line!r}')
print(f'CSV: {len(rows)} rows in order')
PY
printf '' > "$dir/empty.csv"
[ -f "$dir/empty.csv" ] && [ ! -s "$dir/empty.csv" ] || fail "empty.csv is not empty"
out=$("$probe" import csv "$dir/empty.csv" "$dir/empty.pdf" 2>&1) && fail "empty CSV converted"
grep -q "CSV file has no rows" <<<"$out" || fail "empty CSV: $out"
[ ! -e "$dir/empty.pdf" ] || fail "empty CSV left an output file"

# HTML: entities, script and style; the words equal html.parser's text.
cat > "$dir/page.html" <<'HTML'
<!DOCTYPE html>
<html><head><title>Fish &amp; Chips</title>
<style>body { font-family: serif; } p > b { color: red }</style>
<script>var x = "<p>not text</p>"; if (a < b && c > d) {}</script>
</head>
<body>
  <h1>Menu &copy; 2024</h1>
  <p>Caf&#233; &lt;special&gt; &quot;quoted&quot; &#x20AC;5&nbsp;only</p>
  <ul><li>One</li><li>Two &reg;</li></ul>
  <div>It&apos;s <b>bold</b> and <i>italic</i></div>
</body></html>
HTML
"$probe" import html "$dir/page.html" "$dir/page.pdf" || fail "HTML import failed"
check_pdf "$dir/page.pdf"
pdftotext "$dir/page.pdf" "$dir/page.txt" || fail "pdftotext cannot read page.pdf"
$py - "$dir/page.html" "$dir/page.txt" <<'PY' || exit 1
import sys
from html.parser import HTMLParser
class Text(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.skip = 0
        self.parts = []
    def handle_starttag(self, tag, attrs):
        if tag in ('script', 'style'): self.skip += 1
    def handle_endtag(self, tag):
        if tag in ('script', 'style'): self.skip -= 1
    def handle_data(self, data):
        if not self.skip: self.parts.append(data)
p = Text()
p.feed(open(sys.argv[1]).read())
expected = ' '.join(p.parts).split()
words = open(sys.argv[2]).read().split()
# The list items carry their bullets, which html.parser does not give.
if words.count('\u2022') != 2:
    sys.exit(f'FAIL: HTML list without its two bullets: {words}')
got = [w for w in words if w != '\u2022']
if got != expected:
    sys.exit(f'FAIL: HTML words\n ours:   {got}\n parser: {expected}')
print(f'HTML: {len(got)} words equal html.parser')
PY

# RTF written by LibreOffice from UTF-8 text; our words equal LibreOffice's
# own text export of that RTF, and no font name leaks in.
printf 'Caf\xc3\xa9 und \xc3\xbcnd Stra\xc3\x9fe\nSecond line: na\xc3\xafve r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac 5\n\nLast words here.\n' > "$dir/letter.txt"
profile="file://$dir/lo-profile"
(cd "$dir" && timeout 180 soffice -env:UserInstallation="$profile" --headless \
  --infilter="Text (encoded):UTF8" --convert-to rtf --outdir "$dir/rtf" letter.txt >/dev/null 2>&1) ||
  fail "LibreOffice could not write the RTF"
[ -s "$dir/rtf/letter.rtf" ] || fail "LibreOffice wrote no RTF"
(cd "$dir" && timeout 180 soffice -env:UserInstallation="$profile" --headless \
  --convert-to "txt:Text (encoded):UTF8" --outdir "$dir/back" "$dir/rtf/letter.rtf" >/dev/null 2>&1) ||
  fail "LibreOffice could not read the RTF back"
[ -s "$dir/back/letter.txt" ] || fail "LibreOffice wrote no text from the RTF"
"$probe" import rtf "$dir/rtf/letter.rtf" "$dir/letter.pdf" || fail "RTF import failed"
check_pdf "$dir/letter.pdf"
pdftotext "$dir/letter.pdf" "$dir/letter-ours.txt" || fail "pdftotext cannot read letter.pdf"
$py - "$dir/back/letter.txt" "$dir/letter-ours.txt" "$dir/rtf/letter.rtf" <<'PY' || exit 1
import re, sys
theirs = open(sys.argv[1], encoding='utf-8-sig').read().split()
ours = open(sys.argv[2]).read().split()
if ours != theirs:
    sys.exit(f'FAIL: RTF words\n ours:        {ours}\n LibreOffice: {theirs}')
rtf = open(sys.argv[3], encoding='latin-1').read()
fonts = set(re.findall(r'\\f\d+[^;{}]*? ([A-Za-z][A-Za-z ]+);', rtf))
leaks = [f for f in fonts if f.split()[0] in ours]
if leaks:
    sys.exit(f'FAIL: font names in the text: {leaks}')
print(f'RTF: {len(ours)} words equal LibreOffice, {len(fonts)} font names kept out')
PY
echo "text imports: all checks passed"

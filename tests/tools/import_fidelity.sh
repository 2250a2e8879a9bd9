#!/usr/bin/env bash
# convert_file_to_pdf on DOCX (python-docx), XLSX (openpyxl), PPTX and RTF
# (written by LibreOffice), hand-made HTML, text and CSV that hold Greek, Cyrillic,
# Polish, Czech, Hebrew, Arabic, CJK and symbols, tables, lists and
# pictures, checked with tools we did not write: pdffonts shows every font
# embedded, pdftotext gives back the source's words (recall >= 0.99), table
# cells come back as separate words in row order, list markers are there,
# pdfimages lists the DOCX pictures, PPTX pages have the slide size, qpdf
# --check is clean. LibreOffice's own PDFs of the same inputs are the peer:
# their recall and time are printed beside ours (BENCH=1 prints only that
# table, for bench/). One LibreOffice instance serves every conversion.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
ipc="$PARVELA_BINARY_DIR/tools/ipc-run/ipc-run"
[ -x "$ipc" ] || ipc="$PARVELA_BINARY_DIR/tools/ipc-run"
py=/usr/bin/python3
for tool in qpdf pdftotext pdffonts pdfimages pdfinfo soffice setsid "$py"; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
"$py" -c 'import docx, openpyxl, PIL' 2>/dev/null || { echo "skipped: python3-docx, python3-openpyxl or python3-pil missing"; exit 77; }
# The installed faces the scripts beyond the built-in ones come from
# (scripts/setup installs them).
for face in DejaVuSans.ttf DroidSansFallbackFull.ttf NanumGothic.ttf; do
  [ -n "$(find /usr/share/fonts -name "$face" -print -quit 2>/dev/null)" ] ||
    { echo "skipped: the font $face is not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/import-fidelity.XXXXXX")
office=""
cleanup() {
  [ -z "$office" ] || kill -- "-$office" 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
mkdir -p "$dir/in" "$dir/ours" "$dir/peer"

# ---- Fixtures ------------------------------------------------------------------
"$py" - "$dir" <<'PY' || fail "python could not write the fixtures"
import io, json, sys
import docx, openpyxl
from docx.shared import Inches
from PIL import Image
d = sys.argv[1]
lines = [
    'The quick brown fox jumps over the lazy dog',
    'Καλημέρα κόσμε η γρήγορη καφέ αλεπού',
    'Съешь же ещё этих мягких французских булок',
    'Zażółć gęślą jaźń pchnąć w tę łódź jeża',
    'Příliš žluťoučký kůň úpěl ďábelské ódy',
    'שלום עולם זהו מבחן של טקסט בעברית',
    'مرحبا بالعالم هذا اختبار للنص العربي',
    '中文测试文本 日本語のテキスト 한국어 텍스트 시험',
    'Symbols € 100 ✓ → ≤ ∑ ± °',
]
rows = [['Item', 'Price', 'Qty'], ['Widget', '476.00', '43'], ['Γρανάζι', '12.50', '7'], ['Гайка', '0.99', '1200']]
words = ['alpha%02d' % i for i in range(12)]
json.dump({'lines': lines, 'rows': rows, 'wide': words}, open(f'{d}/source.json', 'w'), ensure_ascii=False)

Image.new('RGB', (240, 160), (30, 120, 200)).save(f'{d}/pic.png')
Image.new('RGB', (128, 96), (200, 60, 30)).save(f'{d}/pic.jpg', quality=90)

doc = docx.Document()
doc.add_heading('Quarterly report', 0)
for line in lines:
    doc.add_paragraph(line)
for item in ('First bullet', 'Second bullet', 'Third bullet'):
    doc.add_paragraph(item, style='List Bullet')
for item in ('First step', 'Second step', 'Third step'):
    doc.add_paragraph(item, style='List Number')
table = doc.add_table(rows=len(rows), cols=3)
table.style = 'Table Grid'
for r, row in enumerate(rows):
    for c, text in enumerate(row):
        table.cell(r, c).text = text
doc.add_paragraph('Pictures follow')
doc.add_picture(f'{d}/pic.png', width=Inches(2))
doc.add_picture(f'{d}/pic.jpg', width=Inches(1))
doc.add_paragraph('End of document')
doc.save(f'{d}/in/report.docx')

open(f'{d}/in/notes.txt', 'w').write('\n'.join(lines) + '\n' + ' '.join(words * 4) + '\n')
import csv
with open(f'{d}/in/table.csv', 'w', newline='') as f:
    w = csv.writer(f)
    for line in lines:
        w.writerow([line, len(line)])
    w.writerows(rows)

wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Sheet'
for i, line in enumerate(lines, 1):
    ws.cell(row=i, column=1, value=line)
for r, row in enumerate(rows, len(lines) + 2):
    for c, text in enumerate(row, 1):
        ws.cell(row=r, column=c, value=text)
ws.column_dimensions['A'].width = 60
wb.save(f'{d}/in/book.xlsx')

cells = ''.join(f'<td>{w}</td>' for w in words)
body = ''.join(f'<p>{l}</p>' for l in lines)
table = ''.join('<tr>' + ''.join(f'<td>{c}</td>' for c in row) + '</tr>' for row in rows)
open(f'{d}/in/page.html', 'w').write(
    '<!doctype html><html><head><meta charset="utf-8"><title>Fixture</title></head><body>'
    f'<h1>Page heading</h1>{body}<table border="1">{table}</table>'
    '<ul><li>Apple</li><li>Banana</li></ul><ol><li>One</li><li>Two</li></ol>'
    f'<table border="1"><tr>{cells}</tr></table></body></html>')

# The presentation, flat ODF for LibreOffice to write as PPTX.
slides = ''.join(
    f'<draw:page draw:name="s{i}" draw:master-page-name="Default"><draw:frame svg:x="1cm" svg:y="1cm" '
    f'svg:width="24cm" svg:height="10cm"><draw:text-box><text:p>{a}</text:p><text:p>{b}</text:p>'
    '</draw:text-box></draw:frame></draw:page>'
    for i, (a, b) in enumerate(zip(lines[0::2], lines[1::2] + ['Last slide'])))
open(f'{d}/deck.fodp', 'w').write(
    '<?xml version="1.0" encoding="UTF-8"?><office:document '
    'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
    'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
    'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
    'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
    'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
    'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
    'office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">'
    '<office:automatic-styles><style:page-layout style:name="PM1"><style:page-layout-properties '
    'fo:page-width="25.4cm" fo:page-height="19.05cm" style:print-orientation="landscape"/></style:page-layout>'
    '</office:automatic-styles><office:master-styles><style:master-page style:name="Default" '
    'style:page-layout-name="PM1"/></office:master-styles>'
    f'<office:body><office:presentation>{slides}</office:presentation></office:body></office:document>')
PY

# One LibreOffice instance; every soffice call below hands it its work.
profile="file://$dir/lo-profile"
setsid soffice -env:UserInstallation="$profile" --headless --norestore >/dev/null 2>&1 &
office=$!
lo() {  # OUTDIR FORMAT FILE...; waits for each output
  local out=$1 format=$2 f base
  shift 2
  local filter=()
  # Comma-separated, UTF-8: what the CSV fixture is.
  case $1 in *.csv) filter=(--infilter="CSV:44,34,76") ;; esac
  (cd "$dir" && timeout 180 soffice -env:UserInstallation="$profile" --headless --norestore "${filter[@]}" \
    --convert-to "$format" --outdir "$out" "$@" >/dev/null 2>&1) || fail "LibreOffice: $format of $*"
  for f in "$@"; do
    base=$(basename "${f%.*}")
    for _ in $(seq 600); do [ -s "$out/$base.${format%%:*}" ] && break; sleep 0.1; done
    [ -s "$out/$base.${format%%:*}" ] || fail "LibreOffice wrote no $format of $f"
  done
}
lo "$dir/in" pptx "$dir/deck.fodp"
lo "$dir/lo-rtf" rtf "$dir/in/report.docx"
mv "$dir/lo-rtf/report.rtf" "$dir/in/letter.rtf"

# ---- Ours and LibreOffice's, timed ----------------------------------------------
kinds="report.docx book.xlsx deck.pptx letter.rtf page.html notes.txt table.csv"
now() { date +%s%N; }
declare -A ours_ns peer_ns
for f in $kinds; do
  base=${f%.*}
  t0=$(now)
  out=$(printf '{"cmd":"convert_file_to_pdf","args":{"inputPath":"%s","outputPath":"%s"}}\n' \
    "$dir/in/$f" "$dir/ours/$base.pdf" | "$ipc" 2>&1)
  t1=$(now)
  grep -qxF "OK \"$dir/ours/$base.pdf\"" <<<"$out" || fail "convert $f: $out"
  ours_ns[$f]=$((t1 - t0))
  t0=$(now)
  lo "$dir/peer" pdf "$dir/in/$f"
  t1=$(now)
  peer_ns[$f]=$((t1 - t0))
done

# ---- Checks ---------------------------------------------------------------------
for f in $kinds; do
  base=${f%.*}
  for side in ours peer; do pdftotext "$dir/$side/$base.pdf" "$dir/$side/$base.txt"; done
done
report=$("$py" - "$dir" "$kinds" <<'PY'
import json, re, sys, unicodedata
d, kinds = sys.argv[1], sys.argv[2].split()
src = json.load(open(f'{d}/source.json'))

def cjk(c):
    return any(lo <= ord(c) <= hi for lo, hi in ((0x3040, 0x30FF), (0x3400, 0x9FFF), (0xAC00, 0xD7AF)))

def tokens(text):
    out = []
    for word in text.split():
        word = unicodedata.normalize('NFC', word).strip('.,;:!?()[]"\'«»\u200e\u200f\u202a\u202b\u202c')
        if not word:
            continue
        # CJK text has no spaces: each character is a token.
        buf = ''
        for c in word:
            if cjk(c):
                if buf: out.append(buf); buf = ''
                out.append(c)
            else:
                buf += c
        if buf: out.append(buf)
    return out

def recall(expected, got):
    pool = {}
    for t in got: pool[t] = pool.get(t, 0) + 1
    hit = 0
    for t in expected:
        if pool.get(t, 0) > 0:
            pool[t] -= 1; hit += 1
    return hit / len(expected)

table = [c for row in src['rows'] for c in row]
expected = {
    'report.docx': src['lines'] + table + ['Quarterly report', 'First bullet Second bullet Third bullet',
                                           'First step Second step Third step', 'Pictures follow End of document'],
    'letter.rtf': src['lines'] + table + ['Quarterly report', 'First bullet Second bullet Third bullet',
                                          'First step Second step Third step', 'Pictures follow End of document'],
    'book.xlsx': src['lines'] + table,
    'deck.pptx': src['lines'] + ['Last slide'],
    'page.html': src['lines'] + table + ['Page heading Apple Banana One Two'] + src['wide'],
    'notes.txt': src['lines'] + src['wide'] * 4,
    'table.csv': src['lines'] + [str(len(l)) for l in src['lines']] + table,
}
failures = []
rows = []
for kind in kinds:
    base = kind.rsplit('.', 1)[0]
    want = tokens(' '.join(expected[kind]))
    ours = open(f'{d}/ours/{base}.txt').read()
    peer = open(f'{d}/peer/{base}.txt').read()
    r_ours, r_peer = recall(want, tokens(ours)), recall(want, tokens(peer))
    rows.append((kind, r_ours, r_peer))
    if r_ours < 0.99:
        missing = [t for t in want if t not in tokens(ours)]
        failures.append(f'{kind}: recall {r_ours:.3f}, missing {missing[:20]}')
    got = tokens(ours)
    # Table cells: separate words, in row order.
    if kind in ('report.docx', 'letter.rtf', 'book.xlsx', 'page.html', 'table.csv'):
        at = 0
        for cell in table:
            for t in tokens(cell):
                try:
                    at = got.index(t, at) + 1
                except ValueError:
                    failures.append(f'{kind}: table cell {cell!r} not found as a word in row order')
                    break
        if '476.0043' in ours.replace(' ', '') and '476.00' not in got:
            failures.append(f'{kind}: cells joined')
    if kind == 'page.html':
        at = 0
        for w in src['wide']:
            if w not in got[at:]:
                failures.append(f'page.html: wide row cell {w} missing (cut)')
                break
            at = got.index(w, at) + 1
    if kind in ('report.docx', 'letter.rtf'):
        for marker in ('\u2022', '1.', '2.', '3.'):
            if marker not in ours.split():
                failures.append(f'{kind}: list marker {marker!r} missing')
    if kind == 'page.html' and (ours.split().count('\u2022') < 2 or '1.' not in ours.split()):
        failures.append('page.html: list markers missing')
for kind, r_ours, r_peer in rows:
    print(f'RECALL {kind} {r_ours:.4f} {r_peer:.4f}')
for f in failures:
    print(f'FAILURE {f}')
PY
) || fail "the word check did not run"
grep '^FAILURE' <<<"$report" && fail "text checks failed"

if [ -z "${BENCH:-}" ]; then
  for f in $kinds; do
    base=${f%.*}
    pdf="$dir/ours/$base.pdf"
    qpdf --check "$pdf" >/dev/null 2>&1 || fail "qpdf --check $base.pdf: $(qpdf --check "$pdf" 2>&1 | tail -3)"
    fonts=$(pdffonts "$pdf")
    [ "$(sed -n '3,$p' <<<"$fonts" | wc -l)" -gt 0 ] || fail "$base.pdf has no fonts"
    sed -n '3,$p' <<<"$fonts" | awk '$(NF-4) != "yes" || $(NF-2) != "yes" { bad = 1 } END { exit bad }' ||
      fail "$base.pdf: a font not embedded or without ToUnicode:
$fonts"
  done
  images=$(pdfimages -list "$dir/ours/report.pdf" | sed -n '3,$p')
  [ "$(wc -l <<<"$images")" = 2 ] || fail "DOCX pictures: $images"
  grep -qE '^ *[0-9]+ +[0-9]+ +image +240 +160 ' <<<"$images" && grep -qE '^ *[0-9]+ +[0-9]+ +image +128 +96 ' <<<"$images" ||
    fail "DOCX pictures are not the PNG and the JPEG: $images"
  # PPTX: every page has the slide size the package gives.
  "$py" - "$dir/in/deck.pptx" "$dir/ours/deck.pdf" <<'PY' || exit 1
import re, subprocess, sys, zipfile
xml = zipfile.ZipFile(sys.argv[1]).read('ppt/presentation.xml').decode()
cx, cy = (int(v) / 12700 for v in re.search(r'<p:sldSz[^>]*cx="(\d+)"[^>]*cy="(\d+)"', xml).groups())
info = subprocess.run(['pdfinfo', '-f', '1', '-l', '99', sys.argv[2]], capture_output=True, text=True).stdout
sizes = re.findall(r'Page +\d+ size: +([\d.]+) x ([\d.]+) pts', info)
bad = [s for s in sizes if abs(float(s[0]) - cx) > 0.5 or abs(float(s[1]) - cy) > 0.5]
if not sizes or bad:
    sys.exit(f'FAIL: PPTX pages {sizes} for slides of {cx} x {cy}')
print(f'pptx: {len(sizes)} pages of {cx:.1f} x {cy:.1f} pt, the slide size')
PY

  # Bad input: a damaged package and a file that is not what it says.
  head -c 3000 "$dir/in/report.docx" >"$dir/in/cut.docx"
  cp "$dir/in/report.docx" "$dir/in/words.xlsx"
  cp "$dir/in/pic.png" "$dir/in/picture.pptx" 2>/dev/null || cp "$dir/pic.png" "$dir/in/picture.pptx"
  for bad in cut.docx:"DOCX conversion failed: " words.xlsx:"XLSX conversion failed: XLSX file contains no worksheets" \
             picture.pptx:"PPTX conversion failed: ZIP: "; do
    f=${bad%%:*} want=${bad#*:}
    out=$(printf '{"cmd":"convert_file_to_pdf","args":{"inputPath":"%s","outputPath":"%s"}}\n' \
      "$dir/in/$f" "$dir/ours/bad.pdf" | "$ipc" 2>&1)
    grep -q "^ERR $want" <<<"$out" || fail "$f: '$out', wanted '$want'"
    [ ! -e "$dir/ours/bad.pdf" ] || fail "$f left an output file"
  done
fi

echo "input        recall(ours) recall(LibreOffice) time(ours) time(LibreOffice)"
for f in $kinds; do
  r=$(grep "^RECALL $f " <<<"$report")
  printf '%-12s %12s %19s %9.2fs %16.2fs\n' "$f" "$(cut -d' ' -f3 <<<"$r")" "$(cut -d' ' -f4 <<<"$r")" \
    "$(awk -v n="${ours_ns[$f]}" 'BEGIN { print n / 1e9 }')" "$(awk -v n="${peer_ns[$f]}" 'BEGIN { print n / 1e9 }')"
done
echo "PASS"

#!/usr/bin/env bash
# Page additions through ipc-run, read back by tools we did not write:
# watermarks (text, opacity, inherited resources), headers and footers
# (placeholders, page choices, turned pages), Bates numbers, page labels,
# placed pictures and the refusals that must leave the file as it was.
set -euo pipefail
run="$PARVELA_BINARY_DIR/tools/ipc-run"
py=/usr/bin/python3
for tool in qpdf pdfinfo pdftotext pdfimages pdftoppm mutool jq; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
"$py" -c 'import pikepdf' 2>/dev/null || { echo "skipped: python3-pikepdf missing"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/page-additions.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config"
fail() { echo "FAIL: $*" >&2; exit 1; }

# A document of N pages (text "Body n"), each WxH; RES says where the font
# sits ("page" or "pages"), BOX where the media box sits, ROT the /Rotate.
make_pdf() {  # name pages w h res box rot
  local name=$1 pages=$2 w=$3 h=$4 res=$5 box=$6 rot=$7
  local font="/Resources << /Font << /F1 3 0 R >> >>" mbox="/MediaBox [0 0 $w $h]"
  local node_extra="" page_extra="/Rotate $rot"
  [ "$res" = pages ] && node_extra="$node_extra $font" || page_extra="$page_extra $font"
  [ "$box" = pages ] && node_extra="$node_extra $mbox" || page_extra="$page_extra $mbox"
  {
    echo '%PDF-1.7'
    echo '1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj'
    local kids="" n
    for ((n = 0; n < pages; n++)); do kids="$kids $((4 + 2 * n)) 0 R"; done
    echo "2 0 obj << /Type /Pages /Kids [$kids] /Count $pages $node_extra >> endobj"
    echo '3 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj'
    for ((n = 0; n < pages; n++)); do
      local body="BT /F1 18 Tf 72 400 Td (Body $((n + 1))) Tj ET"
      echo "$((4 + 2 * n)) 0 obj << /Type /Page /Parent 2 0 R /Contents $((5 + 2 * n)) 0 R $page_extra >> endobj"
      echo "$((5 + 2 * n)) 0 obj << /Length ${#body} >> stream"
      echo "$body"
      echo 'endstream endobj'
    done
    echo "trailer << /Size $((4 + 2 * pages)) /Root 1 0 R >>"
    echo '%%EOF'
  } >"$dir/$name.raw"
  # qpdf warns about the missing table it rebuilds (exit 3).
  local rc=0
  qpdf "$dir/$name.raw" "$dir/$name.pdf" >/dev/null 2>&1 || rc=$?
  { [ $rc = 0 ] || [ $rc = 3 ]; } && [ -s "$dir/$name.pdf" ] || fail "qpdf made no $name.pdf (exit $rc)"
  [ "$(qpdf --show-npages "$dir/$name.pdf")" = "$pages" ] || fail "$name.pdf is not $pages pages"
}
make_pdf five 5 612 792 page page 0
make_pdf inherit 1 612 792 pages pages 0
make_pdf ten 10 612 792 page page 0
make_pdf a4 3 595 842 page page 0
make_pdf a4inherit 3 595 842 pages pages 0
make_pdf turned 1 612 792 page page 90
make_pdf three 3 612 792 page page 0

. "$(dirname "${BASH_SOURCE[0]}")/lib/ipc_run.sh"
call() { printf '{"cmd":"%s","args":%s}\n' "$1" "$2"; }
open() { call open_pdf "{\"path\":\"$dir/$1.pdf\"}"; }
save() { call save_pdf_and_wait "{\"path\":\"$dir/$1.pdf\"}"; }
# The page's text, and the box of one word in it (file page word attr).
text() { pdftotext -f "$2" -l "$2" "$1" - 2>"$dir/pdftotext.err" || fail "pdftotext $1: $(cat "$dir/pdftotext.err")"; }
word_box() {
  local html
  html=$(pdftotext -bbox -f "$2" -l "$2" "$1" - 2>"$dir/pdftotext.err") || fail "pdftotext -bbox $1: $(cat "$dir/pdftotext.err")"
  awk -v w=">$3<" -v a="$4" 'index($0, w) { if (match($0, a "=\"[0-9.]*\"")) { print substr($0, RSTART + length(a) + 2, RLENGTH - length(a) - 3); exit } }' <<<"$html"
}
# How many lines of the text hold the string.
count() { grep -c -e "$1" <<<"$2" || true; }

# ---- Watermarks: WinAnsi text, both opacities, inherited fonts kept.
{
  open five
  call add_watermark '{"params":{"text":"Entwurf für Zürich","color":[1,0,0],"opacity":0.3,"rotation":0,"font_size":40}}'
  save wm1
  call add_watermark '{"params":{"text":"Zweites","opacity":0.6,"v_align":"top"}}'
  save wm2
  open inherit
  call add_watermark '{"params":{"text":"Draft"}}'
  save wm-inherit
} >"$dir/wm.jsonl"
ipc "$dir/wm.jsonl" "$dir/wm.out"
[ "$(answer "$dir/wm.out" 2)" = "OK null" ] || fail "add_watermark: $(cat "$dir/wm.out")"
for f in wm1 wm2 wm-inherit; do checked "$dir/$f.pdf"; done
t=$(text "$dir/wm1.pdf" 1)
grep -qxF "Entwurf für Zürich" <<<"$t" || fail "watermark text: $t"
# The graphics states of page 2, direct or by reference.
cas=$(mutool show "$dir/wm2.pdf" 'trailer/Root/Pages/Kids/1/Resources/ExtGState' 2>&1) || fail "mutool show: $cas"
for n in $(grep -o '[0-9]* 0 R' <<<"$cas" | cut -d' ' -f1); do
  cas+=$'\n'$(mutool show "$dir/wm2.pdf" "$n" 2>&1) || fail "mutool show $n"
done
grep -Eq '/CA 0?\.3\b' <<<"$cas" || fail "first opacity lost: $cas"
grep -Eq '/CA 0?\.6\b' <<<"$cas" || fail "second opacity missing: $cas"
pdftoppm -r 36 -f 1 -l 1 -png "$dir/wm1.pdf" "$dir/wm1" || fail "pdftoppm"
darkest=$("$py" - "$dir/wm1-1.png" <<'PY'
import sys, zlib, struct
data = open(sys.argv[1], 'rb').read()
pos, idat, w, h = 8, b'', 0, 0
while pos < len(data):
    n = struct.unpack('>I', data[pos:pos+4])[0]; kind = data[pos+4:pos+8]; body = data[pos+8:pos+8+n]
    if kind == b'IHDR': w, h, depth, ctype = struct.unpack('>IIBB', body[:10])
    if kind == b'IDAT': idat += body
    pos += 12 + n
raw = zlib.decompress(idat); ch = 3 if ctype == 2 else 4; stride = w * ch
prev = bytearray(stride); best = (255, 255, 255)
for y in range(h):
    f = raw[y*(stride+1)]; line = bytearray(raw[y*(stride+1)+1:(y+1)*(stride+1)])
    for i in range(stride):
        a = line[i-ch] if i >= ch else 0; b = prev[i]; c = prev[i-ch] if i >= ch else 0
        if f == 1: line[i] = (line[i] + a) & 255
        elif f == 2: line[i] = (line[i] + b) & 255
        elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c; pa, pb, pc = abs(p-a), abs(p-b), abs(p-c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    prev = line
    for x in range(w):
        r, g, bl = line[x*ch:x*ch+3]
        # Only the reddish watermark pixels count, not the black body text.
        if r > 200 and g < best[1] and abs(g - bl) < 12: best = (r, g, bl)
print(*best)
PY
)
read -r r g b <<<"$darkest"
{ [ "$r" -ge 245 ] && [ "$g" -ge 168 ] && [ "$g" -le 188 ] && [ "$b" -ge 168 ] && [ "$b" -le 188 ]; } ||
  fail "red at 0.3 renders as $darkest, not about 255 178 178"
grep -q "Body 1" <<<"$(text "$dir/wm-inherit.pdf" 1)" || fail "the page lost its inherited font text"
echo "watermark: text, opacities 0.3 and 0.6, darkest $darkest"

# ---- Headers and footers.
hf() {  # range custom footer header
  printf '{"config":{"headerLeft":"","headerCenter":"%s","headerRight":"","footerLeft":"","footerCenter":"%s","footerRight":"","fontSize":10,"fontName":"Helvetica","color":[0,0,0],"marginTop":36,"marginBottom":36,"marginLeft":36,"marginRight":36,"startPageNumber":1,"pageRange":"%s","customPages":"%s"}}' \
    "$4" "$3" "$1" "$2"
}
{
  open five
  call add_header_footer "$(hf all "" "Page {page} of {pages}" "")"
  save hf-all
  open five
  call add_header_footer "$(hf odd "" "Stamp {page}" "")"
  save hf-odd
  open ten
  call add_header_footer "$(hf custom "2, 4-6, 9-7, x, 0, 12" "Mark {page}" "")"
  save hf-custom
  open turned
  call add_header_footer "$(hf all "" "" "HeadTop")"
  save hf-turned
  call rotate_page '{"pageIndex":0,"angle":90}'
  call remove_header_footer '{}'
  save hf-kept
} >"$dir/hf.jsonl"
ipc "$dir/hf.jsonl" "$dir/hf.out"
[ "$(answer "$dir/hf.out" 2)" = "OK null" ] || fail "add_header_footer: $(cat "$dir/hf.out")"
[ "$(answer "$dir/hf.out" 14)" = "ERR No removable headers or footers found. Use Undo (Ctrl+Z) if you recently added them." ] ||
  fail "remove after a later edit: $(answer "$dir/hf.out" 14)"
for f in hf-all hf-odd hf-custom hf-turned hf-kept; do checked "$dir/$f.pdf"; done
grep -qxF "Page 3 of 5" <<<"$(text "$dir/hf-all.pdf" 3)" || fail "footer on page 3"
for n in 1 2 3 4 5; do
  t=$(text "$dir/hf-odd.pdf" $n)
  grep -q "Body $n" <<<"$t" || fail "hf-odd.pdf page $n lost its text: $t"
  has=$(count "Stamp $n" "$t")
  [ "$has" = $((n % 2)) ] || fail "odd pages: page $n has $has stamps"
done
for n in 1 2 3 4 5 6 7 8 9 10; do
  t=$(text "$dir/hf-custom.pdf" $n)
  grep -q "Body $n" <<<"$t" || fail "hf-custom.pdf page $n lost its text: $t"
  has=$(count "Mark $n" "$t")
  want=0
  case $n in 2 | 4 | 5 | 6) want=1 ;; esac
  [ "$has" = $want ] || fail "custom pages: page $n has $has stamps, want $want"
done
ymin=$(word_box "$dir/hf-turned.pdf" 1 HeadTop yMin)
[ -n "$ymin" ] || fail "no header on the turned page"
awk -v y="$ymin" 'BEGIN { exit !(y > 20 && y < 36) }' || fail "turned page header at yMin $ymin, not in the top margin"
info=$(pdfinfo "$dir/hf-kept.pdf") || fail "pdfinfo hf-kept.pdf"
grep -q '^Page rot: *180' <<<"$info" || fail "the rotation after the header was undone"
grep -q HeadTop <<<"$(text "$dir/hf-kept.pdf" 1)" || fail "the header was removed after a later edit"
echo "headers and footers: Page 3 of 5, odd, custom, turned header yMin $ymin"

# ---- Bates numbers, with own and inherited boxes, and one undo.
bates='{"prefix":"ABC-","suffix":"","start":1,"digits":6,"fontSize":10,"position":"top-right"}'
{
  open a4
  call add_bates_numbers "$bates"
  save bates
  call undo '{}'
  save bates-undone
  open a4inherit
  call add_bates_numbers "$bates"
  save bates-inherit
  call add_bates_numbers '{"prefix":"","suffix":"","start":1,"digits":70000,"fontSize":10,"position":"x"}'
} >"$dir/bates.jsonl"
ipc "$dir/bates.jsonl" "$dir/bates.out"
[ "$(answer "$dir/bates.out" 2)" = "OK 3" ] || fail "add_bates_numbers: $(cat "$dir/bates.out")"
grep -q '^ERR Bates numbers can have at most 65535 digits' <<<"$(answer "$dir/bates.out" 9)" || fail "digits 70000: $(answer "$dir/bates.out" 9)"
for f in bates bates-undone bates-inherit; do checked "$dir/$f.pdf"; done
for f in bates bates-inherit; do
  for n in 1 2 3; do
    x=$(word_box "$dir/$f.pdf" $n "ABC-00000$n" xMin)
    awk -v x="$x" 'BEGIN { exit !(x > 508 && x < 510) }' || fail "$f page $n: ABC-00000$n at xMin '$x'"
  done
done
for n in 1 2 3; do
  t=$(text "$dir/bates-undone.pdf" $n)
  grep -q "Body $n" <<<"$t" || fail "bates-undone.pdf page $n lost its text: $t"
  if grep -q ABC- <<<"$t"; then fail "undo left Bates numbers"; fi
done
echo "bates: ABC-000001..3 at xMin 509, own and inherited box, undone"

# ---- Page labels.
{
  open five
  call set_page_labels '{"start":1,"style":"r"}'
  save labels
  call set_page_labels '{"start":0,"style":"D"}'
  save labels-after
  call set_page_labels '{"start":1,"style":"roman"}'
  save labels-roman
} >"$dir/labels.jsonl"
ipc "$dir/labels.jsonl" "$dir/labels.out"
[ "$(answer "$dir/labels.out" 2)" = "OK null" ] || fail "set_page_labels: $(cat "$dir/labels.out")"
grep -q '^ERR Page labels must start at 1' <<<"$(answer "$dir/labels.out" 4)" || fail "start 0: $(answer "$dir/labels.out" 4)"
for f in labels labels-after labels-roman; do checked "$dir/$f.pdf"; done
labels() { qpdf --json --json-key=pagelabels "$dir/$1.pdf" >"$dir/$1.labels" || fail "qpdf --json $1.pdf"; }
for f in labels labels-after labels-roman; do labels $f; done
jq -e '[.pagelabels[0].label."/S", .pagelabels[0].label."/St"] == ["/r", 1]' "$dir/labels.labels" >/dev/null ||
  fail "labels json: $(cat "$dir/labels.labels")"
cmp -s "$dir/labels.labels" "$dir/labels-after.labels" || fail "a refused start changed the labels"
got=$("$py" -c 'import pikepdf,sys; pdf = pikepdf.open(sys.argv[1]); print(",".join(p.label for p in pdf.pages))' "$dir/labels.pdf")
[ "$got" = "i,ii,iii,iv,v" ] || fail "pikepdf labels: $got"
jq -e '.pagelabels[0].label."/S" == "/D"' "$dir/labels-roman.labels" >/dev/null || fail "style roman is not /D"
echo "labels: i..v, start 0 refused, roman gives /D"

# ---- Placed pictures.
"$py" - "$dir/alpha.png" <<'PY'
import sys, zlib, struct
w, h = 40, 30
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
row = b'\0' + b''.join(bytes([200, 30, 30, 128 if x < w // 2 else 255]) for x in range(w))
rows = row * h
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
PY
png64=$(base64 -w0 "$dir/alpha.png")
gif64=$(printf 'GIF89a\001\000\001\000\000\000\000;' | base64 -w0)
one64=$(printf 'A' | base64 -w0)
objects() {
  local n
  n=$(qpdf --json "$1" | jq '.qpdf[1] | length') && [ "$n" -gt 0 ] || fail "no objects counted in $1"
  echo "$n"
}
{
  open three
  call insert_image_at "{\"pageIndex\":0,\"x\":72,\"y\":72,\"width\":200,\"height\":150,\"imageBase64\":\"$png64\"}"
  call get_placed_images '{"pageIndex":0}'
  save placed
  open three
  save three-saved
  call insert_image_at "{\"pageIndex\":0,\"x\":0,\"y\":0,\"width\":10,\"height\":10,\"imageBase64\":\"$gif64\"}"
  call insert_image_at "{\"pageIndex\":0,\"x\":0,\"y\":0,\"width\":10,\"height\":10,\"imageBase64\":\"data:image/png;base64,$png64\"}"
  call insert_image_at "{\"pageIndex\":0,\"x\":0,\"y\":0,\"width\":10,\"height\":10,\"imageBase64\":\"$one64\"}"
  call insert_image_at "{\"pageIndex\":9,\"x\":0,\"y\":0,\"width\":10,\"height\":10,\"imageBase64\":\"$png64\"}"
  save refused
} >"$dir/img.jsonl"
ipc "$dir/img.jsonl" "$dir/img.out"
grep -Eq '^OK \{"index":0,"name":"Im[0-9]+","pixel_width":40,"pixel_height":30,"x":72(\.0)?,"y":72(\.0)?,"width":200(\.0)?,"height":150(\.0)?\}$' \
  <<<"$(answer "$dir/img.out" 2)" || fail "insert_image_at: $(answer "$dir/img.out" 2)"
grep -q '"pixel_width":40' <<<"$(answer "$dir/img.out" 3)" || fail "get_placed_images: $(answer "$dir/img.out" 3)"
[ "$(answer "$dir/img.out" 7)" = "ERR Unsupported image format (use JPEG or PNG)" ] || fail "gif: $(answer "$dir/img.out" 7)"
grep -q '^ERR Invalid image data: Invalid byte' <<<"$(answer "$dir/img.out" 8)" || fail "data url: $(answer "$dir/img.out" 8)"
[ "$(answer "$dir/img.out" 9)" = "ERR Unsupported image format (use JPEG or PNG)" ] || fail "one byte: $(answer "$dir/img.out" 9)"
[ "$(answer "$dir/img.out" 10)" = "ERR Invalid page index: 9 (document has 3 pages)" ] || fail "page 9: $(answer "$dir/img.out" 10)"
for f in placed three-saved refused; do checked "$dir/$f.pdf"; done
pdfimages -list "$dir/placed.pdf" >"$dir/list.txt" 2>&1 || fail "pdfimages -list: $(cat "$dir/list.txt")"
grep -q ' image .* 40 *30 ' "$dir/list.txt" && grep -q ' smask .* 40 *30 ' "$dir/list.txt" || fail "pdfimages: $(cat "$dir/list.txt")"
refused=$(objects "$dir/refused.pdf")
saved=$(objects "$dir/three-saved.pdf")
[ "$refused" = "$saved" ] || fail "a refused picture left objects behind ($refused objects, $saved before)"
echo "pictures: image and soft mask, refusals add nothing"
echo "page additions: all checks passed"

#!/usr/bin/env bash
# pdfprobe import pptx: a presentation written by LibreOffice Impress gives
# the words of LibreOffice's own PDF of it, in order, one page per slide;
# packages made with python's zipfile cover slide order, paragraph
# properties, long slides (set smaller on their one page), missing slides,
# non-ZIP input and entry names that look like paths. Every output passes
# qpdf --check.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
for tool in qpdf pdftotext pdfinfo pdftoppm /usr/bin/python3 soffice; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/import-pptx.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
py=/usr/bin/python3

convert() {
  "$probe" import pptx "$1" "$2" || fail "import of $(basename "$1") failed"
  qpdf --check "$2" >/dev/null 2>&1 || fail "qpdf --check fails on $(basename "$2"): $(qpdf --check "$2" 2>&1 | tail -3)"
}
words() { pdftotext "$@" - | tr -s ' \n\f\t' '\n\n\n\n' | sed '/^$/d'; }

# A flat presentation of three slides, turned into PPTX (and PDF) by Impress.
long=$($py -c "print(' '.join(['lorem ipsum dolor sit amet consectetur'] * 6)[:200])")
cat > "$dir/deck.fodp" <<EOF2
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
  xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
  office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation>
  <draw:page draw:name="one"><draw:frame svg:x="1cm" svg:y="1cm" svg:width="24cm" svg:height="3cm">
   <draw:text-box><text:p>Q&amp;A &lt;now&gt;</text:p></draw:text-box></draw:frame></draw:page>
  <draw:page draw:name="two"><draw:frame svg:x="1cm" svg:y="1cm" svg:width="24cm" svg:height="12cm">
   <draw:text-box><text:p>Café</text:p><text:p>$long</text:p></draw:text-box></draw:frame></draw:page>
  <draw:page draw:name="three"><draw:frame svg:x="1cm" svg:y="1cm" svg:width="24cm" svg:height="6cm">
   <draw:text-box><text:p>First paragraph here</text:p><text:p>Second paragraph there</text:p></draw:text-box></draw:frame></draw:page>
 </office:presentation></office:body>
</office:document>
EOF2
(cd "$dir" && soffice -env:UserInstallation="file://$dir/profile" --headless --convert-to pptx deck.fodp >/dev/null 2>&1 &&
  soffice -env:UserInstallation="file://$dir/profile" --headless --convert-to pdf deck.pptx >/dev/null 2>&1) ||
  fail "LibreOffice could not convert the presentation"
[ -s "$dir/deck.pptx" ] && [ -s "$dir/deck.pdf" ] || fail "LibreOffice did not write the presentation"
convert "$dir/deck.pptx" "$dir/ours.pdf"
info=$(pdfinfo "$dir/ours.pdf")
pages=$(awk '/^Pages:/ {print $2}' <<<"$info")
[ "$pages" -ge 3 ] || fail "deck: $pages pages for 3 slides"
# Pages of the slides' size, as LibreOffice prints them.
slide=$(pdfinfo "$dir/deck.pdf" | sed -n 's/^Page size: *\([0-9.]*\) x \([0-9.]*\) pts.*/\1 \2/p')
ours=$(sed -n 's/^Page size: *\([0-9.]*\) x \([0-9.]*\) pts.*/\1 \2/p' <<<"$info")
$py -c "import sys; a, b = '$slide'.split(), '$ours'.split(); sys.exit(0 if all(abs(float(x) - float(y)) < 0.5 for x, y in zip(a, b)) else 1)" ||
  fail "deck: page size $ours, slides $slide"
words "$dir/deck.pdf" >"$dir/deck.words" || fail "pdftotext cannot read LibreOffice's deck.pdf"
words "$dir/ours.pdf" >"$dir/ours.words" || fail "pdftotext cannot read ours.pdf"
grep -x 'Café' "$dir/deck.words" >/dev/null || fail "LibreOffice's deck.pdf lacks the slides' words"
diff "$dir/deck.words" "$dir/ours.words" >"$dir/words.diff" ||
  fail "deck: words differ from LibreOffice's PDF: $(head -20 "$dir/words.diff")"
# The long paragraph is wrapped: no ink in the last half inch of page 2.
pdftoppm -r 72 -f 2 -l 2 -gray "$dir/ours.pdf" "$dir/p2" || fail "pdftoppm cannot render ours.pdf"
$py - "$dir"/p2*.pgm <<'PY' || exit 1
import sys
data = open(sys.argv[1], 'rb').read()
parts = data.split(b'\n', 3)
w, h = map(int, parts[1].split()); pixels = parts[3]
ink = [x for y in range(h) for x in range(w - 36, w) if pixels[y * w + x] < 128]
if ink: sys.exit(f'FAIL: ink {len(ink)} pixels within half an inch of the right edge')
PY
echo "deck: $pages pages, words as LibreOffice's own PDF"

# Hand-made packages.
$py - "$dir" <<'PY' || fail "python could not write the packages"
import sys, zipfile
d = sys.argv[1]
def slide(*paras, props=False):
    ppr = '<a:pPr marL="0"><a:buNone/></a:pPr>' if props else ''
    body = ''.join(f'<a:p>{ppr}<a:r><a:t>{p}</a:t></a:r></a:p>' for p in paras)
    return f'<?xml version="1.0"?><p:sld xmlns:a="a" xmlns:p="p"><p:cSld><p:spTree><p:sp><p:txBody>{body}</p:txBody></p:sp></p:spTree></p:cSld></p:sld>'
with zipfile.ZipFile(f'{d}/order.pptx', 'w') as z:
    z.writestr('ppt/slides/slide2.xml', slide('Slide two'))
    z.writestr('ppt/slides/slide10.xml', slide('Slide ten'))
    z.writestr('ppt/slides/slide1.xml', slide('Slide one', props=True))
    z.writestr('ppt/slides/_rels/slide1.xml.rels', '<Relationships>Not a slide</Relationships>')
    z.writestr('ppt/slides/slideLayout1.xml', slide('Layout text'))
    z.writestr('../../evil.xml', slide('evil'))
    z.writestr('/abs.xml', slide('abs'))
with zipfile.ZipFile(f'{d}/long.pptx', 'w') as z:
    z.writestr('ppt/slides/slide1.xml', slide(*[f'line{i}' for i in range(60)]))
with zipfile.ZipFile(f'{d}/none.pptx', 'w') as z:
    z.writestr('ppt/presentation.xml', '<p:presentation/>')
PY
(cd "$dir" && convert order.pptx order.pdf)
[ "$(words "$dir/order.pdf" | tr '\n' ' ')" = "Slide one Slide two Slide ten " ] || fail "order: $(words "$dir/order.pdf" | tr '\n' ' ')"
[ "$(pdfinfo "$dir/order.pdf" | awk '/^Pages:/ {print $2}')" = 3 ] || fail "order: not one page per slide"
[ ! -e "$dir/evil.xml" ] && [ ! -e /abs.xml ] && [ ! -e "$(dirname "$dir")/evil.xml" ] || fail "an entry name was used as a path"
# The first paragraph, with properties, sits on the first baseline (y 708):
# its top at about 792 - 708 - 12 * 0.75 = 75 points from the top.
top=$(pdftotext -bbox -f 1 -l 1 "$dir/order.pdf" - | sed -n 's/.*<word [^>]*yMin="\([0-9.]*\)".*/\1/p' | sed -n 1p)
$py -c "import sys; sys.exit(0 if 70 < float('$top') < 84 else 1)" || fail "order: first line's top at $top, not on the first baseline"
convert "$dir/long.pptx" "$dir/long.pdf"
[ "$(pdfinfo "$dir/long.pdf" | awk '/^Pages:/ {print $2}')" = 1 ] || fail "long slide: not kept to one page"
[ "$(words "$dir/long.pdf" | tail -1)" = line59 ] || fail "long slide: last line lost"
printf 'plain text, not a package' >"$dir/notzip.pptx"
[ -s "$dir/none.pptx" ] && [ "$(head -c 2 "$dir/none.pptx")" = PK ] && [ -s "$dir/notzip.pptx" ] && [ ! -e "$dir/missing.pptx" ] ||
  fail "the refused inputs are not as planned"
for bad in none notzip missing; do
  case $bad in
    none) want="PPTX file contains no slides" ;;
    notzip) want="ZIP: end of central directory not found" ;;
    missing) want="" ;;
  esac
  out=$("$probe" import pptx "$dir/$bad.pptx" "$dir/$bad.pdf" 2>&1) && fail "$bad: converted"
  [ -z "$want" ] || grep -F "$want" <<<"$out" >/dev/null || fail "$bad: $out"
  [ ! -e "$dir/$bad.pdf" ] || fail "$bad: left an output file"
done
echo "packages: order 1, 2, 10; properties; long slide on one page; refusals"

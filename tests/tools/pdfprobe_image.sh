#!/usr/bin/env bash
# pdfprobe image end to end: images made by outside encoders (ImageMagick,
# img2pdf, libtiff, OpenJPEG) decode to the values pdfimages writes: exactly
# for Flate and CCITT, within 40 dB for JPEG and JPEG 2000. Damaged and
# oversized images are absent while the page still renders.
set -euo pipefail
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
convert=/usr/bin/convert-im6.q16
for tool in qpdf pdfimages img2pdf stream python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
[ -x "$convert" ] || { echo "skipped: ImageMagick not installed"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/pdfprobe-image.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# Exit status of a command whose failure is under test.
status() { local rc=0; "$@" >/dev/null 2>&1 || rc=$?; echo "$rc"; }
# The RGB samples of an image file, as ImageMagick's stream reads them.
samples() { stream -map rgb -storage-type char "$1" "$2" && [ -s "$2" ] || fail "stream cannot read $1"; }

# Source pictures: a colour gradient with detail, and a bilevel drawing.
"$convert" -size 96x64 gradient:red-blue \( -size 96x64 plasma:fractal -seed 7 \) -compose blend \
  -define compose:args=50 -composite -depth 8 "$dir/rgb.png" 2>/dev/null ||
  "$convert" -size 96x64 gradient:red-blue -depth 8 "$dir/rgb.png" || fail "ImageMagick made no picture"
"$convert" "$dir/rgb.png" -colorspace Gray "$dir/gray.png"
# PNG48 keeps 16 bits, which ImageMagick would otherwise reduce to the 8
# the samples need; the blur gives them values between the 8-bit steps.
"$convert" "$dir/rgb.png" -depth 16 -blur 0x1 PNG48:"$dir/rgb16.png"
"$convert" "$dir/rgb.png" -colors 16 -type Palette "$dir/palette.png"
"$convert" "$dir/rgb.png" -quality 92 "$dir/rgb.jpg"
"$convert" "$dir/gray.png" -quality 92 "$dir/gray.jpg"
"$convert" -size 200x120 xc:white -fill black -draw "circle 100,60 100,10" -draw "rectangle 10,10 40,110" \
  -threshold 50% -type bilevel -depth 1 -compress none "$dir/bw.tif"

# compare PDF N MODE: our image N of page 0 against pdfimages' (exact or a
# PSNR floor in dB).
compare() {
  local pdf=$1 n=$2 floor=$3
  "$probe" image "$pdf" 0 "$n" "$dir/ours.png" || fail "pdfprobe image $(basename "$pdf") $n failed"
  rm -f "$dir"/ref-*.png
  pdfimages -png -f 1 -l 1 "$pdf" "$dir/ref" || fail "pdfimages failed on $(basename "$pdf")"
  python3 - "$dir/ours.png" "$(printf '%s/ref-%03d.png' "$dir" "$n")" "$floor" "$(basename "$pdf")" <<'PY' || exit 1
import math, subprocess, sys
def rgb(path):
    out = subprocess.run(['stream', '-map', 'rgb', '-storage-type', 'char', path, '-'],
                         capture_output=True, check=True).stdout
    head = open(path, 'rb').read(26)
    depth, ctype = head[24], head[25]
    if ctype == 0 and depth < 8 and max(out) <= (1 << depth) - 1:
        out = bytes(v * (255 // ((1 << depth) - 1)) for v in out)
    size = int.from_bytes(head[16:20], 'big'), int.from_bytes(head[20:24], 'big')
    return size, out
(ours_size, ours), (ref_size, ref) = rgb(sys.argv[1]), rgb(sys.argv[2])
name, floor = sys.argv[4], sys.argv[3]
assert ours_size == ref_size, f'{name}: size {ours_size} vs {ref_size}'
se = sum((a - b) * (a - b) for a, b in zip(ours, ref))
if floor == 'exact':
    assert se == 0, f'{name}: pixels differ from pdfimages'
else:
    psnr = 99 if se == 0 else 10 * math.log10(255 * 255 * len(ours) / se)
    assert psnr >= float(floor), f'{name}: {psnr:.1f} dB against pdfimages'
PY
}

# Flate (img2pdf keeps PNG data with its predictor): RGB, gray, palette.
for f in rgb gray palette; do
  img2pdf -o "$dir/$f.pdf" "$dir/$f.png" 2>/dev/null || fail "img2pdf $f.png failed"
  compare "$dir/$f.pdf" 0 exact
done

# 16-bit samples are rounded to 8 bits where pdfimages truncates them: the
# check is against ImageMagick's reading of the source PNG.
python3 -c 'import sys; sys.exit(open(sys.argv[1], "rb").read(26)[24] != 16)' "$dir/rgb16.png" ||
  fail "rgb16.png is not 16-bit"
img2pdf -o "$dir/rgb16.pdf" "$dir/rgb16.png" 2>/dev/null || fail "img2pdf rgb16.png failed"
"$probe" image "$dir/rgb16.pdf" 0 0 "$dir/ours16.png" || fail "16-bit image not decoded"
samples "$dir/ours16.png" "$dir/ours16.rgb"
samples "$dir/rgb16.png" "$dir/source16.rgb"
cmp -s "$dir/ours16.rgb" "$dir/source16.rgb" || fail "16-bit image differs from its source"

# JPEG gray and RGB.
for f in rgb gray; do
  img2pdf -o "$dir/$f-jpg.pdf" "$dir/$f.jpg" 2>/dev/null || fail "img2pdf $f.jpg failed"
  compare "$dir/$f-jpg.pdf" 0 40
done

# CMYK JPEG: pdfimages converts CMYK with its own formula, so the check is
# against ImageMagick's plain (1-c)(1-k) conversion of the same file.
"$convert" "$dir/rgb.png" -colorspace CMYK -quality 95 "$dir/cmyk.jpg"
[ "$("$convert" "$dir/cmyk.jpg" -format %[colorspace] info:)" = CMYK ] || fail "cmyk.jpg is not CMYK"
img2pdf -o "$dir/cmyk.pdf" "$dir/cmyk.jpg" 2>/dev/null || fail "img2pdf cmyk.jpg failed"
"$probe" image "$dir/cmyk.pdf" 0 0 "$dir/cmyk-ours.png" || fail "CMYK JPEG not decoded"
"$convert" "$dir/cmyk.jpg" -colorspace sRGB "$dir/cmyk-ref.png"
python3 - "$dir/cmyk-ours.png" "$dir/cmyk-ref.png" <<'PY' || exit 1
import math, subprocess, sys
px = [subprocess.run(['stream', '-map', 'rgb', '-storage-type', 'char', p, '-'], capture_output=True,
                    check=True).stdout for p in sys.argv[1:]]
assert len(px[0]) == len(px[1]) == 96 * 64 * 3, [len(p) for p in px]
se = sum((a - b) ** 2 for a, b in zip(*px))
psnr = 99 if se == 0 else 10 * math.log10(255 * 255 * len(px[0]) / se)
assert psnr >= 40, f'CMYK JPEG {psnr:.1f} dB'
PY

# Parts whose encoder is missing are named at the end, and the check then
# reports itself skipped rather than passed.
skipped=()

# JPEG 2000 from OpenJPEG.
if ! command -v opj_compress >/dev/null; then
  skipped+=("JPEG 2000 (opj_compress not installed)")
else
  "$convert" "$dir/rgb.png" "$dir/rgb.ppm"
  opj_compress -i "$dir/rgb.ppm" -o "$dir/rgb.jp2" -r 10 >/dev/null 2>&1 || fail "opj_compress failed"
  img2pdf -o "$dir/jpx.pdf" "$dir/rgb.jp2" 2>/dev/null || fail "img2pdf rgb.jp2 failed"
  compare "$dir/jpx.pdf" 0 40
fi

# CCITT Group 3 (1-D and 2-D) and Group 4 from libtiff.
if ! command -v tiffcp >/dev/null || ! command -v tiff2pdf >/dev/null; then
  skipped+=("CCITT (tiffcp or tiff2pdf not installed)")
else
  for c in g3 g3:2d g4; do
    tiffcp -c "$c" "$dir/bw.tif" "$dir/fax.tif" || fail "tiffcp -c $c failed"
    tiff2pdf -o "$dir/fax.pdf" "$dir/fax.tif" 2>/dev/null || fail "tiff2pdf ($c) failed"
    grep -aq '/CCITTFaxDecode' "$dir/fax.pdf" || fail "tiff2pdf ($c) wrote no CCITT image"
    compare "$dir/fax.pdf" 0 exact
  done
fi

# Hand-written pages that qpdf turns into fixtures: an inline stencil, an
# image drawn through a form, and damaged or oversized images.
make_pdf() {  # OUT XOBJECT_BODY CONTENT
  cat >"$dir/raw.pdf" <<PDF
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R
  /Resources << /XObject << /Im0 5 0 R /Fm0 6 0 R >> >> >> endobj
4 0 obj << >> stream
$3
endstream endobj
5 0 obj $2 endobj
6 0 obj << /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Im0 5 0 R >> >> >> stream
q 1 0 0 1 0 0 cm /Im0 Do Q
endstream endobj
trailer << /Root 1 0 R >>
%%EOF
PDF
  # qpdf warns about the missing table it rebuilds (exit 3).
  local rc
  rc=$(status qpdf "$dir/raw.pdf" "$1")
  { [ "$rc" = 0 ] || [ "$rc" = 3 ]; } && [ -s "$1" ] || fail "qpdf made no $(basename "$1") (exit $rc)"
}

gray_image='<< /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /ASCIIHexDecode >> stream
00406080 A0C0E0FF>
endstream'
make_pdf "$dir/inline.pdf" "$gray_image" 'q 8 0 0 2 0 0 cm BI /W 8 /H 2 /IM true /F /AHx ID 0F3C> EI Q /Fm0 Do'
compare "$dir/inline.pdf" 0 exact   # the inline stencil
compare "$dir/inline.pdf" 1 exact   # the image inside the form

# A JPEG cut short: the image is absent, the page still renders.
jpeg_len=$(stat -c %s "$dir/rgb.jpg")
head -c $((jpeg_len / 3)) "$dir/rgb.jpg" >"$dir/cut.jpg"
# Cut short: no end-of-image marker.
python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.exit(len(d) < 500 or d[-2:] == b"\xff\xd9")' \
  "$dir/cut.jpg" || fail "no JPEG to cut"
python3 -c 'import sys; print(open(sys.argv[1], "rb").read().hex(), end="")' "$dir/cut.jpg" >"$dir/cut.hex"
make_pdf "$dir/cut.pdf" "<< /Subtype /Image /Width 96 /Height 64 /ColorSpace /DeviceRGB /BitsPerComponent 8
  /Filter [/ASCIIHexDecode /DCTDecode] >> stream
$(cat "$dir/cut.hex")>
endstream" '/Im0 Do'
rc=0
"$probe" image "$dir/cut.pdf" 0 0 "$dir/x.png" 2>"$dir/err.txt" || rc=$?
[ $rc = 1 ] && grep -q '^image 0 cannot be decoded' "$dir/err.txt" ||
  fail "a truncated JPEG decoded, or was not found (exit $rc): $(cat "$dir/err.txt")"
"$probe" render "$dir/cut.pdf" 0 72 "$dir/page.png" 2>/dev/null || fail "a page with a truncated JPEG does not render"

# Declared sizes far past the limit are refused at once, without the memory.
for body in '<< /Subtype /Image /Width 100000 /Height 100000 /ColorSpace /DeviceRGB /BitsPerComponent 8 >> stream
00
endstream' '<< /Subtype /Image /Width 8 /Height 8 /ImageMask true /Filter /CCITTFaxDecode
  /DecodeParms << /K -1 /Columns 1000000 /Rows 1000000 >> >> stream
00
endstream'; do
  make_pdf "$dir/huge.pdf" "$body" '/Im0 Do'
  # CPU time, not wall time: other checks share the machine. Bash's `time`
  # reports the probe's user and system seconds.
  measure=()
  if [ -x /usr/bin/time ]; then measure=(/usr/bin/time -f %M -o "$dir/rss.txt"); fi
  TIMEFORMAT='%3U %3S'
  if { time "${measure[@]}" "$probe" image "$dir/huge.pdf" 0 0 "$dir/x.png" 2>"$dir/err.txt"; } 2>"$dir/cpu.txt"; then
    fail "a huge image decoded"
  fi
  # Found, and not decoded (rather than missing from the page).
  grep -q '^image 0 cannot be decoded' "$dir/err.txt" || fail "a huge image refused for another reason: $(cat "$dir/err.txt")"
  cpu=$(awk '{printf "%d", ($1 + $2) * 1000}' "$dir/cpu.txt")
  [ "$cpu" -lt 2000 ] || fail "refusing a huge image took $cpu ms of CPU time"
  if [ -x /usr/bin/time ]; then
    rss=$(tail -1 "$dir/rss.txt")
    [ "$rss" -lt 100000 ] || fail "refusing a huge image took $rss KiB"
  fi
done
[ -x /usr/bin/time ] || skipped+=("memory of a refused huge image (/usr/bin/time not installed)")

[ "$(status "$probe" image "$dir/inline.pdf" 0 9 "$dir/x.png")" = 1 ] || fail "a missing image index succeeded"
[ "$(status "$probe" image "$dir/inline.pdf" 0 x "$dir/x.png")" = 2 ] || fail "a bad image index is not a usage error"
if ((${#skipped[@]})); then
  echo "skipped: $(IFS=';'; echo "${skipped[*]}")"
  exit 77
fi
echo "ok"

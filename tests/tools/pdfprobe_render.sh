#!/usr/bin/env bash
# pdfprobe render end to end: a vector page against pdftoppm (size and
# PSNR), rotation, and the error exits.
set -euo pipefail
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
for tool in qpdf pdftoppm python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/pdfprobe-render.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Hand-written pages (no xref table) that qpdf rebuilds into fixtures.
make_pdf() {  # OUT PAGE_ENTRIES CONTENT
  cat >"$dir/raw.pdf" <<PDF
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R $2 /Contents 4 0 R >> endobj
4 0 obj << >> stream
$3
endstream endobj
trailer << /Root 1 0 R >>
%%EOF
PDF
  # qpdf warns about the missing table it rebuilds (exit 3).
  local rc=0
  qpdf "$dir/raw.pdf" "$1" >/dev/null 2>&1 || rc=$?
  { [ $rc = 0 ] || [ $rc = 3 ]; } && [ -s "$1" ] || fail "qpdf made no $(basename "$1") (exit $rc)"
}

content='1 0 0 rg 72 72 200 300 re f
0 0 1 RG 8 w 300 400 m 500 700 l 550 100 l h S
0 0.6 0 rg 400 400 m 400 500 500 600 580 500 c 520 300 l f
q 100 500 150 150 re W n 0.5 g 50 450 300 300 re f Q'
make_pdf "$dir/vec.pdf" "/MediaBox [0 0 612 792]" "$content"
make_pdf "$dir/rot.pdf" "/MediaBox [0 0 612 792] /Rotate 90" "$content"
make_pdf "$dir/big.pdf" "/MediaBox [0 0 10000 10000]" ""

"$probe" render "$dir/vec.pdf" 0 72 "$dir/vec.png" || { echo "render failed"; exit 1; }
"$probe" render "$dir/rot.pdf" 0 72 "$dir/rot.png" || { echo "render of rotated page failed"; exit 1; }
pdftoppm -r 72 -singlefile "$dir/vec.pdf" "$dir/ref" 2>/dev/null || { echo "pdftoppm failed"; exit 1; }
if command -v pngcheck >/dev/null; then
  pngcheck -q "$dir/vec.png" "$dir/rot.png" || { echo "pngcheck rejects our PNG"; exit 1; }
else
  skipped="pngcheck not installed: PNG conformance not checked"
fi

python3 - "$dir/vec.png" "$dir/ref.ppm" "$dir/rot.png" <<'PY' || exit 1
import math, struct, sys, zlib
def png(path):
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n'
    pos, idat = 8, b''
    while pos < len(data):
        n, = struct.unpack('>I', data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        if kind == b'IHDR':
            w, h, depth, ctype = struct.unpack('>IIBB', body[:10])
            assert (depth, ctype) == (8, 6)
        if kind == b'IDAT':
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = w * 4 + 1
    return w, h, b''.join(raw[r * stride + 1:(r + 1) * stride] for r in range(h))
def ppm(path):
    data = open(path, 'rb').read()
    magic, size, maxval, pixels = data.split(b'\n', 3)
    w, h = map(int, size.split())
    return w, h, pixels
w, h, ours = png(sys.argv[1])
rw, rh, ref = ppm(sys.argv[2])
assert (w, h) == (612, 792) == (rw, rh), ((w, h), (rw, rh))
se = sum((ours[i * 4 + k] - ref[i * 3 + k]) ** 2 for i in range(w * h) for k in range(3))
psnr = 99 if se == 0 else 10 * math.log10(255 ** 2 * w * h * 3 / se)
assert psnr >= 30, 'PSNR %.2f dB' % psnr
rot = png(sys.argv[3])
assert rot[:2] == (792, 612), rot[:2]
PY

expect_error() {  # EXPECTED_TEXT ARGS...
  local want=$1 rc=0; shift
  "$probe" render "$@" >/dev/null 2>"$dir/err.txt" || rc=$?
  [ "$rc" = 1 ] || { echo "render $* exited $rc, wanted 1"; exit 1; }
  grep -qF "$want" "$dir/err.txt" || { echo "render $*: wanted '$want', got: $(cat "$dir/err.txt")"; exit 1; }
}
expect_error "Page render of 41667x41667 px exceeds the 150000000 pixel limit; lower the DPI" \
  "$dir/big.pdf" 0 300 "$dir/x.png"
expect_error "Invalid page index: 1 (document has 1 pages)" "$dir/vec.pdf" 1 72 "$dir/x.png"
head -c 3000 /dev/urandom >"$dir/junk.pdf"
[ "$(stat -c %s "$dir/junk.pdf")" = 3000 ] || fail "no garbage file"
expect_error "" "$dir/junk.pdf" 0 72 "$dir/x.png"
[ -s "$dir/err.txt" ] || { echo "no error text for a garbage file"; exit 1; }
[ ! -e "$dir/x.png" ] || { echo "a failed render wrote a file"; exit 1; }

rc=0
"$probe" render "$dir/vec.pdf" zero 72 "$dir/x.png" 2>/dev/null || rc=$?
[ $rc = 2 ] || { echo "a bad page number is not a usage error"; exit 1; }
[ -z "${skipped:-}" ] || { echo "skipped: $skipped"; exit 77; }
echo "ok"

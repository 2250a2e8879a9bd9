#!/usr/bin/env bash
# Image placement: the matrices of the image items pdfprobe lists for a page
# that draws images directly, through a form with its own /Matrix, through
# a form nested in a form, and inline, agree with mutool trace.
set -euo pipefail
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
for tool in mutool python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/pdfprobe-image-placement.XXXXXX")
trap 'rm -rf "$dir"' EXIT

python3 - "$dir/in.pdf" <<'PY'
import sys
page = (b"q 120 0 0 60 30 500 cm /Im Do Q\n"
        b"q 0.5 0.2 -0.2 0.5 300 300 cm /Fm Do Q\n"
        b"q 1 0 0 1 10 20 cm /Outer Do Q\n"
        b"q 40 0 0 -30 400 700 cm BI /W 2 /H 1 /CS /G /BPC 8 ID \x20\xe0 EI Q\n")
form = b"q 80 0 0 80 0 0 cm /Im Do Q"
outer = b"q 0 1 -1 0 200 100 cm /Fm Do Q"
objects = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R "
    b"/Resources << /XObject << /Im 5 0 R /Fm 6 0 R /Outer 7 0 R >> >> >>",
    (b"<< /Length %d >>\nstream\n" % len(page)) + page + b"\nendstream",
    b"<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
    b"/Length 12 >>\nstream\n\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff\nendstream",
    (b"<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [1 0 0 1 15 25] "
     b"/Resources << /XObject << /Im 5 0 R >> >> /Length %d >>\nstream\n" % len(form)) + form + b"\nendstream",
    (b"<< /Type /XObject /Subtype /Form /BBox [0 0 300 300] /Matrix [2 0 0 2 0 0] "
     b"/Resources << /XObject << /Fm 6 0 R >> >> /Length %d >>\nstream\n" % len(outer)) + outer + b"\nendstream",
]
out = bytearray(b"%PDF-1.7\n")
offsets = []
for i, body in enumerate(objects, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
for o in offsets:
    out += b"%010d 00000 n \n" % o
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(sys.argv[1], "wb").write(out)
PY

"$probe" items "$dir/in.pdf" 0 >"$dir/items.jsonl" || { echo "pdfprobe items failed"; exit 1; }
mutool trace "$dir/in.pdf" 1 >"$dir/trace.xml" 2>/dev/null || { echo "mutool trace failed"; exit 1; }

python3 - "$dir/items.jsonl" "$dir/trace.xml" <<'PY'
import json, re, sys
ours = [json.loads(l)["ctm"] for l in open(sys.argv[1]) if '"kind":"image"' in l]
theirs = [list(map(float, m.group(1).split()))
          for m in re.finditer(r'<fill_image[^>]*transform="([^"]+)"', open(sys.argv[2]).read())]
if len(ours) != 4 or len(theirs) != 4:
    sys.exit(f"expected 4 images each, got {len(ours)} ours and {len(theirs)} from mutool")
height = 800
for n, ((a, b, c, d, e, f), t) in enumerate(zip(ours, theirs)):
    # mutool's matrix places the image with its first row at the origin, in
    # device space (y down): flip the unit square and the page.
    mapped = [a, -b, -c, d, c + e, height - (d + f)]
    if any(abs(x - y) > 1e-3 * max(1.0, abs(y)) for x, y in zip(mapped, t)):
        sys.exit(f"image {n}: ours {mapped} (item {[a, b, c, d, e, f]}), mutool {t}")
print("image placements agree with mutool trace")
PY

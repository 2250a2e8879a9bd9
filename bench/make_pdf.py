# Writes a generated PDF for the benches: make_pdf.py KIND N OUT, KIND
# "pages" (N pages of 40 lines of text, each page its own Flate content
# stream, the font shared) or "images" (N MB of pages that each place the
# same JPEG of noise).
import random, sys, zlib
kind, n, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
f = open(out, "wb")
offsets = {}
size = 0
def put(b):
    global size
    f.write(b); size += len(b)
def obj(num, body, data=None):
    offsets[num] = size
    if data is None:
        put(b"%d 0 obj\n%s\nendobj\n" % (num, body))
    else:
        put(b"%d 0 obj\n<< %s /Length %d >>\nstream\n" % (num, body, len(data)))
        put(data)
        put(b"\nendstream\nendobj\n")
put(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
rng = random.Random(77)
if kind == "pages":
    pages = n
    first = 4
    obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    obj(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    kids = b" ".join(b"%d 0 R" % (first + 2 * i) for i in range(pages))
    obj(2, b"<< /Type /Pages /Count %d /MediaBox [0 0 612 792] /Kids [%s] >>" % (pages, kids))
    for i in range(pages):
        text = b"".join(b"BT /F1 11 Tf 72 %d Td (Page %d, line %d: the quick brown fox %d) Tj ET\n"
                        % (720 - 14 * k, i + 1, k, rng.randrange(10**6)) for k in range(40))
        obj(first + 2 * i, b"<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>"
            % (first + 2 * i + 1))
        obj(first + 2 * i + 1, b"/Filter /FlateDecode", zlib.compress(text))
    top = first + 2 * pages
else:
    # One JPEG of noise, about 4 MB, placed on every page: a true JPEG, so
    # that qpdf --check can decode what the save wrote.
    import io
    from PIL import Image
    side = 1400
    buf = io.BytesIO()
    Image.frombytes("RGB", (side, side), rng.randbytes(side * side * 3)).save(buf, "JPEG", quality=95)
    jpeg = buf.getvalue()
    count = max(1, (n << 20) // len(jpeg))
    obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    kids = b" ".join(b"%d 0 R" % (3 + 3 * i) for i in range(count))
    obj(2, b"<< /Type /Pages /Count %d /MediaBox [0 0 612 792] /Kids [%s] >>" % (count, kids))
    for i in range(count):
        p = 3 + 3 * i
        obj(p, b"<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im0 %d 0 R >> >> /Contents %d 0 R >>"
            % (p + 1, p + 2))
        obj(p + 1, b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
            b"/BitsPerComponent 8 /Filter /DCTDecode" % (side, side), jpeg)
        obj(p + 2, b"", b"q 612 0 0 792 0 0 cm /Im0 Do Q\n")
    top = 3 + 3 * count
xref = size
put(b"xref\n0 %d\n0000000000 65535 f \n" % top)
for k in range(1, top):
    put(b"%010d 00000 n \n" % offsets[k])
put(b"trailer << /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (top, xref))

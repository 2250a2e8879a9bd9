"""Writes the redaction fixtures as hand-written objects (qpdf then builds
their cross-reference tables): text.pdf with SECRET beside KEEP in many
forms, images.pdf with red blocks in Flate, JPEG, inline and stencil images,
and matches.pdf with "secret" in page text, a form and behind a clip."""
import io
import sys
import zlib

from PIL import Image

out = sys.argv[1]


def pdf(objects):
    parts = [b"%PDF-1.7\n"]
    for number, body in objects:
        parts.append(b"%d 0 obj\n" % number + body + b"\nendobj\n")
    parts.append(b"trailer\n<< /Root 1 0 R /Size %d >>\n%%%%EOF\n" % (max(n for n, _ in objects) + 1))
    return b"".join(parts)


def stream(dictionary, data):
    return b"<< " + dictionary + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"

text_content = b"""BT /F1 12 Tf 72 700 Td (KEEP SECRET) Tj ET
BT /F1 12 Tf 72 680 Td [(KEEP ) -50 (S) 20 (ECRET)] TJ ET
BT /F1 12 Tf 3 Tr 72 660 Td (KEEP SECRET) Tj ET
/Span << /ActualText (KEEP SECRET) >> BDC BT /F1 12 Tf 72 640 Td (KEEP SECRET) Tj ET EMC
q 1 0 0 1 72 615 cm /Fm Do Q
q 1 0 0 1 72 595 cm /Fm Do Q
"""
with open(f"{out}/text.raw", "wb") as f:
    f.write(pdf([
        (1, b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [8 0 R] /DA (/F1 0 Tf 0 g) >> >>"),
        (2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
        (3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Annots [9 0 R]"
            b" /Resources << /Font << /F1 4 0 R >> /XObject << /Fm 6 0 R >> >> >>"),
        (4, FONT),
        (5, stream(b"", text_content)),
        (6, stream(b"/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /F1 4 0 R >> >>",
                   b"BT /F1 12 Tf 0 5 Td (KEEP SECRET) Tj ET")),
        (8, b"<< /FT /Tx /T (name) /V (SECRET) /Kids [9 0 R] >>"),
        (9, b"<< /Type /Annot /Subtype /Widget /Parent 8 0 R /P 3 0 R /Rect [110 560 170 580] /AP << /N 10 0 R >> >>"),
        (10, stream(b"/Type /XObject /Subtype /Form /BBox [0 0 60 20] /Resources << /Font << /F1 4 0 R >> >>",
                    b"BT /F1 12 Tf 2 5 Td (SECRET) Tj ET")),
    ]))


def blocks(mode="RGB"):
    image = Image.new("RGB", (100, 100), (0, 0, 255))
    for y in range(30, 70):
        for x in range(30, 70):
            image.putpixel((x, y), (255, 0, 0))
    return image


rgb = blocks()
jpeg = io.BytesIO()
rgb.save(jpeg, "JPEG", quality=95)
image_dict = b"/Type /XObject /Subtype /Image /Width 100 /Height 100 /ColorSpace /DeviceRGB /BitsPerComponent 8"
inline = b"".join(b"\xff\x00\x00\xff\x00\x00\x00\xff\x00\x00\xff\x00" for _ in range(4))
page1 = (b"q 200 0 0 200 100 400 cm /Fl Do Q\n"
         b"q 1 0 0 rg 100 0 0 100 350 400 cm /Mk Do Q\n"
         b"q 100 0 0 100 350 600 cm BI /W 4 /H 4 /CS /RGB /BPC 8 ID\n" + inline + b"\nEI Q\n")
page2 = b"q 200 0 0 200 100 400 cm /Jp Do Q\n"
with open(f"{out}/images.raw", "wb") as f:
    f.write(pdf([
        (1, b"<< /Type /Catalog /Pages 2 0 R >>"),
        (2, b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources << /XObject << /Jp 7 0 R >> >> >>"),
        (3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R"
            b" /Resources << /XObject << /Fl 6 0 R /Mk 8 0 R >> >> >>"),
        (4, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 9 0 R >>"),
        (5, stream(b"", page1)),
        (6, stream(image_dict + b" /Filter /FlateDecode", zlib.compress(rgb.tobytes()))),
        (7, stream(image_dict + b" /Filter /DCTDecode", jpeg.getvalue())),
        (8, stream(b"/Type /XObject /Subtype /Image /Width 16 /Height 16 /ImageMask true /BitsPerComponent 1",
                   b"\x00" * 32)),
        (9, stream(b"", page2)),
    ]))

matches = b"""BT /F1 12 Tf 72 700 Td (KEEP Secret) Tj ET
q 1 0 0 1 72 650 cm /Fm Do Q
q 72 600 20 20 re W n BT /F1 12 Tf 72 605 Td (KEEP SECRET) Tj ET Q
BT /F1 12 Tf 700 500 Td (SECRET) Tj ET
"""
with open(f"{out}/matches.raw", "wb") as f:
    f.write(pdf([
        (1, b"<< /Type /Catalog /Pages 2 0 R >>"),
        (2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
        (3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R"
            b" /Resources << /Font << /F1 4 0 R >> /XObject << /Fm 6 0 R >> >> >>"),
        (4, FONT),
        (5, stream(b"", matches)),
        (6, stream(b"/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /F1 4 0 R >> >>",
                   b"BT /F1 12 Tf 0 5 Td (KEEP secret) Tj ET")),
    ]))

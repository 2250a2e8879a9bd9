"""The accented letters of WinAnsiEncoding and MacRomanEncoding in each Latin
standard font, not embedded, drawn by us and by poppler.

    standard_accents.py PDFPROBE WORKDIR

Page 1 sets the letters in WinAnsiEncoding, page 2 in MacRomanEncoding, each
letter a word of its own so that poppler's word boxes give every glyph's
place. Checks, per page: our render at 72 dpi against pdftoppm's after a
3-pixel blur (which hides the shapes of the faces, not their places) at
30 dB PSNR or better, and the left edge of every letter as our search finds
it within 1 pt (one pixel at 72 dpi) of poppler's.
"""

import json
import math
import re
import subprocess
import sys
import unicodedata

from PIL import Image, ImageChops, ImageFilter

FONTS = [
    "Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic",
    "Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique",
]
SIZE = 11


# Latin letters that carry their mark in their shape, not as a combining one.
MARKED = set("ÆæØøŒœßÐðÞþı")


def accented(codec):
    """The accented Latin letters of an encoding, as (code, character)."""
    out = []
    for code in range(0x80, 0x100):
        try:
            ch = bytes([code]).decode(codec)
        except UnicodeDecodeError:
            continue
        if ch in MARKED or (ch.isalpha() and len(unicodedata.normalize("NFD", ch)) > 1):
            out.append((code, ch))
    return out


def escape(raw):
    return raw.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")


def make_pdf(path):
    pages = [("WinAnsiEncoding", accented("cp1252")), ("MacRomanEncoding", accented("mac_roman"))]
    objects = [None, None]
    fonts = {}
    for encoding, _ in pages:
        for f in FONTS:
            objects.append(f"<< /Type /Font /Subtype /Type1 /BaseFont /{f} /Encoding /{encoding} >>".encode())
            fonts[(encoding, f)] = len(objects)
    kids = []
    for encoding, letters in pages:
        lines, y = [], 760
        names = " ".join(f"/F{i} {fonts[(encoding, f)]} 0 R" for i, f in enumerate(FONTS))
        for i, _ in enumerate(FONTS):
            # Each letter a word, in two lines per font.
            half = (len(letters) + 1) // 2
            for part in (letters[:half], letters[half:]):
                text = b" ".join(bytes([c]) for c, _ in part)
                lines.append(b"BT /F%d %d Tf 30 %d Td (%s) Tj ET" % (i, SIZE, y, escape(text)))
                y -= 29
        content = b"\n".join(lines)
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
        objects.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {len(objects)} 0 R "
                       f"/Resources << /Font << {names} >> >> >>".encode())
        kids.append(len(objects))
    objects[0] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objects[1] = f"<< /Type /Pages /Kids [{' '.join(f'{k} 0 R' for k in kids)}] /Count {len(kids)} >>".encode()
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, o in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, o)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)
    return pages


def psnr(ours, theirs):
    a = Image.open(ours).convert("L").filter(ImageFilter.GaussianBlur(3))
    b = Image.open(theirs).convert("L").filter(ImageFilter.GaussianBlur(3))
    if a.size != b.size:
        return None
    hist = ImageChops.difference(a, b).histogram()
    mse = sum(i * i * n for i, n in enumerate(hist)) / (a.size[0] * a.size[1])
    return math.inf if mse == 0 else 10 * math.log10(255 * 255 / mse)


def poppler_words(pdf, page):
    html = subprocess.run(["pdftotext", "-f", str(page + 1), "-l", str(page + 1), "-bbox", pdf, "-"],
                          check=True, capture_output=True).stdout.decode()
    pattern = r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>'
    return [(m[5], float(m[1]), 792 - float(m[4])) for m in re.finditer(pattern, html)]


def main():
    probe, work = sys.argv[1], sys.argv[2]
    pdf = f"{work}/accents.pdf"
    pages = make_pdf(pdf)
    faults = []
    for page, (encoding, letters) in enumerate(pages):
        ours, theirs = f"{work}/ours-{page}.png", f"{work}/poppler-{page}"
        subprocess.run([probe, "render", pdf, str(page), "72", ours], check=True, capture_output=True)
        subprocess.run(["pdftoppm", "-r", "72", "-f", str(page + 1), "-l", str(page + 1), "-png", "-singlefile",
                        pdf, theirs], check=True, capture_output=True)
        value = psnr(ours, theirs + ".png")
        print(f"{encoding}: {value:.1f} dB PSNR against pdftoppm after a 3-pixel blur (bar 30)")
        if value is None or value < 30:
            faults.append(f"{encoding}: the render is {value} dB from poppler's")
        words = poppler_words(pdf, page)
        queries = sorted({ch for _, ch in letters})
        found = subprocess.run([probe, "find", pdf, str(page), *queries], check=True,
                               capture_output=True).stdout.decode().splitlines()
        boxes = {}
        for line in found:
            record = json.loads(line)
            boxes[record["query"]] = record["boxes"]
        worst = 0.0
        for text, x0, baseline_y in words:
            # The same line: a box whose bottom lies within the font size of
            # poppler's baseline; the nearest left edge among them.
            near = [b[0] for b in boxes.get(text, []) if abs(b[1] - baseline_y) < SIZE]
            if not near:
                faults.append(f"{encoding}: no hit for {text!r} on the line at y={baseline_y:.1f}")
                continue
            off = min(abs(x - x0) for x in near)
            worst = max(worst, off)
            if off > 1.0:
                faults.append(f"{encoding}: {text!r} starts {off:.2f} pt from poppler's x={x0:.2f}")
        print(f"{encoding}: {len(words)} letters, the farthest left edge {worst:.2f} pt from poppler's (bar 1)")
    for f in faults[:20]:
        print("FAIL:", f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

"""Pages whose drawing other renderers agree on, drawn by us: a knockout
group whose children blend (Multiply, Screen, Normal) with the backdrop, a
page whose only content is a form with a transparency group drawing a
picture (with and without a soft mask), square and circle annotations
without appearance streams, and a Symbol-font page.

    render_groups.py PDFPROBE WORKDIR

Each page is drawn at 72 dpi by us, pdftoppm and mutool. Where pdftoppm and
mutool agree on a pixel (every channel within 16 levels), ours must agree
too on at least 99.5 % of those pixels.
"""

import subprocess
import sys
import zlib

from PIL import Image


def pdf(path, objs):
    out = bytearray(b"%PDF-1.7\n")
    offs = []
    for i, o in enumerate(objs):
        offs.append(len(out))
        b = o if isinstance(o, bytes) else o.encode("latin-1")
        out += b"%d 0 obj\n" % (i + 1) + b + b"\nendobj\n"
    x = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for o in offs:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, x)
    with open(path, "wb") as f:
        f.write(out)


def stream(d, data):
    if isinstance(data, str):
        data = data.encode("latin-1")
    return b"<< " + d.encode() + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def make_fixtures(work):
    page = lambda extra    : f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] {extra} >>"
    cat="<< /Type /Catalog /Pages 2 0 R >>"; pages="<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
    # 1 knockout group: a yellow backdrop, then a knockout group with three overlapping children of different blend modes
    ko = "0 0 1 rg 20 20 260 260 re f /GS0 gs /K Do"
    kcontent = "/GSm gs 0 1 0 rg 40 40 150 150 re f /GSs gs 1 0 0 rg 110 110 150 150 re f /GSn gs 1 1 0 rg 75 150 100 100 re f"
    pdf(f"{work}/knockout.pdf",[cat,pages,page("/Contents 4 0 R /Resources << /XObject << /K 5 0 R >> /ExtGState << /GS0 6 0 R >> >>"),
        stream("",ko),
        stream("/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Group << /S /Transparency /K true >> /Resources << /ExtGState << /GSm 7 0 R /GSs 8 0 R /GSn 9 0 R >> >>", kcontent),
        "<< /Type /ExtGState /ca 1 >>","<< /Type /ExtGState /BM /Multiply /ca 0.8 >>","<< /Type /ExtGState /BM /Screen /ca 0.8 >>","<< /Type /ExtGState /BM /Normal /ca 0.6 >>"])
    # 2 form with transparency group drawing an image, with and without smask
    w=h=16
    img=bytes([ (x*16)%256 for y in range(h) for x in range(w) for c in range(3)])
    img=bytes(v for y in range(h) for x in range(w) for v in ((x*16)%256, (y*16)%256, 128))
    sm=bytes(((x+y)*8)%256 for y in range(h) for x in range(w))
    for name, smask in (("formimg", ""), ("formimg-smask", "/SMask 8 0 R")):
        objs=[cat,pages,page("/Contents 4 0 R /Resources << /XObject << /F 5 0 R >> >>"),
            stream("", "q 1 0 0 1 0 0 cm /F Do Q"),
            stream("/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Group << /S /Transparency /CS /DeviceRGB /I true >> /Resources << /XObject << /Im 6 0 R >> >>", "q 200 0 0 200 50 50 cm /Im Do Q"),
            stream(f"/Type /XObject /Subtype /Image /Width {w} /Height {h} /ColorSpace /DeviceRGB /BitsPerComponent 8 {smask} /Filter /FlateDecode", zlib.compress(img)),
            "<< >>",
            stream(f"/Type /XObject /Subtype /Image /Width {w} /Height {h} /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode", zlib.compress(sm))]
        pdf(f"{work}/{name}.pdf", objs)
    # 3 square and circle annotations without AP
    pdf(f"{work}/annots.pdf",[cat,pages,page("/Contents 4 0 R /Annots [5 0 R 6 0 R 7 0 R]"), stream("",""),
        "<< /Type /Annot /Subtype /Square /Rect [20 20 140 120] /C [1 0 0] /IC [0 0 1] /BS << /W 4 >> /F 4 >>",
        "<< /Type /Annot /Subtype /Circle /Rect [150 150 280 280] /C [0 0.6 0] /BS << /W 3 >> /F 4 >>",
        "<< /Type /Annot /Subtype /Circle /Rect [30 160 130 260] /C [0 0 0] /IC [1 1 0] /Border [0 0 2] /F 4 >>"])
    # 4 Symbol font page
    sym = "BT /S 24 Tf 20 250 Td (abgdpqrstwxyz) Tj 0 -40 Td (ABGDPQRSTWXYZ) Tj 0 -40 Td (\\245\\253\\256\\273\\345\\362) Tj ET"
    pdf(f"{work}/symbol.pdf",[cat,pages,page("/Contents 4 0 R /Resources << /Font << /S 5 0 R >> >>"), stream("",sym),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>"])

    return ["knockout", "formimg", "formimg-smask", "annots", "symbol"]


def agreement(ours, poppler, mupdf):
    a, b, c = (Image.open(p).convert("RGB") for p in (ours, poppler, mupdf))
    if not (a.size == b.size == c.size):
        return None, 0
    agreed = same = 0
    for pa, pb, pc in zip(a.getdata(), b.getdata(), c.getdata()):
        if max(abs(x - y) for x, y in zip(pb, pc)) > 16:
            continue
        agreed += 1
        if max(abs(x - y) for x, y in zip(pa, pb)) <= 16:
            same += 1
    return (same / agreed if agreed else None), agreed


def main():
    probe, work = sys.argv[1], sys.argv[2]
    faults = []
    for name in make_fixtures(work):
        f = f"{work}/{name}.pdf"
        subprocess.run([probe, "render", f, "0", "72", f"{work}/{name}-ours.png"], check=True, capture_output=True)
        subprocess.run(["pdftoppm", "-r", "72", "-png", "-singlefile", f, f"{work}/{name}-pop"], check=True,
                       capture_output=True)
        subprocess.run(["mutool", "draw", "-q", "-r", "72", "-o", f"{work}/{name}-mu.png", f, "1"], check=True,
                       capture_output=True)
        share, agreed = agreement(f"{work}/{name}-ours.png", f"{work}/{name}-pop.png", f"{work}/{name}-mu.png")
        shown = "no size match" if share is None else f"{100 * share:.2f} %"
        print(f"{name}: ours agrees with the peers on {shown} of the {agreed} pixels they agree on (bar 99.5 %)")
        if share is None or share < 0.995:
            faults.append(name)
    for name in faults:
        print(f"FAIL: {name} is drawn apart from where pdftoppm and mutool agree")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

"""Page images of two builds that are not byte-identical, each measured
against pdftoppm's render of the same page at the same resolution.

    page_png_psnr.py DPI LIMIT_DB < LINES

Every line of standard input is "A_PNG<TAB>B_PNG<TAB>PDF<TAB>PAGE". Prints
one line a page: "same pixels" when the two decode to the same RGB, else
the PSNR of each against pdftoppm and of one against the other. Exits 1
when a page's two PSNRs against pdftoppm are more than LIMIT_DB apart, or
the two images differ in size.
"""
import math
import subprocess
import sys
import tempfile
from pathlib import Path

from PIL import Image, ImageChops, ImageStat


def rgb(path):
    image = Image.open(path)
    if image.mode in ("RGBA", "LA", "P"):
        # What shows on a white page.
        white = Image.new("RGBA", image.size, (255, 255, 255, 255))
        image = Image.alpha_composite(white, image.convert("RGBA"))
    return image.convert("RGB")


def psnr(a, b):
    # pdftoppm may round a page's size to a pixel more or less: the part
    # both cover is compared.
    if max(abs(a.size[0] - b.size[0]), abs(a.size[1] - b.size[1])) > 2:
        return None
    box = (0, 0, min(a.size[0], b.size[0]), min(a.size[1], b.size[1]))
    a, b = a.crop(box), b.crop(box)
    rms = ImageStat.Stat(ImageChops.difference(a, b)).rms
    mse = sum(r * r for r in rms) / len(rms)
    return 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)


def text(value):
    return "size" if value is None else f"{value:.2f} dB"


def main():
    dpi, limit = int(sys.argv[1]), float(sys.argv[2])
    bad = 0
    with tempfile.TemporaryDirectory() as work:
        for n, line in enumerate(sys.stdin):
            a_path, b_path, pdf, page = line.rstrip("\n").split("\t")
            a, b = rgb(a_path), rgb(b_path)
            name = Path(a_path).name
            if a.size != b.size:
                print(f"{name}: sizes differ: {a.size} and {b.size}")
                bad += 1
                continue
            if a.tobytes() == b.tobytes():
                print(f"{name}: same pixels")
                continue
            base = f"{work}/ref{n}"
            subprocess.run(["pdftoppm", "-r", str(dpi), "-f", page, "-l", page, "-singlefile", "-png", pdf, base],
                           check=True, capture_output=True)
            ref = rgb(base + ".png")
            pa, pb = psnr(a, ref), psnr(b, ref)
            apart = None if pa is None or pb is None else abs(pa - pb)
            verdict = "ok" if apart is not None and apart <= limit else "TOO FAR APART"
            print(f"{name}: against pdftoppm {text(pa)} and {text(pb)}, "
                  f"one against the other {text(psnr(a, b))}: {verdict}")
            if verdict != "ok":
                bad += 1
    sys.exit(1 if bad else 0)


main()

"""OCR of image-only scans through ipc-run, judged by tools we did not write.

Makes a Letter page of known words (reportlab), rasterises it at 300 dpi
(pdftoppm), wraps the image into an image-only PDF (img2pdf), and builds
variants: /Rotate 90, 180 and 270 that still show upright (the image turned
back with ImageMagick, then qpdf --rotate), and one whose page inherits its
/Resources from the page tree (pikepdf). Each is recognised with
ocr_document and saved; then pdftotext must find the words where the source
page has them, pdftoppm must draw the pages exactly as before, and qpdf
--check must pass. A stub tesseract that fails, and batch OCR of two files,
run through ipc-run as well.

Usage: ocr_acceptance.py IPC_RUN WORK_DIR
"""
import json
import math
import os
import re
import subprocess
import sys

import pikepdf
from reportlab.lib.pagesizes import letter
from reportlab.pdfgen import canvas

IPC, WORK = sys.argv[1], sys.argv[2]

WORDS = (
    "harbor lantern meadow violet copper garden silver window marble pepper "
    "forest button candle orange river planet rocket basket pencil ladder "
    "yellow summer winter thunder velvet cactus walnut mirror falcon jacket "
    "island hammer spider pocket monkey parrot turtle rabbit dragon violin "
    "carpet bottle kettle pillow saddle wallet anchor zebra bridge castle"
).split()


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def run(args, **kw):
    r = subprocess.run(args, capture_output=True, text=True, **kw)
    # qpdf's 3 is "warnings": rebuilding a fixture may warn, a check may not.
    if r.returncode != 0 and not (args[0] == "qpdf" and "--check" not in args and r.returncode == 3):
        fail(f"{' '.join(args)}: {r.returncode}: {r.stderr.strip()}")
    return r.stdout


def ipc(calls, env=None):
    script = os.path.join(WORK, "calls.jsonl")
    with open(script, "w") as f:
        for c in calls:
            f.write(json.dumps(c) + "\n")
    r = subprocess.run([IPC, script], capture_output=True, text=True, env=env)
    if r.returncode != 0:
        fail(f"ipc-run: {r.returncode}: {r.stderr.strip()}")
    answers = [line for line in r.stdout.splitlines() if not line.startswith("EV ")]
    events = [line for line in r.stdout.splitlines() if line.startswith("EV ")]
    return answers, events


def known_pdf(path):
    c = canvas.Canvas(path, pagesize=letter)
    c.setFont("Helvetica", 16)
    for row in range(10):
        line = " ".join(WORDS[row * 5:row * 5 + 5])
        c.drawString(72, 700 - row * 50, line)
    c.showPage()
    c.save()


def bbox_words(pdf):
    """Words with their boxes (x0, y0, x1, y1; top-left origin) per page."""
    html = run(["pdftotext", "-bbox", pdf, "-"])
    out = []
    for m in re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', html):
        out.append((m.group(5), tuple(float(m.group(i)) for i in range(1, 5))))
    return out


def normal(word):
    return re.sub(r"[^a-z]", "", word.lower())


def render(pdf, stem):
    run(["pdftoppm", "-r", "100", "-png", pdf, os.path.join(WORK, stem)])
    return sorted(f for f in os.listdir(WORK) if f.startswith(stem + "-") and f.endswith(".png"))


def same_pixels(a, b):
    r = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True)
    return r.stderr.strip() == "0"


def ocr_and_save(src, out, env=None):
    answers, events = ocr_calls(src, out, env)
    if not answers[0].startswith("OK ") or not answers[1].startswith("OK ") or not answers[2].startswith("OK "):
        fail(f"{src}: {answers} {events}")
    return json.loads(answers[1][3:])


def ocr_calls(src, out, env=None):
    return ipc(
        [
            {"cmd": "open_pdf", "args": {"path": src}},
            {"cmd": "ocr_document", "args": {"editable": False, "enhance": True}},
            {"cmd": "save_pdf_and_wait", "args": {"path": out}},
        ],
        env,
    )


def check_variant(name, scan, known_boxes):
    out = os.path.join(WORK, f"{name}-ocr.pdf")
    result = ocr_and_save(scan, out)
    if result.get("page_count") != 1 or result.get("total_regions", 0) < 40:
        fail(f"{name}: {result}")
    run(["qpdf", "--check", out])
    found = bbox_words(out)
    seen = {normal(w) for w, _ in found}
    recall = sum(1 for w in WORDS if w in seen) / len(WORDS)
    if recall < 0.9:
        fail(f"{name}: only {recall:.0%} of the words found: {sorted(seen)}")
    # The centre of each found word's box lies inside the same word's box
    # on the source page.
    misplaced = []
    for word, (x0, y0, x1, y1) in found:
        key = normal(word)
        if key not in known_boxes:
            continue
        cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
        kx0, ky0, kx1, ky1 = known_boxes[key]
        if not (kx0 <= cx <= kx1 and ky0 <= cy <= ky1):
            misplaced.append((word, (round(cx, 1), round(cy, 1)), known_boxes[key]))
    if misplaced:
        fail(f"{name}: words away from their place: {misplaced[:5]}")
    before = render(scan, f"{name}-before")
    after = render(out, f"{name}-after")
    if len(before) != 1 or len(after) != 1:
        fail(f"{name}: renders {before} {after}")
    if not same_pixels(os.path.join(WORK, before[0]), os.path.join(WORK, after[0])):
        fail(f"{name}: the page looks different after OCR")
    print(f"{name}: recall {recall:.0%}, {result['total_regions']} regions, boxes in place, pixels unchanged")
    return recall


def baseline_angles(image):
    """The angle in degrees of every text line's baseline, as Tesseract's
    hOCR gives it ("baseline SLOPE OFFSET")."""
    stem = os.path.join(WORK, "hocr")
    run(["tesseract", image, stem, "-l", "eng", "hocr"])
    with open(stem + ".hocr", encoding="utf-8") as f:
        slopes = [float(m.group(1)) for m in re.finditer(r"baseline (-?[\d.]+) -?[\d.]+", f.read())]
    return [math.degrees(math.atan(v)) for v in slopes]


def check_border_scans(png):
    """Scans with a black border, straight and tilted by 1.5 degrees, made
    into a PDF by import_scans_as_pdf: the page comes out straight (every
    baseline Tesseract finds within 0.2 degrees) and without the border."""
    from PIL import Image

    for name, turn in (("border-straight", None), ("border-tilted", "1.5")):
        source = os.path.join(WORK, f"{name}.png")
        args = ["convert", png]
        if turn:
            args += ["-background", "white", "-rotate", turn]
        run(args + ["-bordercolor", "black", "-border", "60", source])
        with Image.open(source) as im:
            size_in = im.size
        out = os.path.join(WORK, f"{name}.pdf")
        answers, _ = ipc([{"cmd": "import_scans_as_pdf", "args": {"paths": [source], "savePath": out}}])
        if answers[0] != f"OK {json.dumps(out)}":
            fail(f"{name}: {answers}")
        run(["pdfimages", "-png", out, os.path.join(WORK, name)])
        image = os.path.join(WORK, f"{name}-000.png")
        with Image.open(image) as im:
            gray = im.convert("L")
            w, h = gray.size
            frame = [gray.getpixel((x, y)) for x in range(w) for y in (0, 1, 2, h - 3, h - 2, h - 1)]
            frame += [gray.getpixel((x, y)) for y in range(h) for x in (0, 1, 2, w - 3, w - 2, w - 1)]
        dark = sum(1 for v in frame if v < 128)
        if dark > len(frame) // 100:
            fail(f"{name}: {dark} of the {len(frame)} pixels along the edges are dark: the border stayed")
        if w > size_in[0] - 100 or h > size_in[1] - 100:
            fail(f"{name}: {size_in[0]} x {size_in[1]} became {w} x {h}: the border was not cut")
        angles = baseline_angles(image)
        if len(angles) < 8 or max(abs(a) for a in angles) > 0.2:
            fail(f"{name}: baselines at {[round(a, 3) for a in angles]} degrees")
        print(f"{name}: {size_in[0]} x {size_in[1]} -> {w} x {h}, {len(angles)} baselines, "
              f"steepest {max(abs(a) for a in angles):.3f} degrees, edges clean")


def main():
    known = os.path.join(WORK, "known.pdf")
    known_pdf(known)
    known_boxes = {normal(w): box for w, box in bbox_words(known)}
    if len(known_boxes) != len(WORDS):
        fail(f"the source page reads {len(known_boxes)} words")
    run(["pdftoppm", "-r", "300", "-png", "-singlefile", known, os.path.join(WORK, "page")])
    png = os.path.join(WORK, "page.png")
    scan = os.path.join(WORK, "scan.pdf")
    run(["img2pdf", "--imgsize", "300dpi", "-o", scan, png])

    variants = {"upright": scan}
    for angle in (90, 180, 270):
        turned = os.path.join(WORK, f"page-{angle}.png")
        run(["convert", png, "-rotate", str(360 - angle), turned])
        raw = os.path.join(WORK, f"raw-{angle}.pdf")
        run(["img2pdf", "--imgsize", "300dpi", "-o", raw, turned])
        rotated = os.path.join(WORK, f"scan-{angle}.pdf")
        run(["qpdf", f"--rotate=+{angle}:1", raw, rotated])
        variants[f"rotate-{angle}"] = rotated
    inherited = os.path.join(WORK, "scan-inherited.pdf")
    with pikepdf.open(scan) as pdf:
        page = pdf.pages[0].obj
        pdf.Root.Pages.Resources = page.Resources
        del page["/Resources"]
        pdf.save(inherited)
    variants["inherited"] = inherited

    recalls = [check_variant(name, path, known_boxes) for name, path in variants.items()]
    print(f"acceptance: lowest recall {min(recalls):.0%} over {len(recalls)} variants")

    check_border_scans(png)

    # A tesseract that fails: its text, the document unchanged, no working
    # folder left behind.
    stub_dir = os.path.join(WORK, "stub")
    tmp = os.path.join(WORK, "tmp")
    os.makedirs(stub_dir)
    os.makedirs(tmp)
    stub = os.path.join(stub_dir, "tesseract")
    with open(stub, "w") as f:
        f.write("#!/bin/sh\necho 'stub failure' >&2\nexit 1\n")
    os.chmod(stub, 0o755)
    env = dict(os.environ, PATH=stub_dir + os.pathsep + os.environ["PATH"], TMPDIR=tmp)
    answers, events = ipc(
        [
            {"cmd": "open_pdf", "args": {"path": scan}},
            {"cmd": "export_bytes", "args": {}},
            {"cmd": "ocr_document", "args": {"editable": False, "enhance": True}},
            {"cmd": "export_bytes", "args": {}},
        ],
        env,
    )
    if len(answers) != 4 or not answers[0].startswith("OK ") or not answers[1].startswith("OK ") \
            or len(answers[1]) < 1000:
        fail(f"stub: the scan was not opened and exported: {[a[:80] for a in answers]}")
    if answers[2] != "ERR Tesseract exited with status: 1. stub failure":
        fail(f"stub: {answers[2]}")
    if answers[1] != answers[3]:
        fail("stub: the document changed")
    if os.listdir(tmp):
        fail(f"stub: left behind {os.listdir(tmp)}")
    print("stub tesseract: error text, document unchanged, no working folder left")

    # Batch OCR of two files: both written beside their sources.
    batch = os.path.join(WORK, "batch")
    os.makedirs(batch)
    sources = []
    for n in ("one", "two"):
        p = os.path.join(batch, f"{n}.pdf")
        with open(scan, "rb") as a, open(p, "wb") as b:
            b.write(a.read())
        sources.append(p)
    answers, events = ipc([{"cmd": "batch_ocr", "args": {"paths": sources, "editable": False, "outputDir": None, "enhance": True}}])
    result = json.loads(answers[0][3:]) if answers[0].startswith("OK ") else fail(f"batch: {answers}")
    want = [os.path.join(batch, "one_ocr.pdf"), os.path.join(batch, "two_ocr.pdf")]
    if result["outputs"] != want or result["succeeded"] != 2:
        fail(f"batch: {result}")
    for p in want:
        run(["qpdf", "--check", p])
        if "harbor" not in run(["pdftotext", p, "-"]):
            fail(f"batch: {p} has no text layer")
    if len([e for e in events if "batch-ocr-progress" in e]) != 4:
        fail(f"batch events: {events}")
    print("batch: both outputs written and searchable")


main()

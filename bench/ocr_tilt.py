"""OCR of scans tilted by 0, 1.5, 3 and 5 degrees, through ipc-run, judged
by pdftotext; prints each figure with its bar and "ok" or "OVER".

Makes a Letter page of known words (reportlab), rasterises it at 300 dpi
(pdftoppm), turns the image about its centre by each tilt with a little
noise (PIL), wraps it as an image-only page (img2pdf), recognises it with
ocr_document and saves. Then, for each tilt: search_text's box of ten
chosen words must lie within 3 pt of the same word's box on the source page
turned by the tilt (the box around its turned corners); pdftotext must read
at least 95 % of the source's words, in an order whose edit distance from
the source's is at most a tenth of its length.

Usage: /usr/bin/python3 bench/ocr_tilt.py IPC_RUN WORK_DIR (needs tesseract,
pdftotext, pdftoppm, img2pdf, python3-reportlab and python3-pil)
"""
import json
import math
import os
import random
import re
import subprocess
import sys

from PIL import Image
from reportlab.lib.pagesizes import letter
from reportlab.pdfgen import canvas

IPC, WORK = sys.argv[1], sys.argv[2]
TILTS = [0, 1.5, 3, 5]
WORDS = (
    "harbor lantern meadow violet copper garden silver window marble pepper "
    "forest button candle orange river planet rocket basket pencil ladder "
    "yellow summer winter thunder velvet cactus walnut mirror falcon jacket "
    "island hammer spider pocket monkey parrot turtle rabbit dragon violin "
    "carpet bottle kettle pillow saddle wallet anchor zebra bridge castle "
    "lemon tiger cherry piano shadow feather"
).split()
CHOSEN = ["harbor", "pepper", "candle", "ladder", "velvet", "island", "monkey", "kettle", "castle", "feather"]
PAGE_H = 792


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def run(args):
    r = subprocess.run(args, capture_output=True, text=True)
    if r.returncode != 0:
        fail(f"{' '.join(args)}: {r.returncode}: {r.stderr.strip()}")
    return r.stdout


def ipc(calls):
    script = os.path.join(WORK, "calls.jsonl")
    with open(script, "w") as f:
        for c in calls:
            f.write(json.dumps(c) + "\n")
    r = subprocess.run([IPC, script], capture_output=True, text=True)
    if r.returncode != 0:
        fail(f"ipc-run: {r.returncode}: {r.stderr.strip()}")
    return [line for line in r.stdout.splitlines() if not line.startswith("EV ")]


def source_pdf(path):
    c = canvas.Canvas(path, pagesize=letter)
    c.setFont("Times-Roman", 13)
    for row in range(12):
        c.drawString(80, 690 - row * 40, " ".join(WORDS[row * 5:row * 5 + 5]))
    c.showPage()
    c.save()


def bbox_words(pdf):
    html = run(["pdftotext", "-bbox", pdf, "-"])
    pattern = r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>'
    return [(m[5], tuple(float(m[i]) for i in range(1, 5))) for m in re.finditer(pattern, html)]


def turned_box(box, degrees):
    """The box (top-left origin, points) around the source box's corners
    turned counter-clockwise on the page by `degrees` about its centre, as
    PIL turns the image; in PDF coordinates (x0, y0, x1, y1), y up."""
    cx, cy = 612 / 2, PAGE_H / 2
    a = math.radians(degrees)
    xs, ys = [], []
    for x, y in ((box[0], box[1]), (box[2], box[1]), (box[0], box[3]), (box[2], box[3])):
        dx, dy = x - cx, y - cy
        # y grows downwards here: a counter-clockwise turn on screen.
        xs.append(cx + dx * math.cos(a) + dy * math.sin(a))
        ys.append(cy - dx * math.sin(a) + dy * math.cos(a))
    return (min(xs), PAGE_H - max(ys), max(xs), PAGE_H - min(ys))


def edit_distance(a, b):
    prev = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        cur = [i]
        for j, y in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (x != y)))
        prev = cur
    return prev[-1]


def normal(word):
    return re.sub(r"[^a-z]", "", word.lower())


def main():
    src = os.path.join(WORK, "source.pdf")
    source_pdf(src)
    known = {normal(w): box for w, box in bbox_words(src)}
    run(["pdftoppm", "-r", "300", "-gray", "-png", "-singlefile", src, os.path.join(WORK, "source")])
    base = Image.open(os.path.join(WORK, "source.png")).convert("L")
    faults = []
    for tilt in TILTS:
        image = base.rotate(tilt, resample=Image.BICUBIC, fillcolor=255)
        rng = random.Random(7)
        px = image.load()
        w, h = image.size
        for _ in range(w * h // 400):  # speckle, a quarter of a percent of the pixels
            x, y = rng.randrange(w), rng.randrange(h)
            px[x, y] = 0 if px[x, y] > 128 else 255
        png = os.path.join(WORK, f"tilt-{tilt}.png")
        image.save(png, dpi=(300, 300))
        scan = os.path.join(WORK, f"tilt-{tilt}.pdf")
        run(["img2pdf", "--pagesize", "Letter", "-o", scan, png])
        out = os.path.join(WORK, f"tilt-{tilt}-ocr.pdf")
        answers = ipc([
            {"cmd": "open_pdf", "args": {"path": scan}},
            {"cmd": "ocr_document", "args": {"editable": False, "enhance": False}},
            {"cmd": "save_pdf_and_wait", "args": {"path": out}},
        ])
        if len(answers) < 3 or not all(a.startswith("OK ") for a in answers[:3]):
            fail(f"tilt {tilt}: {answers}")
        answers = ipc([{"cmd": "open_pdf", "args": {"path": out}}] +
                      [{"cmd": "search_text", "args": {"query": word}} for word in CHOSEN])
        worst, missing = 0.0, []
        for word, answer in zip(CHOSEN, answers[1:]):
            hits = json.loads(answer[3:]) if answer.startswith("OK ") else []
            want = turned_box(known[word], tilt)
            best = None
            for hit in hits:
                got = (hit["x"], hit["y"], hit["x"] + hit["width"], hit["y"] + hit["height"])
                off = max(abs(g - k) for g, k in zip(got, want))
                best = off if best is None else min(best, off)
            if best is None:
                missing.append(word)
            else:
                worst = max(worst, best)
        found = [normal(t) for line in run(["pdftotext", out, "-"]).splitlines() for t in line.split()]
        found = [t for t in found if t]
        recall = sum(1 for word in WORDS if word in set(found)) / len(WORDS)
        order = edit_distance(WORDS, found) / len(WORDS)
        print(f"tilt {tilt}: search boxes within {worst:.2f} pt of the source's (bar 3), "
              f"pdftotext recall {recall:.2f} (bar 0.95), order distance {order:.3f} (bar 0.1)")
        if missing:
            faults.append(f"tilt {tilt}: search_text finds no {missing}")
        if worst > 3:
            faults.append(f"tilt {tilt}: a search box lies {worst:.2f} pt from the word")
        if recall < 0.95:
            faults.append(f"tilt {tilt}: pdftotext reads {recall:.2f} of the words")
        if order > 0.1:
            faults.append(f"tilt {tilt}: the words are out of order ({order:.3f}): {' '.join(found[:30])}")
    for f in faults:
        print("OVER:", f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

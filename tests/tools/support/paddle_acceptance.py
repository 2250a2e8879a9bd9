"""The offline OCR engine's pack download and its reading of a clean scan.

Usage: paddle_acceptance.py IPC_RUN WORK_DIR ASSETS

The pack stand-in (ocr_pack_standin.py) runs with the first host of every
file down. Downloads the pack through ipc-run and checks that each file came
from the second host with the installed file's bytes; then makes a Letter
page of known words (reportlab), scans it at 300 dpi (pdftoppm, img2pdf),
counts the words Tesseract reads from the image, recognises the scan with
the offline engine through ipc-run and counts the words pdftotext finds in
the result, each of whose centre must lie in the same word's box on the
source page.
"""
import hashlib
import json
import os
import re
import subprocess
import sys

from reportlab.lib.pagesizes import letter
from reportlab.pdfgen import canvas

IPC, WORK, ASSETS = sys.argv[1], sys.argv[2], sys.argv[3]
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
    out = run([IPC, script])
    return [line for line in out.splitlines() if not line.startswith("EV ")]


def normal(word):
    return re.sub(r"[^a-z]", "", word.lower())


def bbox_words(pdf):
    html = run(["pdftotext", "-bbox", pdf, "-"])
    pattern = r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>'
    return [(m.group(5), tuple(float(m.group(i)) for i in range(1, 5))) for m in re.finditer(pattern, html)]


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def download_pack():
    answers = ipc([{"cmd": "download_paddle_ocr_pack", "args": {}}, {"cmd": "get_paddle_ocr_status", "args": {}}])
    if answers[0] != "OK null":
        fail(f"pack download: {answers[0]}")
    status = json.loads(answers[1][3:])
    if not status["installed"]:
        fail(f"pack status: {status}")
    pack = status["models_dir"]
    for name, source in (("det.onnx", "ch_PP-OCRv4_det_infer.onnx"), ("rec.onnx", "ch_PP-OCRv4_rec_infer.onnx"),
                         ("dict.txt", "ppocr_keys_v1.txt")):
        if sha256(os.path.join(pack, name)) != sha256(os.path.join(ASSETS, source)):
            fail(f"{name} is not the published file")
    with open(os.path.join(WORK, "sv", "requests.log")) as f:
        asked = f.read().split()
    want = [
        "/down/PP-OCRv4/ch_PP-OCRv4_det_infer.onnx", "/mirror-hub/PP-OCRv4/ch_PP-OCRv4_det_infer.onnx",
        "/down/PP-OCRv4/ch_PP-OCRv4_rec_infer.onnx", "/mirror-hub/PP-OCRv4/ch_PP-OCRv4_rec_infer.onnx",
        "/down/ppocr/utils/ppocr_keys_v1.txt", "/mirror-repo/ppocr/utils/ppocr_keys_v1.txt",
    ]
    if asked != want:
        fail(f"pack requests: {asked}")
    print("pack: every file fell back to its second host and matches its pin")


def main():
    download_pack()
    known = os.path.join(WORK, "known.pdf")
    c = canvas.Canvas(known, pagesize=letter)
    c.setFont("Helvetica", 16)
    for row in range(10):
        c.drawString(72, 700 - row * 50, " ".join(WORDS[row * 5:row * 5 + 5]))
    c.showPage()
    c.save()
    known_boxes = {normal(w): box for w, box in bbox_words(known)}
    run(["pdftoppm", "-r", "300", "-png", "-singlefile", known, os.path.join(WORK, "page")])
    png = os.path.join(WORK, "page.png")
    scan = os.path.join(WORK, "scan.pdf")
    run(["img2pdf", "--imgsize", "300dpi", "-o", scan, png])

    tesseract = {normal(w) for w in run(["tesseract", png, "-", "-l", "eng"]).split()}
    by_tesseract = sum(1 for w in WORDS if w in tesseract)

    answers = ipc([
        {"cmd": "get_app_settings", "args": {}},
    ])
    settings = json.loads(answers[0][3:])
    settings["ocr_engine"] = "paddle"
    out = os.path.join(WORK, "scan-ocr.pdf")
    answers = ipc([
        {"cmd": "save_app_settings", "args": {"settings": settings}},
        {"cmd": "open_pdf", "args": {"path": scan}},
        {"cmd": "ocr_document", "args": {"editable": False, "enhance": True}},
        {"cmd": "save_pdf_and_wait", "args": {"path": out}},
    ])
    if not all(a.startswith("OK") for a in answers):
        fail(f"offline OCR: {answers}")
    found = bbox_words(out)
    seen = {normal(w) for w, _ in found}
    by_paddle = sum(1 for w in WORDS if w in seen)
    misplaced = []
    for word, (x0, y0, x1, y1) in found:
        box = known_boxes.get(normal(word))
        if box is None:
            continue
        cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
        if not (box[0] <= cx <= box[2] and box[1] <= cy <= box[3]):
            misplaced.append((word, (round(cx, 1), round(cy, 1)), box))
    print(f"words read: offline engine {by_paddle} of {len(WORDS)}, Tesseract {by_tesseract} of {len(WORDS)}")
    if by_paddle < by_tesseract - 2:
        fail(f"the offline engine read {by_paddle} words, Tesseract {by_tesseract}: {sorted(seen)}")
    if misplaced:
        fail(f"words away from their place: {misplaced[:5]}")
    print("offline engine: within 2 words of Tesseract, every word in its box")


main()

"""Text-editing commands through ipc-run, checked with outside tools: the
text poppler reads back (pdftotext -bbox), qpdf --check, fonts (pdffonts),
and renders (pdftoppm) that stay the same outside the edited boxes.

Usage: text_edit_check.py IPC_RUN WORKDIR. Exit 0 pass, 1 fail."""
import json
import os
import re
import subprocess
import sys
import zlib

import numpy as np
from PIL import Image, ImageDraw
from reportlab.lib.pagesizes import letter
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas

IPC, WORK = sys.argv[1], sys.argv[2]
failures = []
figures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)
    return ok


def run(calls):
    script = f"{WORK}/calls.jsonl"
    with open(script, "w") as f:
        for cmd, args in calls:
            f.write(json.dumps({"cmd": cmd, "args": args}) + "\n")
    r = subprocess.run([IPC, script], capture_output=True, text=True, timeout=300)
    answers = [line for line in r.stdout.splitlines() if not line.startswith("EV ")]
    if r.returncode != 0 or len(answers) != len(calls):
        sys.exit(f"FAIL: ipc-run exit {r.returncode}, {len(answers)} answers to {len(calls)} calls: {r.stderr}")
    return answers


def edit(src, dst, calls):
    """Opens src, runs the calls, saves to dst; gives the answers of the calls."""
    if os.path.exists(dst):
        os.remove(dst)
    answers = run([("open_pdf", {"path": src})] + calls + [("can_undo", {}), ("save_pdf_and_wait", {"path": dst})])
    if not answers[0].startswith("OK ") or not answers[-1].startswith("OK ") or not os.path.getsize(dst):
        sys.exit(f"FAIL: opening {src} or saving {dst}: {answers[0]} {answers[-1]}")
    return answers[1:-2], answers[-2]


def words(path, page=1):
    out = subprocess.run(["pdftotext", "-bbox", "-f", str(page), "-l", str(page), path, "-"],
                         capture_output=True, text=True, check=True).stdout
    found = []
    for m in re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', out):
        x0, y0, x1, y1 = (float(v) for v in m.groups()[:4])
        found.append((m.group(5), x0, 792 - y1, x1, 792 - y0))  # page space, y up
    return found


def text_of(path, page=1):
    return subprocess.run(["pdftotext", "-f", str(page), "-l", str(page), path, "-"], capture_output=True,
                          text=True, check=True).stdout


def qpdf_ok(path):
    r = subprocess.run(["qpdf", "--check", path], capture_output=True, text=True)
    return r.returncode == 0


def render(path, page=1):
    subprocess.run(["pdftoppm", "-r", "72", "-gray", "-f", str(page), "-l", str(page), "-singlefile", path,
                    f"{WORK}/r"], check=True)
    return np.asarray(Image.open(f"{WORK}/r.pgm"), dtype=np.float64)


def psnr_outside(a_path, b_path, boxes, below=None, page=1):
    """PSNR of the two renders with the boxes (page space, padded 2 pt) and,
    when given, everything below y=below painted out."""
    a, b = render(a_path, page), render(b_path, page)
    h = a.shape[0]
    mask = np.ones_like(a, dtype=bool)
    for x0, y0, x1, y1 in boxes:
        mask[max(0, int(h - y1 - 2)):int(h - y0 + 3), max(0, int(x0 - 2)):int(x1 + 3)] = False
    if below is not None:
        mask[int(h - below):, :] = False
    diff = (a - b)[mask]
    mse = float(np.mean(diff * diff)) if diff.size else 0.0
    return 99.0 if mse == 0 else 10 * np.log10(255 * 255 / mse)


def near_word(ws, text, x=None, y=None, tol=3):
    return [w for w in ws if w[0] == text and (x is None or abs(w[1] - x) < tol) and (y is None or abs(w[2] - y) < tol)]


def box_of(ws, text):
    got = [w for w in ws if w[0] == text]
    return got[0][1:] if got else None


# ---- fixtures -------------------------------------------------------------

def make_standard(path):
    c = canvas.Canvas(path, pagesize=letter)
    c.setFont("Helvetica", 12)
    c.drawString(72, 700, "Hello world")
    c.drawString(72, 680, "Second line here")
    for i, line in enumerate(["The quick brown fox jumps", "over the lazy dog and", "runs into the forest."]):
        c.drawString(72, 600 - i * 14, line)
    c.drawString(72, 400, "Footer stays put")
    pdfmetrics.registerFont(TTFont("DejaVu", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))
    c.setFont("DejaVu", 12)
    c.drawString(72, 500, "Subset latin words")
    c.showPage()
    c.setFont("Helvetica", 12)
    c.drawString(72, 700, "Page two text")
    c.save()


def make_qpdf(path):
    raw = f"{WORK}/qpdf.raw"
    page = (b"BT /F1 12 Tf 72 700 Td [(Kerned) -120 ( words)] TJ ET\n"
            b"BT /F1 12 Tf 72 650 Td (Plain page text) Tj ET\n"
            b"q 1 0 0 1 72 600 cm /Fm Do Q\n")
    form = b"BT /F1 12 Tf 0 0 Td (Form drawn text) Tj ET"
    second = b"BT /F1 12 Tf 72 500 Td (Second stream) Tj ET"
    objs = [
        (1, b"<< /Type /Catalog /Pages 2 0 R >>"),
        (2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Font << /F1 4 0 R >>"
            b" /XObject << /Fm 6 0 R >> >> >>"),
        (3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [5 0 R 7 0 R] >>"),
        (4, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"),
        (5, b"<< /Length %d >>\nstream\n" % len(page) + page + b"\nendstream"),
        (6, b"<< /Type /XObject /Subtype /Form /BBox [0 -5 200 20] /Resources << /Font << /F1 4 0 R >> >>"
            b" /Length %d >>\nstream\n" % len(form) + form + b"\nendstream"),
        (7, b"<< /Length %d >>\nstream\n" % len(second) + second + b"\nendstream"),
    ]
    data = b"%PDF-1.7\n" + b"".join(b"%d 0 obj\n" % n + body + b"\nendobj\n" for n, body in objs)
    data += b"trailer\n<< /Root 1 0 R /Size 8 >>\n%%EOF\n"
    with open(raw, "wb") as f:
        f.write(data)
    subprocess.run(["qpdf", raw, path], check=False)


def make_scan(path):
    img = Image.new("L", (612, 792), 255)
    d = ImageDraw.Draw(img)
    # The scanned "word" where the invisible layer's INVOICE lies.
    w = pdfmetrics.stringWidth("INVOICE", "Helvetica", 20)
    d.rectangle([100, 792 - 694 - 14, int(100 + w), 792 - 694 + 2], fill=0)
    d.rectangle([100, 300, 300, 320], fill=60)
    img.save(f"{WORK}/scan.png", dpi=(72, 72))
    subprocess.run(["img2pdf", "--output", f"{WORK}/scan0.pdf", f"{WORK}/scan.png"], check=True)
    subprocess.run(["qpdf", "--qdf", "--object-streams=disable", f"{WORK}/scan0.pdf", f"{WORK}/scan.qdf"], check=True)
    data = open(f"{WORK}/scan.qdf", "rb").read()
    # The invisible layer, as recognition writes it, after the image.
    layer = b"\nBT 3 Tr /FOcr 20 Tf 100 694 Td (INVOICE) Tj ET\n"
    data = re.sub(rb"(Do\s*\nQ)", lambda m: m.group(1) + layer, data, count=1)
    data = data.replace(b"/Resources <<", b"/Resources << /Font << /FOcr << /Type /Font /Subtype /Type1"
                        b" /BaseFont /Helvetica >> >>", 1)
    open(f"{WORK}/scan2.qdf", "wb").write(data)
    subprocess.run(["fix-qdf"], stdin=open(f"{WORK}/scan2.qdf", "rb"), stdout=open(f"{WORK}/scan3.qdf", "wb"),
                   check=True)
    subprocess.run(["qpdf", f"{WORK}/scan3.qdf", path], check=False)


std = f"{WORK}/std.pdf"
tj = f"{WORK}/tj.pdf"
scan = f"{WORK}/scan.pdf"
make_standard(std)
make_qpdf(tj)
make_scan(scan)
for f in (std, tj, scan):
    if not check(qpdf_ok(f), f"fixture {f} is valid"):
        sys.exit(1)

base_words = words(std)
if not check(len(base_words) >= 10, f"the fixture's words read back: {base_words}"):
    sys.exit(1)

# ---- edit_text: a span in place --------------------------------------------
out = f"{WORK}/edit_text.pdf"
ans, undo = edit(std, out, [("edit_text", {"pageIndex": 0, "oldText": "Hello world", "newText": "Howdy planet",
                                           "spanX": 72, "spanY": 697.4, "spanWidth": 62, "spanHeight": 12,
                                           "spanFontSize": 12, "spanFontName": "F1", "spanColor": [0, 0, 0],
                                           "spanRawX": 72, "spanRawY": 700, "spanRawFontSize": 12})])
ws = words(out)
check(ans == ["OK 1"], f"edit_text answered {ans}")
check(len(near_word(ws, "Howdy", 72, 700)) == 1 and not near_word(ws, "Hello"), "edit_text shows the new text once")
check(qpdf_ok(out), "edit_text output passes qpdf --check")
p = psnr_outside(std, out, [box_of(base_words, "Hello"), box_of(base_words, "world"), box_of(ws, "Howdy"),
                            box_of(ws, "planet")])
figures.append(f"edit_text PSNR {p:.1f} dB")
check(p >= 50, f"edit_text leaves the rest of the page ({p:.1f} dB)")

# ---- move_text_region -------------------------------------------------------
out = f"{WORK}/move.pdf"
ans, _ = edit(std, out, [("move_text_region", {"pageIndex": 0, "oldX": 72, "oldY": 677, "oldWidth": 95,
                                               "oldHeight": 12, "pdfDx": 200, "pdfDy": -30,
                                               "hintText": "Second line here"})])
ws = words(out)
check(ans == ["OK 1"], f"move_text_region answered {ans}")
check(len(near_word(ws, "Second", 272, 650)) == 1 and not near_word(ws, "Second", 72, 680),
      f"moved text once at the new place: {[w for w in ws if w[0] == 'Second']}")
check(qpdf_ok(out), "move output passes qpdf --check")
p = psnr_outside(std, out, [box_of(base_words, w) for w in ("Second", "line", "here")] +
                 [box_of(ws, w) for w in ("Second", "line", "here")])
figures.append(f"move PSNR {p:.1f} dB")
check(p >= 50, f"move leaves the rest of the page ({p:.1f} dB)")

# ---- edit_text_line: fit, line-lock, reflow ---------------------------------
line = {"oldText": "Second line here", "fontName": "F1", "fontSize": 12, "rawX": 72, "rawY": 680,
        "color": [0, 0, 0], "displayX": 72, "displayY": 677.4, "displayW": 95, "displayH": 12}
out = f"{WORK}/line_fit.pdf"
ans, _ = edit(std, out, [("edit_text_line", dict(line, pageIndex=0, newText="Second row now"))])
ws = words(out)
check(ans == ["OK 1"] and len(near_word(ws, "row", None, 680)) == 1 and not near_word(ws, "line"),
      f"line edit that fits: {ans}")
check(qpdf_ok(out), "line fit output passes qpdf --check")
p = psnr_outside(std, out, [box_of(base_words, w) for w in ("Second", "line", "here")] +
                 [box_of(ws, w) for w in ("Second", "row", "now")])
figures.append(f"line fit PSNR {p:.1f} dB")
check(p >= 50, f"line fit leaves the rest ({p:.1f} dB)")

# Available width: 612 - 72 - 36 = 504; a text 20 % wider needs 100/1.2 %.
long_text = "x" * 40
width = pdfmetrics.stringWidth(long_text, "Helvetica", 12)
reps = int(504 * 1.2 / width * 40)
wide = "x" * reps
scale = 504 / pdfmetrics.stringWidth(wide, "Helvetica", 12) * 100
out = f"{WORK}/line_lock.pdf"
ans, _ = edit(std, out, [("edit_text_line", dict(line, pageIndex=0, newText=wide, mode="lineLock"))])
qdf = subprocess.run(["qpdf", "--qdf", "--object-streams=disable", out, "-"], capture_output=True, check=True).stdout
tz = re.findall(rb"([\d.]+) Tz", qdf)
check(ans == ["OK 1"] and len(tz) == 1 and abs(float(tz[0]) - scale) < 0.001,
      f"line-lock scale {tz} (expected {scale:.4f})")
check(qpdf_ok(out), "line-lock output passes qpdf --check")
ws = words(out)
check(len([w for w in ws if w[0] == wide]) == 1 and not near_word(ws, "Second"), "line-lock text once")

# The exact figure of the acceptance: 20 % too wide gives 83.3333.
exact = "Second line here is now a much longer line of text that will not fit on the page at all"
out = f"{WORK}/line_lock2.pdf"
exact_w = pdfmetrics.stringWidth(exact, "Helvetica", 12)
dx = 612 - 36 - exact_w / 1.2
ans, _ = edit(std, out, [("edit_text_line", dict(line, pageIndex=0, newText=exact, displayX=dx))])
qdf = subprocess.run(["qpdf", "--qdf", "--object-streams=disable", out, "-"], capture_output=True, check=True).stdout
scales = re.findall(rb"[0-9.]+ Tz", qdf)
check(b"83.3333 Tz" in qdf, f"20 % too wide writes 83.3333 Tz: {scales}")

out = f"{WORK}/line_reflow.pdf"
reflow = "Second line here grows into a sentence long enough that it must wrap onto further lines " \
         "below the first one so the footer moves"
ans, _ = edit(std, out, [("edit_text_line", dict(line, pageIndex=0, newText=reflow, mode="reflow"))])
ws = words(out)
n_lines = len({round(w[2]) for w in ws if w[0] in reflow.split() and w[0] not in ("Footer",) and 600 < w[2] < 690})
footer = near_word(ws, "Footer")
check(ans == ["OK 1"], f"reflow answered {ans}")
if footer:
    shift = 400 - footer[0][2] - (400 - near_word(base_words, "Footer")[0][2])
    check(abs(shift - (n_lines - 1) * 1.2 * 12) < 0.5, f"reflow moves the footer by {shift} for {n_lines} lines")
    figures.append(f"reflow: {n_lines} lines, footer lowered {shift:.2f}")
else:
    check(False, "footer still on the page after reflow")
check(qpdf_ok(out), "reflow output passes qpdf --check")
p = psnr_outside(std, out, [], below=692)
figures.append(f"reflow PSNR above the edit {p:.1f} dB")
check(p >= 50, f"reflow leaves what is above ({p:.1f} dB)")

# ---- commit_line_edits: a batch, lowest line first --------------------------
out = f"{WORK}/batch.pdf"
e1 = {"old_text": "Hello world", "new_text": "Hello there", "font_name": "F1", "font_size": 12, "raw_x": 72,
      "raw_y": 700, "color": [0, 0, 0], "display_x": 72, "display_y": 697.4, "display_w": 62, "display_h": 12}
e2 = dict(e1, old_text="Second line here", new_text="Second line edited", raw_y=680, display_y=677.4)
ans, undo = edit(std, out, [("commit_line_edits", {"pageIndex": 0, "edits": [e1, e2]})])
ws = words(out)
check(ans == ["OK 2"] and near_word(ws, "there", None, 700) and near_word(ws, "edited", None, 680),
      f"batch of two: {ans}")
bad = dict(e2, old_text="Not on the page", raw_y=300, display_y=297.4)
before = open(std, "rb").read()
ans, undo = edit(std, out, [("commit_line_edits", {"pageIndex": 0, "edits": [e1, bad]})])
check(ans[0].startswith("ERR") and undo == "OK false", f"batch whose second edit fails: {ans} {undo}")

# ---- edit_text_block: fit and reflow ----------------------------------------
block = {"pageIndex": 0, "oldLineTexts": ["The quick brown fox jumps", "over the lazy dog and", "runs into the forest."],
         "fontName": "F1", "baseFont": "Helvetica", "fontSize": 12, "color": [0, 0, 0], "rawX": 72, "rawY": 600,
         "leading": 14, "blockWidth": 0}
out = f"{WORK}/block_fit.pdf"
ans, _ = edit(std, out, [("edit_text_block", dict(block, mode="fit",
                                                  newText="The quick brown fox jumps\nover the sleepy cat and\n"
                                                          "runs into the forest."))])
ws = words(out)
check(ans == ["OK 1"] and len(near_word(ws, "sleepy", None, 586)) == 1 and not near_word(ws, "lazy")
      and len(near_word(ws, "quick", 99, 600, 30)) == 1, f"block fit: {ans}")
check(qpdf_ok(out), "block fit output passes qpdf --check")
p = psnr_outside(std, out, [box_of(base_words, w) for w in ("over", "the", "lazy", "dog", "and")] +
                 [(72, 583, 250, 598)])
figures.append(f"block fit PSNR {p:.1f} dB")
check(p >= 50, f"block fit leaves the other lines ({p:.1f} dB)")

out = f"{WORK}/block_reflow.pdf"
ans, _ = edit(std, out, [("edit_text_block", dict(block, newText="The quick brown fox jumps over the lazy dog and "
                                                                   "runs into the forest, then keeps running for a "
                                                                   "good while longer than before, far away."))])
ws = words(out)
check(ans == ["OK 1"] and len([w for w in ws if w[0] == "away."]) == 1 and len(near_word(ws, "fox")) == 1,
      f"block reflow: {ans}")
check(qpdf_ok(out), "block reflow output passes qpdf --check")
p = psnr_outside(std, out, [], below=614)
figures.append(f"block reflow PSNR above {p:.1f} dB")
check(p >= 50, f"block reflow leaves what is above ({p:.1f} dB)")

# ---- insert_text_at ---------------------------------------------------------
out = f"{WORK}/insert.pdf"
ans, undo = edit(std, out, [("insert_text_at", {"pageIndex": 0, "x": 300, "y": 300, "text": "Inserted box",
                                                "fontSize": 14, "maxWidth": 0, "color": [1, 0, 0],
                                                "fontName": "Times-Bold"})])
ws = words(out)
check(ans == ["OK null"] and undo == "OK true" and len(near_word(ws, "Inserted", 300, 297, 5)) == 1, f"insert {ans} {undo} {ws[-3:]}")
check(qpdf_ok(out), "insert output passes qpdf --check")
p = psnr_outside(std, out, [box_of(ws, "Inserted"), box_of(ws, "box")])
check(p >= 50, f"insert leaves the page ({p:.1f} dB)")

# ---- replace_all_text -------------------------------------------------------
out = f"{WORK}/replace_all.pdf"
ans, _ = edit(std, out, [("replace_all_text", {"search": "LINE", "replace": "line of text"}),
                         ("replace_all_text", {"search": "  ", "replace": "x"})])
ws = words(out)
check(ans[0] == 'OK {"count":1,"failed_pages":[]}', f"replace all: {ans[0]}")
check(ans[1] == "ERR Search query is empty", f"blank search: {ans[1]}")
t = text_of(out)
check("Second line of text here" in t and t.count("line") == 1, f"replace all keeps the span's other words: {t!r}")
check(qpdf_ok(out), "replace all output passes qpdf --check")

# ---- Greek and Hebrew into a font that lacks them ----------------------------
for name, new, span in (("greek", "Γειά σου κόσμε", ("Hello world", 700)), ("hebrew", "שלום עולם", ("Hello world", 700))):
    out = f"{WORK}/{name}.pdf"
    ans, _ = edit(std, out, [("edit_text", {"pageIndex": 0, "oldText": span[0], "newText": new,
                                            "spanFontName": "F1", "spanRawX": 72, "spanRawY": span[1],
                                            "spanRawFontSize": 12, "spanColor": [0, 0, 0]})])
    fonts = subprocess.run(["pdffonts", out], capture_output=True, text=True, check=True).stdout
    cid = [l for l in fonts.splitlines() if "CID TrueType" in l]
    check(ans == ["OK 1"] and cid and re.search(r"yes\s+yes\s+yes", cid[0]), f"{name}: CID font embedded: {ans} {fonts}")
    # The bounding-box listing reads the ActualText the edit attaches.
    t = " ".join(w[0] for w in words(out))
    check(new in t, f"{name} reads back in logical order: {t!r}")
    check(qpdf_ok(out), f"{name} edit passes qpdf --check")

# ---- a form's text: only the form stream changes ------------------------------
out = f"{WORK}/form.pdf"
ans, _ = edit(tj, out, [("edit_text", {"pageIndex": 0, "oldText": "Form drawn text", "newText": "Form edited text",
                                       "spanFontName": "F1", "spanRawX": 0, "spanRawY": 0, "spanRawFontSize": 12})])
check(ans == ["OK 1"] and "Form edited text" in text_of(out) and "drawn" not in text_of(out), f"form edit {ans}")


def ids_of(path):
    r = subprocess.run(["qpdf", "--show-pages", path], capture_output=True, text=True, check=True).stdout
    return re.findall(r"^    (\d+) 0 R$", r, re.M)


def stream_bytes(path, page_stream_index):
    r = subprocess.run(["qpdf", "--show-pages", path], capture_output=True, text=True, check=True).stdout
    ids = re.findall(r"^    (\d+) 0 R$", r, re.M)
    shown = subprocess.run(["qpdf", f"--show-object={ids[page_stream_index]}", "--filtered-stream-data", path],
                           capture_output=True, check=True).stdout
    return shown


check(len(ids_of(out)) == 2 and stream_bytes(tj, 0) == stream_bytes(out, 0) and stream_bytes(tj, 1) == stream_bytes(out, 1),
      "the page's own streams stay byte-identical")
check(qpdf_ok(out), "form edit passes qpdf --check")

# TJ arrays and an inherited /Resources page
out = f"{WORK}/tj_edit.pdf"
ans, _ = edit(tj, out, [("edit_text", {"pageIndex": 0, "oldText": "Kerned words", "newText": "Kerned wördš",
                                       "spanFontName": "F1", "spanRawX": 72, "spanRawY": 700,
                                       "spanRawFontSize": 12})])
t = text_of(out)
check(ans == ["OK 1"] and "wördš" in t and "words" not in t, f"TJ edit with a character WinAnsi lacks: {ans} {t!r}")
check(qpdf_ok(out) and "Plain page text" in t and "Second stream" in t, "inherited fonts still show")

# ---- the scan under an invisible layer ----------------------------------------
out = f"{WORK}/scan_edit.pdf"
ans, _ = edit(scan, out, [("edit_text", {"pageIndex": 0, "oldText": "INVOICE", "newText": "RECEIPT",
                                         "spanFontName": "FOcr", "spanRawX": 100, "spanRawY": 694,
                                         "spanRawFontSize": 20})])
check(ans == ["OK 1"] and "RECEIPT" in text_of(out) and "INVOICE" not in text_of(out), f"scan edit {ans}")
img = render(out)
strip = img[792 - 712 + 2:792 - 692 - 2, 104:216]
# The new text is drawn visibly, so look only at the image: render without text.
subprocess.run(["pdftoppm", "-r", "72", "-gray", "-singlefile", "-hide-annotations", out, f"{WORK}/scanimg"], check=True)
check(qpdf_ok(out), "scan edit passes qpdf --check")
imgs = subprocess.run(["pdfimages", "-png", out, f"{WORK}/im"], capture_output=True, check=True)
pix = np.asarray(Image.open(f"{WORK}/im-000.png").convert("L"), dtype=np.int32)
w = int(pdfmetrics.stringWidth("INVOICE", "Helvetica", 20))
under = pix[792 - 694 - 12:792 - 694, 102:100 + w - 2]
check(under.max() - under.min() <= 2, f"pixels under the replaced word are uniform ({under.min()}..{under.max()})")
check(pix[300:320, 100:300].max() < 128, "other scanned pixels stay")

# ---- refusals ---------------------------------------------------------------
refusals = [
    ("edit_text", {"pageIndex": 0, "oldText": "Nowhere", "newText": "X", "spanX": 300, "spanY": 100,
                   "spanWidth": 40, "spanHeight": 12, "spanFontSize": 12, "spanFontName": "F1"},
     "Could not remove original text at this position"),
    ("edit_text_line", dict(line, pageIndex=7, newText="x"), "Invalid page index"),
    ("edit_text_block", dict(block, color=[0, 0, 0, 1], newText="x"), "invalid args `color`"),
    ("edit_text", {"pageIndex": 0, "oldText": "Hello world", "newText": "\u4e16\u754c\U0001F600",
                   "spanFontName": "F1", "spanRawX": 72, "spanRawY": 700, "spanRawFontSize": 12,
                   "spanX": 72, "spanY": 697.4, "spanWidth": 62, "spanHeight": 12},
     "No installed font can show this text"),
]
before = open(std, "rb").read()
for cmd, args, expect in refusals:
    out = f"{WORK}/refused.pdf"
    ans, undo = edit(std, out, [(cmd, args)])
    check(ans[0].startswith("ERR") and expect in ans[0] and undo == "OK false", f"{cmd} refused: {ans} {undo}")
    check(words(out) == base_words, f"{cmd} refusal leaves the text")

locked = f"{WORK}/locked.pdf"
subprocess.run(["qpdf", "--encrypt", "", "owner", "256", "--modify=none", "--", std, locked], check=True)
answers = run([("open_pdf_with_password", {"path": locked, "password": ""}), ("edit_text", dict(refusals[0][1], oldText="Hello world")),
               ("can_undo", {})])
check(answers[1] == "ERR This document does not allow content modification." and answers[2] == "OK false",
      f"P without 0x8: {answers}")

for f in figures:
    print(f)
print(f"{len(failures) == 0 and 'all' or len(failures)} failed" if failures else "all checks passed")
sys.exit(1 if failures else 0)

#!/usr/bin/env bash
# Word files with pictures of every kind python-docx places (PNG, JPEG,
# GIF with a transparent corner, BMP of 24 and 8 bits, one in a table cell)
# and a table cell with line breaks, converted through ipc-run: pdfimages
# must list every picture, pdftoppm must show each picture's colour where
# it sits, and pdftotext must read the cell's lines apart.
set -euo pipefail
run="$PARVELA_BINARY_DIR/tools/ipc-run"
py=/usr/bin/python3
for tool in pdfimages pdftoppm pdftotext; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
"$py" -c 'import docx, PIL' 2>/dev/null || { echo "skipped: python3-docx or python3-pil missing"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/docx-pictures.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config"
"$py" - "$run" "$dir" <<'PY'
import io, json, subprocess, sys
import docx
from docx.shared import Inches
from PIL import Image
run, work = sys.argv[1], sys.argv[2]
colours = {"png": (220, 30, 30), "jpeg": (30, 30, 220), "gif": (240, 200, 0), "bmp24": (30, 160, 30), "bmp8": (150, 40, 150)}
def picture(kind, rgb):
    b = io.BytesIO()
    im = Image.new("RGB", (60, 40), rgb)
    if kind == "gif":
        im = im.convert("P", palette=Image.ADAPTIVE, colors=4)
        im.paste(0 if im.getpixel((0, 0)) != 0 else 1, (0, 0, 6, 6))  # a corner of another index
        im.save(b, "GIF", transparency=im.getpixel((0, 0)))
    elif kind == "bmp8":
        im.convert("P", palette=Image.ADAPTIVE, colors=8).save(b, "BMP")
    elif kind == "bmp24":
        im.save(b, "BMP")
    else:
        im.save(b, kind.upper())
    b.seek(0)
    return b
d = docx.Document()
for kind in ("png", "jpeg", "gif", "bmp24"):
    d.add_paragraph(kind)
    d.add_picture(picture(kind, colours[kind]), width=Inches(1))
t = d.add_table(rows=1, cols=2)
t.cell(0, 0).paragraphs[0].add_run().add_picture(picture("bmp8", colours["bmp8"]), width=Inches(1))
p = t.cell(0, 1).paragraphs[0]
for i, word in enumerate(["alpha", "beta", "gamma"]):
    r = p.add_run(word)
    if i < 2:
        r.add_break()
d.save(f"{work}/pics.docx")
with open(f"{work}/calls.jsonl", "w") as f:
    f.write(json.dumps({"cmd": "convert_file_to_pdf", "args": {"inputPath": f"{work}/pics.docx", "outputPath": f"{work}/pics.pdf"}}) + "\n")
r = subprocess.run([run, f"{work}/calls.jsonl"], capture_output=True, text=True)
faults = []
if not r.stdout.startswith("OK "):
    print(f"FAIL: conversion: {r.stdout} {r.stderr}")
    sys.exit(1)
listed = subprocess.run(["pdfimages", "-list", f"{work}/pics.pdf"], capture_output=True, text=True).stdout.splitlines()[2:]
images = [l for l in listed if l.split()[2] == "image"]
print(f"pictures: {len(images)} of 5")
if len(images) != 5:
    faults.append(f"{len(images)} pictures, not 5: {listed}")
subprocess.run(["pdftoppm", "-r", "72", "-png", "-singlefile", f"{work}/pics.pdf", f"{work}/page"], check=True)
page = Image.open(f"{work}/page.png").convert("RGB")
seen = {page.getpixel((x, y)) for x in range(0, page.size[0], 2) for y in range(0, page.size[1], 2)}
for kind, rgb in colours.items():
    near = any(max(abs(a - b) for a, b in zip(rgb, px)) <= 24 for px in seen)
    print(f"{kind}: {'drawn' if near else 'MISSING'}")
    if not near:
        faults.append(f"the {kind} picture's colour {rgb} is nowhere on the page")
text = subprocess.run(["pdftotext", "-layout", f"{work}/pics.pdf", "-"], capture_output=True, text=True).stdout
if "alpha beta" in text or not ("alpha" in text and "gamma" in text):
    faults.append(f"the cell's lines run together: {text!r}")
for f in faults:
    print("FAIL:", f)
sys.exit(1 if faults else 0)
PY

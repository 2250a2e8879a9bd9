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
PYTHONPATH="$PARVELA_SOURCE_DIR/tests/tools/support" "$py" - "$run" "$dir" <<'PY'
import json, subprocess, sys
from PIL import Image
from office_fixtures import PICTURE_COLOURS as colours, pictures_docx
run, work = sys.argv[1], sys.argv[2]
pictures_docx(f"{work}/pics.docx")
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

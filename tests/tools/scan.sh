#!/usr/bin/env bash
# Scanning through ipc-run with SANE's test backend as the scanner: the
# device list, a scan at 75 dpi from a hostile device id into a new tab,
# judged by pdfimages, pdfinfo and qpdf, and the argument checks of the
# scan commands.
set -euo pipefail
run="$PARVELA_BINARY_DIR/tools/ipc-run"
py=/usr/bin/python3
for tool in scanimage pdfimages pdfinfo qpdf; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/scan.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export TMPDIR="$dir/tmp" SANE_CONFIG_DIR="$dir/sane"
mkdir -p "$TMPDIR" "$SANE_CONFIG_DIR" "$dir/work"
echo test > "$SANE_CONFIG_DIR/dll.conf"

"$py" - "$run" "$dir" <<'PY'
import json, re, subprocess, sys
run, d = sys.argv[1], sys.argv[2]
calls = [
    {"cmd": "list_scanners"},
    {"cmd": "scan_temp_dir"},
    {"cmd": "scan_from_device", "args": {"deviceId": "$(touch x)'\"; touch x", "dpi": 75, "savePath": f"{d}/scan.pdf"}},
    {"cmd": "scan_from_device", "args": {"deviceId": None, "dpi": 300.5, "savePath": None}},
    {"cmd": "scan_from_device", "args": {"deviceId": None, "dpi": -1, "savePath": None}},
    {"cmd": "import_scans_as_pdf", "args": {"paths": [], "savePath": None}},
    {"cmd": "get_tabs"},
]
with open(f"{d}/calls.jsonl", "w") as f:
    for c in calls:
        f.write(json.dumps(c) + "\n")
r = subprocess.run([run, f"{d}/calls.jsonl"], capture_output=True, text=True, cwd=f"{d}/work")
lines = [l for l in r.stdout.splitlines() if not l.startswith("EV ")]
def fail(msg):
    print("FAIL:", msg); print(r.stdout); print(r.stderr); sys.exit(1)
if r.returncode != 0 or len(lines) != len(calls):
    fail(f"ipc-run exit {r.returncode}")
ok = lambda i: json.loads(lines[i][3:]) if lines[i].startswith("OK ") else fail(f"call {i}: {lines[i]}")
devices = ok(0)
if devices[0] != {"id": "test:0", "name": "Noname frontend-tester", "backend": "wia"}:
    fail(f"devices: {devices}")
folder = ok(1)
if not folder.startswith(f"{d}/tmp/"):
    fail(f"scan folder {folder}")
scan = ok(2)
if scan["pdf_path"] != f"{d}/scan.pdf" or scan["message"] != "Scanned 1 page via SANE." or scan["paths"] != [f"{folder}/scan_001.png"]:
    fail(f"scan result {scan}")
for i in (3, 4):
    if not lines[i].startswith("ERR invalid args `dpi`"):
        fail(f"call {i} should be refused: {lines[i]}")
if lines[5] != "ERR No images selected":
    fail(lines[5])
tabs = ok(6)
if len(tabs) != 1 or tabs[0]["file_path"] != f"{d}/scan.pdf" or not tabs[0]["is_active"]:
    fail(f"tabs {tabs}")
import os
if os.path.exists(f"{d}/work/x") or os.path.exists("x"):
    fail("the device id ran a command")

images = subprocess.run(["pdfimages", "-list", f"{d}/scan.pdf"], capture_output=True, text=True).stdout.splitlines()[2:]
if len(images) != 1:
    fail(f"pdfimages: {images}")
w, h = images[0].split()[3:5]
info = subprocess.run(["pdfinfo", f"{d}/scan.pdf"], capture_output=True, text=True).stdout
size = re.search(r"Page size:\s+([0-9.]+) x ([0-9.]+) pts", info)
if not size or (size[1], size[2]) != (w, h):
    fail(f"page size {size and size.groups()} for an image of {w} x {h}")
check = subprocess.run(["qpdf", "--check", f"{d}/scan.pdf"], capture_output=True, text=True)
if check.returncode != 0:
    fail(f"qpdf --check: {check.stdout} {check.stderr}")
print(f"scan: image {w} x {h}, page {size[1]} x {size[2]} pt")
PY

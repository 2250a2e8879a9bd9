#!/usr/bin/env bash
# Text and RTF files in other scripts converted to PDF through ipc-run's
# convert_file_to_pdf: Cyrillic, Greek, Hebrew, Devanagari and Thai text,
# and RTF whose Cyrillic comes in a font's code page (\fcharset204 under
# \ansicpg1252). pdftotext must read every word back, the fonts must be
# embedded (pdffonts), and a paragraph's lines must fill the line width as
# a Latin paragraph's do. A script without an installed face is Skipped by
# name (fonts-lohit-deva, fonts-tlwg-garuda-ttf: scripts/setup).
set -euo pipefail
run="$PARVELA_BINARY_DIR/tools/ipc-run"
py=/usr/bin/python3
for tool in pdftotext pdffonts fc-list; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/import-scripts.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config"
PYTHONPATH="$PARVELA_SOURCE_DIR/tests/tools/support" "$py" - "$run" "$dir" <<'PY'
import json, subprocess, sys
from office_fixtures import SCRIPTS as samples, cp1251_rtf, script_words as words
run, work = sys.argv[1], sys.argv[2]
faults, skipped = [], []
def convert(src, out):
    calls = f"{work}/calls.jsonl"
    with open(calls, "w") as f:
        f.write(json.dumps({"cmd": "convert_file_to_pdf", "args": {"inputPath": src, "outputPath": out}}) + "\n")
    r = subprocess.run([run, calls], capture_output=True, text=True)
    if r.returncode != 0 or not r.stdout.startswith("OK "):
        faults.append(f"{src}: {r.stdout.strip()} {r.stderr.strip()}")
        return False
    return True
def check(name, out, want_words, lines_of=None):
    got = words(subprocess.run(["pdftotext", out, "-"], capture_output=True, text=True).stdout)
    seen = set(got)
    recall = sum(1 for w in want_words if w in seen) / len(want_words)
    fonts = subprocess.run(["pdffonts", out], capture_output=True, text=True).stdout.splitlines()[2:]
    unembedded = [f for f in fonts if f.split()[-5] != "yes"]
    lines = len([l for l in subprocess.run(["pdftotext", out, "-"], capture_output=True, text=True).stdout.splitlines() if l.strip()])
    print(f"{name}: recall {recall:.2f} (bar 0.98), {len(fonts)} fonts, {len(unembedded)} not embedded, {lines} lines")
    if recall < 0.98:
        faults.append(f"{name}: pdftotext reads {recall:.2f} of the words: {' '.join(got[:20])}")
    if unembedded:
        faults.append(f"{name}: fonts not embedded: {unembedded}")
    return lines
latin_lines = None
for name, (lang, sentence) in samples.items():
    if name in ("devanagari", "thai") and not subprocess.run(["fc-list", f":lang={lang}"], capture_output=True, text=True).stdout.strip():
        skipped.append(name)
        continue
    text = "\n\n".join([" ".join([sentence] * 6)] * 2) + "\n"
    src, out = f"{work}/{name}.txt", f"{work}/{name}.pdf"
    with open(src, "w", encoding="utf-8") as f:
        f.write(text)
    if not convert(src, out):
        continue
    lines = check(name, out, words(sentence))
    if name == "latin":
        latin_lines = lines
    elif name in ("cyrillic", "greek", "hebrew") and latin_lines and lines > 1.5 * latin_lines:
        faults.append(f"{name}: {lines} lines where the Latin text of about the same length takes {latin_lines}")
# RTF: the Cyrillic font's code page, not the document's.
cyr = "Привет мир это проверка"
rtf = cp1251_rtf([cyr])
with open(f"{work}/cp1251.rtf", "w", encoding="ascii") as f:
    f.write(rtf)
if convert(f"{work}/cp1251.rtf", f"{work}/cp1251.pdf"):
    check("rtf cp1251", f"{work}/cp1251.pdf", words(cyr) + ["café"])
for s in skipped:
    print(f"{s}: skipped: no installed face for it (scripts/setup installs one)")
for f in faults:
    print("FAIL:", f)
sys.exit(1 if faults else 0)
PY

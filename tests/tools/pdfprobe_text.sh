#!/usr/bin/env bash
# pdfprobe text end to end: characters and origins of a small page against
# mutool's structured text, and the error exits.
set -euo pipefail
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
for tool in qpdf mutool python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/pdfprobe-text.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# Exit status of a command whose failure is under test.
status() { local rc=0; "$@" >/dev/null 2>&1 || rc=$?; echo "$rc"; }

# Standard fonts, spacing, scaling, rise, a TJ adjustment and a rotated
# text matrix under a scaled CTM.
cat >"$dir/raw.pdf" <<'PDF'
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300]
  /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> /Contents 4 0 R >> endobj
4 0 obj << >> stream
BT /F1 12 Tf 20 250 Td (Hello, World) Tj 0 -20 Td 1.5 Tc 3 Tw 80 Tz (spaced out text) Tj ET
q 1.5 0 0 1.5 10 10 cm BT /F2 10 Tf 0 1 -1 0 200 20 Tm [(Cou) -250 (rier)] TJ 2 Ts (up) Tj ET Q
endstream endobj
5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> endobj
6 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold >> endobj
trailer << /Root 1 0 R >>
%%EOF
PDF
# qpdf warns about the missing table it rebuilds (exit 3).
rc=$(status qpdf "$dir/raw.pdf" "$dir/t.pdf")
{ [ "$rc" = 0 ] || [ "$rc" = 3 ]; } && [ -s "$dir/t.pdf" ] || fail "qpdf made no fixture (exit $rc)"
"$probe" text "$dir/t.pdf" 0 --chars >"$dir/ours.jsonl" || fail "pdfprobe text failed"
mutool draw -F stext -o "$dir/theirs.xml" "$dir/t.pdf" 1 2>"$dir/mutool.txt" || fail "mutool draw: $(cat "$dir/mutool.txt")"
python3 - "$dir/ours.jsonl" "$dir/theirs.xml" <<'PY' || exit 1
import json, sys, xml.etree.ElementTree as ET
ours = [json.loads(l) for l in open(sys.argv[1])]
ours = [(o["c"], o["x"], 300 - o["y"]) for o in ours if o["c"] != " "]
theirs = [(c.get("c"), float(c.get("x")), float(c.get("y"))) for c in ET.parse(sys.argv[2]).iter("char")]
theirs = [t for t in theirs if t[0] != " "]
if len(theirs) < 20:
    sys.exit(f"mutool reads only {len(theirs)} characters")
if "".join(o[0] for o in ours) != "".join(t[0] for t in theirs):
    sys.exit(f"text differs: {''.join(o[0] for o in ours)!r} vs {''.join(t[0] for t in theirs)!r}")
for o, t in zip(ours, theirs):
    if abs(o[1] - t[1]) > 0.05 or abs(o[2] - t[2]) > 0.05:
        sys.exit(f"{o[0]}: ours {o[1]:.3f},{o[2]:.3f} mutool {t[1]:.3f},{t[2]:.3f}")
PY

# Items carry the font names and size.
items=$("$probe" text "$dir/t.pdf" 0) || fail "pdfprobe text (items) failed"
first=${items%%$'\n'*}
grep -q '"text":"Hello, World".*"font_size":12.0000,"font":"F1","base_font":"Helvetica"' <<<"$first" ||
  fail "unexpected item line: $first"

# Errors: bad arguments exit 2, a page past the end exits 1.
[ "$(status "$probe" text "$dir/t.pdf")" = 2 ] || fail "missing page: expected exit 2"
[ "$(status "$probe" text "$dir/t.pdf" 5)" = 1 ] || fail "page past the end: expected exit 1"
exit 0

#!/usr/bin/env bash
# pdfprobe info against pdfinfo on a qpdf-made fixture: page count, boxes
# and rotation; then its error and usage exits.
set -euo pipefail
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
for tool in qpdf pdfinfo python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/pdfprobe-info.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# Exit status of a command whose failure is under test.
status() { local rc=0; "$@" >/dev/null 2>&1 || rc=$?; echo "$rc"; }

# A hand-written file without a cross-reference table; qpdf rebuilds it into
# a well-formed fixture. Page 2 inherits its media box and rotation.
cat >"$dir/raw.pdf" <<'PDF'
%PDF-1.6
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 595.28 841.89] /Rotate 90 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [12.5 20 600 780] /Rotate 0 >> endobj
4 0 obj << /Type /Page /Parent 2 0 R >> endobj
5 0 obj << /Type /Page /Parent 2 0 R /Rotate -90 /UserUnit 2 >> endobj
trailer << /Root 1 0 R >>
%%EOF
PDF
# qpdf warns about the missing table it rebuilds (exit 3).
rc=$(status qpdf "$dir/raw.pdf" "$dir/fixture.pdf")
{ [ "$rc" = 0 ] || [ "$rc" = 3 ]; } && [ -s "$dir/fixture.pdf" ] || fail "qpdf made no fixture (exit $rc)"

"$probe" info "$dir/fixture.pdf" >"$dir/ours.json" || { echo "pdfprobe info failed"; exit 1; }
pdfinfo -box -f 1 -l 3 "$dir/fixture.pdf" >"$dir/poppler.txt" 2>/dev/null || { echo "pdfinfo failed"; exit 1; }
python3 - "$dir/ours.json" "$dir/poppler.txt" <<'PY' || exit 1
import json, re, sys
raw = open(sys.argv[1]).read()
ours = json.loads(raw)
text = open(sys.argv[2]).read()
assert list(ours) == ["page_count", "version", "encrypted", "pages"], list(ours)
assert list(ours["pages"][0]) == ["media_box", "crop_box", "rotation", "user_unit"], ours["pages"][0]
pages = int(re.search(r"^Pages:\s+(\d+)", text, re.M).group(1))
assert ours["page_count"] == pages == 3, (ours["page_count"], pages)
assert ours["version"] == "1.6" and ours["encrypted"] is False, ours
def box(n, name):
    m = re.search(rf"^Page\s+{n} {name}:\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)", text, re.M)
    return [float(v) for v in m.groups()]
for i, page in enumerate(ours["pages"], 1):
    for key, name in (("media_box", "MediaBox"), ("crop_box", "CropBox")):
        want = box(i, name)
        assert all(abs(a - b) < 0.006 for a, b in zip(page[key], want)), (i, key, page[key], want)
    rot = int(re.search(rf"^Page\s+{i} rot:\s+(\d+)", text, re.M).group(1))
    assert page["rotation"] == rot, (i, page["rotation"], rot)
assert [p["user_unit"] for p in ours["pages"]] == [1, 1, 2]
# Integers are written without a fraction.
assert '"media_box":[0,0,612,792]' in raw and '"user_unit":1}' in raw, raw
PY

# Errors: the engine's text on stderr, exit 1.
printf 'just text\n' >"$dir/text.pdf"
rc=0
err=$("$probe" info "$dir/text.pdf" 2>&1 >/dev/null) || rc=$?
[ "$rc" -eq 1 ] || { echo "text file: expected exit 1, got $rc"; exit 1; }
[ "$err" = "Invalid PDF header: expected %PDF-x.y" ] || { echo "text file: got '$err'"; exit 1; }
[ ! -e "$dir/missing.pdf" ] || fail "missing.pdf exists"
rc=$(status "$probe" info "$dir/missing.pdf")
[ "$rc" -eq 1 ] || { echo "missing file: expected exit 1, got $rc"; exit 1; }

# Usage errors exit 2.
for args in "info" "info a b" "nonsense x"; do
  rc=0
  out=$("$probe" $args 2>&1) || rc=$?
  [ "$rc" -eq 2 ] || { echo "'$args': expected exit 2, got $rc"; exit 1; }
  grep -q '^usage: pdfprobe' <<<"$out" || { echo "'$args': no usage line"; exit 1; }
done
echo ok

#!/usr/bin/env bash
# pdfprobe save: the output passes qpdf --check and keeps the page count;
# failures print the error text and exit 1 without creating the target.
set -euo pipefail
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
for tool in qpdf pdfinfo; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cat >"$tmp/raw.pdf" <<'PDF'
%PDF-1.5
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /Contents 6 0 R >> endobj
4 0 obj << /Type /Page /Parent 2 0 R >> endobj
5 0 obj << /Type /Page /Parent 2 0 R /Rotate 90 >> endobj
6 0 obj << /Length 26 >> stream
0 0 m 100 100 l S 1 0 0 RG
endstream endobj
trailer << /Root 1 0 R /Size 7 >>
PDF
# qpdf rebuilds the table-less file into a fixture with object streams; it
# warns about the repair (exit 3).
rc=0
qpdf "$tmp/raw.pdf" --object-streams=generate "$tmp/in.pdf" 2>/dev/null || rc=$?
{ [ $rc = 0 ] || [ $rc = 3 ]; } && [ -s "$tmp/in.pdf" ] || fail "qpdf could not make the fixture (exit $rc)"
grep -aq '/ObjStm' "$tmp/in.pdf" || fail "the fixture has no object streams"
"$probe" save "$tmp/in.pdf" "$tmp/out.pdf" || fail "save failed"
qpdf --check "$tmp/out.pdf" >/dev/null || fail "qpdf --check rejects our output"
[ "$(pdfinfo "$tmp/out.pdf" | awk '/^Pages:/ {print $2}')" = 3 ] || fail "page count changed"
# The source's object streams are kept, with a cross-reference stream, as
# qpdf sees them.
# Read whole before grep: grep -q stopping early would fail qpdf on a
# closed pipe, and pipefail would count that.
xref=$(qpdf --show-xref "$tmp/out.pdf") || fail "qpdf --show-xref of the save"
grep -q 'compressed; stream = ' <<<"$xref" || fail "the save has no compressed objects"
grep -aq '^xref' "$tmp/out.pdf" && fail "the save of a file with object streams has a classic table"
[ "$(stat -c %s "$tmp/out.pdf")" -le "$(( $(stat -c %s "$tmp/in.pdf") * 105 / 100 ))" ] ||
  fail "the save is more than 1.05 times its source"

echo "not a pdf" > "$tmp/text.txt"
rc=0
err=$("$probe" save "$tmp/text.txt" "$tmp/never.pdf" 2>&1) || rc=$?
[ $rc -eq 1 ] || fail "expected exit 1, got $rc"
[ "$err" = "Invalid PDF header: expected %PDF-x.y" ] || fail "unexpected error text: $err"
[ ! -e "$tmp/never.pdf" ] || fail "a failed save created its target"
echo ok

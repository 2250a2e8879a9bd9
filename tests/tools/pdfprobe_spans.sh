#!/usr/bin/env bash
# pdfprobe spans and plaintext against poppler and MuPDF: plain text equals
# `pdftotext -raw` as word multisets, every `pdftotext -bbox-layout` word lies
# in a span of its text, base fonts and sizes agree with `mutool draw -F
# stext`; lines and blocks of a single-column page; text of a form once.
set -euo pipefail
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
compare="$PARVELA_SOURCE_DIR/tests/tools/support/text_compare.py"
py=/usr/bin/python3
for tool in qpdf pdftotext mutool jq "$py"; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
"$py" -c 'import reportlab' 2>/dev/null || { echo "skipped: python3-reportlab not installed"; exit 77; }
dejavu=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[ -f "$dejavu" ] || { echo "skipped: fonts-dejavu-core not installed"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/pdfprobe-spans.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# Exit status of a command whose failure is under test.
status() { local rc=0; "$@" >/dev/null 2>&1 || rc=$?; echo "$rc"; }

# Two paragraphs in standard fonts, and a page in embedded DejaVu Sans.
"$py" - "$dir" "$dejavu" <<'PY' || fail "reportlab made no fixtures"
import sys
from reportlab.pdfgen import canvas
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
out, dejavu = sys.argv[1], sys.argv[2]
c = canvas.Canvas(f"{out}/std.pdf", pagesize=(612, 792))
t = c.beginText(72, 700)
t.setFont("Helvetica", 12)
t.setLeading(15)
for line in ["The first paragraph starts here and runs", "over three lines of plain text set in", "Helvetica at twelve points."]:
    t.textLine(line)
c.drawText(t)
t = c.beginText(72, 600)
t.setFont("Times-Bold", 14)
t.setLeading(18)
for line in ["A second paragraph in Times Bold", "with two lines."]:
    t.textLine(line)
c.drawText(t)
c.showPage()
c.save()
pdfmetrics.registerFont(TTFont("DejaVuSans", dejavu))
c = canvas.Canvas(f"{out}/dejavu.pdf", pagesize=(612, 792))
t = c.beginText(72, 700)
t.setFont("DejaVuSans", 11)
t.setLeading(14)
for line in ["Embedded DejaVu Sans: naïve café, Ærø", "Greek αβγ and a total of 42"]:
    t.textLine(line)
c.drawText(t)
c.showPage()
c.save()
PY

# Hand-written operators, rewritten by qpdf: a TJ gap, both quote
# operators, /ActualText, /Differences, a clip, invisible text, a form
# placed by its /Matrix, and fonts inherited from the page tree.
cat >"$dir/raw.pdf" <<'PDF'
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1
  /Resources << /Font << /F1 5 0 R /F2 6 0 R >> /XObject << /Fm0 7 0 R >> >> >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >> endobj
4 0 obj << >> stream
BT /F1 12 Tf 14 TL 72 720 Td [(Spaced) -250 (apart)] TJ (quoted) ' 1 0 (double) " ET
BT /F1 12 Tf 72 640 Td /Span << /ActualText (Actual) >> BDC (Actual) Tj EMC ET
BT /F2 12 Tf 72 600 Td (AB) Tj ET
q 60 560 40 20 re W n BT /F1 12 Tf 72 565 Td (Clipped) Tj ET Q
BT /F1 12 Tf 3 Tr 72 520 Td (Invisible) Tj ET
q 1 0 0 1 0 300 cm /Fm0 Do Q
endstream endobj
5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj
6 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica
  /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /Adieresis] >> >> endobj
7 0 obj << /Type /XObject /Subtype /Form /BBox [0 0 300 100] /Matrix [1 0 0 1 100 50] >> stream
BT /F1 12 Tf 10 10 Td (Formtext) Tj ET
endstream endobj
trailer << /Size 8 /Root 1 0 R >>
%%EOF
PDF
# qpdf warns about the missing table it rebuilds (exit 3).
rc=$(status qpdf "$dir/raw.pdf" "$dir/ops.pdf")
{ [ "$rc" = 0 ] || [ "$rc" = 3 ]; } && [ -s "$dir/ops.pdf" ] || fail "qpdf made no fixture (exit $rc)"

for f in std dejavu; do
  "$py" "$compare" "$probe" "$dir/$f.pdf" --strict >"$dir/$f.json" || fail "$f.pdf: $(cat "$dir/$f.json")"
done
# Plain text holds the form's text, as the spans do.
"$py" "$compare" "$probe" "$dir/ops.pdf" --strict >"$dir/ops.json" || fail "ops.pdf: $(cat "$dir/ops.json")"
for f in std dejavu ops; do
  [ "$(jq '.box_words > 0 and .box_words == .box_words_inside and .font_spans > 0' "$dir/$f.json")" = true ] \
    || fail "$f.pdf: nothing compared: $(cat "$dir/$f.json")"
done

# The form's string comes once, placed where the page draws it, named by
# its own stream; the invisible one is there too.
"$probe" spans "$dir/ops.pdf" 0 >"$dir/ops.jsonl" || fail "pdfprobe spans failed"
[ "$(jq -s '[.[] | select(.text == "Formtext")] | length' "$dir/ops.jsonl")" = 1 ] || fail "form text not once"
jq -e -s '.[] | select(.text == "Formtext") | .raw_x == 10 and .x == 110 and .source_stream_id != null' \
  "$dir/ops.jsonl" >/dev/null || fail "form span misplaced: $(grep Formtext "$dir/ops.jsonl")"
grep -q '"text":"Invisible"' "$dir/ops.jsonl" || fail "invisible text missing"

# Lines of the single-column page equal poppler's (spaces ignored); the
# two paragraphs are two blocks with their lines and leading.
"$probe" spans "$dir/std.pdf" 0 --lines | jq -r '.text | gsub(" "; "")' | sort >"$dir/ours.lines"
pdftotext -bbox-layout "$dir/std.pdf" - | "$py" -c '
import re, sys
for line in re.findall(r"<line[^>]*>(.*?)</line>", sys.stdin.read(), re.S):
    print("".join(re.findall(r"<word[^>]*>(.*?)</word>", line)))' | sort >"$dir/theirs.lines"
[ "$(wc -l <"$dir/theirs.lines")" = 5 ] || fail "poppler reads not five lines: $(cat "$dir/theirs.lines")"
diff "$dir/ours.lines" "$dir/theirs.lines" >/dev/null || fail "lines differ: $(diff "$dir/ours.lines" "$dir/theirs.lines")"
"$probe" spans "$dir/std.pdf" 0 --blocks >"$dir/blocks.jsonl" || fail "pdfprobe spans --blocks failed"
jq -e -s 'length == 2 and (.[0].line_texts | length) == 3 and (.[1].line_texts | length) == 2
          and .[0].leading == 15 and .[1].leading == 18 and .[1].line_texts[1] == "with two lines."' \
  "$dir/blocks.jsonl" >/dev/null || fail "unexpected blocks: $(cat "$dir/blocks.jsonl")"

# Errors: bad arguments exit 2, a page past the end exits 1.
[ "$(status "$probe" spans "$dir/std.pdf")" = 2 ] || fail "spans without page: expected exit 2"
[ "$(status "$probe" spans "$dir/std.pdf" 0 --words)" = 2 ] || fail "unknown mode: expected exit 2"
[ "$(status "$probe" spans "$dir/std.pdf" 3)" = 1 ] || fail "spans past the end: expected exit 1"
[ "$(status "$probe" plaintext "$dir/std.pdf" 3)" = 1 ] || fail "plaintext past the end: expected exit 1"
exit 0

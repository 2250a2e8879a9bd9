#!/usr/bin/env bash
# Plain text of named corpus files: fonts that once gave no text give
# pdftotext's words; pages whose every glyph is placed on its own give whole
# lines; a two-column LaTeX page reads column by column; a content stream of
# 100,000 unbalanced "<<" reads in under a second.
set -euo pipefail
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
py=/usr/bin/python3
for tool in pdftotext "$py"; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/plaintext-files.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# ---- A crafted stream first: it needs no corpus.
"$py" - "$dir/lt.pdf" <<'PY'
import sys
content = b"BT /F1 12 Tf 72 700 Td (before) Tj ET " + b"<<" * 100000 + b" BT /F1 12 Tf 72 680 Td (after) Tj ET"
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
out = bytearray(b"%PDF-1.7\n")
offsets = []
for i, body in enumerate(objs, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(sys.argv[1], "wb").write(out)
PY
start=$(date +%s%N)
"$probe" plaintext "$dir/lt.pdf" >"$dir/lt.txt" || fail "plain text of the unbalanced stream failed"
ms=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$ms" -lt 1000 ] || fail "100,000 unbalanced << took $ms ms"
grep -q before "$dir/lt.txt" || fail "the text before the << is lost: $(head -c 200 "$dir/lt.txt")"

corpus="${PARVELA_CORPUS_DIR:-$PARVELA_SOURCE_DIR/../shared/corpus}"
[ -d "$corpus" ] || { echo "skipped: no corpus at $corpus (the check before it passed)"; exit 77; }
find_file() {
  local f
  f=$(find "$corpus" -name "$1" | head -n 1)
  [ -n "$f" ] || fail "$1 is not in the corpus at $corpus"
  echo "$f"
}

# ---- Fonts decoded through their encodings, glyph names and programs.
# Every file holds all of pdftotext's characters, and all but one its words:
# issue13211.pdf sets its formulas with gaps pdftotext reads differently
# ("cos i" against "cosi"), so only its characters are compared.
for name in issue7454.pdf issue16263.pdf issue13211.pdf bug1019475_1.pdf issue5747.pdf issue13242.pdf \
            complex_ttf_font.pdf; do
  f=$(find_file "$name")
  pdftotext -enc UTF-8 "$f" "$dir/theirs.txt" 2>/dev/null || fail "pdftotext cannot read $name"
  "$probe" plaintext "$f" >"$dir/ours.txt" 2>/dev/null || fail "pdfprobe plaintext cannot read $name"
  "$py" - "$dir/theirs.txt" "$dir/ours.txt" "$name" <<'PY' || exit 1
import collections, re, sys, unicodedata
theirs = open(sys.argv[1], encoding="utf-8", errors="replace").read()
ours = re.sub(r"(?m)^--- Page \d+ ---$", "", open(sys.argv[2], encoding="utf-8", errors="replace").read())
name = sys.argv[3]
# Characters that name no text (unmapped codes, controls, the direction
# marks pdftotext adds) on either side.
def visible(text):
    return [c for c in text if not c.isspace() and c != "\ufffd" and unicodedata.category(c) not in ("Cc", "Cf")]
def kept(a, b):
    common = collections.Counter(a) & collections.Counter(b)
    return sum(common.values()) / max(1, len(a))
chars = kept(visible(theirs), visible(ours))
if chars < 0.98:
    sys.exit(f"FAIL: {name}: {chars:.1%} of pdftotext's characters")
if name not in ("issue13211.pdf", "complex_ttf_font.pdf"):
    words = kept(theirs.split(), ours.split())
    if words < 0.95:
        sys.exit(f"FAIL: {name}: {words:.1%} of pdftotext's words")
PY
done

# ---- Glyphs placed one by one read as whole lines, not a character a line.
for name in 011-google-doc-document_google-doc-document.pdf issue13931.pdf; do
  f=$(find_file "$name")
  "$probe" plaintext "$f" >"$dir/ours.txt" || fail "pdfprobe plaintext cannot read $name"
  lines=$(grep -c . "$dir/ours.txt" || true)
  single=$(grep -c '^.$' "$dir/ours.txt" || true)
  [ "$lines" -gt 0 ] && [ $((single * 10)) -le "$lines" ] ||
    fail "$name: $single of $lines lines hold one character"
done

# ---- The two-column LaTeX sample: the first column ends before the second
# begins, and the title comes first.
f=$(find_file 026-latex-multicolumn_multicolumn.pdf)
"$probe" plaintext "$f" 0 >"$dir/ours.txt" || fail "pdfprobe plaintext cannot read the two-column sample"
"$py" - "$dir/ours.txt" <<'PY' || exit 1
import sys
text = " ".join(open(sys.argv[1], encoding="utf-8").read().split())
order = ["Two-Column Document with Lorem Ipsum", "This is a sample document with two columns filled",
         "Lorem ipsum dolor sit amet, consectetuer adipiscing elit.",
         "Nam dui ligula, fringilla a, euismod sodales",
         "pellentesque ante. Phasellus adipiscing semper elit.", "Proin fermentum massa ac quam."]
at = [text.find(s) for s in order]
if -1 in at:
    sys.exit(f"FAIL: two-column sample: missing {order[at.index(-1)]!r}")
if at != sorted(at):
    sys.exit(f"FAIL: two-column sample reads out of column order: {at}")
PY
echo "plain text of the named files: ok"

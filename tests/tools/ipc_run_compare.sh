#!/usr/bin/env bash
# The comparison commands through ipc-run, against poppler's reading of the
# same files: changed pages and the changed line as pdftotext and diff see
# them, pages present in one file only, the geometry and image size of a
# turned page, and refused files that leave the open comparison in place.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
run="$PARVELA_BINARY_DIR/tools/ipc-run"
for tool in qpdf jq pdftotext pdftoppm diff; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
/usr/bin/python3 -c "import reportlab" 2>/dev/null || { echo "skipped: python3-reportlab not installed"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/ipc-run-compare.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$dir"' EXIT
fail() { echo "$*"; exit 1; }

# Two versions set by text objects, a line a T*: page 2 differs in one line,
# page 3 in all of them (and the newer page 3 is longer).
/usr/bin/python3 - "$dir" <<'PY' || fail "reportlab could not make the fixtures"
import sys
from reportlab.pdfgen import canvas
from reportlab.lib.pagesizes import A4
def make(path, pages):
    c = canvas.Canvas(path, pagesize=A4, invariant=1)
    for lines in pages:
        t = c.beginText(72, 760)
        t.setFont("Helvetica", 12)
        t.setLeading(16)
        for line in lines:
            t.textLine(line)
        c.drawText(t)
        c.showPage()
    c.save()
p1 = ["Quarterly report", "Prepared by the finance team", "All figures in euros"]
p2 = ["Revenue rose in every region", "Total: 10 units", "Costs stayed flat"]
p2b = ["Revenue rose in every region", "Total: 12 units", "Costs stayed flat"]
p3 = ["Outlook", "Growth expected next year"]
p3b = ["Appendix", "Tables were moved", "to a separate file", "see the index"]
out = sys.argv[1]
make(out + "/a.pdf", [p1, p2, p3])
make(out + "/b.pdf", [p1, p2b, p3b])
make(out + "/five.pdf", [p1, p2, p3, ["Extra page four"], ["Extra page five"]])
PY
qpdf --encrypt user owner 256 -- "$dir/a.pdf" "$dir/locked.pdf" || fail "qpdf could not encrypt"
qpdf --requires-password "$dir/locked.pdf" || fail "locked.pdf opens without a password"
qpdf "$dir/a.pdf" --rotate=+90:2 "$dir/turned.pdf" || fail "qpdf could not rotate"
echo "no PDF here, only words" >"$dir/words.pdf"
printf '%%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj 42 endobj\ntrailer << /Size 3 /Root 1 0 R >>\n%%%%EOF\n' \
  >"$dir/nopages.pdf"

call() { printf '{"cmd":"%s","args":%s}\n' "$1" "${2:-{\}}"; }
{
  call open_pdf "{\"path\":\"$dir/a.pdf\"}"                      # 1
  call compare_changed_pages                                       # 2
  call open_compare_pdf "{\"path\":\"$dir/a.pdf\"}"              # 3
  call compare_changed_pages                                       # 4
  for i in 0 1 2; do call compare_page_diff "{\"pageIndex\":$i}"; done   # 5-7
  call open_compare_pdf "{\"path\":\"$dir/b.pdf\"}"              # 8
  call compare_changed_pages                                       # 9
  call compare_page_diff '{"pageIndex":1}'                         # 10
  call compare_page_diff '{"pageIndex":2}'                         # 11
  call open_pdf "{\"path\":\"$dir/five.pdf\"}"                   # 12
  call compare_page_diff '{"pageIndex":3}'                         # 13
  call compare_changed_pages                                       # 14
  call open_pdf "{\"path\":\"$dir/a.pdf\"}"                      # 15
  call open_compare_pdf "{\"path\":\"$dir/five.pdf\"}"           # 16
  call compare_page_diff '{"pageIndex":4}'                         # 17
  call compare_changed_pages                                       # 18
  call open_pdf "{\"path\":\"$dir/turned.pdf\"}"                 # 19
  call get_page_info '{"pageIndex":1}'                             # 20
  call open_compare_pdf "{\"path\":\"$dir/turned.pdf\"}"         # 21
  call get_compare_page_info '{"pageIndex":1}'                     # 22
  call render_compare_page '{"pageIndex":1,"dpi":150}'             # 23
  call open_compare_pdf "{\"path\":\"$dir/locked.pdf\"}"         # 24
  call get_compare_page_info '{"pageIndex":1}'                     # 25
  call open_compare_pdf "{\"path\":\"$dir/words.pdf\"}"          # 26
  call get_compare_page_info '{"pageIndex":1}'                     # 27
  call open_compare_pdf "{\"path\":\"$dir/missing.pdf\"}"        # 28
  call get_compare_page_info '{"pageIndex":1}'                     # 29
  call open_compare_pdf "{\"path\":\"$dir/nopages.pdf\"}"        # 30
  call get_compare_page_info '{"pageIndex":1}'                     # 31
  call get_compare_page_info '{"pageIndex":3}'                     # 32
  call close_compare                                               # 33
  call close_compare                                               # 34
  call compare_page_diff '{"pageIndex":0}'                         # 35
  call compare_changed_pages                                       # 36
} >"$dir/script.jsonl"
"$run" "$dir/script.jsonl" >"$dir/out.log" 2>"$dir/err.log" || fail "ipc-run failed: $(cat "$dir/err.log")"
grep -v '^EV ' "$dir/out.log" >"$dir/answers"
answer() { sed -n "${1}p" "$dir/answers"; }
value() { answer "$1" | sed 's/^OK //'; }
ok() { case "$(answer "$1")" in OK*) ;; *) fail "call $1 ($2): $(answer "$1")" ;; esac; }

for n in 1 3 8 12 15 16 19 21; do ok "$n" open; done
[ "$(answer 2)" = "ERR No comparison document open" ] || fail "changed pages without a comparison: $(answer 2)"

# A file against itself: only "same", one entry a line, and no page listed.
[ "$(value 4)" = "[]" ] || fail "a file against itself lists pages: $(value 4)"
for n in 5 6 7; do
  jq -e 'length > 0 and all(.kind == "same" and .left == .right)' <<<"$(value $n)" >/dev/null ||
    fail "a page against itself: $(value $n)"
done

# The two versions: the pages poppler reads differently, and page 2's
# changed line exactly as diff shows it.
expected="["
for n in 1 2 3; do
  pdftotext -f $n -l $n -raw "$dir/a.pdf" "$dir/a$n.txt" || fail "pdftotext cannot read a.pdf"
  pdftotext -f $n -l $n -raw "$dir/b.pdf" "$dir/b$n.txt" || fail "pdftotext cannot read b.pdf"
  cmp -s "$dir/a$n.txt" "$dir/b$n.txt" || expected="$expected$([ "$expected" = "[" ] || echo ,)$((n - 1))"
done
expected="$expected]"
[ "$expected" = "[1,2]" ] || fail "the fixtures do not differ as planned: $expected"
[ "$(value 9 | jq -c .)" = "$expected" ] || fail "changed pages $(value 9), poppler sees $expected"
# diff exits 1 when the files differ, 2 when it cannot compare them.
changes=$(diff "$dir/a2.txt" "$dir/b2.txt") || [ $? = 1 ] || fail "diff could not compare page 2"
old=$(sed -n 's/^< //p' <<<"$changes")
new=$(sed -n 's/^> //p' <<<"$changes")
[ "$old" = "Total: 10 units" ] && [ "$new" = "Total: 12 units" ] || fail "diff shows other lines: $old / $new"
jq -e --arg old "$old" --arg new "$new" \
  '[.[] | select(.kind != "same")] == [{"kind":"changed","left":$old,"right":$new}]' <<<"$(value 10)" >/dev/null ||
  fail "page 2 diff: $(value 10)"
# Page 3: two lines against four; the comparison's extra lines come added.
jq -e '(map(.kind) == ["changed","changed","added","added"]) and .[2].left == null and .[3].right == "see the index"' \
  <<<"$(value 11)" >/dev/null || fail "page 3 diff: $(value 11)"

# Five active pages against three, then the other way round.
jq -e '. == [{"kind":"removed","left":"Page 4 exists only in current document","right":null}]' \
  <<<"$(value 13)" >/dev/null || fail "page only in the active document: $(value 13)"
[ "$(value 14 | jq -c .)" = "[1,2,3,4]" ] || fail "five pages against b: $(value 14)"
[ "$(answer 17)" = "ERR Page 5 out of range in current document" ] || fail "page beyond the active document: $(answer 17)"
[ "$(value 18 | jq -c .)" = "[3,4]" ] || fail "three pages against five: $(value 18)"

# The turned page: the same geometry as the document's, and the image size
# poppler renders at 150 dpi.
jq -e '.rotation == 90 and .visual_width > .visual_height' <<<"$(value 20)" >/dev/null ||
  fail "turned page info: $(value 20)"
[ "$(value 22 | jq -S -c .)" = "$(value 20 | jq -S -c .)" ] || fail "compare page info $(value 22) vs $(value 20)"
value 23 | jq -r . | base64 -d >"$dir/ours.png" || fail "render_compare_page gave no PNG: $(answer 23 | cut -c1-200)"
pdftoppm -r 150 -f 2 -l 2 -png "$dir/turned.pdf" "$dir/poppler" || fail "pdftoppm failed"
size() { /usr/bin/python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II", d[16:24]))' "$1"; }
[ "$(size "$dir/ours.png")" = "$(size "$dir"/poppler*.png)" ] ||
  fail "image size $(size "$dir/ours.png"), poppler $(size "$dir"/poppler*.png)"

# Refused files: each answer, then the turned comparison still answers.
[ "$(answer 24)" = "ERR PASSWORD_REQUIRED" ] || fail "encrypted: $(answer 24)"
case "$(answer 26)" in "ERR Failed to parse PDF: "?*) ;; *) fail "text file: $(answer 26)" ;; esac
case "$(answer 28)" in "ERR Failed to read file: "?*) ;; *) fail "missing file: $(answer 28)" ;; esac
[ "$(answer 30)" = "ERR The comparison PDF has no pages or its page tree is corrupted." ] || fail "no pages: $(answer 30)"
for n in 25 27 29 31; do
  [ "$(value $n | jq -S -c .)" = "$(value 20 | jq -S -c .)" ] || fail "comparison lost after a refusal: $(answer $n)"
done
case "$(answer 32)" in ERR?*) ;; *) fail "page beyond the comparison: $(answer 32)" ;; esac

[ "$(answer 33)" = "OK null" ] && [ "$(answer 34)" = "OK null" ] || fail "close twice: $(answer 33) / $(answer 34)"
[ "$(answer 35)" = "ERR No comparison document open" ] || fail "diff after close: $(answer 35)"
[ "$(answer 36)" = "ERR No comparison document open" ] || fail "changed pages after close: $(answer 36)"
echo "compare commands agree with poppler"

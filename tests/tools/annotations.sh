#!/usr/bin/env bash
# Annotations through ipc-run, checked by readers we did not write: a
# highlight, free text and a stamp as qpdf, poppler and mutool see them;
# listing after re-opening; deleting and moving; review packages; the
# refusals that must leave the document as it was; and the corpus's
# annotation files listed entry for entry.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
run="$PARVELA_BINARY_DIR/tools/ipc-run"
py=/usr/bin/python3
checks="$PARVELA_SOURCE_DIR/tests/tools/support/annotation_checks.py"
for tool in qpdf pdftotext pdftoppm mutool jq sha256sum; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
"$py" -c 'import PIL' 2>/dev/null || { echo "skipped: python3-pil missing"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/annotations.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config"
fail() { echo "FAIL: $*"; exit 1; }
. "$(dirname "${BASH_SOURCE[0]}")/lib/ipc_run.sh"

# A page of text, made valid by qpdf.
cat >"$dir/text.raw" <<'PDF'
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >> endobj
4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj
5 0 obj << /Length 44 >> stream
BT /F1 12 Tf 100 702 Td (Hello under it) Tj ET
endstream endobj
trailer << /Root 1 0 R >>
%%EOF
PDF
qpdf --no-warn --warning-exit-0 "$dir/text.raw" "$dir/text.pdf" || fail "qpdf could not make text.pdf"
[ -s "$dir/text.pdf" ] || fail "qpdf made no text.pdf"

# ---- Adding: highlight, free text, stamp; refusals in between.
cat >"$dir/add.jsonl" <<JSONL
{"cmd":"open_pdf","args":{"path":"$dir/text.pdf"}}
{"cmd":"add_highlight","args":{"pageIndex":0,"x1":100,"y1":700,"x2":200,"y2":712}}
{"cmd":"add_free_text","args":{"pageIndex":0,"x1":100,"y1":500,"x2":300,"y2":550,"text":"Café","fontSize":14}}
{"cmd":"add_stamp_annotation","args":{"pageIndex":0,"x":300,"y":600,"width":200,"height":60,"stampType":"APPROVED","colorTheme":"green","dynamicText":null}}
{"cmd":"add_link","args":{"pageIndex":0,"x1":0,"y1":0,"x2":10,"y2":10,"uri":"javascript://x"}}
{"cmd":"add_highlight","args":{"pageIndex":1,"x1":0,"y1":0,"x2":10,"y2":10}}
{"cmd":"get_annotations","args":{"pageIndex":0}}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/out.pdf"}}
{"cmd":"export_review_package"}
{"cmd":"save_review_package","args":{"path":"$dir/pkg.json"}}
JSONL
ipc "$dir/add.jsonl" "$dir/add.out"
for n in 2 3 4; do [ "$(answer "$dir/add.out" $n)" = "OK null" ] || fail "add #$n: $(answer "$dir/add.out" $n)"; done
answer "$dir/add.out" 5 | grep "^ERR Only web (http, https) and e-mail (mailto)" >/dev/null || fail "javascript link: $(answer "$dir/add.out" 5)"
answer "$dir/add.out" 6 | grep -i "^ERR .*page" >/dev/null || fail "page index: $(answer "$dir/add.out" 6)"
listed=$(answer "$dir/add.out" 7)
[ "$(echo "${listed#OK }" | jq length)" = 3 ] || fail "listing: $listed"
checked "$dir/out.pdf"
"$py" "$checks" highlight "$dir/out.pdf" || fail "highlight dictionary"
pdftotext "$dir/out.pdf" - | grep "Hello under it" >/dev/null || fail "pdftotext lost the text under the highlight"
mutool draw -q -F txt -o "$dir/m.txt" "$dir/out.pdf" 2>/dev/null || fail "mutool draw"
grep -q "Café" "$dir/m.txt" || fail "mutool does not show Café: $(cat "$dir/m.txt")"
grep -q "APPROVED" "$dir/m.txt" || fail "mutool does not show the stamp text: $(cat "$dir/m.txt")"
pdftoppm -r 72 -png "$dir/out.pdf" "$dir/page" || fail "pdftoppm"
"$py" "$checks" colours "$dir/page-1.png" || fail "rendered colours"

# ---- Review package: the fingerprint names the file by its permanent ID
# (qpdf's first /ID element), not the bytes of one saved state.
fingerprint=$(answer "$dir/add.out" 9 | sed 's/^OK //' | jq -r .document_fingerprint)
[[ "$fingerprint" =~ ^[0-9a-f]{64}$ ]] || fail "fingerprint: $fingerprint"
[ "$fingerprint" != "$(sha256sum "$dir/out.pdf" | cut -c1-64)" ] || fail "the fingerprint still hashes one saved state"
id0=$(qpdf --json "$dir/out.pdf" | jq -r '.qpdf[1].trailer.value["/ID"][0]') || fail "qpdf shows no /ID"
[ "$id0" = "$(qpdf --json "$dir/text.pdf" | jq -r '.qpdf[1].trailer.value["/ID"][0]')" ] ||
  fail "saving changed the permanent ID: $id0"
[ "$(answer "$dir/add.out" 10)" = "OK 3" ] || fail "save_review_package: $(answer "$dir/add.out" 10)"
jq -e 'has("page_count") and .format != "x"' "$dir/pkg.json" >/dev/null || fail "the package is not the one the refusals below change"
jq 'del(.page_count)' "$dir/pkg.json" >"$dir/nocount.json"
jq '.format = "x"' "$dir/pkg.json" >"$dir/badformat.json"
jq -e 'has("page_count") | not' "$dir/nocount.json" >/dev/null || fail "nocount.json still has page_count"

# ---- Re-open: the same records; move, delete, refusals.
ids=$(echo "${listed#OK }" | jq -c '[.[] | {t: .annot_type, id: .obj_id, gen: .obj_gen}]')
hl=$(echo "$ids" | jq '.[] | select(.t == "Highlight") | .id')
stamp=$(echo "$ids" | jq '.[] | select(.t == "Stamp") | .id')
catalog=$(qpdf --json "$dir/out.pdf" | jq -r '.qpdf[1].trailer.value["/Root"]' | cut -d" " -f1)
for n in "$hl" "$stamp" "$catalog"; do
  [[ "$n" =~ ^[1-9][0-9]*$ ]] || fail "no object numbers for the edits: highlight '$hl', stamp '$stamp', catalog '$catalog'"
done
cat >"$dir/edit.jsonl" <<JSONL
{"cmd":"open_pdf","args":{"path":"$dir/out.pdf"}}
{"cmd":"get_annotations","args":{"pageIndex":0}}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/same1.pdf"}}
{"cmd":"delete_annotation","args":{"pageIndex":0,"objId":$catalog,"objGen":0}}
{"cmd":"move_annotation","args":{"pageIndex":0,"objId":$catalog,"objGen":0,"newX1":0,"newY1":0,"newX2":1,"newY2":1}}
{"cmd":"can_undo"}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/same2.pdf"}}
{"cmd":"move_annotation","args":{"pageIndex":0,"objId":$stamp,"objGen":0,"newX1":350,"newY1":620,"newX2":550,"newY2":680}}
{"cmd":"delete_annotation","args":{"pageIndex":0,"objId":$hl,"objGen":0}}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/edited.pdf"}}
{"cmd":"open_pdf","args":{"path":"$dir/edited.pdf"}}
{"cmd":"get_annotations","args":{"pageIndex":0}}
JSONL
ipc "$dir/edit.jsonl" "$dir/edit.out"
[ "$(answer "$dir/edit.out" 2)" = "$listed" ] || fail "after re-open: $(answer "$dir/edit.out" 2) vs $listed"
[ "$(answer "$dir/edit.out" 4)" = "ERR Annotation object not found" ] || fail "deleting the catalog: $(answer "$dir/edit.out" 4)"
[ "$(answer "$dir/edit.out" 5)" = "ERR Annotation object not found" ] || fail "moving the catalog: $(answer "$dir/edit.out" 5)"
[ "$(answer "$dir/edit.out" 6)" = "OK false" ] || fail "a refused edit left an undo entry"
cmp -s "$dir/same1.pdf" "$dir/same2.pdf" || fail "the refused edits changed the file"
for n in 8 9; do [ "$(answer "$dir/edit.out" $n)" = "OK null" ] || fail "edit #$n: $(answer "$dir/edit.out" $n)"; done
checked "$dir/edited.pdf"
after=$(answer "$dir/edit.out" 12 | sed 's/^OK //')
[ "$(echo "$after" | jq length)" = 2 ] || fail "after delete: $after"
echo "$after" | jq -e '.[] | select(.annot_type == "Stamp") | select(.x1 == 350 and .y2 == 680)' >/dev/null ||
  fail "the stamp did not move: $after"

# ---- Loading the package into a fresh copy, and the package refusals.
cat >"$dir/load.jsonl" <<JSONL
{"cmd":"open_pdf","args":{"path":"$dir/text.pdf"}}
{"cmd":"can_undo"}
{"cmd":"load_review_package","args":{"path":"$dir/pkg.json","allowMismatch":true}}
{"cmd":"get_annotations","args":{"pageIndex":0}}
{"cmd":"load_review_package","args":{"path":"$dir/badformat.json","allowMismatch":true}}
{"cmd":"load_review_package","args":{"path":"$dir/nocount.json","allowMismatch":true}}
{"cmd":"open_pdf","args":{"path":"$dir/text.pdf"}}
{"cmd":"load_review_package","args":{"path":"$dir/pkg.json"}}
{"cmd":"open_pdf","args":{"path":"$dir/other.pdf"}}
{"cmd":"load_review_package","args":{"path":"$dir/pkg.json"}}
JSONL
# Another document with the same single page: only its /ID tells it apart.
qpdf --no-warn --warning-exit-0 --deterministic-id "$dir/text.raw" "$dir/other.pdf" 2>/dev/null || fail "qpdf could not make other.pdf"
[ "$(qpdf --json "$dir/other.pdf" | jq -r '.qpdf[1].trailer.value["/ID"][0]')" != "$id0" ] || fail "other.pdf has text.pdf's /ID"
ipc "$dir/load.jsonl" "$dir/load.out"
# The package exported after annotating goes back into the original file.
[ "$(answer "$dir/load.out" 8)" = "OK 3" ] || fail "round trip into the original: $(answer "$dir/load.out" 8)"
# The fingerprint text runs over several lines: it is the last answer.
answer "$dir/load.out" 10 | grep "^ERR Review package was exported from a different document (fingerprint mismatch)" >/dev/null ||
  fail "another document: $(answer "$dir/load.out" 10)"
grep -q "^Actual   [0-9a-f]\{64\}$" "$dir/load.out" || fail "the mismatch text names no actual fingerprint"
[ "$(answer "$dir/load.out" 3)" = "OK 3" ] || fail "allowMismatch import: $(answer "$dir/load.out" 3)"
rects() { echo "$1" | jq -c '[.[] | [.annot_type, (.x1 | round), (.y1 | round), (.x2 | round), (.y2 | round)]] | sort'; }
[ "$(rects "$(answer "$dir/load.out" 4 | sed 's/^OK //')")" = "$(rects "${listed#OK }")" ] ||
  fail "imported rectangles: $(answer "$dir/load.out" 4) vs $listed"
[ "$(answer "$dir/load.out" 5)" = "ERR Unsupported review format: x" ] || fail "format x: $(answer "$dir/load.out" 5)"
answer "$dir/load.out" 6 | grep "^ERR .*page_count" >/dev/null || fail "missing page_count: $(answer "$dir/load.out" 6)"

# ---- A file that forbids annotating.
qpdf --encrypt u o 256 --annotate=n -- "$dir/out.pdf" "$dir/locked.pdf" || fail "qpdf --encrypt"
qpdf --show-encryption --password=u "$dir/locked.pdf" | grep -x "modify annotations: not allowed" >/dev/null ||
  fail "locked.pdf does not forbid annotating"
cat >"$dir/locked.jsonl" <<JSONL
{"cmd":"open_pdf_with_password","args":{"path":"$dir/locked.pdf","password":"u"}}
{"cmd":"add_highlight","args":{"pageIndex":0,"x1":100,"y1":700,"x2":200,"y2":712}}
{"cmd":"add_free_text","args":{"pageIndex":0,"x1":100,"y1":500,"x2":300,"y2":550,"text":"x","fontSize":12}}
{"cmd":"delete_annotation","args":{"pageIndex":0,"objId":$hl,"objGen":0}}
{"cmd":"can_undo"}
JSONL
ipc "$dir/locked.jsonl" "$dir/locked.out"
for n in 2 3 4; do
  [ "$(answer "$dir/locked.out" $n)" = "ERR This document does not allow adding annotations." ] ||
    fail "locked #$n: $(answer "$dir/locked.out" $n)"
done
[ "$(answer "$dir/locked.out" 5)" = "OK false" ] || fail "a refused annotation left an undo entry"

# ---- The corpus's annotation files: one record per supported entry.
corpus="${PARVELA_CORPUS_DIR:-$PARVELA_SOURCE_DIR/../shared/corpus}"
[ -d "$corpus" ] || { echo "skipped: no corpus at $corpus (the checks before it passed)"; exit 77; }
files=$(find "$corpus" -name '*annotation*.pdf' | sort)
[ -n "$files" ] || fail "no annotation files in the corpus at $corpus"
for f in $files; do
  want=$("$py" "$checks" count "$f" 2>/dev/null) || continue  # qpdf cannot read it: nothing to compare
  page=0
  : >"$dir/corpus.jsonl"
  echo "{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$f\"}}" >>"$dir/corpus.jsonl"
  for _ in $want; do
    echo "{\"cmd\":\"get_annotations\",\"args\":{\"pageIndex\":$page}}" >>"$dir/corpus.jsonl"
    page=$((page + 1))
  done
  ipc "$dir/corpus.jsonl" "$dir/corpus.out"
  answer "$dir/corpus.out" 1 | grep '^OK' >/dev/null || continue  # a file we refuse to open lists nothing
  got=$(grep -v '^EV ' "$dir/corpus.out" | tail -n +2 | sed 's/^OK //' | jq -r 'length') ||
    fail "$(basename "$f"): a page listing is no JSON: $(cat "$dir/corpus.out")"
  [ "$(echo $got)" = "$(echo $want)" ] || fail "$(basename "$f"): listed $(echo $got), qpdf shows $(echo $want)"
done
echo "annotations: ok"

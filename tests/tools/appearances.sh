#!/usr/bin/env bash
# What other readers see of what the app draws, checked with qpdf, mutool
# and poppler: every annotation and field the app makes carries an
# appearance; flattening keeps everything that was shown (filled values
# included) and changes pixels only inside the annotations; the app's check
# box renders ticked and unticked; a stamp's text fits its box; editing one
# placement of a shared form leaves the other; a redacted CMYK image keeps
# its untouched samples; a comparison shows an inserted line as one added
# line; a review package goes back into the file it came from after
# annotating. The corpus forms come last.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
run="$PARVELA_BINARY_DIR/tools/ipc-run"
py=/usr/bin/python3
checks="$PARVELA_SOURCE_DIR/tests/tools/support/appearance_checks.py"
for tool in qpdf pdftotext pdftoppm pdfimages mutool jq; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
"$py" -c 'import PIL' 2>/dev/null || { echo "skipped: python3-pil missing"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/appearances.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config"
fail() { echo "FAIL: $*"; exit 1; }
. "$(dirname "${BASH_SOURCE[0]}")/lib/ipc_run.sh"
# pdf FILE.raw FILE.pdf: hand-written PDF text made valid by qpdf.
pdf() { qpdf --no-warn --warning-exit-0 "$1" "$2" 2>/dev/null || fail "qpdf could not make $2"; [ -s "$2" ] || fail "no $2"; }
flat_answer() { answer "$1" "$2" | grep -o '^OK {"annotations":[0-9]*,"forms":[0-9]*}$' || fail "flatten: $(answer "$1" "$2")"; }

cat >"$dir/text.raw" <<'PDF'
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >> endobj
4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj
5 0 obj << /Length 44 >> stream
BT /F1 12 Tf 100 702 Td (Hello under it) Tj ET
endstream endobj
trailer << /Root 1 0 R /Size 6 >>
%%EOF
PDF
pdf "$dir/text.raw" "$dir/text.pdf"

# ---- Annotations: an appearance for each; flattening keeps them all.
cat >"$dir/annots.jsonl" <<JSONL
{"cmd":"open_pdf","args":{"path":"$dir/text.pdf"}}
{"cmd":"add_highlight","args":{"pageIndex":0,"x1":100,"y1":700,"x2":200,"y2":712}}
{"cmd":"add_underline_annotation","args":{"pageIndex":0,"x1":100,"y1":680,"x2":200,"y2":692}}
{"cmd":"add_strikeout_annotation","args":{"pageIndex":0,"x1":100,"y1":660,"x2":200,"y2":672}}
{"cmd":"add_note","args":{"pageIndex":0,"x":400,"y":700,"text":"A note"}}
{"cmd":"add_measurement_line","args":{"pageIndex":0,"x1":50,"y1":400,"x2":250,"y2":450,"label":"10 cm"}}
{"cmd":"add_measurement_area","args":{"pageIndex":0,"x1":300,"y1":300,"x2":450,"y2":400,"label":"5 cm2"}}
{"cmd":"add_free_text","args":{"pageIndex":0,"x1":100,"y1":500,"x2":300,"y2":550,"text":"Café","fontSize":14}}
{"cmd":"add_stamp_annotation","args":{"pageIndex":0,"x":300,"y":600,"width":150,"height":50,"stampType":"APPROVED","colorTheme":"green","dynamicText":null}}
{"cmd":"add_link","args":{"pageIndex":0,"x1":0,"y1":0,"x2":10,"y2":10,"uri":"https://example.org"}}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/annotated.pdf"}}
{"cmd":"export_review_package"}
{"cmd":"flatten_pdf"}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/annotated-flat.pdf"}}
JSONL
ipc "$dir/annots.jsonl" "$dir/annots.out"
for n in $(seq 2 10); do [ "$(answer "$dir/annots.out" $n)" = "OK null" ] || fail "add #$n: $(answer "$dir/annots.out" $n)"; done
checked "$dir/annotated.pdf"
"$py" "$checks" appearances "$dir/annotated.pdf" Highlight Underline StrikeOut Text Line Square FreeText Stamp ||
  fail "an annotation without appearance"
# mutool reads the same /AP entries.
for n in $(mutool show "$dir/annotated.pdf" 'trailer/Root/Pages/Kids/1/Annots' | grep -o '[0-9]* 0 R' | cut -d' ' -f1); do
  obj=$(mutool show "$dir/annotated.pdf" "$n")
  grep -q '/Subtype /Link' <<<"$obj" && continue
  grep -q '/AP' <<<"$obj" || fail "mutool shows no /AP for object $n: $obj"
done
[ "$(flat_answer "$dir/annots.out" 13)" = 'OK {"annotations":8,"forms":0}' ] || fail "not every annotation was drawn"
checked "$dir/annotated-flat.pdf"
[ -z "$(mutool show "$dir/annotated-flat.pdf" 'trailer/Root/Pages/Kids/1/Annots' 2>/dev/null | grep -v '^null$' || true)" ] ||
  fail "the flattened page keeps annotations"
pdftoppm -r 72 -png "$dir/annotated.pdf" "$dir/a" && pdftoppm -r 72 -png "$dir/annotated-flat.pdf" "$dir/af" || fail "pdftoppm"
"$py" "$checks" same-outside "$dir/annotated.pdf" "$dir/a-1.png" "$dir/af-1.png" 792 2 || fail "flattening changed what shows"
"$py" "$checks" word-inside "$dir/annotated-flat.pdf" APPROVED 302 448 || fail "the stamp's text does not fit its box"

# ---- Review package: exported after annotating, it goes back into the
# file it came from; another document refuses it.
package=$(answer "$dir/annots.out" 12 | sed 's/^OK //')
[ "$(echo "$package" | jq '.annotations | length')" = 9 ] || fail "package: $package"
qpdf --no-warn --warning-exit-0 --deterministic-id "$dir/text.raw" "$dir/other.pdf" 2>/dev/null || fail "qpdf other.pdf"
cat >"$dir/review.jsonl" <<JSONL
{"cmd":"open_pdf","args":{"path":"$dir/annotated.pdf"}}
{"cmd":"add_highlight","args":{"pageIndex":0,"x1":100,"y1":100,"x2":200,"y2":112}}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/annotated-more.pdf"}}
{"cmd":"open_pdf","args":{"path":"$dir/text.pdf"}}
{"cmd":"import_review_package","args":{"package":$package}}
{"cmd":"open_pdf","args":{"path":"$dir/annotated-more.pdf"}}
{"cmd":"import_review_package","args":{"package":$package}}
{"cmd":"open_pdf","args":{"path":"$dir/other.pdf"}}
{"cmd":"import_review_package","args":{"package":$package}}
JSONL
ipc "$dir/review.jsonl" "$dir/review.out"
[ "$(answer "$dir/review.out" 5)" = "OK 9" ] || fail "into the original: $(answer "$dir/review.out" 5)"
[ "$(answer "$dir/review.out" 7)" = "OK 9" ] || fail "into the annotated copy: $(answer "$dir/review.out" 7)"
answer "$dir/review.out" 9 | grep -q '^ERR Review package was exported from a different document' ||
  fail "another document: $(answer "$dir/review.out" 9)"

# ---- Fields made here: appearances, a check box poppler ticks and unticks,
# a combo value other readers show; flattening keeps the values.
cat >"$dir/form.jsonl" <<JSONL
{"cmd":"open_pdf","args":{"path":"$dir/text.pdf"}}
{"cmd":"add_form_field","args":{"fieldType":"text","name":"Name","pageIndex":0,"x1":100,"y1":600,"x2":300,"y2":620,"options":[]}}
{"cmd":"add_form_field","args":{"fieldType":"checkbox","name":"Agree","pageIndex":0,"x1":100,"y1":550,"x2":115,"y2":565,"options":[]}}
{"cmd":"add_form_field","args":{"fieldType":"combo","name":"Colour","pageIndex":0,"x1":100,"y1":500,"x2":250,"y2":520,"options":["Red","Green"]}}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/form-empty.pdf"}}
{"cmd":"set_field_value","args":{"fieldName":"Name","value":"Zoë"}}
{"cmd":"set_field_value","args":{"fieldName":"Agree","value":"Yes"}}
{"cmd":"set_field_value","args":{"fieldName":"Colour","value":"Green"}}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/form-full.pdf"}}
{"cmd":"flatten_pdf"}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/form-flat.pdf"}}
JSONL
ipc "$dir/form.jsonl" "$dir/form.out"
for n in 2 3 4 6 7 8; do [ "$(answer "$dir/form.out" $n)" = "OK null" ] || fail "form #$n: $(answer "$dir/form.out" $n)"; done
for f in form-empty form-full; do
  checked "$dir/$f.pdf"
  "$py" "$checks" appearances "$dir/$f.pdf" Widget || fail "$f: a field without appearance"
done
for n in $(mutool show "$dir/form-empty.pdf" 'trailer/Root/Pages/Kids/1/Annots' | grep -o '[0-9]* 0 R' | cut -d' ' -f1); do
  mutool show "$dir/form-empty.pdf" "$n" | grep -q '/AP' || fail "mutool shows no /AP for field object $n"
done
pdftoppm -r 144 -png "$dir/form-empty.pdf" "$dir/fe" && pdftoppm -r 144 -png "$dir/form-full.pdf" "$dir/ff" || fail "pdftoppm"
unticked=$("$py" "$checks" dark-in "$dir/fe-1.png" 792 101 551 114 564)
ticked=$("$py" "$checks" dark-in "$dir/ff-1.png" 792 101 551 114 564)
frame=$("$py" "$checks" dark-in "$dir/fe-1.png" 792 99 549 116 566)
[ "$frame" -gt 20 ] || fail "poppler draws no frame for the unticked box ($frame dark pixels)"
[ "$ticked" -gt $((unticked + 40)) ] || fail "poppler shows no tick: $unticked dark pixels unticked, $ticked ticked"
text=$(pdftotext "$dir/form-full.pdf" -)
grep -q "Zoë" <<<"$text" && grep -q "Green" <<<"$text" || fail "poppler does not show the filled values: $text"
[ "$(flat_answer "$dir/form.out" 10)" = 'OK {"annotations":0,"forms":3}' ] || fail "not every field was drawn"
checked "$dir/form-flat.pdf"
text=$(pdftotext "$dir/form-flat.pdf" -)
grep -q "Zoë" <<<"$text" && grep -q "Green" <<<"$text" || fail "flattening lost a value: $text"
pdftoppm -r 144 -png "$dir/form-flat.pdf" "$dir/fl" || fail "pdftoppm"
flat_tick=$("$py" "$checks" dark-in "$dir/fl-1.png" 792 101 551 114 564)
[ "$flat_tick" -gt $((unticked + 40)) ] || fail "flattening lost the tick ($flat_tick dark pixels)"

# ---- A form drawn twice: editing the lower placement leaves the upper.
cat >"$dir/twice.raw" <<'PDF'
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Fm 6 0 R >> >> /Contents 5 0 R >> endobj
4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> endobj
5 0 obj << /Length 59 >> stream
q 1 0 0 1 100 600 cm /Fm Do Q q 1 0 0 1 100 300 cm /Fm Do Q
endstream endobj
6 0 obj << /Type /XObject /Subtype /Form /BBox [0 0 300 50] /Resources << /Font << /F1 4 0 R >> >> /Length 44 >> stream
BT /F1 14 Tf 10 20 Td (Shared heading) Tj ET
endstream endobj
trailer << /Root 1 0 R /Size 7 >>
%%EOF
PDF
pdf "$dir/twice.raw" "$dir/twice.pdf"
cat >"$dir/twice.jsonl" <<JSONL
{"cmd":"open_pdf","args":{"path":"$dir/twice.pdf"}}
{"cmd":"get_text_spans","args":{"pageIndex":0}}
JSONL
ipc "$dir/twice.jsonl" "$dir/twice.out"
lower=$(answer "$dir/twice.out" 2 | sed 's/^OK //' | jq -c 'min_by(.y)')
[ "$(echo "$lower" | jq -r .text)" = "Shared heading" ] || fail "spans: $(answer "$dir/twice.out" 2)"
args=$(echo "$lower" | jq -c '{pageIndex: 0, oldText: .text, newText: "Edited heading", spanX: .x, spanY: .y,
  spanWidth: .width, spanHeight: .height, spanFontSize: .font_size, spanFontName: .font_name, spanColor: .color,
  spanRawX: .raw_x, spanRawY: .raw_y, spanRawFontSize: .raw_font_size}')
cat >"$dir/edit.jsonl" <<JSONL
{"cmd":"open_pdf","args":{"path":"$dir/twice.pdf"}}
{"cmd":"edit_text","args":$args}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/twice-edited.pdf"}}
JSONL
ipc "$dir/edit.jsonl" "$dir/edit.out"
[ "$(answer "$dir/edit.out" 2)" = "OK 1" ] || fail "edit_text: $(answer "$dir/edit.out" 2)"
checked "$dir/twice-edited.pdf"
[ "$(pdftotext -raw "$dir/twice-edited.pdf" - | tr -d '\f' | grep -v '^$' | tr '\n' '|')" = "Shared heading|Edited heading|" ] ||
  fail "pdftotext -raw: $(pdftotext -raw "$dir/twice-edited.pdf" -)"
form=$(qpdf --json "$dir/twice.pdf" | jq -r '.qpdf[1] | to_entries[] | select(.value.stream.dict["/Subtype"] == "/Form") | .key' |
  sed 's/^obj:\([0-9]*\) .*/\1/')
cmp -s <(qpdf --show-object="$form" --filtered-stream-data "$dir/twice.pdf") \
  <(qpdf --show-object="$form" --filtered-stream-data "$dir/twice-edited.pdf") || fail "the shared form itself changed"

# ---- Comparison: one line inserted at the top is one added line.
lines() {  # raw-file first-line...
  local out=$1 body="" y=700
  shift
  for l in "$@"; do body+="BT /F1 12 Tf 72 $y Td ($l) Tj ET "; y=$((y - 20)); done
  printf '%%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >> endobj\n4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n5 0 obj << /Length %d >> stream\n%s\nendstream endobj\ntrailer << /Root 1 0 R /Size 6 >>\n%%%%EOF\n' \
    "${#body}" "$body" >"$out.raw"
  pdf "$out.raw" "$out"
}
lines "$dir/old.pdf" "Alpha line" "Beta line" "Gamma line" "Delta line"
lines "$dir/new.pdf" "Inserted line" "Alpha line" "Beta line" "Gamma line" "Delta line"
cat >"$dir/compare.jsonl" <<JSONL
{"cmd":"open_pdf","args":{"path":"$dir/old.pdf"}}
{"cmd":"open_compare_pdf","args":{"path":"$dir/new.pdf"}}
{"cmd":"compare_page_diff","args":{"pageIndex":0}}
JSONL
ipc "$dir/compare.jsonl" "$dir/compare.out"
kinds=$(answer "$dir/compare.out" 3 | sed 's/^OK //' | jq -c '[.[] | .kind]')
[ "$kinds" = '["added","same","same","same","same"]' ] || fail "comparison: $(answer "$dir/compare.out" 3)"

# ---- The corpus: a CMYK image redacted in part; the office and pdfTeX forms flattened.
corpus="${PARVELA_CORPUS_DIR:-$PARVELA_SOURCE_DIR/../shared/corpus}/sample-files"
[ -d "$corpus" ] || { echo "skipped: no corpus at $corpus (the checks before it passed)"; exit 77; }
cmyk="$corpus/023-cmyk-image_cmyk-image.pdf"
cat >"$dir/redact.jsonl" <<JSONL
{"cmd":"open_pdf","args":{"path":"$cmyk"}}
{"cmd":"add_redaction","args":{"pageIndex":0,"x1":200,"y1":300,"x2":350,"y2":450}}
{"cmd":"apply_redactions","args":{"pageIndex":0}}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/cmyk-redacted.pdf"}}
JSONL
ipc "$dir/redact.jsonl" "$dir/redact.out"
answer "$dir/redact.out" 3 | grep -q '"images_modified":1' || fail "redaction: $(answer "$dir/redact.out" 3)"
checked "$dir/cmyk-redacted.pdf"
pdfimages -list "$dir/cmyk-redacted.pdf" | awk 'NR == 3 { exit !($6 == "cmyk" && $9 == "image") }' ||
  fail "pdfimages: $(pdfimages -list "$dir/cmyk-redacted.pdf")"
# The image (object 5, 756 x 1008) is drawn 468 x 624 at (72, 96).
"$py" "$checks" cmyk-kept "$cmyk" "$dir/cmyk-redacted.pdf" 5 756 1008 72,96,468,624 200,300,350,450 ||
  fail "the CMYK image outside the area changed"

flatten_form() {  # source out set-commands...
  local source=$1 out=$2
  shift 2
  { echo "{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$source\"}}"
    for c in "$@"; do echo "$c"; done
    echo '{"cmd":"flatten_pdf"}'
    echo "{\"cmd\":\"save_pdf_and_wait\",\"args\":{\"path\":\"$out\"}}"; } >"$dir/flatten.jsonl"
  ipc "$dir/flatten.jsonl" "$dir/flatten.out"
  flat_answer "$dir/flatten.out" $(($# + 2)) >/dev/null
  checked "$out"
}
office="$corpus/012-libreoffice-form_libreoffice-form.pdf"
flatten_form "$office" "$dir/office-flat.pdf" \
  '{"cmd":"set_field_value","args":{"fieldName":"First Name","value":"Alice"}}' \
  '{"cmd":"set_field_value","args":{"fieldName":"Last Name","value":"Bob"}}' \
  '{"cmd":"set_field_value","args":{"fieldName":"Nationality","value":"French"}}'
text=$(pdftotext -layout "$dir/office-flat.pdf" -)
for value in "Alice" "Bob" "French"; do grep -q "$value" <<<"$text" || fail "the flattened office form lost $value: $text"; done
# The multi-line field the file filled (Bob) and relied on the viewer to draw.
[ "$(grep -o 'Bob' <<<"$text" | wc -l)" = 2 ] || fail "the office form's own filled value is missing: $text"
pdftoppm -r 72 -png "$office" "$dir/o" && pdftoppm -r 72 -png "$dir/office-flat.pdf" "$dir/of" || fail "pdftoppm"
"$py" "$checks" same-outside "$office" "$dir/o-1.png" "$dir/of-1.png" 841.89 100 || fail "flattening the office form"

tex="$corpus/010-pdflatex-forms_pdflatex-forms.pdf"
flatten_form "$tex" "$dir/tex-flat.pdf" \
  '{"cmd":"set_field_value","args":{"fieldName":"Name","value":"Knuth"}}' \
  '{"cmd":"set_field_value","args":{"fieldName":"Check","value":"Yes"}}'
grep -q "Knuth" <<<"$(pdftotext "$dir/tex-flat.pdf" -)" || fail "the flattened pdfTeX form lost its value"
pdftoppm -r 72 -png "$tex" "$dir/t" && pdftoppm -r 72 -png "$dir/tex-flat.pdf" "$dir/tf" || fail "pdftoppm"
"$py" "$checks" same-outside "$tex" "$dir/t-1.png" "$dir/tf-1.png" 792 100 || fail "flattening the pdfTeX form"
echo "appearances: ok"

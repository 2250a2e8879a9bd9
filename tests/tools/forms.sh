#!/usr/bin/env bash
# Form fields and flattening through ipc-run, checked by readers we did not
# write: qpdf's form listing, pypdf's field values, poppler's text and
# renders, ImageMagick's PSNR; and the refusals that must change nothing.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
run="$PARVELA_BINARY_DIR/tools/ipc-run"
py=/usr/bin/python3
for tool in qpdf pdftotext pdftoppm pdfinfo compare jq; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
"$py" -c 'import pypdf' 2>/dev/null || { echo "skipped: python3-pypdf missing"; exit 77; }
corpus=${PARVELA_CORPUS_DIR:-$PARVELA_SOURCE_DIR/../shared/corpus}
[ -d "$corpus/pdfjs" ] || { echo "skipped: corpus not found at $corpus"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/forms.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config"
fail() { echo "FAIL: $*"; exit 1; }

. "$(dirname "${BASH_SOURCE[0]}")/lib/ipc_run.sh"
audit_log() { find "$XDG_CONFIG_HOME" -name audit.jsonl -exec cat {} + 2>/dev/null; }
# qpdf's form listing as lines "partial name<TAB>type<TAB>value<TAB>page".
qpdf_fields() {
  qpdf --json --json-key=acroform "$1" |
    jq -r '.acroform.fields[] | [(.partialname // ""), .fieldtype, (.value | tostring), (.pageposfrom1 | tostring)] | @tsv'
}

# ---- A form made here: text, check box and combo, filled with non-ASCII text.
cat >"$dir/plain.raw" <<'PDF'
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R
  /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >> endobj
4 0 obj << /Length 44 >> stream
BT /F1 14 Tf 72 750 Td (Application) Tj ET
endstream endobj
trailer << /Root 1 0 R >>
PDF
qpdf --no-warn --warning-exit-0 "$dir/plain.raw" "$dir/plain.pdf" || fail "qpdf could not make plain.pdf"
[ -s "$dir/plain.pdf" ] || fail "qpdf made no plain.pdf"

cat >"$dir/make.jsonl" <<JSONL
{"cmd":"open_pdf","args":{"path":"$dir/plain.pdf"}}
{"cmd":"add_form_field","args":{"fieldType":"text","name":"Name","pageIndex":0,"x1":300,"y1":720,"x2":100,"y2":700,"options":[]}}
{"cmd":"add_form_field","args":{"fieldType":"checkbox","name":"Agree","pageIndex":0,"x1":100,"y1":650,"x2":115,"y2":665,"options":[]}}
{"cmd":"add_form_field","args":{"fieldType":"combo","name":"Colour","pageIndex":0,"x1":100,"y1":600,"x2":250,"y2":620,"options":["Red","Green"]}}
{"cmd":"set_field_value","args":{"fieldName":"Name","value":"Zoë"}}
{"cmd":"get_field_value","args":{"fieldName":"Name"}}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/form.pdf"}}
{"cmd":"set_field_value","args":{"fieldName":"Name","value":"Later"}}
{"cmd":"undo"}
{"cmd":"get_field_value","args":{"fieldName":"Name"}}
{"cmd":"set_field_value","args":{"fieldName":"x","value":"1"}}
{"cmd":"get_field_value","args":{"fieldName":"x"}}
{"cmd":"open_pdf","args":{"path":"$dir/form.pdf"}}
{"cmd":"get_form_fields"}
JSONL
ipc "$dir/make.jsonl" "$dir/make.out"
for n in 2 3 4 5; do [ "$(answer "$dir/make.out" $n)" = "OK null" ] || fail "step $n: $(answer "$dir/make.out" $n)"; done
[ "$(answer "$dir/make.out" 6)" = 'OK "Zoë"' ] || fail "get_field_value: $(answer "$dir/make.out" 6)"
[ "$(answer "$dir/make.out" 10)" = 'OK "Zoë"' ] || fail "undo did not bring the value back: $(answer "$dir/make.out" 10)"
[ "$(answer "$dir/make.out" 11)" = "ERR Field 'x' not found" ] || fail "unknown field: $(answer "$dir/make.out" 11)"
[ "$(answer "$dir/make.out" 12)" = "OK null" ] || fail "get_field_value of an unknown name"
listed=$(answer "$dir/make.out" 14 | sed 's/^OK //')
[ "$(echo "$listed" | jq -c '[.[] | [.name, .field_type, .value, .flags, .options, .page_index]]')" = \
  '[["Name","Text","Zoë",0,[],0],["Agree","CheckBox",null,0,[],0],["Colour","ComboBox",null,131072,["Red","Green"],0]]' ] ||
  fail "get_form_fields after re-open: $listed"
[ "$(echo "$listed" | jq -c '.[0].rect')" = '[100,700,300,720]' ] || fail "corners not put in order: $listed"

qpdf --check "$dir/form.pdf" >"$dir/check.txt" 2>&1 || fail "qpdf --check form.pdf: $(cat "$dir/check.txt")"
qpdf_fields "$dir/form.pdf" >"$dir/form.fields" || fail "qpdf cannot list the fields of form.pdf"
grep -qxF "$(printf 'Name\t/Tx\tu:Zoë\t1')" "$dir/form.fields" || fail "qpdf: no text field with the value: $(cat "$dir/form.fields")"
grep -qP '^Agree\t/Btn\t' "$dir/form.fields" || fail "qpdf: no check box: $(cat "$dir/form.fields")"
grep -qP '^Colour\t/Ch\t.*\t1$' "$dir/form.fields" || fail "qpdf: no combo: $(cat "$dir/form.fields")"
[ "$(qpdf --json --json-key=acroform "$dir/form.pdf" | jq '[.acroform.fields[] | select(.fieldtype == "/Ch") | .fieldflags] | .[0]')" = 131072 ] ||
  fail "combo flags"
pyval=$("$py" -c 'import sys, pypdf; print(pypdf.PdfReader(sys.argv[1]).get_fields()["Name"]["/V"])' "$dir/form.pdf") ||
  fail "pypdf could not read the fields"
[ "$pyval" = "Zoë" ] || fail "pypdf reads $pyval"
pdftotext "$dir/form.pdf" - | grep -F "Zoë" >/dev/null || fail "pdftotext does not show the value"

# ---- Corpus forms: our listing agrees with qpdf's on names, types and values.
compare_listing() {  # file
  local f=$1 base
  base=$(basename "$f" .pdf)
  printf '{"cmd":"open_pdf","args":{"path":"%s"}}\n{"cmd":"get_form_fields"}\n' "$f" >"$dir/$base.jsonl"
  ipc "$dir/$base.jsonl" "$dir/$base.out"
  answer "$dir/$base.out" 2 | sed 's/^OK //' |
    jq -r '.[] | [.name, ({"Text":"/Tx","CheckBox":"/Btn","RadioButton":"/Btn","PushButton":"/Btn","ComboBox":"/Ch","ListBox":"/Ch","Signature":"/Sig"}[.field_type] // .field_type), (.value // "")] | @tsv' |
    sort >"$dir/$base.ours" || fail "$base: get_form_fields: $(answer "$dir/$base.out" 2)"
  # qpdf writes text as "u:text" and names as "/Name"; a field without a
  # partial name of its own is named by its parent. qpdf exits 3 on the
  # warnings a damaged corpus file gives.
  { qpdf --json --json-key=acroform "$f" 2>/dev/null || [ $? = 3 ]; } |
    jq -r '.acroform.fields[] | [(if (.partialname // "") == "" then (.fullname | split(".") | last) else .partialname end), .fieldtype, ((.value // "") | tostring | sub("^u:"; "") | sub("^/"; "") | if . == "null" then "" else . end)] | @tsv' |
    sort >"$dir/$base.qpdf" || fail "$base: qpdf cannot list the fields"
  [ -s "$dir/$base.ours" ] || fail "$base: no fields listed"
  diff "$dir/$base.qpdf" "$dir/$base.ours" >"$dir/$base.diff" || fail "$base: listing differs from qpdf's:
$(cat "$dir/$base.diff")"
}
for f in sample-files/012-libreoffice-form_libreoffice-form.pdf sample-files/010-pdflatex-forms_pdflatex-forms.pdf \
  pdfjs/annotation-tx.pdf pdfjs/fields_order.pdf; do
  compare_listing "$corpus/$f"
done

# Turning on the "gdpr" check box of the office form.
lo="$corpus/sample-files/012-libreoffice-form_libreoffice-form.pdf"
cat >"$dir/gdpr.jsonl" <<JSONL
{"cmd":"open_pdf","args":{"path":"$lo"}}
{"cmd":"set_field_value","args":{"fieldName":"gdpr","value":"Yes"}}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/gdpr.pdf"}}
JSONL
ipc "$dir/gdpr.jsonl" "$dir/gdpr.out"
[ "$(answer "$dir/gdpr.out" 2)" = "OK null" ] || fail "gdpr: $(answer "$dir/gdpr.out" 2)"
qpdf --check "$dir/gdpr.pdf" >"$dir/check.txt" 2>&1 || fail "qpdf --check gdpr.pdf: $(cat "$dir/check.txt")"
gdpr=$(qpdf --json --json-key=acroform "$dir/gdpr.pdf" | jq -c '.acroform.fields[] | select(.partialname == "gdpr")')
on=$(echo "$gdpr" | jq -r '.value')
[ "${on:0:1}" = "/" ] && [ "$on" != "/Off" ] || fail "gdpr value is not an on-state name: $gdpr"
[ "$(echo "$gdpr" | jq -r '.annotation.appearancestate')" = "$on" ] || fail "gdpr /AS does not follow /V: $gdpr"
# The box's area renders differently once it is checked.
pdftoppm -r 72 -png "$lo" "$dir/lo-before" && pdftoppm -r 72 -png "$dir/gdpr.pdf" "$dir/lo-after" || fail "pdftoppm"
# compare exits 1 when the pictures differ at all, 2 when it cannot compare.
diffpx=$(compare -metric AE "$dir/lo-before-1.png" "$dir/lo-after-1.png" null: 2>&1) || [ $? = 1 ] || fail "compare: $diffpx"
diffpx=${diffpx%% *}
[ "${diffpx%.*}" -gt 10 ] || fail "checking gdpr changed nothing on the page ($diffpx pixels)"

# ---- Flattening: the page looks the same, nothing interactive is left.
psnr_check() {  # before after
  pdftoppm -r 100 -png "$1" "$dir/fb" && pdftoppm -r 100 -png "$2" "$dir/fa" || fail "pdftoppm $2"
  for b in "$dir"/fb-*.png; do
    local a=${b/fb-/fa-} v
    [ -f "$a" ] || fail "$2 lost a page"
    v=$(compare -metric PSNR "$b" "$a" null: 2>&1) || [ $? = 1 ] || fail "compare $(basename "$b"): $v"
    v=${v%% *}
    [ "$v" = "inf" ] || awk -v v="$v" 'BEGIN { exit !(v >= 35) }' || fail "$(basename "$1"): PSNR $v dB on $(basename "$b")"
  done
  rm -f "$dir"/fb-*.png "$dir"/fa-*.png
}
flatten_file() {  # in out
  printf '{"cmd":"open_pdf","args":{"path":"%s"}}\n{"cmd":"flatten_pdf"}\n{"cmd":"save_pdf_and_wait","args":{"path":"%s"}}\n' \
    "$1" "$2" >"$dir/flat.jsonl"
  ipc "$dir/flat.jsonl" "$dir/flat.out"
  answer "$dir/flat.out" 2 | grep '^OK {"annotations":[0-9]*,"forms":[0-9]*}$' >/dev/null || fail "flatten $1: $(answer "$dir/flat.out" 2)"
  qpdf --check "$2" >"$dir/check.txt" 2>&1 || fail "qpdf --check $2: $(cat "$dir/check.txt")"
}
for f in annotation-strikeout annotation-underline annotation-square-circle annotation-stamp stamps highlights inks \
  annotation_hidden_noview; do
  flatten_file "$corpus/pdfjs/$f.pdf" "$dir/$f-flat.pdf"
  left=$("$py" -c 'import sys, pypdf; print(sum(len(p.get("/Annots") or []) for p in pypdf.PdfReader(sys.argv[1]).pages))' \
    "$dir/$f-flat.pdf") || fail "pypdf could not read $f-flat.pdf"
  [ "$left" = 0 ] || fail "$f keeps $left annotations"
  psnr_check "$corpus/pdfjs/$f.pdf" "$dir/$f-flat.pdf"
done
# The form made above: every field is drawn from the appearance it was
# given when it was made or filled.
flatten_file "$dir/form.pdf" "$dir/form-flat.pdf"
psnr_check "$dir/form.pdf" "$dir/form-flat.pdf"
answer "$dir/flat.out" 2 | grep -F '"annotations":0,"forms":3' >/dev/null || fail "the three fields were not all drawn: $(answer "$dir/flat.out" 2)"
pdfinfo "$dir/form-flat.pdf" | grep '^Form: *none' >/dev/null || fail "pdfinfo: $(pdfinfo "$dir/form-flat.pdf" | grep Form)"
flat_json=$(qpdf --json "$dir/form-flat.pdf") || fail "qpdf --json form-flat.pdf"
grep -e '/AcroForm' -e '/Widget' <<<"$flat_json" >/dev/null && fail "the flattened form keeps a form or widget"
pdftotext "$dir/form-flat.pdf" - | grep -F "Zoë" >/dev/null || fail "the flattened value is not on the page"
audit_log | grep -F '"document_flattened"' | grep -F '"forms":' >/dev/null || fail "no document_flattened audit entry"

# ---- Refusals change nothing: a re-save is byte for byte the one before.
qpdf --encrypt u o 256 --modify=none -- "$dir/form.pdf" "$dir/locked.pdf" || fail "qpdf --encrypt"
qpdf --encrypt u o 256 --form=n -- "$dir/form.pdf" "$dir/nofill.pdf" || fail "qpdf --encrypt --form=n"
qpdf --show-encryption --password=u "$dir/locked.pdf" | grep -x 'modify other: not allowed' >/dev/null ||
  fail "locked.pdf allows modifying"
qpdf --show-encryption --password=u "$dir/nofill.pdf" | grep -x 'modify forms: not allowed' >/dev/null ||
  fail "nofill.pdf allows filling forms"
cat >"$dir/bad.jsonl" <<JSONL
{"cmd":"open_pdf_with_password","args":{"path":"$dir/locked.pdf","password":"u"}}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/locked-1.pdf"}}
{"cmd":"add_form_field","args":{"fieldType":"text","name":"N","pageIndex":0,"x1":0,"y1":0,"x2":10,"y2":10,"options":[]}}
{"cmd":"flatten_pdf"}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/locked-2.pdf"}}
{"cmd":"open_pdf_with_password","args":{"path":"$dir/nofill.pdf","password":"u"}}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/nofill-1.pdf"}}
{"cmd":"set_field_value","args":{"fieldName":"Name","value":"x"}}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/nofill-2.pdf"}}
{"cmd":"open_pdf","args":{"path":"$dir/plain.pdf"}}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/plain-1.pdf"}}
{"cmd":"add_form_field","args":{"fieldType":"text","name":"N","pageIndex":1,"x1":0,"y1":0,"x2":10,"y2":10,"options":[]}}
{"cmd":"can_undo"}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/plain-2.pdf"}}
JSONL
ipc "$dir/bad.jsonl" "$dir/bad.out"
modify_error="ERR This document does not allow content modification."
[ "$(answer "$dir/bad.out" 3)" = "$modify_error" ] || fail "locked add_form_field: $(answer "$dir/bad.out" 3)"
[ "$(answer "$dir/bad.out" 4)" = "$modify_error" ] || fail "locked flatten_pdf: $(answer "$dir/bad.out" 4)"
[ "$(answer "$dir/bad.out" 8)" = "ERR This document does not allow filling form fields." ] ||
  fail "no-fill set_field_value: $(answer "$dir/bad.out" 8)"
[ "$(answer "$dir/bad.out" 12)" = "ERR Invalid page index: 1 (document has 1 pages)" ] ||
  fail "page index: $(answer "$dir/bad.out" 12)"
[ "$(answer "$dir/bad.out" 13)" = "OK false" ] || fail "a refused add_form_field left an undo step"
cmp -s "$dir/plain-1.pdf" "$dir/plain-2.pdf" || fail "a refused add_form_field changed plain.pdf"
# Every save of an encrypted file draws new initialisation vectors: the
# files are compared as qpdf decrypts them.
for f in locked nofill; do
  for n in 1 2; do
    qpdf --password=u --decrypt --static-id --qdf --object-streams=disable "$dir/$f-$n.pdf" "$dir/$f-$n.qdf" ||
      fail "qpdf could not decrypt $f-$n.pdf"
  done
  cmp -s "$dir/$f-1.qdf" "$dir/$f-2.qdf" || fail "a refused command changed $f.pdf"
done
exit 0

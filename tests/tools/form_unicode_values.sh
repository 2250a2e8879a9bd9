#!/usr/bin/env bash
# Form values beyond Latin-1 (Polish, Greek, Cyrillic, CJK) filled into a
# LibreOffice form and a pdflatex form through ipc-run, read back by tools
# we did not write, before and after flattening: poppler's and MuPDF's text
# give the value exactly, both draw glyphs where the field is (its area
# differs from the same field left empty), and pdffonts lists the installed
# font embedded as a subset with a ToUnicode map. A character no installed
# font has is refused by name and leaves the document as it was.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
run="$PARVELA_BINARY_DIR/tools/ipc-run"
for tool in qpdf pdftotext pdftoppm pdffonts pdfinfo mutool convert compare fc-list jq; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
corpus=${PARVELA_CORPUS_DIR:-$PARVELA_SOURCE_DIR/../shared/corpus}
lo="$corpus/sample-files/012-libreoffice-form_libreoffice-form.pdf"
tex="$corpus/sample-files/010-pdflatex-forms_pdflatex-forms.pdf"
for f in "$lo" "$tex"; do [ -f "$f" ] || { echo "skipped: $f not found"; exit 77; }; done
for lang in pl el ru zh; do
  [ -n "$(fc-list ":lang=$lang" file)" ] || { echo "skipped: no installed font for :lang=$lang"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/form_unicode.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config"
fail() { echo "FAIL: $*"; exit 1; }
. "$(dirname "${BASH_SOURCE[0]}")/lib/ipc_run.sh"

polish="O'Brien-Łukasz"
greek="Jürgen Ωmega"
cyrillic="Пётр Иванов"
cjk="山田太郎"

# fill NAME FORM FIELD VALUE: NAME.pdf with the value, NAME-flat.pdf the
# same flattened, and NAME.rect the field's rectangle.
fill() {
  local name=$1 form=$2 field=$3 value=$4
  jq -nc --arg p "$form" '{cmd:"open_pdf",args:{path:$p}}' >"$dir/$name.jsonl"
  jq -nc --arg f "$field" --arg v "$value" '{cmd:"set_field_value",args:{fieldName:$f,value:$v}}' >>"$dir/$name.jsonl"
  jq -nc --arg p "$dir/$name.pdf" '{cmd:"save_pdf_and_wait",args:{path:$p}}' >>"$dir/$name.jsonl"
  jq -nc '{cmd:"get_form_fields"}' >>"$dir/$name.jsonl"
  jq -nc '{cmd:"flatten_pdf"}' >>"$dir/$name.jsonl"
  jq -nc --arg p "$dir/$name-flat.pdf" '{cmd:"save_pdf_and_wait",args:{path:$p}}' >>"$dir/$name.jsonl"
  ipc "$dir/$name.jsonl" "$dir/$name.out"
  [ "$(answer "$dir/$name.out" 2)" = "OK null" ] || fail "$name: set_field_value: $(answer "$dir/$name.out" 2)"
  for n in 3 5 6; do
    answer "$dir/$name.out" $n | grep -q '^OK ' || fail "$name: step $n: $(answer "$dir/$name.out" $n)"
  done
  answer "$dir/$name.out" 4 | sed 's/^OK //' | jq -r --arg f "$field" '.[] | select(.name == $f) | .rect | @tsv' |
    head -1 >"$dir/$name.rect"
  [ -s "$dir/$name.rect" ] || fail "$name: no rectangle for $field"
  checked "$dir/$name.pdf"
  checked "$dir/$name-flat.pdf"
}

# crop PDF RECT OUT: the field's area (with a point around it) of page 1
# at 100 dpi, drawn by poppler (OUT.pp.png) and by MuPDF (OUT.mu.png).
crop() {
  local pdf=$1 rect=$2 out=$3 height
  height=$(pdfinfo "$pdf" | awk '/^Page size:/ { print $5 }')
  local geometry
  geometry=$(awk -v h="$height" '{ s = 100 / 72; x1 = ($1 < $3 ? $1 : $3) - 1; x2 = ($1 < $3 ? $3 : $1) + 1;
    y1 = ($2 < $4 ? $2 : $4) - 1; y2 = ($2 < $4 ? $4 : $2) + 1;
    printf "%dx%d+%d+%d", (x2 - x1) * s, (y2 - y1) * s, x1 * s, (h - y2) * s }' "$rect")
  pdftoppm -r 100 -f 1 -l 1 -png "$pdf" "$dir/page" 2>/dev/null || fail "pdftoppm $pdf"
  convert "$dir/page-1.png" -crop "$geometry" +repage "$out.pp.png"
  mutool draw -q -r 100 -o "$dir/page-mu.png" "$pdf" 1 2>/dev/null || fail "mutool draw $pdf"
  convert "$dir/page-mu.png" -crop "$geometry" +repage "$out.mu.png"
}

# dark PNG: how many of its pixels are darker than mid grey.
dark() { convert "$1" -colorspace gray -threshold 50% -format '%[fx:round(w*h*(1-mean))]' info:; }

# drawn NAME: the value's glyphs show in both renders of NAME.pdf and of
# NAME-flat.pdf, where the empty field shows none of them.
drawn() {
  local name=$1 base=$2 file renderer diff ink empty
  crop "$dir/$base.pdf" "$dir/$name.rect" "$dir/$name-empty"
  for file in "$name" "$name-flat"; do
    crop "$dir/$file.pdf" "$dir/$name.rect" "$dir/$file-crop"
    for renderer in pp mu; do
      diff=$(compare -metric AE "$dir/$file-crop.$renderer.png" "$dir/$name-empty.$renderer.png" null: 2>&1) ||
        [ $? = 1 ] || fail "compare $file ($renderer): $diff"
      ink=$(dark "$dir/$file-crop.$renderer.png")
      empty=$(dark "$dir/$name-empty.$renderer.png")
      [ "${diff%%.*}" -ge 20 ] || fail "$file: the field looks empty in the $renderer render ($diff pixels differ)"
      [ "$ink" -ge $((empty + 10)) ] || fail "$file: no glyphs in the $renderer render ($ink dark pixels, $empty empty)"
    done
  done
}

# reads NAME VALUE: poppler's and MuPDF's text of NAME.pdf and NAME-flat.pdf
# hold the value, and the installed font is embedded as a subset there.
reads() {
  local name=$1 value=$2 file
  for file in "$name" "$name-flat"; do
    pdftotext -q "$dir/$file.pdf" "$dir/$file.txt" || fail "pdftotext $file"
    grep -qF -- "$value" "$dir/$file.txt" || fail "$file: pdftotext does not read '$value': $(tr '\n' ' ' <"$dir/$file.txt")"
    mutool draw -q -F txt -o "$dir/$file.mu.txt" "$dir/$file.pdf" 2>/dev/null || fail "mutool draw -F txt $file"
    grep -qF -- "$value" "$dir/$file.mu.txt" ||
      fail "$file: MuPDF does not read '$value': $(tr '\n' ' ' <"$dir/$file.mu.txt")"
    pdffonts "$dir/$file.pdf" >"$dir/$file.fonts" 2>/dev/null || fail "pdffonts $file"
    grep -qP '^[A-Z]{6}\+\S.*CID TrueType\s+Identity-H\s+yes\s+yes\s+yes' "$dir/$file.fonts" ||
      fail "$file: no embedded subset with a ToUnicode map: $(cat "$dir/$file.fonts")"
  done
}

# ---- The LibreOffice form: each script in a field of its own, and the
# same field left empty to compare the renders with.
for case in "lo-pl|First Name|$polish" "lo-zh|Birthday|$cjk" "lo-ru|First Name_2|$cyrillic" "lo-el|Birthday|$greek"; do
  IFS='|' read -r name field value <<<"$case"
  [ -f "$dir/empty-${field// /_}.pdf" ] || {
    fill "empty-${field// /_}" "$lo" "$field" ""
  }
  fill "$name" "$lo" "$field" "$value"
  reads "$name" "$value"
  drawn "$name" "empty-${field// /_}"
done

# ---- The pdflatex form: its one text field, each script in turn.
fill tex-empty "$tex" "Name" ""
for script in polish greek cyrillic cjk; do
  fill "tex-$script" "$tex" "Name" "${!script}"
  reads "tex-$script" "${!script}"
  drawn "tex-$script" tex-empty
done

# ---- A character no installed font has (an Egyptian hieroglyph): refused
# by name, and the value and the appearance stay as they were.
if [ -z "$(fc-list ':charset=13000' file)" ]; then
  cat >"$dir/refuse.jsonl" <<JSONL
{"cmd":"open_pdf","args":{"path":"$dir/lo-pl.pdf"}}
{"cmd":"set_field_value","args":{"fieldName":"First Name","value":"a 𓀀 b"}}
{"cmd":"get_field_value","args":{"fieldName":"First Name"}}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/refused.pdf"}}
JSONL
  ipc "$dir/refuse.jsonl" "$dir/refuse.out"
  [ "$(answer "$dir/refuse.out" 2)" = "ERR No installed font can show \"𓀀\" in field 'First Name'" ] ||
    fail "refusal: $(answer "$dir/refuse.out" 2)"
  [ "$(answer "$dir/refuse.out" 3)" = "OK \"$polish\"" ] || fail "the value changed: $(answer "$dir/refuse.out" 3)"
  pdftotext -q "$dir/refused.pdf" - | grep -qF -- "$polish" || fail "the refused fill changed the appearance"
else
  echo "note: an installed font has U+13000; the refusal is not checked"
fi
echo "PASS"

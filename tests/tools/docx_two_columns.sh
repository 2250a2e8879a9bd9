#!/usr/bin/env bash
# pdfprobe export docx on two-column papers of the corpus, printed back by
# LibreOffice (one start for all of them): no two consecutive lines of the
# print overlap (mutool's line boxes; pdftotext's by no more than its
# font boxes' excess over the fonts' ascent and descent), the words come back (recall at
# least 0.98 against pdftotext of the source) with no word the page breaks
# at a line's end left split at its hyphen, the first page is a section of
# two columns, and a figure drawn with paths comes back as a picture with
# its labels out of the text.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
py=/usr/bin/python3
for tool in soffice pdftotext pdfimages mutool $py; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
$py -c 'import docx' 2>/dev/null || { echo "skipped: python3-docx missing"; exit 77; }
corpus="${PARVELA_CORPUS_DIR:-$PARVELA_SOURCE_DIR/../shared/corpus}"
paper="$corpus/pdfjs/tracemonkey_annotation_on_page_8.pdf"
[ -f "$paper" ] || { echo "skipped: $paper missing"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/docx-columns.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# name, source, caption of a figure drawn with paths and the labels drawn
# inside it ("-": none).
figure2="Figure 2.|Symbol Key Overhead Interpreting Native Interpret Bytecodes Monitor"
cases=("paper|$paper|$figure2")
# The same paper with a text annotation on its first page, and a LaTeX
# document of two columns under a title across them.
annotated="$corpus/pdfjs/tracemonkey_freetext.pdf"
[ -f "$annotated" ] && cases+=("annotated|$annotated|$figure2")
other="$corpus/sample-files/026-latex-multicolumn_multicolumn.pdf"
[ -f "$other" ] && cases+=("multicolumn|$other|-|")

mkdir "$dir/out" "$dir/lo"
docs=()
for c in "${cases[@]}"; do
  IFS='|' read -r name src _ _ <<<"$c"
  "$probe" export docx "$src" "$dir/out/$name.docx" 2>"$dir/export.log" || fail "export of $src: $(cat "$dir/export.log")"
  docs+=("$dir/out/$name.docx")
done
(cd "$dir" && timeout 600 soffice -env:UserInstallation="file://$dir/profile" --headless --convert-to pdf \
  --outdir "$dir/lo" "${docs[@]}" >"$dir/soffice.log" 2>&1) || fail "soffice: $(cat "$dir/soffice.log")"
for c in "${cases[@]}"; do
  IFS='|' read -r name src figure labels <<<"$c"
  [ -s "$dir/lo/$name.pdf" ] || fail "LibreOffice printed no $name.pdf: $(cat "$dir/soffice.log")"
  # shellcheck disable=SC2086  # the labels are words
  $py "$here/support/docx_columns_check.py" "$src" "$dir/out/$name.docx" "$dir/lo/$name.pdf" "$figure" $labels
done
echo "docx two columns: all checks passed"

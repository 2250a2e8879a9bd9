#!/usr/bin/env bash
# The text commands through ipc-run: search across spans, the page
# separators of the document text, the text file and its failure, the copy
# permission of encrypted copies made by qpdf, and the drawing listing.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
run="$PARVELA_BINARY_DIR/tools/ipc-run"
for tool in qpdf jq; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/ipc-run-text.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "$*"; exit 1; }

# Page 1 shows "Grand to" and "tal here" in two fonts, so the spans stay
# apart; page 2 has 45 strings and 2 inline images.
strings=""
for i in $(seq 1 45); do strings="$strings BT /F1 10 Tf 72 $((100 + i * 12)) Td (line $i) Tj ET"; done
cat >"$dir/raw.pdf" <<PDF
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3
  /Resources << /Font << /F1 9 0 R /F2 10 0 R >> >> >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >> endobj
4 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R >> endobj
5 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 8 0 R >> endobj
6 0 obj << >> stream
BT /F1 12 Tf 72 700 Td (Grand to) Tj /F2 12 Tf (tal here) Tj ET
endstream endobj
7 0 obj << >> stream
$strings
q 10 0 0 10 300 300 cm BI /W 1 /H 1 /CS /G /BPC 8 ID x EI Q q 10 0 0 10 320 300 cm BI /W 1 /H 1 /CS /G /BPC 8 ID y EI Q
endstream endobj
8 0 obj << >> stream
BT /F1 12 Tf 72 700 Td (Third page) Tj ET
endstream endobj
9 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj
10 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >> endobj
trailer << /Size 11 /Root 1 0 R >>
%%EOF
PDF
qpdf --no-warn --warning-exit-0 "$dir/raw.pdf" "$dir/in.pdf" || fail "qpdf could not make in.pdf"
[ -s "$dir/in.pdf" ] || fail "qpdf made no fixture"
qpdf --allow-weak-crypto --encrypt "" o 128 --use-aes=n --extract=n --accessibility=n -- \
  "$dir/in.pdf" "$dir/rc4.pdf" || fail "qpdf could not encrypt with RC4"
qpdf --encrypt "" o 256 --extract=n -- "$dir/in.pdf" "$dir/aes.pdf" || fail "qpdf could not encrypt with AES-256"
for f in rc4 aes; do
  qpdf --show-encryption "$dir/$f.pdf" | grep -x 'extract for any purpose: not allowed' >/dev/null ||
    fail "$f.pdf allows extracting"
done

{
  echo '{"cmd":"search_text","args":{"query":"x"}}'
  echo "{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$dir/in.pdf\"}}"
  echo '{"cmd":"search_text","args":{"query":"TOTAL"}}'
  echo '{"cmd":"search_text","args":{"query":"  "}}'
  echo '{"cmd":"extract_all_text"}'
  echo "{\"cmd\":\"save_text_to_file\",\"args\":{\"savePath\":\"$dir/out.txt\"}}"
  echo "{\"cmd\":\"save_text_to_file\",\"args\":{\"savePath\":\"$dir/missing/out.txt\"}}"
  echo '{"cmd":"debug_draw_commands","args":{"pageIndex":1}}'
  echo '{"cmd":"debug_draw_commands","args":{"pageIndex":3}}'
  echo '{"cmd":"get_text_lines","args":{"pageIndex":0}}'
  echo '{"cmd":"get_text_spans","args":{"pageIndex":3}}'
  echo "{\"cmd\":\"open_pdf_with_password\",\"args\":{\"path\":\"$dir/rc4.pdf\",\"password\":\"\"}}"
  echo '{"cmd":"extract_text","args":{"pageIndex":2}}'
  echo '{"cmd":"search_text","args":{"query":"third"}}'
  echo "{\"cmd\":\"open_pdf_with_password\",\"args\":{\"path\":\"$dir/aes.pdf\",\"password\":\"\"}}"
  echo '{"cmd":"extract_text","args":{"pageIndex":2}}'
} >"$dir/script.jsonl"
"$run" "$dir/script.jsonl" >"$dir/out.log" 2>"$dir/err.log" || fail "ipc-run failed: $(cat "$dir/err.log")"
grep -v '^EV ' "$dir/out.log" >"$dir/answers"
answer() { sed -n "${1}p" "$dir/answers"; }

[ "$(answer 1)" = "ERR No document open" ] || fail "search without a document: $(answer 1)"
hits=$(answer 3 | sed 's/^OK //')
# The hit's box is the glyphs' of "total" (after "Grand " in Helvetica 12),
# its snippet the words of the plain text around it.
jq -e 'length == 1 and .[0].page_index == 0 and .[0].snippet == "Grand total here" and
       .[0].x > 108.5 and .[0].x < 108.9 and .[0].width > 20 and .[0].width < 25' <<<"$hits" >/dev/null ||
  fail "search across spans: $hits"
[ "$(answer 4)" = "ERR Search query is empty" ] || fail "blank query: $(answer 4)"
text=$(answer 5 | sed 's/^OK //' | jq -r .)
case "$text" in
  "Grand total here"*"--- Page 2 ---"*"line 45"*"--- Page 3 ---"*"Third page") ;;
  *) fail "unexpected document text: $text" ;;
esac
[ "$(answer 5 | sed 's/^OK //' | jq -r . | grep -c -- '--- Page ')" = 2 ] || fail "expected two separators"
size=$(answer 6 | sed 's/^OK //')
[ "$size" = "$(stat -c %s "$dir/out.txt")" ] || fail "save_text_to_file answered $size"
[ "$(answer 7)" = "ERR No such file or directory" ] || fail "missing folder: $(answer 7)"
[ ! -e "$dir/missing" ] || fail "a folder or file appeared"
listing=$(answer 8 | sed 's/^OK //')
jq -e '([.[] | select(startswith("TEXT: "))] | length) == 40 and ([.[] | select(startswith("IMAGE: 1x1"))] | length) == 2
       and .[-1] == "TOTAL: 40 text commands, 2 images" and .[0] == "PAGE: w=612.0 h=792.0 rot=0"' \
  <<<"$listing" >/dev/null || fail "unexpected listing: $listing"
[ "$(answer 9)" = "ERR Invalid page" ] || fail "listing past the end: $(answer 9)"
answer 10 | sed 's/^OK //' | jq -e '.[0].spans | length == 2' >/dev/null || fail "line without its spans: $(answer 10)"
case "$(answer 11)" in "ERR "*) ;; *) fail "spans past the end: $(answer 11)" ;; esac
case "$(answer 12)$(answer 15)" in "OK "*"OK "*) ;; *) fail "encrypted copies did not open: $(answer 12) $(answer 15)" ;; esac
[ "$(answer 13)" = "ERR This document does not allow copying or extracting content." ] \
  || fail "RC4 copy without extraction: $(answer 13)"
answer 14 | grep '"page_index":2' >/dev/null || fail "search is not gated: $(answer 14)"
[ "$(answer 16)" = 'OK "Third page"' ] || fail "AES-256 copy: $(answer 16)"
exit 0

#!/usr/bin/env bash
# ipc-run page, assembly and security commands against what outside tools
# read from the files written: rotation and page order (pdfinfo, pdftotext),
# catalog entries kept by a reorder, refusals on a restricted file, splits
# and joins, encrypted sources, and the permission value of an encrypted
# copy (qpdf).
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
run="$PARVELA_BINARY_DIR/tools/ipc-run"
for tool in qpdf pdfinfo pdftotext mutool sha256sum; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/doc-commands.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "$1"; [ -f "$dir/out.txt" ] && cat "$dir/out.txt"; exit 1; }

# Three pages reading "Page A", "Page B", "Page C"; an outline entry for
# page A, page labels and a form dictionary in the catalog.
{
  echo '%PDF-1.7'
  echo '1 0 obj << /Type /Catalog /Pages 2 0 R /Outlines 10 0 R /PageLabels << /Nums [0 << /S /r >>] >> /AcroForm << /Fields [] >> >> endobj'
  echo '2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] /Resources << /Font << /F1 9 0 R >> >> >> endobj'
  n=3
  for letter in A B C; do
    echo "$n 0 obj << /Type /Page /Parent 2 0 R /Contents $((n + 3)) 0 R >> endobj"
    n=$((n + 1))
  done
  for letter in A B C; do
    body="BT /F1 24 Tf 72 700 Td (Page $letter) Tj ET"
    echo "$n 0 obj << /Length ${#body} >> stream"
    echo "$body"
    echo 'endstream endobj'
    n=$((n + 1))
  done
  echo '9 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj'
  echo '10 0 obj << /Type /Outlines /First 11 0 R /Last 11 0 R /Count 1 >> endobj'
  echo '11 0 obj << /Title (Intro) /Parent 10 0 R /Dest [3 0 R /XYZ 0 792 0] >> endobj'
  echo 'trailer << /Size 12 /Root 1 0 R >>'
  echo '%%EOF'
} >"$dir/raw.pdf"
qpdf --no-warn --warning-exit-0 "$dir/raw.pdf" "$dir/abc.pdf" || fail "qpdf could not make abc.pdf"
[ -s "$dir/abc.pdf" ] || fail "qpdf made no fixture"
cp "$dir/abc.pdf" "$dir/edit.pdf"
cp "$dir/abc.pdf" "$dir/enc.pdf"
cp "$dir/abc.pdf" "$dir/keep.pdf"
qpdf --encrypt user owner 256 --modify=none --assemble=n -- "$dir/abc.pdf" "$dir/restricted.pdf" || fail "qpdf could not make restricted.pdf"
qpdf --encrypt user owner 256 -- "$dir/abc.pdf" "$dir/locked.pdf" || fail "qpdf could not make locked.pdf"
qpdf --encrypt "" owner 256 -- "$dir/abc.pdf" "$dir/open-lock.pdf" || fail "qpdf could not make open-lock.pdf"
# restricted.pdf forbids assembly; locked.pdf needs its password, open-lock.pdf
# is encrypted without one (--requires-password: 0 yes, 3 encrypted but no).
qpdf --show-encryption --password=user "$dir/restricted.pdf" | grep -x 'modify document assembly: not allowed' >/dev/null ||
  fail "restricted.pdf allows assembly"
qpdf --requires-password "$dir/locked.pdf" || fail "locked.pdf opens without a password"
rc=0
qpdf --requires-password "$dir/open-lock.pdf" || rc=$?
[ "$rc" = 3 ] || fail "open-lock.pdf is not encrypted without a user password ($rc)"
mkdir "$dir/parts"
keep_before=$(sha256sum <"$dir/keep.pdf")

call() { printf '{"cmd":"%s","args":%s}\n' "$1" "$2"; }
{
  call open_pdf "{\"path\":\"$dir/edit.pdf\"}"
  call rotate_page '{"pageIndex":0,"angle":-90}'
  call reorder_pages '{"order":[2,0,1]}'
  call reorder_pages '{"order":[0,0,2]}'
  call get_bookmarks '{}'
  call save_pdf_and_wait "{\"path\":\"$dir/edited.pdf\"}"
  call open_pdf_with_password "{\"path\":\"$dir/restricted.pdf\",\"password\":\"user\"}"
  call remove_page '{"pageIndex":0}'
  call remove_page '{"pageIndex":0}'
  call open_pdf "{\"path\":\"$dir/abc.pdf\"}"
  call split_pdf_every "{\"pagesPerChunk\":2,\"outputDir\":\"$dir/parts\",\"baseName\":\"doc\"}"
  call split_pdf_every "{\"pagesPerChunk\":2,\"outputDir\":\"$dir/parts\",\"baseName\":\"doc\"}"
  call split_pdf_every "{\"pagesPerChunk\":2,\"outputDir\":\"$dir/parts\",\"baseName\":\"../doc\"}"
  call merge_pdf "{\"path\":\"$dir/locked.pdf\"}"
  call combine_pdfs "{\"paths\":[\"$dir/abc.pdf\",\"$dir/missing.pdf\"],\"outputPath\":\"$dir/combined-missing.pdf\"}"
  call combine_pdfs "{\"paths\":[\"$dir/abc.pdf\",\"$dir/open-lock.pdf\"],\"outputPath\":\"$dir/combined.pdf\"}"
  call open_pdf "{\"path\":\"$dir/enc.pdf\"}"
  call encrypt_with_permissions "{\"algorithm\":\"aes-256\",\"userPassword\":\"u\",\"ownerPassword\":\"owner\",\"permissions\":{\"print\":false,\"modify\":false,\"copy\":false,\"annotate\":false,\"fill_forms\":false,\"extract\":false,\"assemble\":false,\"print_high_quality\":false}}"
  call is_document_dirty '{}'
  call remove_page '{"pageIndex":0}'
  call open_pdf "{\"path\":\"$dir/keep.pdf\"}"
  call encrypt_pdf "{\"algorithm\":\"AES-256\",\"userPassword\":\"u\",\"ownerPassword\":\"owner\"}"
} >"$dir/script.jsonl"
"$run" "$dir/script.jsonl" >"$dir/out.txt" 2>"$dir/err.txt" || { cat "$dir/err.txt"; fail "ipc-run failed"; }

assemble='This document does not allow page assembly (insert/remove/reorder pages).'
answers=$(grep -v '^EV ' "$dir/out.txt")
expect_line() {  # line number among the answers, expected text; a final * matches any rest
  local got want=$2
  got=$(sed -n "$1p" <<<"$answers")
  if [ "${want: -1}" = "*" ]; then
    [ "${got:0:$((${#want} - 1))}" = "${want%\*}" ] || fail "answer $1: got [$got], want [$want]"
  else
    [ "$got" = "$want" ] || fail "answer $1: got [$got], want [$want]"
  fi
}
expect_line 2 'OK null'
expect_line 3 'OK {"page_count":3,*'
expect_line 4 'ERR Invalid page order: not a permutation'
# Page A moved to index 1; its outline entry follows it.
expect_line 5 'OK [{"title":"Intro","page_index":1,"children":[]}]'
expect_line 6 "OK {\"path\":\"$dir/edited.pdf\"*"
expect_line 8 "ERR $assemble"
expect_line 9 "ERR $assemble"
expect_line 11 "OK [\"$dir/parts/doc-part-1.pdf\",\"$dir/parts/doc-part-2.pdf\"]"
expect_line 12 "ERR File already exists: $dir/parts/doc-part-1.pdf"
expect_line 13 'ERR Invalid base name: ../doc*'
expect_line 14 'ERR PASSWORD_REQUIRED'
expect_line 15 "ERR Failed to load $dir/missing.pdf: I/O error: *"
expect_line 16 'OK 6'
expect_line 18 'OK null'
# The open document is now the encrypted file as its owner opened it: saved
# as it is, and carrying the new restrictions.
expect_line 19 'OK false'
expect_line 20 "ERR $assemble"
expect_line 22 'ERR Unknown algorithm: AES-256'

# Rotation and order as other readers see them.
pdfinfo -box -f 2 -l 2 "$dir/edited.pdf" | grep 'rot: *270' >/dev/null || fail "page A is not at rotation 270"
[ "$(pdftotext -f 1 -l 1 "$dir/edited.pdf" - | tr -d '\f' | xargs)" = "Page C" ] || fail "page 1 is not the old page 3"
[ "$(pdftotext -f 2 -l 2 "$dir/edited.pdf" - | tr -d '\f' | xargs)" = "Page A" ] || fail "page 2 is not the old page 1"
root=$(mutool show "$dir/edited.pdf" trailer/Root) || fail "mutool cannot read edited.pdf"
for key in /Outlines /PageLabels /AcroForm; do
  grep -q "$key" <<<"$root" || fail "the reorder lost $key from the catalog: $root"
done

# Split into 2 + 1 pages; the refused calls wrote nothing more.
[ "$(pdfinfo "$dir/parts/doc-part-1.pdf" | awk '/^Pages:/{print $2}')" = 2 ] || fail "part 1 is not 2 pages"
[ "$(pdfinfo "$dir/parts/doc-part-2.pdf" | awk '/^Pages:/{print $2}')" = 1 ] || fail "part 2 is not 1 page"
[ "$(ls "$dir/parts" | wc -l)" = 2 ] || fail "unexpected files in parts: $(ls "$dir/parts")"
[ ! -e "$dir/doc-part-1.pdf" ] || fail "a base name with .. wrote outside the folder"
[ ! -e "$dir/combined-missing.pdf" ] || fail "a failed combine wrote its output"
# The encrypted source was decrypted before its pages were copied.
[ "$(pdftotext -f 6 -l 6 "$dir/combined.pdf" - | tr -d '\f' | xargs)" = "Page C" ] || fail "combined page 6 unreadable"

# All eight permissions off.
qpdf --show-encryption --password=owner "$dir/enc.pdf" >"$dir/enc.txt" 2>&1 || fail "qpdf cannot read enc.pdf"
grep -qx 'P = -3904' "$dir/enc.txt" || { cat "$dir/enc.txt"; fail "P is not -3904"; }
grep -qx 'R = 6' "$dir/enc.txt" || { cat "$dir/enc.txt"; fail "not AES-256"; }
[ "$(sha256sum <"$dir/keep.pdf")" = "$keep_before" ] || fail "an unknown algorithm changed the file"
echo ok

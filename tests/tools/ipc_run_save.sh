#!/usr/bin/env bash
# ipc-run editing and saving: 31 edits of which 30 undo, a waiting save that
# qpdf accepts, and a save to a target that cannot be written, which must
# leave the opened file as it was and the document unsaved.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
run="$PARVELA_BINARY_DIR/tools/ipc-run"
for tool in qpdf pdfinfo jq sha256sum; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/ipc-run-save.XXXXXX")
trap 'rm -rf "$dir"' EXIT

cat >"$dir/raw.pdf" <<'PDF'
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj
4 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj
trailer << /Size 5 /Root 1 0 R >>
%%EOF
PDF
qpdf --no-warn --warning-exit-0 "$dir/raw.pdf" "$dir/in.pdf" || { echo "qpdf could not make in.pdf"; exit 1; }
[ -s "$dir/in.pdf" ] || { echo "qpdf made no fixture"; exit 1; }
before=$(sha256sum <"$dir/in.pdf")
[ ! -e "$dir/missing" ] || { echo "the missing folder exists"; exit 1; }

{
  echo "{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$dir/in.pdf\"}}"
  for i in $(seq 1 31); do echo "{\"cmd\":\"set_metadata\",\"args\":{\"key\":\"Title\",\"value\":\"Edit $i\"}}"; done
  for i in $(seq 1 31); do echo '{"cmd":"undo"}'; done
  echo '{"cmd":"can_undo"}'
  echo '{"cmd":"redo"}'
  echo '{"cmd":"get_metadata"}'
  echo "{\"cmd\":\"save_pdf_and_wait\",\"args\":{\"path\":\"$dir/missing/out.pdf\"}}"
  echo '{"cmd":"is_document_dirty"}'
  echo "{\"cmd\":\"save_pdf_and_wait\",\"args\":{\"path\":\"$dir/out.pdf\"}}"
  echo '{"cmd":"is_document_dirty"}'
  echo '{"cmd":"save_pdf"}'
  echo '{"cmd":"exit_app"}'
  echo '{"cmd":"get_tabs"}'
} >"$dir/script.jsonl"
"$run" "$dir/script.jsonl" >"$dir/out.txt" 2>"$dir/err.txt" || { echo "ipc-run failed"; cat "$dir/err.txt"; exit 1; }

# The failed save reports the same text as an event and as the answer.
failure=$(grep '^EV document-save-error ' "$dir/out.txt" | cut -d' ' -f3- | jq -r .message) || failure=""
case "$failure" in
  "Failed to write to file: "?*) ;;
  *) echo "unexpected save error: $failure"; exit 1 ;;
esac
grep -qxF "ERR $failure" "$dir/out.txt" || { echo "the failed save did not answer its text"; exit 1; }

# DocInfo of the opened file is $pre TITLE $post.
pre='{"page_count":2,"version":"1.7","title":'
post=",\"author\":null,\"file_path\":\"$dir/in.pdf\",\"is_encrypted\":false,\"tab_id\":\"tab-1\"}"
saved="{\"path\":\"$dir/out.pdf\",\"cloud_pending\":false,\"redactions_applied\":0}"
{
  echo "OK ${pre}null$post"
  for i in $(seq 1 31); do echo "EV document-changed null"; echo "OK null"; done
  # Thirty entries are kept: undo walks back to the state after the first
  # edit, and the thirty-first undo finds nothing left.
  for i in $(seq 30 -1 1); do echo "EV document-changed null"; echo "OK $pre\"Edit $i\"$post"; done
  echo "ERR Nothing to undo"
  echo "OK false"
  echo "EV document-changed null"
  echo "OK $pre\"Edit 2\"$post"
  echo 'OK {"Title":"Edit 2"}'
  echo "EV document-save-error <error>"
  echo "ERR <error>"
  echo "OK true"
  echo "EV document-save-done $saved"
  echo "EV document-changed null"
  echo "OK $saved"
  echo "OK false"
  # Without a path, the one the document was last saved under.
  echo "OK \"$dir/out.pdf\\nSaving…\""
  echo "EV document-save-done $saved"
  echo "EV document-changed null"
  # exit_app ends the run: the call after it is not read.
  echo "OK null"
} >"$dir/expected.txt"
sed -e 's/^\(EV document-save-error\) .*/\1 <error>/' -e "s/^ERR Failed to write to file: .*/ERR <error>/" \
  "$dir/out.txt" >"$dir/actual.txt"
# The background save's events may come before or after the answer that
# started it, and before or after exit_app's answer.
diff <(head -n -4 "$dir/expected.txt") <(head -n -4 "$dir/actual.txt") || exit 1
diff <(tail -n 4 "$dir/expected.txt" | sort) <(tail -n 4 "$dir/actual.txt" | sort) || exit 1

[ "$(sha256sum <"$dir/in.pdf")" = "$before" ] || { echo "the opened file changed"; exit 1; }
qpdf --check "$dir/out.pdf" >"$dir/check.txt" 2>&1 || { echo "qpdf --check failed"; cat "$dir/check.txt"; exit 1; }
pdfinfo "$dir/out.pdf" >"$dir/info.txt" 2>&1 || { echo "pdfinfo failed"; cat "$dir/info.txt"; exit 1; }
grep -qx "Title: *Edit 2" "$dir/info.txt" || { echo "saved title wrong"; cat "$dir/info.txt"; exit 1; }
grep -qx "Pages: *2" "$dir/info.txt" || { echo "saved page count wrong"; cat "$dir/info.txt"; exit 1; }
# Writes go through a temporary file that is renamed: none may be left.
left=$(ls -A "$dir" | sort | tr '\n' ' ')
[ "$left" = "actual.txt check.txt err.txt expected.txt in.pdf info.txt out.pdf out.txt raw.pdf script.jsonl " ] ||
  { echo "unexpected files: $left"; exit 1; }
echo ok

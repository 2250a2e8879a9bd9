#!/usr/bin/env bash
# PARVELA_LOG: warnings by default; an unknown level keeps them and says
# once which levels exist; off silences; debug names the commands run with
# their times and the files read and written, but no document text and no
# password.
set -euo pipefail
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
run="$PARVELA_BINARY_DIR/tools/ipc-run"
dir=$(mktemp -d "${TMPDIR:-/tmp}/log-levels.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $1"; [ -f "$dir/err.txt" ] && cat "$dir/err.txt"; exit 1; }

# No cross-reference table and no startxref: opening it repairs it, with a
# warning.
printf '%s\n' '%PDF-1.4' '1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj' \
  '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj' \
  '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj' \
  'trailer << /Root 1 0 R >>' >"$dir/damaged.pdf"
! grep -q startxref "$dir/damaged.pdf" || fail "the damaged fixture has a startxref"
repair='No usable startxref; repairing'
accepted='PARVELA_LOG=loud is not a level; accepted: trace, debug, info, warn, error, off.'

probe_log() {  # LEVEL (empty: unset)
  if [ -n "$1" ]; then
    PARVELA_LOG=$1 "$probe" info "$dir/damaged.pdf" >/dev/null 2>"$dir/err.txt"
  else
    env -u PARVELA_LOG "$probe" info "$dir/damaged.pdf" >/dev/null 2>"$dir/err.txt"
  fi || fail "pdfprobe info failed at level '$1'"
}
probe_log ""
grep -qF "$repair" "$dir/err.txt" || fail "no repair warning by default"
probe_log loud
grep -qF "$repair" "$dir/err.txt" || fail "an unknown level silenced the warnings"
[ "$(grep -cF "$accepted" "$dir/err.txt")" = 1 ] || fail "the unknown level is not reported exactly once"
probe_log off
[ ! -s "$dir/err.txt" ] || fail "off still logs"

cp "$dir/damaged.pdf" "$dir/doc.pdf"
cat >"$dir/script.jsonl" <<JSON
{"cmd":"open_pdf_with_password","args":{"path":"$dir/doc.pdf","password":"hunter2-secret"}}
{"cmd":"set_metadata","args":{"key":"Title","value":"Quarterly secret figures"}}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/out.pdf"}}
{"cmd":"rotate_page","args":{"pageIndex":7,"angle":90}}
JSON
PARVELA_LOG=debug "$run" "$dir/script.jsonl" >"$dir/out.txt" 2>"$dir/err.txt" || fail "ipc-run failed"
for want in "open_pdf_with_password: ok in " "set_metadata: ok in " "save_pdf_and_wait: ok in " \
  "rotate_page: error in " "read $dir/doc.pdf (" "wrote $dir/out.pdf (" "$repair"; do
  grep -qF "$want" "$dir/err.txt" || fail "debug output lacks '$want'"
done
for secret in hunter2-secret "Quarterly secret figures"; do
  ! grep -qF "$secret" "$dir/err.txt" || fail "debug output shows '$secret'"
done
echo ok

# Helpers of the signing scripts, which write each ipc-run session as its
# command lines in NAME.jsonl. Sourced after the script has set $run (the
# ipc-run binary) and $dir (its temporary folder, the working folder) and
# defined fail.

# ipc NAME LINES...: runs ipc-run on the lines, output in NAME.out
ipc() {
  local name=$1; shift
  printf '%s\n' "$@" >"$name.jsonl"
  PARVELA_LOG=debug "$run" "$name.jsonl" >"$name.out" 2>"$name.err" || { cat "$name.err"; fail "ipc-run $name"; }
}
# answer NAME N: the Nth answer of session NAME, events skipped.
answer() { awk -v n="$2" '!/^EV / && ++i == n' "$1.out"; }
# The command lines that open in.pdf and save the document as FILE.
open() { echo "{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$dir/in.pdf\"}}"; }
save() { echo "{\"cmd\":\"save_pdf_and_wait\",\"args\":{\"path\":\"$dir/$1\"}}"; }
# valid FILE: fails unless pdfsig finds the file's signature valid.
valid() { pdfsig "$1" 2>&1 | grep "Signature Validation: Signature is Valid" >/dev/null || { pdfsig "$1" || true; fail "$1 does not validate"; }; }

# one_page_fixture: in.pdf, one empty Letter page, made well-formed by qpdf.
one_page_fixture() {
  cat >raw.pdf <<'PDF'
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj
trailer << /Size 4 /Root 1 0 R >>
%%EOF
PDF
  qpdf --no-warn --warning-exit-0 raw.pdf in.pdf || fail "qpdf could not make in.pdf"
  [ -s in.pdf ] || fail "qpdf made no fixture"
}

#!/usr/bin/env bash
# ipc-run: protection, signatures and permissions are never lost silently.
# Signing a password-protected file keeps its encryption (qpdf shows the same
# R and P, pdfsig validates it with the user password); commands that would
# invalidate a valid signature (encrypt, decrypt, optimise, flatten, the
# redaction commands, the e-mail copy) refuse without the user's consent and
# leave the file byte for byte as it was, and with consent go ahead and say
# how many signatures they took out; writing pages or text elsewhere honours
# the permissions the file was opened with (printing makes no PDF of some of
# its pages without them); a file with an empty user password opens without
# asking and saves still encrypted; encrypting without a usable owner
# password is refused.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
run="$PARVELA_BINARY_DIR/tools/ipc-run"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for tool in qpdf pdfsig pdfinfo pdftotext openssl jq cmp; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/ipc-run-protection.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" HOME="$dir/home"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$HOME"
cd "$dir" || exit 1
fail() { echo "FAIL: $*"; exit 1; }
pw='Pfx-Secret-5521'
. "$here/lib/ipc_sessions.sh"

cat >raw.pdf <<'PDF'
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 6 0 R >> >> >> endobj
4 0 obj << /Length 44 >> stream
BT /F1 24 Tf 72 700 Td (Secret words) Tj ET
endstream endobj
5 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj
6 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj
trailer << /Size 7 /Root 1 0 R >>
%%EOF
PDF
qpdf --no-warn --warning-exit-0 raw.pdf in.pdf || fail "qpdf could not make in.pdf"
[ -s in.pdf ] || fail "qpdf made no fixture"
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 -subj "/CN=Protection Signer" \
  -addext keyUsage=critical,digitalSignature >/dev/null 2>&1 || fail "openssl req"
openssl pkcs12 -export -inkey key.pem -in cert.pem -out id.p12 -passout "pass:$pw" || fail "pkcs12"

sign='{"cmd":"sign_with_pfx","args":{"pfxPath":"'"$dir"'/id.p12","pfxPassword":"'"$pw"'","signerName":"P","reason":"","location":""}}'
opn() { echo "{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$dir/$1\"}}"; }
opw() { echo "{\"cmd\":\"open_pdf_with_password\",\"args\":{\"path\":\"$dir/$1\",\"password\":\"$2\"}}"; }
# expect SESSION N TEXT: the Nth answer is exactly TEXT.
expect() { [ "$(answer "$1" "$2")" = "$3" ] || { cat "$1.out"; fail "$1 answer $2: got '$(answer "$1" "$2")', want '$3'"; }; }
# The protection lines qpdf shows: revision, P and the methods.
protection() { qpdf --show-encryption --password="$2" "$1" | grep -E '^(R|P) = |encryption method' ; }
# valid_with FILE PASSWORD: every signature pdfsig lists is valid.
valid_with() {
  local report
  report=$(pdfsig -upw "$2" "$1" 2>&1) || true
  grep -q "Signature is Valid" <<<"$report" && ! grep -q "Digest Mismatch" <<<"$report" || { echo "$report"; fail "$1 does not validate"; }
}
unsigned() {
  local report
  report=$(pdfsig "$@" 2>&1) || true
  grep -q "does not contain any signatures" <<<"$report" || { echo "$report"; fail "$* still lists signatures"; }
}
signed_refusal() { echo "ERR This document is digitally signed. $1 will invalidate 1 signature."; }

# --- 1. Signing a password-protected file keeps its encryption.
qpdf --encrypt user owner 256 --print=none -- in.pdf enc256.pdf || fail "qpdf --encrypt 256"
qpdf --encrypt user owner 128 --use-aes=y --print=low --extract=n -- in.pdf enc128.pdf || fail "qpdf --encrypt 128"
for f in enc256 enc128; do
  ipc "sign-$f" "$(opw $f.pdf user)" "$sign" "$(save "$f-signed.pdf")" '{"cmd":"get_doc_info"}'
  answer "sign-$f" 2 | grep '^OK "Document signed' >/dev/null || { cat "sign-$f.out"; fail "$f: signing"; }
  [ "$(answer "sign-$f" 4 | cut -c4- | jq .is_encrypted)" = true ] || fail "$f: the signed document is not encrypted"
  qpdf --show-encryption "$f-signed.pdf" 2>&1 | grep "File is not encrypted" >/dev/null && fail "$f-signed.pdf is not encrypted"
  [ "$(protection "$f.pdf" user)" = "$(protection "$f-signed.pdf" user)" ] ||
    fail "$f: signing changed the protection: $(protection "$f-signed.pdf" user)"
  valid_with "$f-signed.pdf" user
  qpdf --check --password=user "$f-signed.pdf" >check.out 2>&1 || { cat check.out; fail "qpdf --check $f-signed.pdf"; }
done
# A second signature is an update after the first, which stays valid.
ipc sign-twice "$(opw enc256-signed.pdf user)" "$sign" "$(save enc256-twice.pdf)"
cmp -n "$(stat -c %s enc256-signed.pdf)" enc256-signed.pdf enc256-twice.pdf >/dev/null ||
  fail "enc256-signed.pdf is not a prefix of enc256-twice.pdf"
[ "$(pdfsig -upw user enc256-twice.pdf 2>&1 | grep -c "Signature is Valid")" = 2 ] ||
  { pdfsig -upw user enc256-twice.pdf || true; fail "enc256-twice.pdf: both signatures must validate"; }
[ "$(protection enc256.pdf user)" = "$(protection enc256-twice.pdf user)" ] || fail "the second signature changed the protection"

# A plain signed file for the refusals below.
ipc plain "$(opn in.pdf)" "$sign" "$(save signed.pdf)"
valid_with signed.pdf ""

# --- 2 and 3. Encrypt, decrypt, optimise, flatten and redaction on save refuse without consent.
for f in signed enc256-signed; do cp "$f.pdf" "$f-orig.pdf"; done
enc_args='"algorithm":"aes-256","userPassword":"u","ownerPassword":"o","permissions":{"print":true,"modify":true,"copy":true,"annotate":true,"fill_forms":true,"extract":true,"assemble":true,"print_high_quality":false}'
ipc refuse "$(opn signed.pdf)" \
  "{\"cmd\":\"encrypt_with_permissions\",\"args\":{$enc_args}}" \
  '{"cmd":"encrypt_pdf","args":{"algorithm":"aes-256","userPassword":"u","ownerPassword":"o"}}' \
  '{"cmd":"optimize_pdf","args":{"targetDpi":null}}' \
  '{"cmd":"flatten_pdf"}' \
  '{"cmd":"add_redaction","args":{"pageIndex":0,"x1":70,"y1":690,"x2":300,"y2":730}}' \
  "$(save signed.pdf)" \
  '{"cmd":"undo"}' \
  '{"cmd":"can_undo"}' \
  "$(save signed.pdf)" \
  '{"cmd":"has_signatures"}'
expect refuse 2 "$(signed_refusal "Encrypting it")"
expect refuse 3 "$(signed_refusal "Encrypting it")"
expect refuse 4 "$(signed_refusal "Optimizing it")"
expect refuse 5 "$(signed_refusal "Flattening it")"
expect refuse 7 "$(signed_refusal "Applying the pending redactions")"
expect refuse 9 "OK false"
expect refuse 11 "OK true"
cmp signed.pdf signed-orig.pdf || fail "a refused command changed signed.pdf"
valid_with signed.pdf ""

ipc refuse-decrypt "$(opw enc256-signed.pdf owner)" '{"cmd":"decrypt_pdf","args":{"password":"owner"}}' \
  "$(save enc256-signed.pdf)"
expect refuse-decrypt 2 "$(signed_refusal "Removing its encryption")"
cmp enc256-signed.pdf enc256-signed-orig.pdf || fail "a refused decrypt changed enc256-signed.pdf"

# The redaction commands and the e-mail copy refuse in the same words; page
# organising keeps the signature (an incremental update) and is not asked.
mark='{"cmd":"add_redaction","args":{"pageIndex":0,"x1":70,"y1":690,"x2":300,"y2":730}}'
email() { echo "{\"cmd\":\"export_for_email\",\"args\":{\"savePath\":\"$dir/$1\",\"flatten\":$2${3-}}}"; }
ipc refuse-edits "$(opn signed.pdf)" "$mark" \
  '{"cmd":"apply_redactions","args":{"pageIndex":0}}' \
  '{"cmd":"apply_all_redactions"}' \
  "$(email mail-redacted.pdf false)" \
  '{"cmd":"undo"}' \
  '{"cmd":"redact_all_matches","args":{"query":"secret"}}' \
  "$(email mail-flat.pdf true)" \
  '{"cmd":"can_undo"}' \
  '{"cmd":"reorder_pages","args":{"order":[1,0]}}' \
  '{"cmd":"move_page","args":{"fromIndex":0,"toIndex":1}}' \
  '{"cmd":"rotate_page","args":{"pageIndex":1,"angle":90}}' \
  '{"cmd":"remove_page","args":{"pageIndex":1}}' \
  "$(save organised.pdf)"
expect refuse-edits 3 "$(signed_refusal "Applying the pending redactions")"
expect refuse-edits 4 "$(signed_refusal "Applying the pending redactions")"
expect refuse-edits 5 "$(signed_refusal "Applying the pending redactions")"
expect refuse-edits 7 "$(signed_refusal "Redacting the matches")"
expect refuse-edits 8 "$(signed_refusal "Flattening it")"
expect refuse-edits 9 "OK false"
for n in 10 11 12 13; do answer refuse-edits $n | grep '^OK' >/dev/null || fail "page organising: $(answer refuse-edits $n)"; done
for f in mail-redacted.pdf mail-flat.pdf; do [ ! -e "$f" ] || fail "$f was written"; done
cmp signed.pdf signed-orig.pdf || fail "a refused command changed signed.pdf"
valid_with organised.pdf ""

# With consent each proceeds, and its answer says the signature went.
cp signed-orig.pdf enc-consent.pdf
ipc consent "$(opn enc-consent.pdf)" \
  "{\"cmd\":\"encrypt_with_permissions\",\"args\":{$enc_args,\"invalidateSignatures\":true}}" \
  "$(opn signed-orig.pdf)" \
  '{"cmd":"optimize_pdf","args":{"targetDpi":null,"invalidateSignatures":true}}' \
  "$(save optimized.pdf)" \
  "$(opn signed-orig.pdf)" \
  '{"cmd":"flatten_pdf","args":{"invalidateSignatures":true}}' \
  "$(opn signed-orig.pdf)" \
  '{"cmd":"add_redaction","args":{"pageIndex":0,"x1":70,"y1":690,"x2":300,"y2":730}}' \
  "{\"cmd\":\"save_pdf_and_wait\",\"args\":{\"path\":\"$dir/redacted.pdf\",\"invalidateSignatures\":true}}" \
  "$(opn signed-orig.pdf)" \
  "{\"cmd\":\"compress_pdf\",\"args\":{\"savePath\":\"$dir/compressed.pdf\",\"targetDpi\":null,\"removeMetadata\":null}}" \
  "$(opw enc256-signed-orig.pdf owner)" \
  '{"cmd":"decrypt_pdf","args":{"password":"owner","invalidateSignatures":true}}' \
  "$(save decrypted.pdf)" \
  "$(opn signed-orig.pdf)" "$mark" \
  '{"cmd":"apply_redactions","args":{"pageIndex":0,"invalidateSignatures":true}}' \
  "$(save applied.pdf)" \
  "$(opn signed-orig.pdf)" \
  '{"cmd":"redact_all_matches","args":{"query":"secret","invalidateSignatures":true}}' \
  "$(save matches.pdf)" \
  "$(opn signed-orig.pdf)" "$mark" \
  "$(email mail-redacted.pdf false ',"invalidateSignatures":true')" \
  "$(opn signed-orig.pdf)" \
  "$(email mail-flat.pdf true ',"invalidateSignatures":true')"
expect consent 2 'OK {"signatures_removed":1}'
[ "$(answer consent 4 | cut -c4- | jq .signatures_removed)" = 1 ] || fail "optimize: $(answer consent 4)"
expect consent 7 'OK {"annotations":0,"forms":0,"signatures_removed":1}'
answer consent 10 | grep '^OK {"path":' >/dev/null || fail "save with redactions: $(answer consent 10)"
[ "$(answer consent 12 | cut -c4- | jq .signatures_removed)" = 1 ] || fail "compress: $(answer consent 12)"
expect consent 14 'OK {"signatures_removed":1}'
qpdf --show-encryption --password=o enc-consent.pdf | grep "^R = 6" >/dev/null || fail "enc-consent.pdf is not encrypted"
unsigned -upw u enc-consent.pdf
answer consent 18 | grep '^OK {"redactions_applied":1,' >/dev/null || fail "apply_redactions: $(answer consent 18)"
expect consent 21 "OK 1"
for n in 25 27; do answer consent $n | grep '^OK {' >/dev/null || fail "export_for_email: $(answer consent $n)"; done
for f in optimized redacted compressed decrypted applied matches mail-redacted mail-flat; do unsigned "$f.pdf"; done
for f in redacted applied matches mail-redacted; do
  text=$(pdftotext "$f.pdf" - 2>/dev/null) || fail "pdftotext $f.pdf"
  grep -q Secret <<<"$text" && fail "$f.pdf still holds the redacted words"
done
qpdf --show-encryption decrypted.pdf | grep "File is not encrypted" >/dev/null || fail "decrypted.pdf is still encrypted"

# --- 4. Opened with the user password only: the owner's restrictions hold.
qpdf --encrypt user owner 256 --extract=n --assemble=n -- in.pdf restricted.pdf || fail "qpdf restricted"
qpdf --encrypt "" owner 256 --extract=n --assemble=n -- in.pdf restricted-open.pdf || fail "qpdf restricted-open"
mkdir parts
ipc restricted "$(opw restricted.pdf user)" \
  "{\"cmd\":\"extract_pages\",\"args\":{\"indices\":[0],\"savePath\":\"$dir/pages.pdf\"}}" \
  "{\"cmd\":\"split_pdf_every\",\"args\":{\"pagesPerChunk\":1,\"outputDir\":\"$dir/parts\",\"baseName\":\"p\"}}" \
  "{\"cmd\":\"convert_to_docx\",\"args\":{\"savePath\":\"$dir/out.docx\"}}" \
  "{\"cmd\":\"convert_to_txt\",\"args\":{\"savePath\":\"$dir/out.txt\"}}" \
  "{\"cmd\":\"save_text_to_file\",\"args\":{\"savePath\":\"$dir/text.txt\"}}" \
  "{\"cmd\":\"combine_pdfs\",\"args\":{\"paths\":[\"$dir/in.pdf\",\"$dir/restricted-open.pdf\"],\"outputPath\":\"$dir/combined.pdf\"}}" \
  '{"cmd":"print_pdf","args":{"options":{"printer":"No Such Printer","copies":1,"grayscale":false,"pageIndices":[0],"scaleMode":"fit","customScale":100,"duplex":false,"flipShortEdge":false,"orientation":"auto"}}}'
assembly="ERR This document does not allow page assembly (insert/remove/reorder pages)."
copying="ERR This document does not allow copying or extracting content."
expect restricted 2 "$assembly"
expect restricted 3 "$assembly"
for n in 4 5 6; do expect restricted $n "$copying"; done
expect restricted 7 "ERR Failed to load $dir/restricted-open.pdf: This document does not allow page assembly (insert/remove/reorder pages)."
# Printing is allowed; the PDF of some pages that the fallback would hand to
# the printer (and a printer that writes files would keep) is not made.
answer restricted 8 | grep -F "(no system fallback: This document does not allow page assembly" >/dev/null ||
  fail "print_pdf: $(answer restricted 8)"
for f in pages.pdf out.docx out.txt text.txt combined.pdf; do [ ! -e "$f" ] || fail "$f was written"; done
[ -z "$(ls parts)" ] || fail "split wrote $(ls parts)"

# --- 5. An empty user password opens without asking and saves still encrypted.
qpdf --encrypt "" owner 256 --print=none --modify=annotate -- in.pdf statement.pdf || fail "qpdf empty user password"
ipc empty "$(opn statement.pdf)" '{"cmd":"rotate_page","args":{"pageIndex":1,"angle":90}}' "$(save statement-saved.pdf)" \
  '{"cmd":"get_doc_info"}' "{\"cmd\":\"open_pdf_progressive\",\"args\":{\"path\":\"$dir/statement.pdf\"}}"
answer empty 1 | grep '^OK ' >/dev/null || fail "statement.pdf did not open: $(answer empty 1)"
[ "$(answer empty 1 | cut -c4- | jq .is_encrypted)" = true ] || fail "statement.pdf is not reported encrypted"
expect empty 2 "ERR This document does not allow content modification."
[ "$(answer empty 4 | cut -c4- | jq .is_encrypted)" = true ] || fail "is_encrypted after the save"
answer empty 5 | grep '^OK ' >/dev/null || fail "progressive open of statement.pdf: $(answer empty 5)"
[ "$(protection statement.pdf "")" = "$(protection statement-saved.pdf "")" ] ||
  fail "the save changed the protection: $(protection statement-saved.pdf "")"
qpdf --show-encryption statement-saved.pdf | grep "Supplied password is user password" >/dev/null || fail "statement-saved.pdf"
# A file that needs a password still asks for it.
ipc asks "$(opn enc256.pdf)"
expect asks 1 "ERR PASSWORD_REQUIRED"

# --- 6. Encrypting without a usable owner password is refused.
cp in.pdf keep.pdf
cp in.pdf keep-orig.pdf
perms='"permissions":{"print":false,"modify":true,"copy":true,"annotate":true,"fill_forms":true,"extract":true,"assemble":true,"print_high_quality":true}'
ipc owner "$(opn keep.pdf)" \
  '{"cmd":"encrypt_pdf","args":{"algorithm":"aes-256","userPassword":"","ownerPassword":""}}' \
  "{\"cmd\":\"encrypt_with_permissions\",\"args\":{\"algorithm\":\"aes-256\",\"userPassword\":\"\",\"ownerPassword\":\"\",$perms}}" \
  "{\"cmd\":\"encrypt_with_permissions\",\"args\":{\"algorithm\":\"aes-256\",\"userPassword\":\"u\",\"ownerPassword\":\"u\",$perms}}" \
  "{\"cmd\":\"encrypt_with_permissions\",\"args\":{\"algorithm\":\"aes-256\",\"userPassword\":\"u\",\"ownerPassword\":\"\",$perms}}"
none="ERR Enter a user or owner password: a file encrypted with neither opens for anyone with every right"
owner="ERR Withheld permissions need an owner password that differs from the user password: without one, whoever opens the file can lift them"
expect owner 2 "$none"
expect owner 3 "$none"
expect owner 4 "$owner"
expect owner 5 "$owner"
cmp keep.pdf keep-orig.pdf || fail "a refused encrypt changed keep.pdf"

grep -l -- "$pw" ./*.out ./*.err && fail "the PFX password reached the output"
echo "protection: all checks passed"

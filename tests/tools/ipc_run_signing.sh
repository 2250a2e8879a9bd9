#!/usr/bin/env bash
# ipc-run signing with a PFX file: invisible and visible signatures on pages
# turned 0, 90, 180 and 270 degrees, checked by pdfsig, qpdf, openssl cms and
# pdftotext; signing a file another tool signed; undo; the listing; and the
# refusals, which must leave the document, its history and the audit log
# as they were. The PFX password must never reach the output.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
run="$PARVELA_BINARY_DIR/tools/ipc-run"
for tool in qpdf pdfsig pdftotext openssl jq cmp certutil pk12util; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/ipc-run-signing.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" HOME="$dir/home"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$HOME"
cd "$dir" || exit 1
fail() { echo "FAIL: $*"; exit 1; }
pw='Pfx-Secret-7319'

cat >raw.pdf <<'PDF'
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj
4 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj
5 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj
6 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj
trailer << /Size 7 /Root 1 0 R >>
%%EOF
PDF
qpdf --no-warn --warning-exit-0 raw.pdf --rotate=+90:2 --rotate=+180:3 --rotate=+270:4 -- in.pdf || fail "qpdf could not make in.pdf"
[ -s in.pdf ] || fail "qpdf made no fixture"
[ "$(pdfinfo -f 1 -l 4 in.pdf | sed -n 's/^Page *[0-9]* rot: *//p' | xargs)" = "0 90 180 270" ] ||
  fail "in.pdf's pages are not turned 0, 90, 180 and 270 degrees"

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 -subj "/CN=Acceptance Signer" \
  -addext keyUsage=critical,digitalSignature >/dev/null 2>&1 || fail "openssl req"
openssl pkcs12 -export -inkey key.pem -in cert.pem -out id.p12 -passout "pass:$pw" || fail "pkcs12"

. "$(dirname "${BASH_SOURCE[0]}")/lib/ipc_sessions.sh"
sign() {  # sign PFX PASSWORD EXTRA-ARGS
  echo "{\"cmd\":\"sign_with_pfx\",\"args\":{\"pfxPath\":\"$dir/$1\",\"pfxPassword\":\"$2\",\"signerName\":\"$3\",\"reason\":\"Review\",\"location\":\"Here\"$4}}"
}
placements=',"placements":[{"page_index":0,"rect":[100,100,300,160]},{"page_index":1,"rect":[100,100,300,160]},{"page_index":2,"rect":[100,100,300,160]},{"page_index":3,"rect":[100,100,300,160]}]'

# Every signature field pdfsig lists validates, and there are at least $2
# (pdfsig lists each field of a signature on its own); $3, when given, is
# the user password of an encrypted file.
all_valid() {
  local report total ok
  report=$(pdfsig ${3:+-upw "$3"} "$1" 2>&1)
  total=$(grep -c "Signature Validation:" <<<"$report") || true
  ok=$(grep -c "Signature Validation: Signature is Valid" <<<"$report") || true
  [ "$total" -ge "$2" ] && [ "$ok" = "$total" ] || { echo "$report"; return 1; }
}

# The covered bytes of the last signature pass openssl's CMS check.
cms_check() {
  local file=$1 range
  range=$(grep -a -o '/ByteRange *\[[0-9 ]*\]' "$file" | tail -1 | tr -dc '0-9 ' | xargs) || fail "$file has no /ByteRange"
  set -- $range
  { head -c "$2" "$file"; dd if="$file" bs=64K iflag=skip_bytes,count_bytes skip="$3" count="$4" status=none; } >covered.bin ||
    fail "cannot cut the covered bytes of $file"
  rm -f ./*.sig*
  pdfsig -dump "$file" >/dev/null 2>&1 || fail "pdfsig -dump $file"
  local last
  last=$(ls -1 ./*.sig* 2>/dev/null | sort -V | tail -1) || last=""
  [ -n "$last" ] || fail "pdfsig -dump wrote no signature of $file"
  openssl cms -verify -binary -inform DER -in "$last" -content covered.bin -noverify -out /dev/null 2>cms.err \
    || { cat cms.err; fail "openssl cms -verify on $file"; }
}

# --- Visible signatures on turned pages, then an invisible second one.
ipc visible "{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$dir/in.pdf\"}}" \
  "$(sign id.p12 "$pw" 'Zoë' "$placements")" \
  '{"cmd":"has_signatures"}' \
  '{"cmd":"get_audit_log","args":{"limit":1}}' \
  "{\"cmd\":\"save_pdf_and_wait\",\"args\":{\"path\":\"$dir/once.pdf\"}}" \
  "$(sign id.p12 "$pw" '  ' '')" \
  "{\"cmd\":\"save_pdf_and_wait\",\"args\":{\"path\":\"$dir/twice.pdf\"}}" \
  '{"cmd":"get_signatures"}'
[ "$(answer visible 2)" = 'OK "Document signed with PFX certificate — use Save to write the signed file to disk"' ] \
  || fail "sign answer: $(answer visible 2)"
[ "$(answer visible 3)" = "OK true" ] || fail "has_signatures after signing"
audit=$(answer visible 4 | cut -c4-)
[ "$(jq -r '.[0].action' <<<"$audit")" = document_signed ] || fail "audit: $audit"
details=$(jq -c '.[0].details | if type == "string" then fromjson else . end' <<<"$audit")
[ "$details" = '{"method":"pfx","placements":4}' ] || fail "audit details: $details"
all_valid once.pdf 4 || fail "once.pdf does not validate"
pdfsig once.pdf | grep "Acceptance Signer" >/dev/null || fail "pdfsig does not name the signer"
qpdf --check once.pdf >qpdf.out 2>&1 || { cat qpdf.out; fail "qpdf --check once.pdf"; }
cms_check once.pdf
qpdf --json once.pdf | grep '"u:Zoë"' >/dev/null || fail "qpdf --json does not show u:Zoë"
for page in 1 2 3 4; do
  pdftotext -bbox -f $page -l $page once.pdf page.html || fail "pdftotext cannot read once.pdf"
  for word in Digitally signed by; do
    box=$(grep -o "<word [^>]*>$word</word>" page.html | sed -n 1p) || box=""
    [ -n "$box" ] || fail "page $page: no word $word"
    read -r x0 y0 x1 y1 <<<"$(sed -E 's/.*xMin="([^"]*)" yMin="([^"]*)" xMax="([^"]*)" yMax="([^"]*)".*/\1 \2 \3 \4/' <<<"$box")"
    awk -v a="$x0" -v b="$y0" -v c="$x1" -v d="$y1" 'BEGIN { exit !((c - a) > (d - b)) }' \
      || fail "page $page: $word is not upright ($box)"
  done
done
all_valid twice.pdf 5 || fail "twice.pdf: both signatures must validate"
cmp -n "$(stat -c %s once.pdf)" once.pdf twice.pdf >/dev/null || fail "once.pdf is not a prefix of twice.pdf"
qpdf --check twice.pdf >qpdf.out 2>&1 || { cat qpdf.out; fail "qpdf --check twice.pdf"; }
cms_check twice.pdf
list=$(answer visible 8 | cut -c4-)
[ "$(jq -r '[.[].cert_info.common_name] | join(",")' <<<"$list")" = "Acceptance Signer,Acceptance Signer" ] \
  || fail "listing: $list"
[ "$(jq -r '.[0].name' <<<"$list")" = "Zoë" ] || fail "name does not read back: $list"
[ "$(jq -r '.[1].name' <<<"$list")" = "Acceptance Signer" ] || fail "blank name is not the common name: $list"

# --- Undo brings the unsigned document back.
ipc undo "{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$dir/in.pdf\"}}" "$(sign id.p12 "$pw" 'A' '')" \
  '{"cmd":"has_signatures"}' '{"cmd":"undo"}' '{"cmd":"has_signatures"}' '{"cmd":"has_any_signatures"}'
[ "$(answer undo 3) $(answer undo 5) $(answer undo 6)" = "OK true OK false OK false" ] || fail "undo: $(cat undo.out)"

# --- A file signed by another tool.
mkdir nss && certutil -N -d sql:nss --empty-password && pk12util -i id.p12 -d sql:nss -W "$pw" >/dev/null 2>&1 \
  && certutil -L -d sql:nss | grep . >/dev/null || fail "nss database"
nick=$(certutil -L -d sql:nss | awk 'NR > 4 && !done { $NF = ""; print; done = 1 }' | sed 's/ *$//')
[ -n "$nick" ] || fail "no nickname in the nss database"
pdfsig -add-signature -nssdir sql:nss -nick "$nick" in.pdf other.pdf >/dev/null 2>&1 || fail "pdfsig -add-signature"
ipc other "{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$dir/other.pdf\"}}" "$(sign id.p12 "$pw" 'B' "$placements")" \
  "{\"cmd\":\"save_pdf_and_wait\",\"args\":{\"path\":\"$dir/other-signed.pdf\"}}" '{"cmd":"get_signatures"}'
all_valid other-signed.pdf 5 || fail "other-signed.pdf"
cmp -n "$(stat -c %s other.pdf)" other.pdf other-signed.pdf >/dev/null || fail "other.pdf is not a prefix"
[ "$(answer other 4 | cut -c4- | jq length)" = 2 ] || fail "listing of other-signed.pdf: $(answer other 4)"

# --- A document opened with its password signs, stays encrypted and validates.
qpdf --encrypt user owner 256 -- in.pdf enc.pdf || fail "qpdf --encrypt"
ipc encrypted "{\"cmd\":\"open_pdf_with_password\",\"args\":{\"path\":\"$dir/enc.pdf\",\"password\":\"user\"}}" \
  "$(sign id.p12 "$pw" 'C' "$placements")" \
  "{\"cmd\":\"save_pdf_and_wait\",\"args\":{\"path\":\"$dir/enc-signed.pdf\"}}"
all_valid enc-signed.pdf 4 user || { cat encrypted.out; fail "enc-signed.pdf"; }
qpdf --show-encryption --password=user enc-signed.pdf | grep -x "R = 6" >/dev/null || fail "enc-signed.pdf lost its encryption"

# --- Refusals.
cat >ca.cnf <<'CNF'
[ca]
default_ca = d
[d]
database = ca/index.txt
serial = ca/serial
new_certs_dir = ca
default_md = sha256
policy = p
[p]
commonName = supplied
CNF
mkdir ca && touch ca/index.txt && echo 01 >ca/serial
openssl req -new -newkey rsa:2048 -nodes -keyout old.key -out old.csr -subj "/CN=Old Signer" >/dev/null 2>&1 ||
  fail "openssl req old"
openssl ca -batch -config ca.cnf -selfsign -keyfile old.key -in old.csr -out old.pem \
  -startdate 20200101000000Z -enddate 20210101000000Z >/dev/null 2>&1 || fail "openssl ca"
openssl pkcs12 -export -inkey old.key -in old.pem -out old.p12 -passout pass:x || fail "old.p12"
openssl x509 -in old.pem -noout -checkend 0 >/dev/null && fail "old.pem has not expired"
openssl req -x509 -newkey rsa:2048 -nodes -keyout big.key -out big.pem -days 30 -subj "/CN=Big" \
  -addext "nsComment=$(head -c 17000 /dev/zero | tr '\0' x)" >/dev/null 2>&1 || fail "big certificate"
openssl pkcs12 -export -inkey big.key -in big.pem -out big.p12 -passout pass:x || fail "big.p12"
qpdf --encrypt "" owner 256 --modify=none -- in.pdf ro.pdf || fail "qpdf --modify=none"
qpdf --show-encryption ro.pdf | grep -x 'modify other: not allowed' >/dev/null || fail "ro.pdf allows modifying"
size_before=$(stat -c %s in.pdf)
ipc refusals "{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$dir/in.pdf\"}}" \
  '{"cmd":"get_audit_log","args":{"limit":null}}' \
  "$(sign id.p12 wrong-password 'A' '')" \
  "$(sign old.p12 x 'A' '')" \
  "$(sign big.p12 x 'A' '')" \
  "$(sign id.p12 "$pw" 'A' ',"sigRect":[1,2,3]')" \
  "$(sign id.p12 "$pw" 'A' ',"pageIndex":-1,"sigRect":[1,2,30,40]')" \
  "$(sign id.p12 "$pw" 'A' ',"placements":[{"page_index":4,"rect":[1,2,30,40]}]')" \
  '{"cmd":"can_undo"}' '{"cmd":"is_document_dirty"}' '{"cmd":"has_signatures"}' \
  '{"cmd":"get_audit_log","args":{"limit":null}}' \
  "{\"cmd\":\"open_pdf_with_password\",\"args\":{\"path\":\"$dir/ro.pdf\",\"password\":\"\"}}" \
  "$(sign missing.p12 "$pw" 'A' '')" \
  "{\"cmd\":\"sign_with_pfx\",\"args\":{\"pfxPath\":\"$dir/id.p12\",\"pfxPassword\":[\"$pw\"],\"signerName\":\"\",\"reason\":\"\",\"location\":\"\"}}"
expect() { [ "$(answer refusals "$1")" = "$2" ] || fail "refusal $1: got '$(answer refusals "$1")', want '$2'"; }
expect 3 "ERR Cannot open PFX: wrong password or unsupported encryption."
expect 4 "ERR The certificate 'Old Signer' expired on 2021-01-01T00:00:00Z"
answer refusals 5 | grep -E '^ERR Signing failed: Signature too large: [0-9]+ bytes, max 16384 bytes$' >/dev/null \
  || fail "too large: $(answer refusals 5)"
answer refusals 6 | grep '^ERR invalid args `sigRect` for command `sign_with_pfx`' >/dev/null || fail "sigRect: $(answer refusals 6)"
answer refusals 7 | grep '^ERR invalid args `pageIndex` for command `sign_with_pfx`' >/dev/null || fail "pageIndex: $(answer refusals 7)"
answer refusals 8 | grep '^ERR .*4' >/dev/null || fail "page index: $(answer refusals 8)"
expect 9 "OK false"
expect 10 "OK false"
expect 11 "OK false"
[ "$(answer refusals 12)" = "$(answer refusals 2)" ] || fail "a refusal changed the audit log"
answer refusals 13 | grep '^OK ' >/dev/null || fail "ro.pdf did not open: $(answer refusals 13)"
expect 14 "ERR This document does not allow content modification."
expect 15 'ERR invalid args `pfxPassword` for command `sign_with_pfx`: expected a string'
[ "$(stat -c %s in.pdf)" = "$size_before" ] || fail "in.pdf changed"

# --- A file with object streams: the signed save keeps them, with the
# signature dictionary outside them where its placeholder is filled in.
qpdf --no-warn --warning-exit-0 in.pdf --object-streams=generate packed.pdf || fail "qpdf could not make packed.pdf"
ipc packed "{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$dir/packed.pdf\"}}" \
  "$(sign id.p12 "$pw" 'Packed' '')" \
  "{\"cmd\":\"save_pdf_and_wait\",\"args\":{\"path\":\"$dir/packed-signed.pdf\"}}"
all_valid packed-signed.pdf 1 || fail "packed-signed.pdf does not validate"
# Read whole before grep: grep -q stopping early would fail qpdf on a
# closed pipe, and pipefail would count that.
xref=$(qpdf --show-xref packed-signed.pdf) || fail "qpdf --show-xref packed-signed.pdf"
grep -q 'compressed; stream = ' <<<"$xref" || fail "packed-signed.pdf has no object streams"
qpdf --check packed-signed.pdf >qpdf.out 2>&1 || { cat qpdf.out; fail "qpdf --check packed-signed.pdf"; }
cms_check packed-signed.pdf

# --- The password appears nowhere.
grep -l -- "$pw" ./*.out ./*.err && fail "the PFX password reached the output"
echo "signing: all checks passed"

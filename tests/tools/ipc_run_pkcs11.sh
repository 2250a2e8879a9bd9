#!/usr/bin/env bash
# ipc-run with PKCS#11 tokens made by SoftHSM: the listing against
# pkcs11-tool and openssl, RSA and P-256 signatures checked by pdfsig, the
# PIN and selection refusals, a token module beside one without a token
# (OpenSC), a module outside the allowed set (which must not be loaded),
# and no PIN in the debug log.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
run="$PARVELA_BINARY_DIR/tools/ipc-run"
for tool in softhsm2-util pkcs11-tool openssl pdfsig qpdf jq cc; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
mod=/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so
[ -f "$mod" ] || { echo "skipped: libsofthsm2 not installed"; exit 77; }
[ -f /usr/lib/x86_64-linux-gnu/opensc-pkcs11.so ] || { echo "skipped: OpenSC not installed"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/ipc-run-pkcs11.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" HOME="$dir/home"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$HOME"
cd "$dir" || exit 1
fail() { echo "FAIL: $*"; exit 1; }
secret='Pin-5731-Secret'

# token NAME: a SoftHSM configuration of its own (its own slots).
token() {
  mkdir -p "$1/tokens"
  printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$dir/$1/tokens" >"$1/softhsm.conf"
}

# Certificates: a root, an intermediate CA, and an RSA and a P-256 leaf.
cat >ext.cnf <<'CNF'
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
[leaf]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation
CNF
ec='-newkey ec -pkeyopt ec_paramgen_curve:P-256'
openssl req -x509 $ec -nodes -keyout root.key -out root.pem -days 30 -subj "/CN=Token Root" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign >/dev/null 2>&1 || fail "root"
openssl req -new $ec -nodes -keyout inter.key -out inter.csr -subj "/CN=Token Intermediate" >/dev/null 2>&1 ||
  fail "intermediate request"
openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -CAcreateserial -out inter.pem -days 30 \
  -extfile ext.cnf -extensions ca >/dev/null 2>&1 || fail "intermediate"
for k in rsa ec other; do
  if [ $k = rsa ]; then opt='-newkey rsa:2048'; else opt=$ec; fi
  openssl req -new $opt -nodes -keyout $k.key -out $k.csr -subj "/CN=Token $k signer" >/dev/null 2>&1 || fail "request $k"
  openssl x509 -req -in $k.csr -CA inter.pem -CAkey inter.key -CAcreateserial -out $k.pem -days 30 \
    -extfile ext.cnf -extensions leaf >/dev/null 2>&1 || fail "leaf $k"
  openssl pkcs8 -topk8 -nocrypt -in $k.key -out $k.p8 || fail "pkcs8 $k"
  openssl x509 -in $k.pem -outform DER -out $k.der || fail "DER $k"
done
openssl x509 -in inter.pem -outform DER -out inter.der || fail "DER intermediate"
thumb() { openssl x509 -in "$1" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g'; }
rsa_thumb=$(thumb rsa.pem)
ec_thumb=$(thumb ec.pem)

# write_cert CONF PIN FILE ID [--private]
write_cert() {
  SOFTHSM2_CONF="$1" pkcs11-tool --module "$mod" --token-label Work -l --pin "$2" --write-object "$3" \
    --type cert --id "$4" ${5:-} >/dev/null 2>&1 || fail "write $3"
}

# The main token: both leaves with their keys, the intermediate without one.
token main
export SOFTHSM2_CONF="$dir/main/softhsm.conf"
softhsm2-util --init-token --free --label Work --pin 1234 --so-pin 5678 >/dev/null || fail "init main"
softhsm2-util --import rsa.p8 --token Work --label rsa --id 01 --pin 1234 >/dev/null || fail "import rsa"
softhsm2-util --import ec.p8 --token Work --label ec --id 02 --pin 1234 >/dev/null || fail "import ec"
write_cert "$SOFTHSM2_CONF" 1234 rsa.der 01
write_cert "$SOFTHSM2_CONF" 1234 ec.der 02
write_cert "$SOFTHSM2_CONF" 1234 inter.der 03

. "$(dirname "${BASH_SOURCE[0]}")/lib/ipc_sessions.sh"
one_page_fixture

list() {  # list MODULE [PIN]
  if [ $# -gt 1 ]; then
    echo "{\"cmd\":\"list_pkcs11_certificates\",\"args\":{\"modulePath\":\"$1\",\"pin\":\"$2\"}}"
  else
    echo "{\"cmd\":\"list_pkcs11_certificates\",\"args\":{\"modulePath\":\"$1\"}}"
  fi
}
sign() {  # sign MODULE PIN KEYID THUMBPRINT
  echo "{\"cmd\":\"sign_with_pkcs11\",\"args\":{\"modulePath\":\"$1\",\"slotId\":null,\"pin\":\"$2\",\"keyId\":\"$3\",\"thumbprint\":\"$4\",\"signerName\":\"\",\"reason\":\"Token\",\"location\":\"Here\"}}"
}

# --- The listing matches pkcs11-tool and openssl; no intermediate, no free slot.
ipc listing '{"cmd":"pkcs11_modules"}' "$(list "$mod")"
answer listing 1 | cut -c4- | jq -e --arg m "$mod" 'any(.[]; .label == "SoftHSM" and .path == $m)' >/dev/null \
  || fail "pkcs11_modules: $(answer listing 1)"
listed=$(answer listing 2 | cut -c4-)
got=$(jq -r '[.certificates[] | "\(.key_id) \(.thumbprint)"] | sort | join(",")' <<<"$listed")
ids=$(pkcs11-tool --module "$mod" --token-label Work -O --type cert 2>/dev/null | awk '/ID:/ { print $2 }' | sort -u | xargs)
[ "$ids" = "01 02 03" ] || fail "pkcs11-tool ids: $ids"
[ "$got" = "$(printf '01 %s\n02 %s\n' "$rsa_thumb" "$ec_thumb" | sort | paste -sd,)" ] || fail "listing: $got"
[ "$(jq -r '.readers | join(",")' <<<"$listed")" = "Work (SoftHSM project SoftHSM v2)" ] || fail "readers: $listed"
[ "$(jq -r '[.certificates[] | .key_algorithm] | sort | join(",")' <<<"$listed")" = "ECDSA P-256,RSA" ] \
  || fail "key algorithms: $listed"
jq -e 'all(.certificates[]; .has_private_key and .on_token and .store == "Work" and .login_required)' \
  <<<"$listed" >/dev/null || fail "token fields: $listed"

# A wrong PIN fails the signing with the token's text before anything is
# written: the document's bytes stay the same and nothing can be undone.
ipc wrongsign "$(open)" '{"cmd":"export_bytes","args":{}}' "$(sign "$mod" 4321 01 "")" \
  '{"cmd":"export_bytes","args":{}}' '{"cmd":"can_undo"}'
[ "$(answer wrongsign 3)" = "ERR Incorrect token PIN." ] || fail "wrong PIN signing: $(answer wrongsign 3)"
[ -n "$(answer wrongsign 2)" ] && [ "$(answer wrongsign 2)" = "$(answer wrongsign 4)" ] || fail "a wrong PIN changed the document"
[ "$(answer wrongsign 5)" = "OK false" ] || fail "a wrong PIN left an undo step: $(answer wrongsign 5)"

# A wrong PIN still lists the public certificates, and says the PIN failed.
ipc wrongpin "$(list "$mod" 4321)"
[ "$(answer wrongpin 1 | cut -c4- | jq -c '[(.certificates | length > 0), .warning]')" = \
  '[true,"PIN rejected: Work: incorrect PIN"]' ] || fail "wrong PIN over public certificates: $(answer wrongpin 1)"

# --- Signing with RSA (by key id) and P-256 (by thumbprint); refusals.
ipc signing "$(open)" "$(sign "$mod" 1234 01 "")" "$(save rsa.pdf)" \
  "$(open)" "$(sign "$mod" 1234 "" "$ec_thumb")" "$(save ec.pdf)" \
  "$(open)" "$(sign "$mod" 4321 01 "")" \
  "$(sign "$mod" 1234 01 "$ec_thumb")" \
  "$(sign "$mod" 1234 "" "$(tr A-F a-f <<<"$ec_thumb")")" \
  '{"cmd":"can_undo"}'
expect() { [ "$(answer "$1" "$2")" = "$3" ] || fail "$1 $2: got '$(answer "$1" "$2")', want '$3'"; }
expect signing 2 'OK "Document signed with the token certificate — use Save to write the signed file to disk"'
expect signing 5 'OK "Document signed with the token certificate — use Save to write the signed file to disk"'
valid rsa.pdf
valid ec.pdf
pdfsig rsa.pdf | grep "Token rsa signer" >/dev/null || fail "rsa.pdf signer"
pdfsig ec.pdf | grep "Token ec signer" >/dev/null || fail "ec.pdf signer"
expect signing 8 "ERR Incorrect token PIN."
expect signing 9 "ERR The selected certificate was not found on the token."
expect signing 10 "ERR The selected certificate was not found on the token."
expect signing 11 "OK false"

# --- Private certificates and a wrong PIN: nothing listed, the PIN warning.
# pkcs11-tool writes certificates as public objects; this writes one that
# only a logged-in session sees.
cat >private_cert.c <<'C'
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <p11-kit/pkcs11.h>
/* The length of the DER element at p, header included. */
static size_t tlv(const unsigned char* p, const unsigned char** body) {
  size_t len = p[1], head = 2;
  if (len & 0x80) {
    int k = len & 0x7F;
    len = 0;
    for (int i = 0; i < k; i++) len = len * 256 + p[2 + i];
    head += k;
  }
  if (body) *body = p + head;
  return head + len;
}
int main(int argc, char** argv) {
  void* lib = dlopen(argv[1], RTLD_NOW);
  CK_C_GetFunctionList get = lib ? (CK_C_GetFunctionList)dlsym(lib, "C_GetFunctionList") : 0;
  CK_FUNCTION_LIST_PTR f;
  if (!get || get(&f) != CKR_OK || f->C_Initialize(0) != CKR_OK) return 2;
  CK_SLOT_ID slots[8];
  CK_ULONG n = 8;
  CK_SESSION_HANDLE s;
  if (f->C_GetSlotList(CK_TRUE, slots, &n) != CKR_OK || n == 0) return 3;
  if (f->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, 0, 0, &s) != CKR_OK) return 4;
  if (f->C_Login(s, CKU_USER, (CK_UTF8CHAR_PTR)argv[2], strlen(argv[2])) != CKR_OK) return 5;
  static unsigned char der[8192];
  FILE* in = fopen(argv[3], "rb");
  size_t len = in ? fread(der, 1, sizeof der, in) : 0;
  const unsigned char *cert, *tbs, *subject;
  tlv(der, &cert);
  tlv(cert, &tbs);
  subject = tbs;
  if (*subject == 0xA0) subject += tlv(subject, 0);
  for (int i = 0; i < 4; i++) subject += tlv(subject, 0); /* serial, algorithm, issuer, validity */
  CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE type = CKC_X_509;
  CK_BBOOL yes = CK_TRUE;
  unsigned char id = 1;
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_CERTIFICATE_TYPE, &type, sizeof type},
                      {CKA_TOKEN, &yes, 1}, {CKA_PRIVATE, &yes, 1}, {CKA_ID, &id, 1}, {CKA_VALUE, der, len},
                      {CKA_SUBJECT, (void*)subject, tlv(subject, 0)}};
  CK_OBJECT_HANDLE o;
  return f->C_CreateObject(s, t, 7, &o) == CKR_OK ? 0 : 6;
}
C
cc -I/usr/include/p11-kit-1 -o private_cert private_cert.c -ldl || fail "cc private_cert"
token private
SOFTHSM2_CONF="$dir/private/softhsm.conf" softhsm2-util --init-token --free --label Work --pin "$secret" \
  --so-pin 5678 >/dev/null || fail "init private"
SOFTHSM2_CONF="$dir/private/softhsm.conf" softhsm2-util --import rsa.p8 --token Work --label rsa --id 01 \
  --pin "$secret" >/dev/null || fail "import private"
SOFTHSM2_CONF="$dir/private/softhsm.conf" ./private_cert "$mod" "$secret" rsa.der || fail "private certificate"
export SOFTHSM2_CONF="$dir/private/softhsm.conf"
ipc private "$(list "$mod" wrong)" "$(list "$mod" "$secret")" "$(list "$mod")" \
  "$(open)" "$(sign "$mod" "$secret" 01 "$rsa_thumb")" "$(save private.pdf)"
[ "$(answer private 1 | cut -c4- | jq -c '[.certificates, .warning]')" = '[[],"PIN rejected: Work: incorrect PIN"]' ] \
  || fail "wrong PIN listing: $(answer private 1)"
[ "$(answer private 2 | cut -c4- | jq -r '.certificates[0].thumbprint')" = "$rsa_thumb" ] \
  || fail "right PIN listing: $(answer private 2)"
[ "$(answer private 3 | cut -c4- | jq -r '.warning')" = \
  "Token found but it exposes no certificates without a PIN. Enter the token PIN and refresh." ] \
  || fail "no PIN listing: $(answer private 3)"
expect private 5 'OK "Document signed with the token certificate — use Save to write the signed file to disk"'
valid private.pdf

# --- Two modules, one with a token: OpenSC (no card) says so on its own;
# listed together, SoftHSM's token speaks for the pair, and a certificate
# the p11-kit proxy reaches again is listed once. With no token anywhere,
# "No token detected" is said once.
opensc=$(ipc modules '{"cmd":"pkcs11_modules"}' && answer modules 1 | cut -c4- | jq -r '.[] | select(.label == "OpenSC") | .path')
[ -n "$opensc" ] || fail "OpenSC is not among the modules: $(answer modules 1)"
all() { if [ $# -gt 0 ]; then echo "{\"cmd\":\"list_pkcs11_certificates\",\"args\":{\"pin\":\"$1\"}}"; else echo '{"cmd":"list_pkcs11_certificates","args":{}}'; fi; }
ipc two "$(list "$opensc")" "$(all)" "$(all "$secret")"
no_token='No token detected. Plug in the USB token and make sure its driver is installed.'
[ "$(answer two 1 | cut -c4- | jq -r .warning)" = "$no_token" ] || fail "OpenSC alone: $(answer two 1)"
[ "$(answer two 2 | cut -c4- | jq -c '[.certificates, .readers, .warning]')" = \
  '[[],["Work (SoftHSM project SoftHSM v2)"],"Token found but it exposes no certificates without a PIN. Enter the token PIN and refresh."]' ] \
  || fail "both modules without a PIN: $(answer two 2)"
[ "$(answer two 3 | cut -c4- | jq -c '[[.certificates[].thumbprint], .warning]')" = "[[\"$rsa_thumb\"],null]" ] \
  || fail "both modules with the PIN: $(answer two 3)"
mkdir -p none/tokens
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$dir/none/missing" >none/softhsm.conf
SOFTHSM2_CONF="$dir/none/softhsm.conf" ipc nowhere "$(all)"
[ "$(answer nowhere 1 | cut -c4- | jq -r .warning | grep -o 'No token detected' | wc -l)" = 1 ] \
  || fail "no token anywhere: $(answer nowhere 1)"

# --- A lone key of another certificate: refused by the signature check.
[ "$(openssl pkey -in other.key -pubout)" != "$(openssl x509 -in ec.pem -noout -pubkey)" ] ||
  fail "other.key is the key of ec.pem"
token lone
export SOFTHSM2_CONF="$dir/lone/softhsm.conf"
softhsm2-util --init-token --free --label Work --pin 1234 --so-pin 5678 >/dev/null || fail "init lone"
softhsm2-util --import other.p8 --token Work --label other --id 09 --pin 1234 >/dev/null || fail "import other"
write_cert "$SOFTHSM2_CONF" 1234 ec.der 05
ipc lone "$(open)" "$(sign "$mod" 1234 05 "")" '{"cmd":"has_signatures"}'
answer lone 2 | grep '^ERR Signing failed: ' >/dev/null || fail "a foreign key signed: $(answer lone 2)"
expect lone 3 "OK false"

# --- Missing and unlisted modules: refused, and never loaded.
cat >evil.c <<'C'
#include <stdio.h>
__attribute__((constructor)) static void loaded(void) {
  FILE* f = fopen("MARKER", "w");
  if (f) fclose(f);
}
int C_GetFunctionList(void** list) { *list = 0; return 5; }
C
sed -i "s|MARKER|$dir/marker|" evil.c
cc -shared -fPIC -o evil.so evil.c || fail "cc evil.so"
[ -f evil.so ] && [ ! -e missing.so ] && [ ! -e marker ] || fail "evil.so, missing.so or the marker are not as planned"
ipc refused "$(list "$dir/missing.so")" "$(list "$dir/evil.so")" "$(open)" "$(sign "$dir/evil.so" 1234 01 "")" \
  "$(sign "$dir/missing.so" 1234 01 "")"
[ "$(answer refused 1 | cut -c4- | jq -r .warning)" = "PKCS#11 module not found: $dir/missing.so" ] \
  || fail "missing module: $(answer refused 1)"
[ "$(answer refused 2 | cut -c4- | jq -r .warning)" = "PKCS#11 module not allowed: $dir/evil.so" ] \
  || fail "unlisted module: $(answer refused 2)"
expect refused 4 "ERR PKCS#11 module not allowed: $dir/evil.so"
expect refused 5 "ERR PKCS#11 module not found: $dir/missing.so"
# The same refusals, a wrong PIN and a certificate the token does not hold
# keep their kinds.
"$run" --codes refused.jsonl 2>/dev/null | grep -v '^EV ' >refused-codes.out || fail "ipc-run --codes refused"
"$run" --codes signing.jsonl 2>/dev/null | grep -v '^EV ' >signing-codes.out || fail "ipc-run --codes signing"
expect refused-codes 4 "ERR [permission] PKCS#11 module not allowed: $dir/evil.so"
expect refused-codes 5 "ERR [not_found] PKCS#11 module not found: $dir/missing.so"
expect signing-codes 8 "ERR [password] Incorrect token PIN."
expect signing-codes 9 "ERR [not_found] The selected certificate was not found on the token."
[ -e marker ] && fail "the unlisted module was loaded"

# --- No PIN in any output.
grep -l -- "$secret" ./*.out ./*.err && fail "the PIN reached the output"
grep -q 'list_pkcs11_certificates: ok' private.err || fail "no debug log to check"
echo "pkcs11: all checks passed"

#!/usr/bin/env bash
# ipc-run with the user's NSS certificate database: the listing (leaves
# only, dates as openssl shows them), signing by thumbprint checked by
# pdfsig, the thumbprint refusals, a protected database whose password is
# asked through a stand-in pinentry (answered, then cancelled), no password
# in the debug log; and the smart-card readers of a pcscd run with the
# virtual reader, as opensc-tool lists them.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
run="$PARVELA_BINARY_DIR/tools/ipc-run"
for tool in certutil pk12util openssl pdfsig qpdf jq; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/ipc-run-store.XXXXXX")
pcscd_pid=
cleanup() {
  [ -n "$pcscd_pid" ] && kill "$pcscd_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" HOME="$dir/home"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$HOME"
cd "$dir" || exit 1
fail() { echo "FAIL: $*"; exit 1; }
secret='Db-Secret-4417'

. "$(dirname "${BASH_SOURCE[0]}")/lib/ipc_sessions.sh"
expect() { [ "$(answer "$1" "$2")" = "$3" ] || fail "$1 $2: got '$(answer "$1" "$2")', want '$3'"; }
signed='OK "Document signed — use Save to write the signed file to disk"'

# --- No database: nothing listed, and nothing created.
ipc empty '{"cmd":"list_system_certificates"}'
[ "$(answer empty 1 | cut -c4- | jq -c .certificates)" = "[]" ] || fail "no database: $(answer empty 1)"
[ -e "$HOME/.pki" ] && fail "listing created a database"

# --- The database: an RSA and an EC leaf, a CA with its key, a
# data-encipherment-only certificate.
db="sql:$HOME/.pki/nssdb"
mkdir -p "$HOME/.pki/nssdb"
certutil -N -d "$db" --empty-password || fail "certutil -N"
mk() {  # mk NAME SUBJECT KEY-OPTIONS EXTENSIONS...
  local n=$1 subj=$2 kopt=$3; shift 3
  openssl req -x509 $kopt -nodes -keyout $n.key -out $n.pem -days 30 -subj "$subj" "$@" >/dev/null 2>&1 \
    || fail "openssl $n"
  openssl pkcs12 -export -inkey $n.key -in $n.pem -out $n.p12 -passout pass:p -name $n || fail "pkcs12 $n"
}
leaf='basicConstraints=CA:FALSE'
mk rsa "/CN=Store RSA" "-newkey rsa:2048" -addext "$leaf" -addext keyUsage=critical,digitalSignature
mk ec "/CN=Store EC" "-newkey ec -pkeyopt ec_paramgen_curve:P-256" -addext "$leaf" \
  -addext keyUsage=critical,digitalSignature,nonRepudiation
mk ca "/CN=Store CA" "-newkey rsa:2048" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign
mk data "/CN=Store Data" "-newkey rsa:2048" -addext "$leaf" -addext keyUsage=critical,dataEncipherment
for n in rsa ec ca data; do pk12util -i $n.p12 -d "$db" -W p >/dev/null 2>&1 || fail "pk12util $n"; done
thumb() { openssl x509 -in "$1" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g'; }
day() { date -u -d "$(openssl x509 -in "$1" -noout "-$2" | sed 's/.*=//')" +%F; }

one_page_fixture
sign() { echo "{\"cmd\":\"sign_with_system_cert\",\"args\":{\"thumbprint\":\"$1\",\"signerName\":\"\",\"reason\":\"Store\",\"location\":\"Here\"}}"; }

ipc store '{"cmd":"list_system_certificates"}' \
  "$(open)" "$(sign "$(thumb rsa.pem)")" "$(save rsa.pdf)" \
  "$(open)" "$(sign "$(thumb ec.pem | tr A-F a-f)")" "$(save ec.pdf)" \
  "$(open)" "$(sign AB:CD)" "$(sign 0123456789ABCDEF0123456789ABCDEF01234567)" \
  '{"cmd":"get_audit_log","args":{"limit":5}}'
listed=$(answer store 1 | cut -c4-)
want=$(for n in ec rsa; do printf '%s %s %s\n' "$(thumb $n.pem)" "$(day $n.pem startdate)" "$(day $n.pem enddate)"; done | sort)
got=$(jq -r '.certificates[] | "\(.thumbprint) \(.not_before) \(.not_after)"' <<<"$listed" | sort)
[ "$got" = "$want" ] || fail "listing: got '$got', want '$want' ($listed)"
jq -e 'all(.certificates[]; .has_private_key and (.on_token | not) and .store == "NSS Certificate DB")' \
  <<<"$listed" >/dev/null || fail "store fields: $listed"
expect store 3 "$signed"
expect store 6 "$signed"
valid rsa.pdf
valid ec.pdf
pdfsig rsa.pdf | grep "Store RSA" >/dev/null || fail "rsa.pdf signer"
pdfsig ec.pdf | grep "Store EC" >/dev/null || fail "ec.pdf signer"
expect store 9 "ERR Invalid certificate thumbprint"
expect store 10 "ERR Certificate not found in the Windows store. Plug in the USB token and try again."
details=$(answer store 11 | cut -c4- | jq -c '[.[] | select(.action == "document_signed")][0].details | if type == "string" then fromjson else . end')
[ "$details" = "{\"method\":\"system\",\"placements\":0,\"thumbprint\":\"$(thumb ec.pem | tr A-F a-f)\"}" ] \
  || fail "audit details: $details"

# --- A protected database: the password through pinentry, then a cancel.
rm -rf "$HOME/.pki/nssdb" && mkdir -p "$HOME/.pki/nssdb"
printf '%s\n' "$secret" >pw.txt
certutil -N -d "$db" -f pw.txt || fail "certutil -N protected"
pk12util -i rsa.p12 -d "$db" -W p -k pw.txt >/dev/null 2>&1 || fail "pk12util protected"
rm pw.txt
cat >pinentry <<SH
#!/bin/sh
# Answers like pinentry: a greeting, OK to every setting, and for GETPIN
# the password, or a cancel when $dir/cancel exists.
echo "OK Pleased to meet you"
while read -r cmd rest; do
  case "\$cmd" in
    GETPIN)
      if [ -e "$dir/cancel" ]; then echo "ERR 83886179 Operation cancelled <Pinentry>"
      else echo "D $secret"; echo OK; fi ;;
    BYE) echo "OK closing connection"; exit 0 ;;
    *) echo OK ;;
  esac
done
SH
chmod +x pinentry
export PARVELA_PINENTRY="$dir/pinentry"
ipc protected '{"cmd":"list_system_certificates"}' "$(open)" "$(sign "$(thumb rsa.pem)")" "$(save protected.pdf)"
[ "$(answer protected 1 | cut -c4- | jq -r '[.certificates[].thumbprint] | join(",")')" = "$(thumb rsa.pem)" ] \
  || fail "protected listing: $(answer protected 1)"
expect protected 3 "$signed"
valid protected.pdf
touch cancel
ipc cancelled "$(open)" "$(sign "$(thumb rsa.pem)")" '{"cmd":"has_signatures"}'
expect cancelled 2 "ERR Signing failed: Signing was cancelled."
expect cancelled 3 "OK false"
grep -l -- "$secret" ./*.out ./*.err && fail "the password reached the output"
grep -q 'sign_with_system_cert: ' protected.err || fail "no debug log to check"

# --- Smart-card readers: a pcscd with the virtual reader when none runs.
if ! command -v pcscd >/dev/null || ! command -v opensc-tool >/dev/null || [ ! -f /etc/reader.conf.d/vpcd ]; then
  echo "skipped: pcscd, opensc-tool or vsmartcard-vpcd not installed (the store checks passed)"
  exit 77
fi
if ! pgrep -x pcscd >/dev/null; then
  mkdir conf && cp /etc/reader.conf.d/vpcd conf/
  # The virtual reader listens on a fixed port, which a passing connection
  # of another test on this machine can hold for a moment: then pcscd is
  # started again, three times at most.
  for try in 1 2 3; do
    pcscd --foreground --config "$dir/conf" >pcscd.log 2>&1 &
    pcscd_pid=$!
    for _ in $(seq 50); do opensc-tool --list-readers 2>/dev/null | grep 'Virtual PCD' >/dev/null && break; sleep 0.2; done
    opensc-tool --list-readers 2>/dev/null | grep 'Virtual PCD' >/dev/null && break
    grep -q 'Address already in use' pcscd.log && [ "$try" -lt 3 ] || break
    kill "$pcscd_pid" 2>/dev/null || true; wait "$pcscd_pid" 2>/dev/null || true; pcscd_pid=
    sleep 1
  done
  opensc-tool --list-readers 2>/dev/null | grep 'Virtual PCD' >/dev/null ||
    fail "the pcscd started here lists no virtual reader: $(cat pcscd.log)"
fi
# The names stand in the column headed Name.
want=$(opensc-tool --list-readers 2>/dev/null | awk '/^Nr\./ { at = index($0, "Name"); next } at { print substr($0, at) }') ||
  want=""
[ -n "$want" ] || fail "opensc-tool lists no reader"
ipc readers '{"cmd":"list_system_certificates"}'
got=$(answer readers 1 | cut -c4- | jq -r '.readers[]')
[ "$got" = "$want" ] || fail "readers: got '$got', want '$want'"
echo "system store: all checks passed"

#!/usr/bin/env bash
# Cloud drives through ipc-run against loopback stand-ins of the sign-in and
# drive services (support/cloud_standin.py) with a stand-in browser launcher
# first on PATH: the browser sign-in with PKCE checked by openssl, the token
# file, renewal, the exact requests, redirects, uploads and their events,
# and which document an upload may send. Token expiry is checked with wide
# margins around the renewal rule, whose exact edge is a unit test with a
# clock of its own (app_tests CloudOAuth.StoredTokenIsRenewed...).
set -euo pipefail
trap 'echo "FAIL: a step failed at line $LINENO (status $?)"' ERR
run="$PARVELA_BINARY_DIR/tools/ipc-run"
support="$(cd "$(dirname "$0")" && pwd)/support"
py=/usr/bin/python3
for tool in jq openssl basenc stat sha256sum "$py"; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/cloud.XXXXXX")
standin=""
trap '[ -n "$standin" ] && kill "$standin" 2>/dev/null; [ -n "${CLOUD_KEEP:-}" ] || rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" HOME="$dir/home"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$HOME" "$dir/sv" "$dir/stub"
export PATH="$support/browser-stub:$PATH" CLOUD_STUB_DIR="$dir/stub" no_proxy="*"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY
settings="$XDG_CONFIG_HOME/tamsel"
listed_time=$(date -u -d 2025-03-04T05:06:07Z +%s) uploaded_time=$(date -u -d 2025-06-07T06:09:10Z +%s)
fail=0
# A check's condition is judged as written, without pipefail: a pipe into
# `grep -q` may end its writer early, and that is no failure.
check() { if (set +o pipefail; eval "$2"); then echo "ok: $1"; else echo "FAIL: $1"; fail=1; fi; }

"$py" "$support/cloud_standin.py" "$dir/sv" &
standin=$!
for _ in $(seq 600); do [ -s "$dir/sv/port" ] && break; sleep 0.1; done
[ -s "$dir/sv/port" ] || { echo "FAIL: the stand-in did not start"; exit 1; }
base="http://127.0.0.1:$(cat "$dir/sv/port")"
export PARVELA_GOOGLE_AUTH_URL="$base" PARVELA_GOOGLE_TOKEN_URL="$base" PARVELA_GOOGLE_API_URL="$base"
export PARVELA_MICROSOFT_LOGIN_URL="$base" PARVELA_GRAPH_URL="$base/"
export TAMSEL_GOOGLE_CLIENT_ID="standin-google-client" TAMSEL_MICROSOFT_CLIENT_ID="standin-ms-client"

ask() { printf '%s\n' "$@" | timeout 120 "$run" 2>>"$dir/stderr"; }
answers() { grep -v '^EV '; }
line() { echo "$1" | answers | sed -n "${2}p"; }
requests() { cat "$dir/sv/requests.jsonl" 2>/dev/null; }
# The request lines (method and raw target) of the main stand-in.
request_lines() { requests | jq -r 'select(.server=="main") | .method + " " + .path'; }
tokens_in_store() { jq -r '.google.access_token, .google.refresh_token' "$settings/cloud_tokens.json"; }
now() { date +%s; }
store_tokens() {  # access, refresh, expires_at: a plain (older) token file
  printf '{"google":{"access_token":"%s","refresh_token":"%s","expires_at":%s,"account_name":"A","scope_version":2},"onedrive":null}' \
    "$1" "$2" "$3" >"$settings/cloud_tokens.json"
}

# --- Sign-in ------------------------------------------------------------------
out=$(ask '{"cmd":"get_cloud_auth_status"}' '{"cmd":"cloud_auth_login","args":{"provider":"google"}}')
echo "$out" | cut -c1-300
check "signed out at first" "line \"\$out\" 1 | grep -q '\"google_connected\":false'"
check "sign-in answers the connected status" \
  "line \"\$out\" 2 | sed 's/^OK //' | jq -e '.google_connected and .google_account==\"standin@example.test\"' >/dev/null"
check "the token endpoint verified S256 (openssl | basenc)" "[ \"\$(cat \"\$dir/sv/pkce.txt\")\" = ok ]"
check "/favicon.ico got the 71-byte 404 and the wait went on" \
  "[ \"\$(stat -c %s \"\$dir/stub/favicon.bin\")\" = 71 ] && head -c 22 \"\$dir/stub/favicon.bin\" | grep -q 'HTTP/1.1 404 Not Found'"
check "the browser shows the success page" "grep -q 'Signed in successfully' \"\$dir/stub/callback.html\""
check "the sign-in page asks for S256 and offline access" \
  "grep -q 'code_challenge_method=S256&access_type=offline&prompt=consent' \"\$dir/stub/opened.txt\" && grep -q 'redirect_uri=http%3A%2F%2F127.0.0.1%3A38473%2Fcallback' \"\$dir/stub/opened.txt\""
check "token file is 600" "[ \"\$(stat -c %a \"\$settings/cloud_tokens.json\")\" = 600 ]"
access=$(requests | jq -r 'select(.path=="/drive/v3/about?fields=user") | .headers.authorization' | sed 's/^Bearer //')
check "the token file holds no token in the clear" "[ -n \"\$access\" ] && [ -s \"\$settings/cloud_tokens.json\" ] && ! grep -q \"\$access\" \"\$settings/cloud_tokens.json\" && ! grep -q 'refresh-' \"\$settings/cloud_tokens.json\""
check "keys in the order google, onedrive" "[ \"\$(jq -r 'keys_unsorted|join(\",\")' \"\$settings/cloud_tokens.json\")\" = google,onedrive ]"

echo wrong >"$dir/sv/state_mode"
out=$(ask '{"cmd":"cloud_auth_login","args":{"provider":"google"}}')
rm -f "$dir/sv/state_mode"
check "a wrong state is refused" "line \"\$out\" 1 | grep -q '^ERR OAuth state mismatch'"
check "the browser is told to try again" "grep -q 'Close this tab and try again in Parvela' \"\$dir/stub/callback.html\""

out=$(CLOUD_STUB_MODE=fail ask '{"cmd":"cloud_auth_login","args":{"provider":"onedrive"}}')
check "a launcher that fails gives its exit status" \
  "[ \"\$(line \"\$out\" 1)\" = 'ERR Could not open browser for sign-in (xdg-open code 3)' ]"
check "OneDrive listens on localhost at a port of the system's choice" \
  "tail -n1 \"\$dir/stub/opened.txt\" | grep -q 'redirect_uri=http%3A%2F%2Flocalhost%3A[0-9]*%2Fcallback'"

# --- Renewal --------------------------------------------------------------------
# Far from the one-minute edge either way, so no delay of a loaded machine
# can move a token across it.
: >"$dir/sv/requests.jsonl"
store_tokens stored-access stored-refresh $(( $(now) + 3600 ))
out=$(ask '{"cmd":"cloud_list_pdfs","args":{"provider":"google"}}')
check "a token valid for an hour is used as stored" "! requests | grep -q refresh_token && requests | jq -s -e 'any(.[]; (.path|startswith(\"/drive/v3/files?\")) and .headers.authorization==\"Bearer stored-access\")' >/dev/null"
check "listing without limit asks for 50" "request_lines | grep -q 'pageSize=50&'"
check "listing answer" "line \"\$out\" 1 | sed 's/^OK //' | jq -e '.[0] == {\"id\":\"f1\",\"name\":\"x.pdf\",\"provider\":\"google\",\"modified\":1741064767,\"size_bytes\":1234}' >/dev/null"
store_tokens stored-access stored-refresh $(( $(now) + 30 ))
out=$(ask '{"cmd":"cloud_list_pdfs","args":{"provider":"google","query":"Bob'"'"'s \\\\ x","limit":250}}')
check "a token valid for 30 s is renewed first" "requests | jq -s -e 'any(.[]; .path==\"/token\" and .body==\"grant_type=refresh_token&refresh_token=stored-refresh&client_id=standin-google-client\")' >/dev/null"
check "the renewed token is stored sealed" "[ \"\$(tokens_in_store | head -1 | cut -c1-8)\" = 'prot:v1:' ] && ! grep -q renewed- \"\$settings/cloud_tokens.json\""
check "Drive query escapes backslash before quote, pageSize at most 100" \
  "request_lines | grep -qF \"name%20contains%20%27Bob%5C%27s%20%5C%5C%5C%5C%20x%27&orderBy=modifiedTime%20desc&pageSize=100&\""
store_tokens stored-access revoked-refresh 100
echo revoked-refresh >"$dir/sv/revoked"
before=$(sha256sum <"$settings/cloud_tokens.json")
out=$(ask '{"cmd":"cloud_list_pdfs","args":{"provider":"google"}}')
check "a revoked refresh token asks for a new sign-in" "[ \"\$(line \"\$out\" 1)\" = 'ERR google session expired. Sign in again.' ]"
check "the stored entry is left as it was" "[ \"\$(sha256sum <\"\$settings/cloud_tokens.json\")\" = \"\$before\" ]"

# --- OneDrive search --------------------------------------------------------------
printf '{"google":null,"onedrive":{"access_token":"od-access","refresh_token":null,"expires_at":%s,"account_name":null}}' \
  $(( $(now) + 3600 )) >"$settings/cloud_tokens.json"
out=$(ask '{"cmd":"cloud_list_pdfs","args":{"provider":"onedrive","query":"Bob'"'"'s","limit":5}}')
check "OneDrive doubles the quote inside q='...'" "request_lines | grep -qF \"GET /v1.0/me/drive/root/search(q='Bob%27%27s')?\\\$select=id,name,size,lastModifiedDateTime,file&\\\$top=5\""
check "OneDrive keeps PDFs only" "line \"\$out\" 1 | sed 's/^OK //' | jq -e 'length==1 and .[0].name==\"A.pdf\"' >/dev/null"
out=$(ask '{"cmd":"cloud_download_pdf","args":{"provider":"onedrive","fileId":"o1","fileName":"A.pdf"}}')
check "a download redirected to another host carries no Authorization" \
  "requests | jq -s -e '[.[]|select(.server==\"second\")] | length==1 and all(.[]; .headers|has(\"authorization\")|not)' >/dev/null && requests | jq -s -e 'any(.[]; .path==\"/v1.0/me/drive/items/o1/content\" and .headers.authorization==\"Bearer od-access\")' >/dev/null"
check "the redirected download lands in the cache" "line \"\$out\" 1 | sed 's/^OK //' | jq -e '.path|endswith(\"/cloud-cache/onedrive/o1_A.pdf\")' >/dev/null"

# --- Open, save, upload -------------------------------------------------------------
store_tokens g-access g-refresh $(( $(now) + 3600 ))
: >"$dir/sv/requests.jsonl"
# The stand-in holds the upload until the second save has answered, so that
# one always meets the first upload still running.
: >"$dir/sv/upload_hold"
: >"$dir/held.out"
answered() { grep -vc '^EV ' "$dir/held.out" || :; }
{
  printf '%s\n' '{"cmd":"cloud_open_pdf","args":{"provider":"google","fileId":"a/b?c","fileName":"x.pdf"}}' \
    '{"cmd":"get_cloud_source"}' '{"cmd":"cloud_save_pdf"}' '{"cmd":"cloud_save_pdf"}'
  for _ in $(seq 1200); do [ "$(answered)" -ge 4 ] && break; sleep 0.05; done
  rm -f "$dir/sv/upload_hold"
} | timeout 120 "$run" 2>>"$dir/stderr" >"$dir/held.out"
out=$(cat "$dir/held.out")
echo "$out" | cut -c1-300
check "the file id travels as one encoded segment" "request_lines | grep -qxF 'GET /drive/v3/files/a%2Fb%3Fc?alt=media'"
check "the origin is the opened file" "line \"\$out\" 2 | sed 's/^OK //' | jq -e '.file_id==\"a/b?c\" and .remote_modified==$listed_time' >/dev/null"
check "first save uploads" "[ \"\$(line \"\$out\" 3 | sed 's/^OK //' | jq -r .message)\" = 'Uploading to Google Drive: x.pdf…' ]"
check "second save while uploading" "[ \"\$(line \"\$out\" 4 | sed 's/^OK //' | jq -r .message)\" = 'Upload already in progress…' ]"
check "one upload-done event" "[ \"\$(echo \"\$out\" | grep -c '^EV cloud-upload-done')\" = 1 ]"
check "the upload's exact request line" "request_lines | grep -qxF 'PATCH /upload/drive/v3/files/a%2Fb%3Fc?uploadType=media&fields=modifiedTime'"
check "upload sends the PDF" "requests | jq -s -e 'any(.[]; .method==\"PATCH\" and .headers[\"content-type\"]==\"application/pdf\")' >/dev/null"
check "the done event carries the new time" "echo \"\$out\" | grep '^EV cloud-upload-done' | cut -d' ' -f3- | jq -e '.remote_modified==$uploaded_time and .message==\"Uploaded to Google Drive: x.pdf\"' >/dev/null"
check "one audit entry cloud_uploaded" "[ \"\$(grep -c '\"cloud_uploaded\"' \"\$settings/audit.jsonl\")\" = 1 ]"

# An origin fetched without opening never rides on an unrelated document.
: >"$dir/sv/requests.jsonl"
cp "$settings/cloud-cache/google/a_b_c_x.pdf" "$dir/local.pdf"
out=$(ask "{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$dir/local.pdf\"}}" \
  '{"cmd":"cloud_download_pdf","args":{"provider":"google","fileId":"f1","fileName":"x.pdf"}}' \
  '{"cmd":"get_cloud_source"}' '{"cmd":"save_pdf_and_wait","args":{}}' '{"cmd":"cloud_save_pdf"}')
check "the active local document has no origin" "[ \"\$(line \"\$out\" 3)\" = 'OK null' ]"
check "saving it uploads nothing" "! echo \"\$out\" | grep -q '^EV cloud-upload' && ! request_lines | grep -q '^PATCH'"
check "cloud_save_pdf refuses it" "[ \"\$(line \"\$out\" 5)\" = 'ERR This document was not opened from the cloud.' ]"

# --- Failures ---------------------------------------------------------------------
copy="$settings/cloud-cache/google/f1_x.pdf"
before=$(sha256sum <"$copy")
mkdir -p "$dir/sv/empty" && : >"$dir/sv/empty/f1"
out=$(ask '{"cmd":"cloud_download_pdf","args":{"provider":"google","fileId":"f1","fileName":"x.pdf"}}')
check "an empty download is refused" "[ \"\$(line \"\$out\" 1)\" = 'ERR Downloaded file is empty.' ]"
check "and leaves the cached copy untouched" "[ \"\$(sha256sum <\"\$copy\")\" = \"\$before\" ]"
printf '%s' '{"status":403,"body":"{\"error\":{\"errors\":[{\"reason\":\"insufficientFilePermissions\"}]}}"}' >"$dir/sv/upload_error"
out=$(ask '{"cmd":"cloud_open_pdf","args":{"provider":"google","fileId":"f2","fileName":"y.pdf"}}' '{"cmd":"cloud_save_pdf"}')
check "a refused upload tells to sign in again" "echo \"\$out\" | grep '^EV cloud-upload-error' | grep -q 'Google Drive upload failed (HTTP 403 Forbidden).*Sign out of Google Drive in Open from Cloud'"
check "and names the file" "echo \"\$out\" | grep '^EV cloud-upload-error' | grep -q '\"message\":\"y\\.pdf [^ ]* Google Drive upload failed'"
check "no error text or log carries a token" "[ -f \"\$dir/stderr\" ] && ! grep -q -e g-access -e g-refresh -e stored-refresh -e 'access-[0-9]' \"\$dir/stderr\""
out=$(ask '{"cmd":"cloud_auth_logout","args":{"provider":"google"}}' '{"cmd":"get_cloud_auth_status"}')
check "sign-out" "line \"\$out\" 2 | grep -q '\"google_connected\":false'"

[ "$fail" = 0 ] && echo "all cloud checks passed"
exit "$fail"

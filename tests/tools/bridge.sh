#!/usr/bin/env bash
# The loopback bridge: the page is served, commands need the per-launch
# token and the bridge's own Host and Origin, page images come back as PNG
# of the right size, and a second launch from another folder hands the
# running instance its request with absolute paths, announced twice.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
bin="$PARVELA_BINARY_DIR/parvela"
for tool in curl qpdf pdftoppm compare python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool"; exit 1; }
done
. "$(dirname "${BASH_SOURCE[0]}")/lib/app_run.sh" bridge
# Waits are polls with deadlines far past the expected delay: a loaded
# machine may be slow, and a fixed sleep would then flake.
. "$(dirname "${BASH_SOURCE[0]}")/lib/wait_until.sh"

# A Letter page with a filled square.
printf '%s\n' '%PDF-1.4' '1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj' \
  '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj' \
  '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >> endobj' \
  '4 0 obj << /Length 33 >> stream' '0 0 1 rg 72 72 300 300 re f' 'endstream endobj' \
  'trailer << /Root 1 0 R >>' '%%EOF' > "$dir/raw.pdf"
qpdf --no-warn --warning-exit-0 "$dir/raw.pdf" "$dir/letter.pdf" || fail "qpdf could not make letter.pdf"
[ -s "$dir/letter.pdf" ] || fail "fixture"

"$bin" --bridge "$dir/letter.pdf" > "$dir/out.txt" 2> "$dir/err.txt" &
pid=$!
wait_until 60 grep -q '^Parvela bridge: ' "$dir/out.txt" || fail "no URL printed: $(cat "$dir/err.txt")"
url=$(sed -n 's/^Parvela bridge: //p' "$dir/out.txt")
[ -n "$url" ] || fail "no URL printed: $(cat "$dir/err.txt")"
# Serving the page needs no window: GTK and WebKitGTK stay unloaded.
grep -q '/libc\.so' "/proc/$pid/maps" || fail "the bridge's memory map names no libc"
! grep -E '/lib(webkit2gtk|javascriptcoregtk|gtk-3|gdk-3)[^/]*$' "/proc/$pid/maps" ||
  fail "the bridge mapped the window's libraries"
base=${url%%/#*}
token=${url##*token=}
port=${base##*:}

curl -sN -D "$dir/events-head.txt" "$base/events?token=$token" > "$dir/events.txt" &
events=$!
# The answer's head comes once the bridge has the listener.
wait_until 30 grep -q '^HTTP/[0-9.]* 200' "$dir/events-head.txt" 2>/dev/null || fail "the event stream did not open"

status() { curl -s -o "$dir/body" -w '%{http_code}' "$@"; }
ipc() { local cmd=$1 args=$2; shift 2; status -X POST "$base/ipc/$cmd" -H 'Content-Type: application/json' -d "$args" "$@"; }

[ "$(status "$base/")" = 200 ] && grep -q '<div id="root"\|<body' "$dir/body" || fail "the page is not served"
[ "$(status "$base/settings")" = 200 ] || fail "an unknown path does not answer the page"
[ "$(ipc get_tabs '{}')" = 403 ] || fail "a call without the token is answered"
[ "$(ipc get_tabs '{}' -H "X-Parvela-Token: wrong")" = 403 ] || fail "a wrong token is accepted"
[ "$(ipc get_tabs '{}' -H "X-Parvela-Token: $token" -H 'Origin: http://evil.example')" = 403 ] || fail "a foreign Origin is accepted"
[ "$(ipc get_tabs '{}' -H "X-Parvela-Token: $token" -H "Host: evil.example:$port")" = 403 ] || fail "a foreign Host is accepted"
[ "$(status "$base/events?token=wrong")" = 403 ] || fail "events without the token"
[ "$(ipc no_such_command '{}' -H "X-Parvela-Token: $token")" = 404 ] || fail "unknown command"
[ "$(ipc get_tabs '{}' -H "X-Parvela-Token: $token" -H "Origin: $base")" = 200 ] || fail "the page's own call is refused"
[ "$(ipc shell:read_file '{"path":"/etc/passwd"}' -H "X-Parvela-Token: $token")" = 400 ] || fail "an unpicked file is readable"
# A body that is not JSON, or not UTF-8, is refused as such.
[ "$(ipc open_pdf '{"path": ' -H "X-Parvela-Token: $token")" = 400 ] && grep -q 'invalid request body: EOF while parsing' "$dir/body" \
  || fail "a cut-short body: $(cat "$dir/body")"
[ "$(ipc open_pdf "$(printf '{"path": "/tmp/\xff.pdf"}')" -H "X-Parvela-Token: $token")" = 400 ] \
  && grep -q 'invalid request body: invalid unicode code point' "$dir/body" || fail "a body not in UTF-8: $(cat "$dir/body")"
# The page's file dialog lists folders only for the page, and only while
# a dialog waits for it.
list() { status -X POST "$base/bridge/list" -H 'Content-Type: application/json' -d "{\"id\":\"x\",\"path\":\"$dir\"}" "$@"; }
[ "$(list)" = 403 ] || fail "a listing without the token is answered"
[ "$(list -H "X-Parvela-Token: $token" -H 'Origin: http://evil.example')" = 403 ] || fail "a listing for a foreign Origin"
[ "$(list -H "X-Parvela-Token: $token")" = 400 ] || fail "a listing without an open dialog"

[ "$(ipc render_page '{"pageIndex":0,"dpi":150}' -H "X-Parvela-Token: $token")" = 400 ] || fail "render without a document"
# An error answers with its code beside the text the user sees.
jq -e '.code == "no_document" and .message == "No document open"' "$dir/body" >/dev/null ||
  fail "no-document error: $(cat "$dir/body")"
[ "$(ipc open_pdf "{\"path\":\"$dir/gone.pdf\"}" -H "X-Parvela-Token: $token")" = 400 ] || fail "open of a missing file"
jq -e '.code == "not_found"' "$dir/body" >/dev/null || fail "missing-file error: $(cat "$dir/body")"
[ "$(ipc open_pdf "{\"path\":\"$dir/letter.pdf\"}" -H "X-Parvela-Token: $token")" = 200 ] || fail "open: $(cat "$dir/body")"
cp "$dir/body" "$dir/open.json"
[ "$(ipc render_page '{"pageIndex":0,"dpi":150}' -H "X-Parvela-Token: $token")" = 200 ] || fail "render: $(cat "$dir/body")"
python3 -c 'import sys,json,base64; open(sys.argv[2],"wb").write(base64.b64decode(json.load(open(sys.argv[1]))))' "$dir/body" "$dir/page.png" ||
  fail "the render answer is no base64 text: $(head -c 200 "$dir/body")"
size=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II", d[16:24]))' "$dir/page.png") ||
  fail "page.png is no PNG"
[ "$size" = "1275 1650" ] || fail "page size $size"
pdftoppm -r 150 -png -singlefile "$dir/letter.pdf" "$dir/ref" || fail "pdftoppm could not render letter.pdf"
# compare exits 1 when the pictures differ at all, 2 when it cannot compare.
psnr=$(compare -metric PSNR -alpha off "$dir/page.png" "$dir/ref.png" null: 2>&1) || [ $? = 1 ] || fail "compare: $psnr"
psnr=${psnr%% *}
echo "PSNR against pdftoppm -r 150: $psnr dB"
python3 -c 'import sys; v=sys.argv[1]; sys.exit(0 if v=="inf" or float(v) >= 30 else 1)' "$psnr" || fail "PSNR $psnr"
# The viewer's image resource: the token as the event stream takes it,
# and the very bytes render_page answers, as an image the browser keeps.
img="$base/page-image?tab=$(jq -r .tab_id "$dir/open.json")&page=0&dpi=150&kind=page&v=t.1"
[ "$(status "$img")" = 403 ] || fail "a page image without the token"
[ "$(status "$img&token=wrong")" = 403 ] || fail "a page image with a wrong token"
[ "$(status -D "$dir/img-head.txt" "$img&token=$token")" = 200 ] || fail "page image: $(cat "$dir/body")"
grep -qi '^content-type: image/png' "$dir/img-head.txt" || fail "page image type: $(cat "$dir/img-head.txt")"
grep -qi '^cache-control: .*immutable' "$dir/img-head.txt" || fail "page image is not kept: $(cat "$dir/img-head.txt")"
cmp -s "$dir/body" "$dir/page.png" || fail "the page image differs from render_page's"
[ "$(status "${img/page=0/page=9}&token=$token")" = 400 ] && jq -e '.message == "Invalid page index: 9 (document has 1 pages)"' "$dir/body" >/dev/null ||
  fail "page image past the end: $(cat "$dir/body")"
[ "$(status "${img/tab=/tab=x}&token=$token")" = 404 ] || fail "a page image of a tab not on view"
[ "$(status "${img/dpi=150/dpi=}&token=$token")" = 400 ] || fail "a page image without a dpi"
[ "$(status "$base/page-image?page=0&kind=thumbnail&token=$token")" = 200 ] || fail "thumbnail image"
[ "$(ipc render_thumbnail '{"pageIndex":0}' -H "X-Parvela-Token: $token")" = 200 ] || fail "render_thumbnail"
python3 -c 'import sys,json,base64; sys.exit(base64.b64decode(json.load(open(sys.argv[1]))) != open(sys.argv[2],"rb").read())' \
  "$dir/body" <(curl -s "$base/page-image?page=0&kind=thumbnail&token=$token") || fail "the thumbnail image differs from render_thumbnail's"
[ "$(ipc render_page '{"pageIndex":9,"dpi":150}' -H "X-Parvela-Token: $token")" = 400 ] || fail "page past the end"
[ "$(ipc render_page '{"pageIndex":0,"dpi":0}' -H "X-Parvela-Token: $token")" = 400 ] || fail "dpi 0"
jq -e '.code == "error" and .message == "Page has zero dimensions"' "$dir/body" >/dev/null ||
  fail "dpi 0 error: $(cat "$dir/body")"

# A dropped file travels as its bytes; the answer is the one its byte
# values as JSON get, but for the new tab's id.
python3 -c 'import sys,json; print(json.dumps({"data": list(open(sys.argv[1],"rb").read())}))' "$dir/letter.pdf" > "$dir/bytes.json"
[ "$(ipc open_pdf_bytes "@$dir/bytes.json" -H "X-Parvela-Token: $token")" = 200 ] || fail "open_pdf_bytes as JSON: $(cat "$dir/body")"
jq -S 'del(.tab_id)' "$dir/body" > "$dir/as-json.json"
[ "$(status -X POST "$base/ipc/open_pdf_bytes" -H 'Content-Type: application/octet-stream' --data-binary "@$dir/letter.pdf")" = 403 ] ||
  fail "raw bytes without the token"
[ "$(status -X POST "$base/ipc/open_pdf_bytes" -H 'Content-Type: application/octet-stream' --data-binary "@$dir/letter.pdf" \
  -H "X-Parvela-Token: $token")" = 200 ] || fail "open_pdf_bytes as raw bytes: $(cat "$dir/body")"
jq -S 'del(.tab_id)' "$dir/body" | cmp -s - "$dir/as-json.json" || fail "raw bytes answer $(cat "$dir/body"), JSON $(cat "$dir/as-json.json")"
[ "$(status -X POST "$base/ipc/open_pdf_bytes" -H 'Content-Type: application/octet-stream' --data-binary 'not a pdf' \
  -H "X-Parvela-Token: $token")" = 400 ] || fail "raw bytes of no PDF are accepted"
[ "$(status -X POST "$base/ipc/get_page_info" -H 'Content-Type: application/octet-stream' --data-binary 'x' \
  -H "X-Parvela-Token: $token")" = 400 ] && grep -q 'used a bytes payload' "$dir/body" || fail "bytes for a keyed command: $(cat "$dir/body")"

# A second launch from another folder, with a relative path.
mkdir "$dir/other"
(cd "$dir/other" && env -u DISPLAY -u WAYLAND_DISPLAY "$bin" --combine b.pdf ./c.pdf) || fail "second launch exit status"
expected="{\"action\":\"combine\",\"paths\":[\"$dir/other/b.pdf\",\"$dir/other/c.pdf\"]}"
# Announced at once and again half a second later, from another thread.
handed_over() { [ "$(grep -cxF "data: $expected" "$dir/events.txt")" -ge 2 ]; }
wait_until 30 handed_over || fail "hand-over events: $(cat "$dir/events.txt")"
[ "$(ipc get_startup_file '{}' -H "X-Parvela-Token: $token")" = 200 ] && grep -qxF "$expected" "$dir/body" ||
  fail "stored request: $(cat "$dir/body")"

[ "$(ipc exit_app '{}' -H "X-Parvela-Token: $token")" = 200 ] || fail "exit_app"
rc=0
wait "$pid" || rc=$?
pid=""
# The stream ends with the bridge; its reader may have gone already.
kill "$events" 2>/dev/null || true
[ "$rc" = 0 ] || fail "exit status $rc"
echo "bridge: ok"

#!/usr/bin/env bash
# ipc-run image signatures, stamps and the saved-picture store: the picture
# size and soft mask pdfimages sees, the stamp text pdftotext finds, the
# refusals that must leave the document, its history and dirty flag alone,
# and the store commands, which must never reach a file outside the store.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
run="$PARVELA_BINARY_DIR/tools/ipc-run"
for tool in pdfimages pdftotext qpdf jq /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/ipc-run-image-sig.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" HOME="$dir/home"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$HOME"
cd "$dir" || exit 1
fail() { echo "FAIL: $*"; exit 1; }

cat >in.pdf <<'PDF'
%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj
4 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj
trailer << /Size 5 /Root 1 0 R >>
%%EOF
PDF

ipc() {  # ipc NAME: runs ipc-run on NAME.jsonl, output in NAME.out
  "$run" "$1.jsonl" >"$1.out" 2>"$1.err" || { cat "$1.err"; fail "ipc-run $1"; }
}
answer() { awk -v n="$2" '!/^EV / && ++i == n' "$1.out"; }
open_line="{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$dir/in.pdf\"}}"
save_line() { echo "{\"cmd\":\"save_pdf_and_wait\",\"args\":{\"path\":\"$dir/$1\"}}"; }

# The calls are long (3000 x 100 pixels), so Python writes them.
/usr/bin/python3 - "$dir" <<'PY' || fail "python could not write the calls"
import base64, json, sys
d = sys.argv[1]
def sig(pages, w, h, alpha_at=None, rgb_override=None, name="Ann"):
    rgb = bytes([20, 30, 90]) * (w * h)
    alpha = bytearray([255]) * (w * h)
    if alpha_at is not None:
        alpha[alpha_at] = 254
    b = base64.b64encode(rgb).decode()
    return json.dumps({"cmd": "add_image_signature", "args": {
        "pageIndices": pages, "x": 100, "y": 100, "width": 300, "height": 10,
        "rgbBase64": rgb_override if rgb_override is not None else b,
        "alphaBase64": base64.b64encode(bytes(alpha)).decode(),
        "imgWidth": w, "imgHeight": h, "signerName": name}})
with open(f"{d}/opaque.line", "w") as f: f.write(sig([0], 3000, 100) + "\n")
with open(f"{d}/translucent.line", "w") as f: f.write(sig([1], 300, 100, alpha_at=5) + "\n")
# 2 x 1 pixels: six RGB bytes are "AAAAAAAA"; without its padding it is 7.
with open(f"{d}/unpadded.line", "w") as f: f.write(sig([0], 2, 1, rgb_override="AAAAAAA") + "\n")
with open(f"{d}/pastend.line", "w") as f: f.write(sig([0, 2], 2, 1) + "\n")
PY

# --- Size and soft mask.
{ echo "$open_line"; cat opaque.line; save_line opaque.pdf; cat translucent.line; save_line both.pdf
  echo '{"cmd":"get_signatures"}'; } >place.jsonl
ipc place
[ "$(answer place 2)" = "OK null" ] || fail "opaque placement: $(answer place 2)"
[ "$(answer place 4)" = "OK null" ] || fail "translucent placement: $(answer place 4)"
pdfimages -list opaque.pdf >opaque.list 2>&1 || { cat opaque.list; fail "pdfimages cannot read opaque.pdf"; }
awk 'NR > 2 { print $3, $4, $5 }' opaque.list >opaque.rows
[ "$(cat opaque.rows)" = "image 1000 34" ] || { cat opaque.list; fail "opaque picture: expected one 1000x34 image, no smask"; }
pdfimages -list both.pdf >both.list 2>&1 || { cat both.list; fail "pdfimages cannot read both.pdf"; }
awk 'NR > 2 && $1 == 2 { print $3, $4, $5 }' both.list >both.rows
[ "$(cat both.rows)" = "$(printf 'image 300 100\nsmask 300 100')" ] \
  || { cat both.list; fail "one alpha of 254 must add a soft mask"; }
qpdf --check both.pdf >qpdf.out 2>&1 || { cat qpdf.out; fail "qpdf --check both.pdf"; }
list=$(answer place 6 | cut -c4-)
[ "$(jq -r '[.[].name] | join(",")' <<<"$list")" = "Visual: Ann,Visual: Ann" ] || fail "listing: $list"

# --- Refusals leave document, history and dirty flag as they were.
{ echo "$open_line"; echo '{"cmd":"can_undo"}'; cat unpadded.line; cat pastend.line
  echo '{"cmd":"can_undo"}'; echo '{"cmd":"is_document_dirty"}'; echo '{"cmd":"has_any_signatures"}'
  save_line refused.pdf; } >refuse.jsonl
ipc refuse
[[ "$(answer refuse 3)" == "ERR Invalid RGB base64: "* ]] || fail "unpadded: $(answer refuse 3)"
[ "$(answer refuse 4)" = "ERR Invalid page index: 2 (document has 2 pages)" ] || fail "past the end: $(answer refuse 4)"
[ "$(answer refuse 2) $(answer refuse 5) $(answer refuse 6) $(answer refuse 7)" = "OK false OK false OK false OK false" ] \
  || fail "a refusal changed the state: $(cat refuse.out)"
refused_list=$(pdfimages -list refused.pdf) || fail "pdfimages cannot read refused.pdf"
[ "$(awk 'NR > 2' <<<"$refused_list" | wc -l)" = 0 ] || fail "a refused placement left an image"

# --- The stamp: "Reason:" on the second line at 10 points, and its audit entry.
printf '%s\n' "$open_line" \
  '{"cmd":"add_signature_stamp","args":{"pageIndex":1,"x":100,"y":500,"width":220,"height":40,"name":"Ann Lee","reason":""}}' \
  '{"cmd":"get_audit_log","args":{"limit":1}}' "$(save_line stamp.pdf)" >stamp.jsonl
ipc stamp
[ "$(answer stamp 2)" = "OK null" ] || fail "stamp: $(answer stamp 2)"
audit=$(answer stamp 3 | cut -c4-)
[ "$(jq -r '.[0].action' <<<"$audit")" = signature_added ] || fail "audit: $audit"
details=$(jq -c '.[0].details | if type == "string" then fromjson else . end' <<<"$audit")
[ "$details" = '{"name":"Ann Lee","page_index":1,"reason":""}' ] || fail "audit details: $details"
pdftotext -bbox -f 2 -l 2 stamp.pdf stamp.html || fail "pdftotext cannot read stamp.pdf"
words() { grep -o "<word [^>]*>$1</word>" stamp.html | sed -n -E '1s/.*yMin="([^"]*)" xMax="[^"]*" yMax="([^"]*)".*/\1 \2/p'; }
read -r d_top d_bottom <<<"$(words Digitally)"
read -r r_top r_bottom <<<"$(words 'Reason:')"
[ -n "${r_top:-}" ] && [ -n "${d_top:-}" ] || { cat stamp.html; fail "stamp words not found"; }
awk -v t="$r_top" -v b="$r_bottom" -v dt="$d_top" 'BEGIN { h = b - t; exit !(h > 9 && h < 11.5 && t > dt + 8) }' \
  || fail "Reason: must be a second line at 10 points (Digitally $d_top-$d_bottom, Reason: $r_top-$r_bottom)"
qpdf --check stamp.pdf >qpdf.out 2>&1 || { cat qpdf.out; fail "qpdf --check stamp.pdf"; }

# --- The saved-picture store.
png=$(printf '\x89PNG\r\n\x1a\nstand-in' | base64 -w0)
store="$XDG_DATA_HOME/com.tamsel.desktop/signatures"
printf '%s\n' '{"cmd":"list_saved_signatures"}' \
  "{\"cmd\":\"save_signature_image\",\"args\":{\"name\":\"First\",\"pngBase64\":\"$png\",\"width\":4,\"height\":2}}" \
  "{\"cmd\":\"save_signature_image\",\"args\":{\"name\":\"\",\"pngBase64\":\"$png\",\"width\":8,\"height\":3}}" \
  '{"cmd":"list_saved_signatures"}' >store1.jsonl
ipc store1
[ "$(answer store1 1)" = "OK []" ] || fail "empty store: $(answer store1 1)"
first=$(answer store1 2 | cut -c4- | jq -r .id)
second=$(answer store1 3 | cut -c4- | jq -r .id)
[ "$(answer store1 3 | cut -c4- | jq -r .name)" = "Signature 2" ] || fail "blank name: $(answer store1 3)"
[ "$(answer store1 4 | cut -c4- | jq -r '[.[].id] | join(",")')" = "$second,$first" ] || fail "newest first: $(answer store1 4)"
[ "$(stat -c %a "$store")" = 700 ] || fail "store folder is not private"
mkdir -p "$XDG_DATA_HOME/com.tamsel.desktop"
echo outside >"$XDG_DATA_HOME/com.tamsel.desktop/x.png"
printf '%s\n' "{\"cmd\":\"load_signature_image\",\"args\":{\"id\":\"$first\"}}" \
  "{\"cmd\":\"rename_signature_image\",\"args\":{\"id\":\"$first\",\"name\":\"Mine\"}}" \
  "{\"cmd\":\"delete_signature_image\",\"args\":{\"id\":\"$second\"}}" \
  '{"cmd":"list_saved_signatures"}' \
  '{"cmd":"load_signature_image","args":{"id":"../x"}}' \
  '{"cmd":"delete_signature_image","args":{"id":"../x"}}' \
  '{"cmd":"delete_signature_image","args":{"id":"a/b"}}' \
  '{"cmd":"load_signature_image","args":{"id":"."}}' \
  '{"cmd":"delete_signature_image","args":{"id":".."}}' >store2.jsonl
ipc store2
[ "$(answer store2 1)" = "OK \"$png\"" ] || fail "load: $(answer store2 1)"
[ "$(answer store2 4 | cut -c4- | jq -c '[.[] | [.id, .name, .width, .height]]')" = "[[\"$first\",\"Mine\",4,2]]" ] \
  || fail "rename and delete: $(answer store2 4)"
[ ! -e "$store/$second.png" ] || fail "deleted picture still on disk"
for n in 5 6 7 8 9; do
  [ "$(answer store2 $n)" = "ERR Invalid signature id" ] || fail "bad id, answer $n: $(answer store2 $n)"
done
[ "$(cat "$XDG_DATA_HOME/com.tamsel.desktop/x.png")" = outside ] || fail "a bad id reached a file"
echo "ok"

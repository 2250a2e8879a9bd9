#!/usr/bin/env bash
# Redaction through ipc-run, checked by readers we did not write: text
# beside and under an area (shows, kerned arrays, invisible text, a form
# drawn twice, replacement text, a field value), red blocks in Flate, JPEG,
# inline and stencil images, renders outside the areas, a signed file, and
# the refusals that must leave everything as it was.
set -euo pipefail
run="$PARVELA_BINARY_DIR/tools/ipc-run"
py=/usr/bin/python3
for tool in qpdf pdftotext mutool pdfimages pdftoppm compare identify mogrify pdfsig certutil pk12util openssl jq; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
"$py" -c 'import PIL, pikepdf' 2>/dev/null || { echo "skipped: python3-pil or python3-pikepdf missing"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/redaction.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config"
fail() { echo "FAIL: $*" >&2; exit 1; }
# The file's objects uncompressed, as qpdf writes them (a warning is exit 3).
qdf() {
  local rc=0
  qpdf --qdf --object-streams=disable "$1" "$2" 2>/dev/null || rc=$?
  { [ $rc = 0 ] || [ $rc = 3 ]; } && [ -s "$2" ] || fail "qpdf --qdf $1 (exit $rc)"
}

"$py" "$PARVELA_SOURCE_DIR/tests/tools/support/redaction_fixtures.py" "$dir" || fail "fixtures"
for f in text images matches; do
  # qpdf warns about the missing table it rebuilds (exit 3).
  rc=0
  qpdf "$dir/$f.raw" "$dir/$f.pdf" >/dev/null 2>&1 || rc=$?
  { [ $rc = 0 ] || [ $rc = 3 ]; } && [ -s "$dir/$f.pdf" ] || fail "qpdf made no $f.pdf (exit $rc)"
done
# How many lines of the file's uncompressed objects hold SECRET.
secrets() { qdf "$1" "$dir/secrets.qdf"; grep -a -c -i SECRET "$dir/secrets.qdf" || true; }
n=$(secrets "$dir/text.pdf")
[ "$n" -gt 0 ] || fail "the fixture holds no SECRET"
n=$(secrets "$dir/matches.pdf")
[ "$n" -gt 0 ] || fail "the search fixture holds no SECRET"

. "$(dirname "${BASH_SOURCE[0]}")/lib/ipc_run.sh"
# The audit log, in one file.
audit_log() {
  find "$XDG_CONFIG_HOME" -name audit.jsonl -exec cat {} + >"$dir/audit.txt" 2>/dev/null || true
}

# ---- Text under one area, marked with its corners swapped, applied by the save.
cat >"$dir/text.jsonl" <<JSONL
{"cmd":"open_pdf","args":{"path":"$dir/text.pdf"}}
{"cmd":"add_redaction","args":{"pageIndex":0,"x1":170,"y1":715,"x2":105,"y2":550}}
{"cmd":"pending_redaction_total"}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/text-out.pdf"}}
{"cmd":"pending_redaction_total"}
JSONL
ipc "$dir/text.jsonl" "$dir/text.out"
[ "$(answer "$dir/text.out" 2)" = "OK null" ] || fail "add_redaction: $(cat "$dir/text.out")"
[ "$(answer "$dir/text.out" 3)" = "OK 1" ] || fail "pending total before the save"
grep -qF '"redactions_applied":1' <<<"$(answer "$dir/text.out" 4)" || fail "save did not apply the mark: $(answer "$dir/text.out" 4)"
[ "$(answer "$dir/text.out" 5)" = "OK 0" ] || fail "a mark is still pending after the save"
audit_log
grep -qF '"action":"redaction_added"' "$dir/audit.txt" || fail "no redaction_added audit entry"

check_text() {  # file: KEEP everywhere, SECRET nowhere
  qpdf --check "$1" >"$dir/check.txt" 2>&1 || fail "qpdf --check $1: $(cat "$dir/check.txt")"
  pdftotext "$1" - >"$dir/p.txt" 2>/dev/null || fail "pdftotext $1"
  mutool draw -q -F txt -o "$dir/m.txt" "$1" 2>/dev/null || fail "mutool draw $1"
  for t in "$dir/p.txt" "$dir/m.txt"; do
    grep -q KEEP "$t" || fail "KEEP lost from $1 ($t)"
    if grep -qi SECRET "$t"; then fail "SECRET still shown by $1 ($t): $(cat "$t")"; fi
  done
  local n
  n=$(secrets "$1")
  [ "$n" = 0 ] || fail "SECRET still in the bytes of $1"
  if grep -a -q '/Redact' "$dir/secrets.qdf"; then fail "$1 keeps a /Redact mark"; fi
}
check_text "$dir/text-out.pdf"
[ "$(grep -c KEEP "$dir/p.txt")" -ge 5 ] || fail "pdftotext lost some KEEP: $(cat "$dir/p.txt")"

# ---- Every occurrence of a search: page text, a form, behind a clip, off the page.
cat >"$dir/matches.jsonl" <<JSONL
{"cmd":"open_pdf","args":{"path":"$dir/matches.pdf"}}
{"cmd":"redact_all_matches","args":{"query":"  "}}
{"cmd":"redact_all_matches","args":{"query":"secret"}}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/matches-out.pdf"}}
JSONL
ipc "$dir/matches.jsonl" "$dir/matches.out"
[ "$(answer "$dir/matches.out" 2)" = "ERR Search query is empty" ] || fail "blank query: $(answer "$dir/matches.out" 2)"
[ "$(answer "$dir/matches.out" 3)" = "OK 4" ] || fail "redact_all_matches: $(cat "$dir/matches.out")"
check_text "$dir/matches-out.pdf"
audit_log
grep -F '"search_redact_applied"' "$dir/audit.txt" | grep -F '"matches_redacted":4' >/dev/null ||
  fail "no search_redact_applied entry"
if grep -qi secret "$dir/audit.txt"; then fail "the audit log keeps the query"; fi

# ---- Renders: the area solid black, the rest unchanged.
render_check() {  # before after "x1 y1 x2 y2"... (areas in points; page 1 of 792 pt)
  local before=$1 after=$2
  shift 2
  pdftoppm -r 72 -f 1 -l 1 -png "$before" "$dir/before" && pdftoppm -r 72 -f 1 -l 1 -png "$after" "$dir/after" ||
    fail "pdftoppm"
  cp "$dir/before-1.png" "$dir/before-masked.png" && cp "$dir/after-1.png" "$dir/after-masked.png"
  for area in "$@"; do
    set -- $area
    "$py" - "$dir/after-1.png" "$@" <<'PY' || fail "area $area of $after not solid black"
import sys
from PIL import Image
after = Image.open(sys.argv[1]).convert("RGB")
x1, y1, x2, y2 = (float(v) for v in sys.argv[2:6])
for y in range(int(792 - y2) + 1, int(792 - y1) - 1):
    for x in range(int(x1) + 1, int(x2) - 1):
        if after.getpixel((x, y)) != (0, 0, 0):
            sys.exit(1)
PY
    local box="rectangle $(( $1 - 2 )),$(( 792 - $4 - 2 )) $(( $3 + 2 )),$(( 792 - $2 + 2 ))"
    for f in before after; do mogrify -fill magenta -draw "$box" "$dir/$f-masked.png"; done
  done
  # compare exits 1 when the pictures differ, 2 when it cannot compare.
  local rc=0
  psnr=$(compare -metric PSNR "$dir/before-masked.png" "$dir/after-masked.png" null: 2>&1) || rc=$?
  [ $rc -le 1 ] || fail "compare: $psnr"
  case "$psnr" in
    inf*) ;;
    *) awk -v p="$psnr" 'BEGIN { exit !(p + 0 >= 40) }' || fail "outside the areas of $after PSNR is $psnr dB" ;;
  esac
}
render_check "$dir/text.pdf" "$dir/text-out.pdf" "105 550 170 715"

# ---- Images: red blocks under areas, one JPEG inherited from /Pages.
mkdir "$dir/extract-in" && (cd "$dir/extract-in" && mutool extract "$dir/images.pdf" >/dev/null 2>&1) ||
  fail "mutool extract images.pdf"
"$py" - "$dir/extract-in" <<'PY' || fail "the image fixture's red blocks are not there"
import glob, sys
from PIL import Image
red = [n for n in glob.glob(sys.argv[1] + "/*")
       if any(r > 200 and g < 80 and b < 80 for r, g, b in Image.open(n).convert("RGB").getdata())]
sys.exit(0 if len(red) == 2 else f"red blocks in {red}")
PY
cat >"$dir/images.jsonl" <<JSONL
{"cmd":"open_pdf","args":{"path":"$dir/images.pdf"}}
{"cmd":"add_redaction","args":{"pageIndex":0,"x1":150,"y1":450,"x2":250,"y2":550}}
{"cmd":"add_redaction","args":{"pageIndex":0,"x1":340,"y1":390,"x2":400,"y2":510}}
{"cmd":"add_redaction","args":{"pageIndex":0,"x1":340,"y1":590,"x2":400,"y2":710}}
{"cmd":"add_redaction","args":{"pageIndex":1,"x1":150,"y1":450,"x2":250,"y2":550}}
{"cmd":"apply_all_redactions"}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/images-out.pdf"}}
JSONL
ipc "$dir/images.jsonl" "$dir/images.out"
grep -qF '"redactions_applied":4' <<<"$(answer "$dir/images.out" 6)" || fail "apply_all_redactions: $(cat "$dir/images.out")"
grep -qF '"images_modified":4' <<<"$(answer "$dir/images.out" 6)" || fail "images_modified: $(answer "$dir/images.out" 6)"
qpdf --check "$dir/images-out.pdf" >/dev/null 2>&1 || fail "qpdf --check images-out.pdf"
mkdir "$dir/extract" && (cd "$dir/extract" && mutool extract "$dir/images-out.pdf" >/dev/null 2>&1) ||
  fail "mutool extract"
pdfimages -list "$dir/images-out.pdf" >"$dir/list.txt" 2>&1 || fail "pdfimages -list: $(cat "$dir/list.txt")"
grep -q ' jpeg ' "$dir/list.txt" || fail "the JPEG is no JPEG any more: $(cat "$dir/list.txt")"
pdfimages -j -f 2 -l 2 "$dir/images-out.pdf" "$dir/jp" && [ -s "$dir/jp-000.jpg" ] || fail "pdfimages -j"
[ "$(identify -format %Q "$dir/jp-000.jpg")" = 90 ] || fail "JPEG quality $(identify -format %Q "$dir/jp-000.jpg")"
"$py" - "$dir/images-out.pdf" "$dir/extract" <<'PY' || fail "red pixels or unblanked images remain"
import glob, sys
import pikepdf
from PIL import Image

def red(image):
    image = image.convert("RGB")
    return any(r > 200 and g < 80 and b < 80 for r, g, b in image.getdata())

files = glob.glob(sys.argv[2] + "/*")
if not files:
    sys.exit("mutool extracted nothing")
for name in files:
    if red(Image.open(name)):
        sys.exit(f"{name} has a red pixel")
pdf = pikepdf.open(sys.argv[1])
page = pdf.pages[0]
inline = [op for op in pikepdf.parse_content_stream(page) if op.operator == pikepdf.Operator("INLINE IMAGE")]
if len(inline) != 1:
    sys.exit(f"{len(inline)} inline images")
image = inline[0].operands[0].as_pil_image().convert("RGB")
if red(image) or image.getpixel((0, 0)) != (0, 0, 0) or image.getpixel((3, 0))[1] < 200:
    sys.exit("inline image not blanked on its left half only")
xobjects = page.Resources.XObject
masks = [xobjects[k] for k in xobjects.keys() if xobjects[k].get("/ImageMask")]
if len(masks) != 1:
    sys.exit(f"{len(masks)} stencil masks")
rows = masks[0].read_bytes()
# Two bytes a row, a 0 bit paints: the covered left half no longer paints,
# the right half still does.
if len(rows) != 32 or any(rows[2 * i] != 0xFF or rows[2 * i + 1] != 0 for i in range(16)):
    sys.exit(f"stencil mask not blanked: {rows.hex()}")
PY
render_check "$dir/images.pdf" "$dir/images-out.pdf" "150 450 250 550" "340 390 400 510" "340 590 400 710"

# ---- A signed file holding SECRET: applying is refused until the user
# agrees, and then removes the signature.
(cd "$dir" && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
   -subj /CN=ParvelaTest >/dev/null 2>&1 &&
 openssl pkcs12 -export -inkey key.pem -in cert.pem -out id.p12 -passout pass:t -name signer &&
 mkdir nss && certutil -N -d sql:nss --empty-password && pk12util -i id.p12 -d sql:nss -W t >/dev/null &&
 pdfsig -add-signature -nssdir sql:nss -nick signer text.pdf signed.pdf >/dev/null 2>&1) || fail "signing"
sigs=$(pdfsig -nssdir "sql:$dir/nss" "$dir/signed.pdf" 2>&1) || fail "pdfsig signed.pdf: $sigs"
grep -q 'Signature #1' <<<"$sigs" || fail "the fixture is not signed"
cat >"$dir/signed.jsonl" <<JSONL
{"cmd":"open_pdf","args":{"path":"$dir/signed.pdf"}}
{"cmd":"add_redaction","args":{"pageIndex":0,"x1":105,"y1":550,"x2":170,"y2":715}}
{"cmd":"apply_redactions","args":{"pageIndex":0}}
{"cmd":"apply_redactions","args":{"pageIndex":0,"invalidateSignatures":true}}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/signed-out.pdf"}}
JSONL
ipc "$dir/signed.jsonl" "$dir/signed.out"
[ "$(answer "$dir/signed.out" 3)" = "ERR This document is digitally signed. Applying the pending redactions will invalidate 1 signature." ] ||
  fail "apply_redactions without consent: $(cat "$dir/signed.out")"
grep -qF '"redactions_applied":1' <<<"$(answer "$dir/signed.out" 4)" || fail "apply_redactions: $(cat "$dir/signed.out")"
sigs=$(pdfsig -nssdir "sql:$dir/nss" "$dir/signed-out.pdf" 2>&1) || true  # exit 2: no signatures
grep -q 'does not contain any signatures' <<<"$sigs" || fail "a signature survived: $sigs"
check_text "$dir/signed-out.pdf"

# ---- Refusals change nothing: no document, undo step or audit entry.
qpdf --encrypt u o 256 --modify=none -- "$dir/text.pdf" "$dir/locked.pdf" || fail "qpdf --encrypt"
qpdf --requires-password "$dir/locked.pdf" || fail "locked.pdf opens without a password"
audit_log
entries=$(wc -l <"$dir/audit.txt")
[ "$entries" -gt 0 ] || fail "no audit entries to compare with"
cat >"$dir/bad.jsonl" <<JSONL
{"cmd":"open_pdf","args":{"path":"$dir/text.pdf"}}
{"cmd":"add_redaction","args":{"pageIndex":1,"x1":0,"y1":0,"x2":10,"y2":10}}
{"cmd":"apply_redactions","args":{"pageIndex":1}}
{"cmd":"can_undo"}
{"cmd":"pending_redaction_total"}
{"cmd":"open_pdf_with_password","args":{"path":"$dir/locked.pdf","password":"u"}}
{"cmd":"add_redaction","args":{"pageIndex":0,"x1":0,"y1":0,"x2":10,"y2":10}}
{"cmd":"apply_all_redactions"}
{"cmd":"can_undo"}
{"cmd":"pending_redaction_total"}
JSONL
ipc "$dir/bad.jsonl" "$dir/bad.out"
index_error="ERR Invalid page index: 1 (document has 1 pages)"
modify_error="ERR This document does not allow content modification."
[ "$(answer "$dir/bad.out" 2)" = "$index_error" ] || fail "add_redaction index: $(answer "$dir/bad.out" 2)"
[ "$(answer "$dir/bad.out" 3)" = "$index_error" ] || fail "apply_redactions index: $(answer "$dir/bad.out" 3)"
[ "$(answer "$dir/bad.out" 4)" = "OK false" ] || fail "a refused command left an undo step"
[ "$(answer "$dir/bad.out" 5)" = "OK 0" ] || fail "a refused command left a mark"
[ "$(answer "$dir/bad.out" 7)" = "$modify_error" ] || fail "locked add_redaction: $(answer "$dir/bad.out" 7)"
[ "$(answer "$dir/bad.out" 8)" = "$modify_error" ] || fail "locked apply: $(answer "$dir/bad.out" 8)"
[ "$(answer "$dir/bad.out" 9)" = "OK false" ] || fail "a refused command on the locked file left an undo step"
[ "$(answer "$dir/bad.out" 10)" = "OK 0" ] || fail "a refused command on the locked file left a mark"
audit_log
[ "$(wc -l <"$dir/audit.txt")" = "$entries" ] || fail "a refused command wrote an audit entry"
exit 0

#!/usr/bin/env bash
# Optimisation and the two checks, through pdfprobe and ipc-run, judged by
# readers we did not write: image sizes, JPEG quality and resolution by
# pdfimages and identify, raw stream bytes by qpdf, the information
# dictionary by pdfinfo, signatures by pdfsig, fonts by pdffonts, the
# structure tree by pdfinfo -struct, and a ghostscript PDF/A-2 file.
set -euo pipefail
run="$PARVELA_BINARY_DIR/tools/ipc-run"
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
py=/usr/bin/python3
for tool in qpdf pdfimages pdfinfo pdffonts pdfsig pdftoppm identify gs img2pdf certutil pk12util openssl jq; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
"$py" -c 'import PIL, pikepdf, numpy' 2>/dev/null || { echo "skipped: python3-pil, -pikepdf or -numpy missing"; exit 77; }
gs_def=$(ls /usr/share/ghostscript/*/lib/PDFA_def.ps 2>/dev/null | head -1)
srgb=/usr/share/color/icc/ghostscript/srgb.icc
[ -n "$gs_def" ] && [ -f "$srgb" ] || { echo "skipped: ghostscript's PDFA_def.ps or srgb.icc missing"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/optimize.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config"
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$(dirname "${BASH_SOURCE[0]}")/lib/ipc_run.sh"
json() { answer "$1" "$2" | sed 's/^OK //'; }
# The file's objects uncompressed, as qpdf writes them (a warning is exit 3).
qdf() {
  local rc=0
  qpdf --qdf --object-streams=disable "$1" "$2" 2>/dev/null || rc=$?
  { [ $rc = 0 ] || [ $rc = 3 ]; } && [ -s "$2" ] || fail "qpdf --qdf $1 (exit $rc)"
}

# ---- Fixtures: a ghostscript PDF/A-2 file, defects of it, images, trees, a scan.
sed "s|(srgb.icc)|($srgb)|" "$gs_def" >"$dir/def.ps"
printf '%%!PS\n/Helvetica findfont 24 scalefont setfont 72 700 moveto (Hello) show showpage\n' >"$dir/in.ps"
gs -q -dPDFA=2 -dBATCH -dNOPAUSE -dNOSAFER -sColorConversionStrategy=RGB -sDEVICE=pdfwrite \
  -dPDFACompatibilityPolicy=1 -sOutputFile="$dir/pdfa.pdf" "$dir/def.ps" "$dir/in.ps" >/dev/null 2>&1 ||
  fail "ghostscript made no PDF/A file"
xmp=$(pdfinfo -meta "$dir/pdfa.pdf") || fail "pdfinfo -meta pdfa.pdf"
grep -Eq "pdfaid:part=['\"]2['\"]|<pdfaid:part>2<" <<<"$xmp" || fail "ghostscript's file does not say it is PDF/A-2: $xmp"
"$py" "$PARVELA_SOURCE_DIR/tests/tools/support/optimize_fixtures.py" "$dir" || fail "fixtures"
qpdf --encrypt "" owner 256 -- "$dir/pdfa.pdf" "$dir/pdfa-encrypted.pdf" || fail "qpdf --encrypt"
img2pdf --pagesize Letter -o "$dir/scan.pdf" "$dir/scan.png" 2>/dev/null || fail "img2pdf"

# ---- The image step, through the probe: 3000 x 2000 drawn 432 x 288 pt at 150 ppi.
for f in image form; do
  list=$(pdfimages -list "$dir/$f.pdf") || fail "pdfimages -list $f.pdf"
  [ -n "$(awk 'NR > 2 && $4 == 3000 && $5 == 2000' <<<"$list")" ] || fail "$f.pdf holds no 3000 x 2000 image: $list"
  "$probe" optimize "$dir/$f.pdf" "$dir/$f-150.pdf" --dpi 150 >"$dir/$f.json" || fail "probe optimize $f"
  [ "$(jq .images_downsampled "$dir/$f.json")" = 1 ] || fail "$f: $(cat "$dir/$f.json")"
  checked "$dir/$f-150.pdf"
  list=$(pdfimages -list "$dir/$f-150.pdf") || fail "pdfimages -list $f-150.pdf"
  [ -n "$(awk 'NR > 2 && $4 == 900 && $5 == 600 && $9 == "jpeg" && $13 == 150 && $14 == 150' <<<"$list")" ] ||
    fail "$f: not 900 x 600 jpeg at 150 ppi: $list"
  pdfimages -j "$dir/$f-150.pdf" "$dir/$f-img" || fail "pdfimages -j $f-150.pdf"
  [ "$(identify -format %Q "$dir/$f-img-000.jpg")" = 80 ] || fail "$f: JPEG quality $(identify -format %Q "$dir/$f-img-000.jpg")"
done
"$probe" optimize "$dir/chain.pdf" "$dir/chain-150.pdf" --dpi 150 >"$dir/chain.json" || fail "probe optimize chain"
[ "$(jq .images_downsampled "$dir/chain.json")" = 0 ] || fail "chain: $(cat "$dir/chain.json")"
checked "$dir/chain-150.pdf"
chained_object() {
  "$py" -c 'import sys, pikepdf
pdf = pikepdf.open(sys.argv[1])
for o in pdf.objects:
    if isinstance(o, pikepdf.Stream) and isinstance(o.get("/Filter"), pikepdf.Array): print(o.objgen[0])' "$1"
}
in_object=$(chained_object "$dir/chain.pdf") && [ -n "$in_object" ] || fail "chain.pdf has no filter chain"
out_object=$(chained_object "$dir/chain-150.pdf") && [ -n "$out_object" ] || fail "chain-150.pdf has no filter chain"
qpdf --show-object="$in_object" --raw-stream-data "$dir/chain.pdf" >"$dir/raw-in" &&
  qpdf --show-object="$out_object" --raw-stream-data "$dir/chain-150.pdf" >"$dir/raw-out" ||
  fail "qpdf --raw-stream-data"
[ -s "$dir/raw-in" ] || fail "the filter-chain image is empty"
cmp -s "$dir/raw-in" "$dir/raw-out" || fail "the filter-chain image's bytes changed"
qdf "$dir/chain.pdf" "$dir/chain.qdf"
grep -a -q '/Width 4294967295' "$dir/chain.qdf" || fail "chain.pdf has no 4294967295-wide image"
qdf "$dir/chain-150.pdf" "$dir/chain-150.qdf"
grep -a -q '/Width 4294967295' "$dir/chain-150.qdf" || fail "the 4294967295-wide image was changed"

# ---- A copy is never larger than its file: a small file that a rewrite
# would only grow (it has no cross-reference table) comes back as it is.
printf '%%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 9 9]>>endobj\ntrailer<</Root 1 0 R>>\n' >"$dir/tiny.pdf"
"$probe" save "$dir/tiny.pdf" "$dir/tiny-saved.pdf" || fail "probe save tiny.pdf"
[ "$(stat -c %s "$dir/tiny-saved.pdf")" -gt "$(stat -c %s "$dir/tiny.pdf")" ] || fail "the rewrite of tiny.pdf does not grow"
"$probe" optimize "$dir/tiny.pdf" "$dir/tiny-compressed.pdf" >"$dir/tiny.json" || fail "probe optimize tiny.pdf"
cmp -s "$dir/tiny.pdf" "$dir/tiny-compressed.pdf" || fail "the compressed tiny.pdf is not the file itself"
[ "$(jq -c '[.original_size, .optimized_size]' "$dir/tiny.json")" = "[$(stat -c %s "$dir/tiny.pdf"),$(stat -c %s "$dir/tiny.pdf")]" ] ||
  fail "tiny.pdf's report: $(cat "$dir/tiny.json")"

# ---- compress_pdf and optimize_pdf through the command layer.
(cd "$dir" && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
   -subj /CN=ParvelaTest >/dev/null 2>&1 &&
 openssl pkcs12 -export -inkey key.pem -in cert.pem -out id.p12 -passout pass:t -name signer &&
 mkdir nss && certutil -N -d sql:nss --empty-password && pk12util -i id.p12 -d sql:nss -W t >/dev/null &&
 pdfsig -add-signature -nssdir sql:nss -nick signer plain.pdf signed.pdf >/dev/null 2>&1) || fail "signing"
sigs=$(pdfsig -nssdir "sql:$dir/nss" "$dir/signed.pdf" 2>&1) || fail "pdfsig signed.pdf: $sigs"
grep -q 'Signature #1' <<<"$sigs" || fail "the fixture is not signed"
pdftoppm -r 72 "$dir/image.pdf" >"$dir/before.ppm" || fail "pdftoppm image.pdf"
cat >"$dir/cmds.jsonl" <<JSONL
{"cmd":"open_pdf","args":{"path":"$dir/image.pdf"}}
{"cmd":"compress_pdf","args":{"savePath":"$dir/compressed.pdf","targetDpi":150,"removeMetadata":true}}
{"cmd":"get_doc_info"}
{"cmd":"is_document_dirty"}
{"cmd":"compress_pdf","args":{"savePath":"$dir/missing/compressed.pdf"}}
{"cmd":"optimize_pdf","args":{"targetDpi":150}}
{"cmd":"is_document_dirty"}
{"cmd":"undo"}
{"cmd":"save_pdf_and_wait","args":{"path":"$dir/undone.pdf"}}
{"cmd":"open_pdf","args":{"path":"$dir/signed.pdf"}}
{"cmd":"compress_pdf","args":{"savePath":"$dir/unsigned.pdf"}}
{"cmd":"open_pdf","args":{"path":"$dir/plain.pdf"}}
{"cmd":"add_redaction","args":{"pageIndex":0,"x1":100,"y1":100,"x2":300,"y2":300}}
{"cmd":"compress_pdf","args":{"savePath":"$dir/redacted.pdf"}}
{"cmd":"pending_redaction_total"}
JSONL
ipc "$dir/cmds.jsonl" "$dir/cmds.out"
report=$(json "$dir/cmds.out" 2)
[ "$(jq .optimized_size <<<"$report")" = "$(stat -c %s "$dir/compressed.pdf")" ] || fail "compress_pdf: $report"
[ "$(jq .original_size <<<"$report")" = "$(stat -c %s "$dir/image.pdf")" ] ||
  fail "compress_pdf does not report the file's size: $report"
[ "$(jq .images_downsampled <<<"$report")" = 1 ] || fail "compress_pdf downsampled nothing: $report"
checked "$dir/compressed.pdf"
pdfinfo "$dir/image.pdf" >"$dir/info.txt" 2>&1 || fail "pdfinfo image.pdf: $(cat "$dir/info.txt")"
grep -q '^Title: *Quarterly figures' "$dir/info.txt" && grep -q '^Metadata Stream: *yes' "$dir/info.txt" ||
  fail "image.pdf has no title or XMP: $(cat "$dir/info.txt")"
pdfinfo "$dir/compressed.pdf" >"$dir/info.txt" 2>&1 || fail "pdfinfo compressed.pdf: $(cat "$dir/info.txt")"
if grep -q '^Title:' "$dir/info.txt"; then fail "the copy keeps its title: $(cat "$dir/info.txt")"; fi
grep -q '^Metadata Stream: *no' "$dir/info.txt" || fail "the copy keeps its XMP: $(cat "$dir/info.txt")"
json "$dir/cmds.out" 3 | jq -e '.title == "Quarterly figures"' >/dev/null || fail "the open document lost its title"
[ "$(answer "$dir/cmds.out" 4)" = "OK false" ] || fail "compress_pdf marked the document changed"
grep -q '^ERR Failed to save: ' <<<"$(answer "$dir/cmds.out" 5)" || fail "missing folder: $(answer "$dir/cmds.out" 5)"
[ ! -e "$dir/missing" ] || fail "a failed compress wrote something"
json "$dir/cmds.out" 6 | jq -e '.images_downsampled == 1' >/dev/null || fail "optimize_pdf: $(answer "$dir/cmds.out" 6)"
[ "$(answer "$dir/cmds.out" 7)" = "OK true" ] || fail "optimize_pdf did not mark the document changed"
pdftoppm -r 72 "$dir/undone.pdf" >"$dir/undone.ppm" || fail "pdftoppm undone.pdf"
cmp -s "$dir/before.ppm" "$dir/undone.ppm" || fail "undo did not bring the images back"
checked "$dir/unsigned.pdf"
sigs=$(pdfsig -nssdir "sql:$dir/nss" "$dir/unsigned.pdf" 2>&1) || true  # exit 2: no signatures
grep -q 'does not contain any signatures' <<<"$sigs" || fail "the compressed copy keeps a signature: $sigs"

grep -q '^OK {' <<<"$(answer "$dir/cmds.out" 14)" || fail "compress_pdf with a pending mark: $(answer "$dir/cmds.out" 14)"
qdf "$dir/redacted.pdf" "$dir/redacted.qdf"
if grep -a -q '/Redact' "$dir/redacted.qdf"; then fail "the compressed copy keeps a pending redaction mark"; fi
[ "$(answer "$dir/cmds.out" 15)" = "OK 1" ] || fail "compress_pdf applied the mark to the open document"

# ---- PDF/A: the ghostscript file, one defect each, the level names.
findings() {  # file level: "Severity clause message" per issue, or the error
  # The owner password opens every fixture; it is ignored by files without one.
  printf '{"cmd":"open_pdf_with_password","args":{"path":"%s","password":"owner"}}\n' "$1" >"$dir/pdfa.jsonl"
  printf '{"cmd":"validate_pdfa","args":{"level":"%s"}}\n' "$2" >>"$dir/pdfa.jsonl"
  ipc "$dir/pdfa.jsonl" "$dir/pdfa.out"
  local a
  a=$(answer "$dir/pdfa.out" 2)
  case "$a" in
    OK*) jq -r '.issues[] | "\(.severity) \(.clause) \(.message)"' <<<"${a#OK }" ;;
    *) echo "$a" ;;
  esac
}
expect() {  # file level want
  local got
  got=$(findings "$dir/$1" "$2")
  [ "$got" = "$3" ] || fail "$1 at $2: want [$3], got [$got]"
}
expect pdfa.pdf A2b ""
expect pdfa.pdf A2a "Error 6.8 PDF/A level A requires MarkInfo with Marked=true"
expect pdfa.pdf a1b "ERR Unknown PDF/A level: a1b"
expect pdfa-encrypted.pdf A2b "Error 6.1.13 PDF/A documents must not be encrypted"
expect pdfa-no-xmp.pdf A2b "Error 6.7.2 Missing XMP Metadata stream in catalog"
expect pdfa-no-intents.pdf A2b "Error 6.2.2 Missing OutputIntents array in catalog"
expect pdfa-transparency.pdf A1b "Error 6.4 PDF/A-1 prohibits transparency"
expect pdfa-transparency.pdf A2b ""
expect pdfa-external.pdf A2b "Warning 6.1.7 External file references may violate PDF/A"
expect pdfa-version.pdf A1b "Warning 6.1.2 PDF/A-1 is based on PDF 1.4, document is version 2.0"
fonts=$(pdffonts "$dir/pdfa-font.pdf") || fail "pdffonts pdfa-font.pdf"
want_fonts=$(awk 'NR > 2 && $(NF-4) == "no" { print "Error 6.3.5 Font '"'"'" $1 "'"'"' should be embedded for PDF/A" }' <<<"$fonts")
[ -n "$want_fonts" ] || fail "pdffonts lists no unembedded font"
expect pdfa-font.pdf A2b "$want_fonts"
findings "$dir/pdfa.pdf" A2b >/dev/null
json "$dir/pdfa.out" 2 | jq -e '.is_conformant and .level == "A2b"' >/dev/null || fail "the ghostscript file is not conformant"

# ---- Accessibility.
codes() {
  printf '{"cmd":"open_pdf","args":{"path":"%s"}}\n{"cmd":"check_accessibility"}\n' "$1" >"$dir/acc.jsonl"
  ipc "$dir/acc.jsonl" "$dir/acc.out"
  json "$dir/acc.out" 2 | jq -r '.[] | "\(.code) \(.severity) \(.page)"' | tr '\n' ';'
}
[ "$(codes "$dir/plain.pdf")" = "NOT_TAGGED warning null;NO_LANG warning null;NO_TITLE warning null;" ] ||
  fail "plain.pdf: $(codes "$dir/plain.pdf")"
struct=$(pdfinfo -struct "$dir/tagged.pdf") || fail "pdfinfo -struct tagged.pdf"
listed=$(grep -c -E '^ *(Figure|Formula)$' <<<"$struct" || true)
with_alt=$("$py" -c 'import sys, pikepdf
n = 0
pdf = pikepdf.open(sys.argv[1])
for o in pdf.objects:
    if isinstance(o, pikepdf.Dictionary) and str(o.get("/S", "")) in ("/Figure", "/Formula") and str(o.get("/Alt", "")).strip():
        n += 1
print(n)' "$dir/tagged.pdf")
[ "$with_alt" -gt 0 ] && [ "$listed" -gt "$with_alt" ] ||
  fail "tagged.pdf should hold figures with and without /Alt: $listed listed, $with_alt with /Alt"
[ "$(codes "$dir/tagged.pdf" | tr ';' '\n' | grep -c '^MISSING_ALT warning null$')" = "$((listed - with_alt))" ] ||
  fail "tagged.pdf: $(codes "$dir/tagged.pdf") against $listed listed, $with_alt with /Alt"
cyclic=$(codes "$dir/cyclic.pdf")
grep -q MISSING_ALT <<<"$cyclic" || fail "cyclic.pdf: $(cat "$dir/acc.out")"
[ "$(codes "$dir/scan.pdf" | tr ';' '\n' | grep SCANNED)" = "SCANNED_PAGE info 0" ] || fail "scan.pdf: $(codes "$dir/scan.pdf")"
echo "optimize: all checks passed"

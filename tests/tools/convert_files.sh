#!/usr/bin/env bash
# convert_file_to_pdf, batch_convert and webpage_to_pdf through ipc-run:
# inputs made by python-docx, PIL and reportlab; every PDF written passes
# qpdf --check, page images pass pngcheck. The web capture runs Debian's
# chromium on a page served from loopback; chromium refuses to run as root
# with its sandbox, so as root the capture runs as nobody with a private
# HOME. Stand-in browsers (shell scripts) cover the failure paths.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
ipc="$PARVELA_BINARY_DIR/tools/ipc-run/ipc-run"
[ -x "$ipc" ] || ipc="$PARVELA_BINARY_DIR/tools/ipc-run"
py=/usr/bin/python3
for tool in qpdf pdftotext pdfinfo pngcheck "$py"; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
"$py" -c 'import docx, PIL, reportlab' 2>/dev/null || { echo "skipped: python3-docx, python3-pil or python3-reportlab missing"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/convert-files.XXXXXX")
chmod 755 "$dir"
server=""
trap '[ -z "$server" ] || kill "$server" 2>/dev/null || true; [ -n "${KEEP:-}" ] || rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
run() { "$ipc" "$@" 2>&1; }
call() {  # CMD ARGS-JSON -> answer line
  printf '{"cmd":"%s","args":%s}\n' "$1" "$2" | run "${@:3}"
}
expect_line() {  # TEXT WANT
  grep -qxF -- "$2" <<<"$1" || fail "wanted the line '$2' in: $1"
}
qcheck() { qpdf --check "$1" >/dev/null 2>&1 || fail "qpdf --check $1: $(qpdf --check "$1" 2>&1 | tail -3)"; }

mkdir -p "$dir/in" "$dir/a" "$dir/b" "$dir/out" "$dir/png"
"$py" - "$dir" <<'PY' || fail "fixtures"
import sys, docx
from PIL import Image
from reportlab.pdfgen import canvas
from reportlab.lib.pagesizes import letter
d = sys.argv[1]
doc = docx.Document(); doc.add_heading('Quarterly Report', 1); doc.add_paragraph('Revenue grew in every region.')
doc.save(f'{d}/in/Report.DOCX'); doc.save(f'{d}/in/letter.docx')
open(f'{d}/in/notes.log', 'w').write('12:00 started\n12:01 finished\n')
open(f'{d}/in/page.htm', 'w').write('<html><body><h1>Page title</h1><p>Body text here.</p></body></html>')
Image.new('RGB', (120, 80), (200, 30, 30)).save(f'{d}/in/photo.jpeg', quality=90)
open(f'{d}/in/legacy.txt', 'wb').write(b'caf\xe9 cr\xe8me\n')
open(f'{d}/in/archive.zip', 'wb').write(b'PK\x05\x06' + b'\0' * 18)
def pdf(path, pages):
    c = canvas.Canvas(path, pagesize=letter)
    for k in range(pages):
        c.drawString(72, 700, f'Page {k + 1} of {path.rsplit("/", 1)[-1]}'); c.showPage()
    c.save()
for name in ('one', 'two', 'three'): pdf(f'{d}/in/{name}.pdf', 1)
pdf(f'{d}/in/data.pdf', 1); pdf(f'{d}/in/scan.pdf', 1)
pdf(f'{d}/a/report.pdf', 1); pdf(f'{d}/b/report.pdf', 2); pdf(f'{d}/png/report.pdf', 3)
open(f'{d}/png/report.png', 'wb').write(b'old first page')
open(f'{d}/png/report-2.png', 'wb').write(b'old second page')
PY
# The inputs the refusals below are about.
iconv -f UTF-8 -t UTF-8 "$dir/in/legacy.txt" >/dev/null 2>&1 && fail "legacy.txt is valid UTF-8"
[ -s "$dir/in/archive.zip" ] && [ ! -e "$dir/in/missing.docx" ] || fail "archive.zip or missing.docx is not as planned"

# ---- One file to PDF ----------------------------------------------------------
in="$dir/in"
out=$(call convert_file_to_pdf "{\"inputPath\":\"$in/Report.DOCX\"}")
expect_line "$out" "OK \"$in/Report.pdf\""
out=$(call convert_file_to_pdf "{\"inputPath\":\"$in/Report.DOCX\"}")
expect_line "$out" "OK \"$in/Report (1).pdf\""
pdftotext "$in/Report.pdf" - | grep "Revenue grew in every region" >/dev/null || fail "Report.pdf lacks the document's text"
for f in notes.log page.htm photo.jpeg; do
  out=$(call convert_file_to_pdf "{\"inputPath\":\"$in/$f\"}")
  expect_line "$out" "OK \"$in/${f%.*}.pdf\""
done
pdftotext "$in/notes.pdf" - | grep "12:01 finished" >/dev/null || fail "notes.pdf lacks its text"
pdftotext "$in/page.pdf" - | grep "Body text here" >/dev/null || fail "page.pdf lacks its text"
pdfinfo "$in/photo.pdf" | grep "Page size: *120 x 80 pts" >/dev/null || fail "photo.pdf is not the image's size: $(pdfinfo "$in/photo.pdf" | grep size)"
for f in Report "Report (1)" notes page photo; do qcheck "$in/$f.pdf"; done
out=$(call convert_file_to_pdf "{\"inputPath\":\"$in/data.pdf\"}")
expect_line "$out" "ERR The file is already a PDF."
out=$(call convert_file_to_pdf "{\"inputPath\":\"$in/archive.zip\"}")
expect_line "$out" "ERR Converting .zip files to PDF is not supported yet. Supported: docx, xlsx, pptx, png, jpg, txt, html, csv, rtf."
out=$(call convert_file_to_pdf "{\"inputPath\":\"$in/missing.docx\"}")
expect_line "$out" "ERR File not found: $in/missing.docx"
out=$(call convert_file_to_pdf "{\"inputPath\":\"$in/legacy.txt\"}")
grep -q "^ERR " <<<"$out" || fail "a non-UTF-8 text converted: $out"
[ ! -e "$in/legacy.pdf" ] || fail "a non-UTF-8 text left legacy.pdf"
[ ! -e "$in/archive.pdf" ] && [ ! -e "$in/data (1).pdf" ] || fail "a refused input wrote a file"

# ---- Batches --------------------------------------------------------------------
out=$(call batch_convert "{\"paths\":[\"$in/one.pdf\",\"$in/two.pdf\",\"$in/three.pdf\"],\"format\":\"xlsx\"}")
[ "$(grep -c '^EV batch-progress ' <<<"$out")" = 6 ] || fail "three files did not give six events: $out"
for k in 1 2 3; do
  name=$(sed -n "${k}p" <<<"one
two
three")
  expect_line "$out" "EV batch-progress {\"current\":$k,\"total\":3,\"file\":\"$name.pdf\",\"status\":\"converting\",\"message\":null,\"output\":null}"
  expect_line "$out" "EV batch-progress {\"current\":$k,\"total\":3,\"file\":\"$name.pdf\",\"status\":\"done\",\"message\":null,\"output\":\"$in/$name.xlsx\"}"
done
expect_line "$out" "OK {\"succeeded\":3,\"failed\":0,\"outputs\":[\"$in/one.xlsx\",\"$in/two.xlsx\",\"$in/three.xlsx\"],\"errors\":[]}"
"$py" -c 'import zipfile, sys; [zipfile.ZipFile(p).testzip() for p in sys.argv[1:]]' "$in/one.xlsx" "$in/two.xlsx" "$in/three.xlsx" ||
  fail "a workbook is not a sound ZIP"

out=$(call batch_convert "{\"paths\":[\"$dir/a/report.pdf\",\"$dir/b/report.pdf\"],\"format\":\"xlsx\",\"outputDir\":\"$dir/out\"}")
expect_line "$out" "OK {\"succeeded\":2,\"failed\":0,\"outputs\":[\"$dir/out/report.xlsx\",\"$dir/out/report (1).xlsx\"],\"errors\":[]}"

out=$(call batch_convert "{\"paths\":[\"$in/one.pdf\",\"$in/two.pdf\"],\"format\":\"XLSX\"}")
expect_line "$out" "OK {\"succeeded\":0,\"failed\":2,\"outputs\":[],\"errors\":[\"one.pdf: Unknown target format: XLSX\",\"two.pdf: Unknown target format: XLSX\"]}"

png="$dir/png"
out=$(call batch_convert "{\"paths\":[\"$png/report.pdf\"],\"format\":\"png\"}")
expect_line "$out" "OK {\"succeeded\":1,\"failed\":0,\"outputs\":[\"$png/report (1).png\"],\"errors\":[]}"
[ "$(cat "$png/report.png")" = "old first page" ] && [ "$(cat "$png/report-2.png")" = "old second page" ] ||
  fail "an existing page image was overwritten"
for f in "report (1).png" "report-2 (1).png" "report-3.png"; do
  pngcheck -q "$png/$f" >/dev/null || fail "pngcheck $f: $(pngcheck "$png/$f")"
  pngcheck "$png/$f" | grep "(1275x1650," >/dev/null || fail "$f is not Letter at 150 dpi: $(pngcheck "$png/$f")"
done

out=$(call batch_convert "{\"paths\":[\"$in/letter.docx\",\"$in/scan.pdf\"],\"format\":\"pdf\"}")
expect_line "$out" "OK {\"succeeded\":1,\"failed\":1,\"outputs\":[\"$in/letter.pdf\"],\"errors\":[\"scan.pdf: The file is already a PDF.\"]}"
qcheck "$in/letter.pdf"

# ---- Web capture: stand-in browsers ---------------------------------------------
cap="$dir/capture"
mkdir -p "$cap/bin" "$cap/tmp" "$cap/Documents/Tamsel/Webpages"
echo old > "$cap/Documents/Tamsel/Webpages/earlier.pdf"
cat > "$cap/bin/hangs" <<'SH'
#!/bin/sh
sleep 300 & sleep 300
SH
chmod 755 "$cap/bin/hangs"
echo "the previous capture" > "$cap/kept.pdf"
# A loopback server of one page: the address every capture below asks for.
www="$cap/www"
mkdir -p "$www/docs"
cat > "$www/docs/intro.html" <<'HTML'
<!doctype html><html><head><title>Intro</title></head>
<body><h1>Welcome to the capture test</h1><p>Marigold seventeen lighthouse.</p></body></html>
HTML
"$py" -c '
import http.server, socketserver, sys, os, functools
os.chdir(sys.argv[1])
h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
s = socketserver.TCPServer(("127.0.0.1", 0), h)
open(sys.argv[2], "w").write(str(s.server_address[1]))
s.serve_forever()' "$www" "$cap/port" 2>/dev/null &
server=$!
for _ in $(seq 100); do [ -s "$cap/port" ] && break; sleep 0.1; done
port=$(cat "$cap/port" 2>/dev/null) || fail "the loopback server did not start"
export XDG_DOCUMENTS_DIR="$cap/Documents"
out=$(call webpage_to_pdf '{"url":"localhost"}')
expect_line "$out" "ERR URL must start with http:// or https:// (or be a local .html file)."
out=$(call webpage_to_pdf '{"url":"https://a.b/"}' --browser "$cap/bin/none")
expect_line "$out" "ERR No supported browser found. Install Google Chrome or Microsoft Edge to save webpages as PDF."
start=$(date +%s)
out=$(TMPDIR="$cap/tmp" call webpage_to_pdf "{\"url\":\"http://127.0.0.1:$port/docs/intro.html\",\"outputPath\":\"$cap/kept.pdf\"}" --browser "$cap/bin/hangs" --capture-seconds 2)
expect_line "$out" "ERR Webpage capture failed: the browser did not finish within 2 seconds"
[ $(( $(date +%s) - start )) -lt 30 ] || fail "the hanging browser was not stopped at the limit"
[ "$(cat "$cap/kept.pdf")" = "the previous capture" ] || fail "a failed capture changed the old output"
pgrep -f "$cap/bin/hangs" >/dev/null && fail "the hanging browser still runs"
[ -z "$(ls -A "$cap/tmp")" ] || fail "a profile folder stayed behind: $(ls -A "$cap/tmp")"
# A page that answers 404, and a port where nothing listens: the capture
# fails with the status or the connection's text, and writes nothing (the
# stand-in browser would have printed a page either way).
standin="$(cd "$(dirname "$0")" && pwd)/support/standin-browser.sh"
out=$(call webpage_to_pdf "{\"url\":\"http://127.0.0.1:$port/docs/missing.html\",\"outputPath\":\"$cap/kept.pdf\"}" --browser "$standin")
expect_line "$out" "ERR Webpage capture failed: HTTP 404 Not Found"
# The page's refusal is the outside's: "network".
out=$(call webpage_to_pdf "{\"url\":\"http://127.0.0.1:$port/docs/missing.html\",\"outputPath\":\"$cap/kept.pdf\"}" --browser "$standin" --codes)
expect_line "$out" "ERR [network] Webpage capture failed: HTTP 404 Not Found"
closed=$("$py" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
out=$(call webpage_to_pdf "{\"url\":\"http://127.0.0.1:$closed/\",\"outputPath\":\"$cap/kept.pdf\"}" --browser "$standin")
grep -q "^ERR Webpage capture failed: ..*" <<<"$out" || fail "a refused connection was not a failure: $out"
[ "$(cat "$cap/kept.pdf")" = "the previous capture" ] || fail "a failed page changed the old output"
out=$(call webpage_to_pdf "{\"url\":\"http://127.0.0.1:$port/docs/intro.html\",\"outputPath\":\"$cap/standin.pdf\"}" --browser "$standin")
expect_line "$out" "OK \"$cap/standin.pdf\""

# ---- Web capture: Debian's chromium on a loopback page --------------------------
chromium_bin=/usr/bin/chromium
[ -x "$chromium_bin" ] || { echo "skipped: chromium not installed (the capture with a real browser was not run)"; exit 77; }
home="$cap/home"
mkdir -p "$home"
as_user=()
if [ "$(id -u)" = 0 ]; then
  chown -R nobody "$cap/Documents" "$cap/tmp" "$home"
  as_user=(runuser -u nobody -- env HOME="$home" XDG_DOCUMENTS_DIR="$cap/Documents" TMPDIR="$cap/tmp")
else
  as_user=(env HOME="$home" TMPDIR="$cap/tmp")
fi
capture() {
  printf '{"cmd":"webpage_to_pdf","args":{"url":"http://127.0.0.1:%s/docs/intro.html"}}\n' "$port" |
    "${as_user[@]}" "$ipc" 2>&1
}
folder="$cap/Documents/Parvela/Webpages"
out=$(capture)
expect_line "$out" "OK \"$folder/127-0-0-1-$port-intro.pdf\""
[ -f "$folder/earlier.pdf" ] && [ ! -e "$cap/Documents/Tamsel/Webpages" ] || fail "the earlier Webpages folder was not moved"
out=$(capture)
expect_line "$out" "OK \"$folder/127-0-0-1-$port-intro-2.pdf\""
for f in "$folder/127-0-0-1-$port-intro.pdf" "$folder/127-0-0-1-$port-intro-2.pdf"; do
  qcheck "$f"
  pdftotext "$f" - | grep "Marigold seventeen lighthouse" >/dev/null || fail "$f lacks the page's text"
done
[ -z "$(ls -A "$cap/tmp")" ] || fail "a profile folder stayed behind: $(ls -A "$cap/tmp")"
echo "PASS"

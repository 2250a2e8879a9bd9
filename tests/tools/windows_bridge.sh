#!/usr/bin/env bash
# The Windows program's bridge driven by this machine's browser: Wine runs
# `parvela.exe --bridge FILE` on a three-page fixture, and headless
# chromium (ui/e2e/run.mjs --connect, steps in ui/e2e/windows-smoke.mjs)
# checks the token, that FILE opens, Page Down, Find, Save, and Save As
# through the file dialog drawn in the page, with qpdf --check and
# pdftotext on the saved files. One Wine start and one browser start.
# Skipped (77) without Wine, the Windows build, chromium or the tools the
# checks use.
set -euo pipefail
. "${PARVELA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/tests/tools/lib/wine.sh"
ui="$wine_root/ui"
for tool in node qpdf pdfinfo pdftotext; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup)"; exit 77; }
done
[ -x "${CHROMIUM:-/usr/bin/chromium}" ] || { echo "skipped: ${CHROMIUM:-/usr/bin/chromium} is missing (scripts/setup installs chromium)"; exit 77; }
[ -d "$ui/node_modules/playwright-core" ] || { echo "FAIL: $ui/node_modules is missing; run scripts/setup (npm ci)"; exit 1; }
[ -f "$win_build/parvela.exe" ] || { echo "FAIL: parvela.exe is not built in $win_build"; exit 1; }

# The program hands a launch to a running instance of the same user over
# a pipe of a fixed name, which every run in the shared prefix sees: one
# run at a time.
exec 8>"$WINEPREFIX.bridge.lock"
flock -w 600 8 || { echo "FAIL: another run of the Windows bridge held $WINEPREFIX.bridge.lock for 10 minutes"; exit 1; }

dir="$(mktemp -d "${TMPDIR:-/tmp}/windows-bridge.XXXXXX")"
bridge=""
cleanup() {
  if [ -n "$bridge" ] && kill -0 "$bridge" 2>/dev/null; then
    kill "$bridge" 2>/dev/null || true
    wait "$bridge" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

# Three Letter pages, each a coloured square in the middle and a line of
# text; qpdf writes the cross-reference table (exit 3: it had to make one).
raw="%PDF-1.7
1 0 obj
<< /Type /Catalog /Pages 2 0 R >>
endobj
2 0 obj
<< /Type /Pages /Kids [5 0 R 7 0 R 9 0 R] /Count 3 >>
endobj
3 0 obj
<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>
endobj
"
n=4
for spec in "0.9 0.1 0.1|Alpha one" "0.1 0.7 0.2|Bravo two" "0.1 0.2 0.9|Charlie three"; do
  content="${spec%%|*} rg 156 246 300 300 re f 0 0 0 rg BT /F1 36 Tf 40 40 Td (${spec#*|}) Tj ET"
  raw+="$n 0 obj
<< /Length ${#content} >>
stream
$content
endstream
endobj
$((n + 1)) 0 obj
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents $n 0 R /Resources << /Font << /F1 3 0 R >> >> >>
endobj
"
  n=$((n + 2))
done
raw+="trailer << /Size $n /Root 1 0 R >>
%%EOF
"
printf '%s' "$raw" >"$dir/raw.pdf"
qpdf "$dir/raw.pdf" "$dir/smoke.pdf" 2>/dev/null || [ $? -eq 3 ]
[ "$(pdfinfo "$dir/smoke.pdf" | sed -n 's/^Pages: *//p')" = 3 ] || { echo "FAIL: the fixture was not made"; exit 1; }

# Settings and recent files go to folders of this run, not the prefix's.
mkdir -p "$dir/config" "$dir/data" "$dir/work"
: >"$dir/bridge.out"
XDG_CONFIG_HOME="$(winpath "$dir/config")" XDG_DATA_HOME="$(winpath "$dir/data")" \
  wine "$win_build/parvela.exe" --bridge "$(winpath "$dir/smoke.pdf")" >"$dir/bridge.out" 2>"$dir/bridge.err" 8>&- &
bridge=$!
url=""
deadline=$((SECONDS + 90))
until url="$(tr -d '\r' <"$dir/bridge.out" | grep -o 'http://127\.0\.0\.1:[0-9]*/#token=[0-9a-f]*' | head -n 1)" && [ -n "$url" ]; do
  if ! kill -0 "$bridge" 2>/dev/null; then
    echo "FAIL: parvela.exe --bridge ended before it printed its address (another parvela.exe running in $WINEPREFIX takes a launch's file and the launch ends)"
    cat "$dir/bridge.out" "$dir/bridge.err"
    exit 1
  fi
  [ $SECONDS -lt "$deadline" ] || { echo "FAIL: parvela.exe --bridge printed no address in 90 s"; cat "$dir/bridge.err"; exit 1; }
  sleep 0.2
done
echo "windows bridge: $url after ${SECONDS} s"

status=0
(cd "$ui" && PARVELA_SMOKE_FILE="$dir/smoke.pdf" TMPDIR="$dir/work" \
  timeout 300 node e2e/run.mjs --connect "$url" --wine-paths --steps windows-smoke.mjs 8>&-) || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: the steps against parvela.exe failed (exit $status); the program's errors:"
  tail -n 40 "$dir/bridge.err"
  exit 1
fi
kill -0 "$bridge" 2>/dev/null || { echo "FAIL: parvela.exe ended during the steps"; tail -n 40 "$dir/bridge.err"; exit 1; }
echo "windows bridge: passed in ${SECONDS} s"

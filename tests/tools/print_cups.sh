#!/usr/bin/env bash
# Printing through a private cupsd on loopback: the printer list against
# lpstat, a duplex job of two pages with too many copies, a grey job whose
# pixels come out R=G=B, an unknown printer that leaves no job folder, and
# a scheduler nobody listens for, worded as lpstat words it.
set -euo pipefail
run="$PARVELA_BINARY_DIR/tools/ipc-run"
for tool in qpdf pdfinfo pdfimages pdftoppm jq; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/print-cups.XXXXXX")
source "$PARVELA_SOURCE_DIR/tests/tools/support/private-cupsd.sh"
trap 'stop_private_cupsd; rm -rf "$dir"' EXIT
# Not in an `||` list, so that its own steps stop the script when they fail;
# its 77 (cupsd missing) becomes the script's exit status.
start_private_cupsd
export XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data"
export TMPDIR="$dir/tmp"
mkdir -p "$TMPDIR"
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; fail=1; fi; }
stop() { echo "FAIL: $*" >&2; exit 1; }

# Three Letter pages with a red and a blue box, written with exact offsets.
printf '1 0 0 rg 72 72 300 300 re f\n0 0 1 rg 300 400 200 200 re f\n' >"$dir/content"
/usr/bin/python3 - "$dir/raw.pdf" "$dir/content" <<'PY'
import sys
raw, content = sys.argv[1], open(sys.argv[2], 'rb').read()
objs = [b'<< /Type /Catalog /Pages 2 0 R >>', b'<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>']
objs += [b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>'] * 3
objs += [b'<< /Length %d >>\nstream\n' % len(content) + content + b'\nendstream']
out = b'%PDF-1.7\n'
offsets = []
for i, o in enumerate(objs, 1):
    offsets.append(len(out))
    out += b'%d 0 obj\n' % i + o + b'\nendobj\n'
xref = len(out)
out += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objs) + 1)
out += b''.join(b'%010d 00000 n \n' % off for off in offsets)
out += b'trailer << /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objs) + 1, xref)
open(raw, 'wb').write(out)
PY
qpdf --check "$dir/raw.pdf" >/dev/null 2>&1 || stop "fixture does not pass qpdf"
[ "$(qpdf --show-npages "$dir/raw.pdf")" = 3 ] || stop "the fixture is not three pages"

# The answers of ipc-run to the calls, one a line; it must run to its end.
ask() { printf '%s\n' "$@" | "$run" 2>"$dir/stderr" || stop "ipc-run failed: $(cat "$dir/stderr")"; }
open_line="{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$dir/raw.pdf\"}}"
opts() { # printer copies grayscale pages duplex
  printf '{"cmd":"print_pdf","args":{"options":{"printer":"%s","copies":%s,"grayscale":%s,"pageIndices":%s,"scaleMode":"fit","customScale":100,"duplex":%s,"flipShortEdge":false,"orientation":"auto"}}}' "$@"
}

# The list agrees with lpstat: the same names, the default first.
out=$(ask '{"cmd":"list_printers"}')
echo "$out"
[[ "$out" == "OK ["* ]] || stop "list_printers: $out"
queues=$(lpstat -e | sort) && [ -n "$queues" ] || stop "lpstat -e lists no queue"
listed=$(jq -r '.[].name' <<<"${out#OK }" | sort)
check "names equal lpstat -e" "[ \"\$listed\" = \"\$queues\" ]"
first=$(jq -r '.[0] | select(.is_default) | .name' <<<"${out#OK }")
check "default first, as lpstat -d" "grep -q \": \$first\$\" <<<\"\$(lpstat -d)\""

# Pages [2,0,2], 150 copies, duplex.
out=$(ask "$open_line" "$(opts Recorder 150 false '[2,0,2]' true)")
echo "$out" | tail -1
check "print answers printing" "[ \"\$(tail -1 <<<\"\$out\")\" = 'OK \"printing\"' ]"
job=$(wait_for_job "$jobs" 1) || stop "no job recorded"
args="${job%.pdf}.args"
check "job recorded" "[ -s \"\$job\" ]"
check "copies 99" "[ \"\$(sed -n 4p \"\$args\")\" = 99 ]"
check "two-sided" "grep -q 'sides=two-sided-long-edge' <<<\"\$(sed -n 5p \"\$args\")\""
check "titled Parvela" "[ \"\$(sed -n 3p \"\$args\")\" = Parvela ]"
check "document name never sent" "! grep -q raw.pdf \"\$args\""
info=$(pdfinfo "$job" 2>&1) || stop "pdfinfo cannot read the job: $info"
sed -n '/Page size/p' <<<"$info"
check "two pages" "grep -q '^Pages: *2$' <<<\"\$info\""
check "queue's media (A4)" "grep -q 'Page size:.*(A4)' <<<\"\$info\""
check "qpdf accepts the job" "qpdf --check \"\$job\" >/dev/null 2>&1"
list=$(pdfimages -list "$job") || stop "pdfimages cannot read the job"
images=$(tail -n +3 <<<"$list" | awk '{print $1}' | sort | uniq -c | awk '{print $1}' | sort -u)
check "one image per page" "[ \"\$images\" = 1 ] && [ \$(tail -n +3 <<<\"\$list\" | wc -l) = 2 ]"
check "job folder removed" "[ -z \"\$(ls \"\$TMPDIR\")\" ]"

# Grey: every pixel has R=G=B.
out=$(ask "$open_line" "$(opts Recorder 1 true '[0]' false)")
check "print answers printing" "[ \"\$(tail -1 <<<\"\$out\")\" = 'OK \"printing\"' ]"
job=$(wait_for_job "$jobs" 2) || stop "no second job recorded"
check "grey job has monochrome mode" "grep -q 'print-color-mode=monochrome' \"\${job%.pdf}.args\""
pdftoppm -r 30 -f 1 -l 1 "$job" "$dir/grey" >/dev/null 2>&1 || stop "pdftoppm cannot draw the grey job"
check "grey pixels R=G=B" "/usr/bin/python3 -c '
import sys
d = open(sys.argv[1], \"rb\").read()
parts = d.split(b\"\\n\", 3)
px = parts[3]
bad = sum(1 for i in range(0, len(px) - 2, 3) if not (px[i] == px[i+1] == px[i+2]))
dark = sum(1 for i in range(0, len(px) - 2, 3) if px[i] < 200)
sys.exit(0 if bad == 0 and dark > 0 else 1)' \"\$(ls \"\$dir\"/grey*.ppm | head -1)\""

# An unknown printer: the combined text, and no folder left.
out=$(ask "$open_line" "$(opts Ghost 1 false '[]' false)")
expected="ERR Print failed: Printer 'Ghost' is not available. (system fallback also failed: System printto failed (code 1030))"
check "unknown printer text" "[ \"\$(tail -1 <<<\"\$out\")\" = \"\$expected\" ]"
check "no job folder left" "[ -z \"\$(ls \"\$TMPDIR\")\" ]"

# No scheduler on the port: the list gives lpstat's reason, not the errno
# libcups keeps from its socket calls.
closed=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
said=$(CUPS_SERVER="127.0.0.1:$closed" lpstat -p 2>&1 || true)
echo "lpstat: $said"
out=$(CUPS_SERVER="127.0.0.1:$closed" ask '{"cmd":"list_printers"}')
echo "$out"
check "lpstat gives a reason" "[ \"\${said#lpstat: }\" != \"\$said\" ]"
check "list gives lpstat's reason" "[ \"\$out\" = \"ERR Failed to enumerate printers: \${said#lpstat: }\" ]"
exit $fail

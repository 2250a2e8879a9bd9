#!/usr/bin/env bash
# What an adversarial user tries: large unauthenticated bodies, slow headers
# and many event streams against the bridge; devices, FIFOs and a 2 GB file
# to open; special files, a NUL path, a missing folder and a symbolic link
# to save to; kill -9 in the middle of a save. Each must end promptly with a
# clear text, bounded memory, the original file untouched and links intact.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
bin="$PARVELA_BINARY_DIR/parvela"
run="$PARVELA_BINARY_DIR/tools/ipc-run"
attacks="$PARVELA_SOURCE_DIR/tests/tools/support/bridge_attacks.py"
py=/usr/bin/python3
for tool in "$py" /usr/bin/time qpdf jq truncate mkfifo sha256sum; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
. "$(dirname "${BASH_SOURCE[0]}")/lib/app_run.sh" hardening
# Peak resident memory in MB from GNU time's report.
peak_mb() { awk -F': ' '/Maximum resident set size/ { print int($2 / 1024) }' "$1"; }
# Polls `cond` every 50 ms until it holds or `secs` pass.
wait_for() {
  local secs=$1; shift
  local end=$((SECONDS + secs))
  until "$@"; do [ $SECONDS -ge $end ] && return 1; sleep 0.05; done
}

printf '%s\n' '%PDF-1.4' '1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj' \
  '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj' \
  '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj' \
  'trailer << /Root 1 0 R >>' '%%EOF' >"$dir/raw.pdf"
qpdf --no-warn --warning-exit-0 "$dir/raw.pdf" "$dir/in.pdf" || fail "qpdf could not make in.pdf"
[ -s "$dir/in.pdf" ] || fail "fixture"
before=$(sha256sum <"$dir/in.pdf")

# --- The bridge under attack ----------------------------------------------
/usr/bin/time -v -o "$dir/bridge-time.txt" "$bin" --bridge >"$dir/bridge-out.txt" 2>"$dir/bridge-err.txt" &
pid=$!
url_printed() { grep -q '^Parvela bridge: ' "$dir/bridge-out.txt"; }
wait_for 10 url_printed || fail "no bridge URL: $(cat "$dir/bridge-err.txt")"
url=$(sed -n 's/^Parvela bridge: //p' "$dir/bridge-out.txt")
base=${url%%/#*}
token=${url##*token=}
port=${base##*:}
timeout 120 "$py" "$attacks" "$port" "$token" || fail "bridge attacks"
code=$(curl -s -o /dev/null -w '%{http_code}' -X POST "$base/ipc/exit_app" -H "X-Parvela-Token: $token" -d '{}') || true
[ "$code" = 200 ] || fail "exit_app answered $code"
rc=0
wait "$pid" || rc=$?
pid=""
[ "$rc" = 0 ] || fail "bridge exit status $rc"
mb=$(peak_mb "$dir/bridge-time.txt")
echo "bridge peak memory under attack: $mb MB"
[ "$mb" -lt 400 ] || fail "bridge memory $mb MB"

# --- Opening and saving special files -------------------------------------
mkfifo "$dir/fifo"
"$py" -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$dir/sock"
truncate -s 2G "$dir/sparse.pdf"
mkdir "$dir/real"
cp "$dir/in.pdf" "$dir/real/target.pdf"
ln -s real/target.pdf "$dir/link.pdf"
[ -p "$dir/fifo" ] && [ -S "$dir/sock" ] && [ "$(stat -c %s "$dir/sparse.pdf")" = 2147483648 ] && [ -L "$dir/link.pdf" ] &&
  cmp -s "$dir/link.pdf" "$dir/in.pdf" || fail "the special files were not made"
[ ! -e "$dir/missing" ] || fail "the missing folder exists"
open() { echo "{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$1\"}}"; }
save() { echo "{\"cmd\":\"save_pdf_and_wait\",\"args\":{\"path\":\"$1\"}}"; }
{
  open /dev/zero
  open "$dir/fifo"
  open "$dir/sparse.pdf"
  open "$dir/in.pdf"
  echo '{"cmd":"set_metadata","args":{"key":"Title","value":"Changed"}}'
  save "$dir/fifo"
  save "$dir/sock"
  save /dev/null
  save "$dir/cut.pdf\\u0000.txt"
  save "$dir/missing/out.pdf"
  echo '{"cmd":"get_tabs"}'
} >"$dir/special.jsonl"
/usr/bin/time -v -o "$dir/special-time.txt" timeout 60 "$run" "$dir/special.jsonl" >"$dir/special.txt" 2>&1 ||
  fail "ipc-run: $(cat "$dir/special.txt")"
grep -v '^EV ' "$dir/special.txt" | sed -e "s|$dir|DIR|g" >"$dir/special-actual.txt"
cat >"$dir/special-expected.txt" <<'TXT'
ERR Failed to read file: Not a regular file: /dev/zero
ERR Failed to read file: Not a regular file: DIR/fifo
ERR Failed to parse PDF: Invalid PDF header: expected %PDF-x.y
OK
OK null
ERR Failed to write to file: cannot replace DIR/fifo: Not a regular file
ERR Failed to write to file: cannot replace DIR/sock: Not a regular file
ERR Failed to write to file: cannot replace /dev/null: Not a regular file
ERR invalid args `path` for command `save_pdf_and_wait`: the path contains a NUL character
ERR Failed to write to file: cannot write DIR/missing/out.pdf: No such file or directory
OK
TXT
diff <(sed -e 's/^OK {.*/OK/' -e 's/^OK \[.*/OK/' "$dir/special-actual.txt") "$dir/special-expected.txt" ||
  fail "special files: answers differ"
# The failed Save As leaves the tab on its own file, unsaved.
tabs=$(tail -n 1 "$dir/special.txt" | cut -c4-)
[ "$(jq -r '.[0].file_path' <<<"$tabs")" = "$dir/in.pdf" ] || fail "tab path after a failed Save As: $tabs"
[ "$(jq -r '.[0].dirty' <<<"$tabs")" = true ] || fail "failed save cleared the dirty mark: $tabs"
[ -p "$dir/fifo" ] && [ -S "$dir/sock" ] && [ -c /dev/null ] || fail "a special file was replaced"
[ ! -e "$dir/cut.pdf" ] || fail "the NUL path wrote the part before the NUL"
[ "$(sha256sum <"$dir/in.pdf")" = "$before" ] || fail "the original changed"
mb=$(peak_mb "$dir/special-time.txt")
echo "special files: clear errors; ipc-run peak memory with a 2 GB file and /dev/zero: $mb MB"
[ "$mb" -lt 200 ] || fail "ipc-run memory $mb MB"

# A plain save after the failed Save As, and a save through a link.
{
  open "$dir/in.pdf"
  echo '{"cmd":"set_metadata","args":{"key":"Title","value":"Changed"}}'
  save "$dir/missing/out.pdf"
  echo '{"cmd":"save_pdf_and_wait"}'
  open "$dir/link.pdf"
  echo '{"cmd":"set_metadata","args":{"key":"Title","value":"Linked"}}'
  save "$dir/link.pdf"
} >"$dir/saves.jsonl"
timeout 60 "$run" "$dir/saves.jsonl" >"$dir/saves.txt" 2>&1 || fail "ipc-run: $(cat "$dir/saves.txt")"
[ "$(grep -c '^OK {"path"' "$dir/saves.txt")" = 2 ] || fail "saves: $(cat "$dir/saves.txt")"
grep -qF "OK {\"path\":\"$dir/in.pdf\"" "$dir/saves.txt" || fail "the plain save did not go to the original"
[ -L "$dir/link.pdf" ] || fail "the link was replaced"
qpdf --check "$dir/in.pdf" >/dev/null 2>&1 || fail "qpdf --check of the plain save"
qpdf --check "$dir/real/target.pdf" >/dev/null 2>&1 || fail "qpdf --check of the link's target"
grep -q Linked "$dir/real/target.pdf" || fail "the link's target was not written"
echo "saves: plain save after a failed Save As goes to the original; a save through a link keeps it"

# --- kill -9 in the middle of a save --------------------------------------
"$py" - "$dir/big.pdf" <<'PY'
import os, sys
data = os.urandom(64 << 20)
parts = [b"%PDF-1.7\n", b"1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n",
         b"2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n",
         b"3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >> endobj\n",
         b"4 0 obj << /Length %d >> stream\n" % len(data), data, b"\nendstream endobj\n",
         b"trailer << /Root 1 0 R >>\n%%EOF\n"]
open(sys.argv[1], "wb").write(b"".join(parts))
PY
[ "$(stat -c %s "$dir/big.pdf")" -gt $((64 << 20)) ] || fail "big.pdf was not written"
cp "$dir/big.pdf" "$dir/big.orig"
temp_seen() { compgen -G "$dir/.big.pdf.tmp-*" >/dev/null; }
# Kills `pid` the moment a temporary file of big.pdf appears; polling from
# the shell would often be too late for a write this short.
kill_mid_save() {
  "$py" - "$dir" "$1" <<'PY'
import os, signal, sys, time
folder, pid = sys.argv[1], int(sys.argv[2])
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    if any(e.name.startswith(".big.pdf.tmp-") for e in os.scandir(folder)):
        os.kill(pid, signal.SIGKILL)
        sys.exit(0)
sys.exit(1)
PY
}
killed=""
for attempt in 1 2 3 4 5; do
  rm -f "$dir/cmds" "$dir"/.big.pdf.tmp-*; mkfifo "$dir/cmds"
  cp "$dir/big.orig" "$dir/big.pdf"
  "$run" <"$dir/cmds" >"$dir/kill.txt" 2>&1 &
  runner=$!
  exec 3>"$dir/cmds"
  open "$dir/big.pdf" >&3
  opened() { grep -q '^OK' "$dir/kill.txt"; }
  wait_for 60 opened || fail "the large file did not open: $(cat "$dir/kill.txt")"
  echo '{"cmd":"set_metadata","args":{"key":"Title","value":"Interrupted"}}' >&3
  save "$dir/big.pdf" >&3
  kill_mid_save "$runner" || fail "no save started: $(cat "$dir/kill.txt")"
  exec 3>&-
  rc=0
  wait "$runner" 2>/dev/null || rc=$?
  [ "$rc" = 137 ] || fail "ipc-run ended with status $rc, not by the kill: $(cat "$dir/kill.txt")"
  # Killed after the rename, the save was complete: that is no test of an
  # interrupted one, so try again.
  temp_seen && { killed=yes; break; }
done
[ -n "$killed" ] || fail "could not kill a save before its rename in 5 attempts"
cmp -s "$dir/big.pdf" "$dir/big.orig" || fail "kill -9 during a save changed the original"
open "$dir/big.pdf" | timeout 60 "$run" >"$dir/reopen.txt" 2>&1 || fail "ipc-run: $(cat "$dir/reopen.txt")"
grep -q '^OK' "$dir/reopen.txt" || fail "reopen: $(cat "$dir/reopen.txt")"
temp_seen && fail "the temporary file of the killed save is still there after reopening"
echo "kill -9 mid-save: original byte-identical; its temporary file removed on the next open"
echo "hardening: ok"

#!/usr/bin/env bash
# An open file that another program rewrites in place (cp over it, truncate)
# never takes the process down. A large file (read through a mapping) that
# the program could lease is copied before the writer goes on: it still
# renders and saves elsewhere with its edits and its own bytes. Where no
# lease could be had (another program holds the file open for writing), the
# file is read whole, as a small one is, and is never touched by the change.
# Either way a save over the changed file is refused, naming the change, and
# writes nothing.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
run="$PARVELA_BINARY_DIR/tools/ipc-run"
for tool in qpdf python3 sha256sum timeout; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/file-changed.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# pdf_with_image OUT SIDE: a one-page PDF drawing a SIDE x SIDE grey image
# of random bytes (object 5, stored without a filter, so it cannot shrink).
pdf_with_image() {
  python3 - "$1" "$2" <<'PY'
import os, sys
out, side = sys.argv[1], int(sys.argv[2])
pixels = os.urandom(side * side)
content = b"q 612 0 0 792 0 0 cm /Im1 Do Q"
objs = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>",
    b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray /BitsPerComponent 8 /Length %d >>\nstream\n"
    % (side, side, len(pixels)) + pixels + b"\nendstream",
]
data = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
offsets = []
for number, body in enumerate(objs, 1):
    offsets.append(len(data))
    data += b"%d 0 obj\n" % number + body + b"\nendobj\n"
xref = len(data)
data += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
for offset in offsets:
    data += b"%010d 00000 n \n" % offset
data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(out, "wb").write(data)
PY
}

pdf_with_image "$dir/large-orig.pdf" 6000   # 36 MB: mapped
pdf_with_image "$dir/small-orig.pdf" 64     # 4 KB: read whole
pdf_with_image "$dir/other.pdf" 8
[ "$(stat -c %s "$dir/large-orig.pdf")" -gt $((32 << 20)) ] || fail "the large fixture is under 32 MB"
for f in large-orig small-orig other; do qpdf --check "$dir/$f.pdf" >/dev/null || fail "qpdf rejects the fixture $f.pdf"; done

# One ipc-run session, driven a call at a time so the shell can act on the
# file between calls.
start() { coproc IPC { exec "$run" --codes 2>"$dir/ipc.err"; }; }
call() {
  printf '%s\n' "$1" >&"${IPC[1]}"
  local line
  while IFS= read -r -t 300 line <&"${IPC[0]}"; do
    case $line in "EV "*) continue ;; esac
    printf '%s\n' "${line:0:400}"
    return 0
  done
  fail "no answer to $1 (the process ended?): $(cat "$dir/ipc.err")"
}
finish() {
  local pid=$IPC_PID rc=0
  exec {IPC[1]}>&-
  wait "$pid" || rc=$?
  [ "$rc" -eq 0 ] || fail "ipc-run ended with $rc: $(tail -5 "$dir/ipc.err")"
}
expect() {  # expect WHAT PATTERN ANSWER
  case $3 in $2) ;; *) fail "$1: unexpected answer: ${3:0:300}" ;; esac
}
open_cmd() { echo "{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$1\"}}"; }
note='{"cmd":"add_note","args":{"pageIndex":0,"x":100,"y":700,"text":"kept note"}}'
render='{"cmd":"render_page","args":{"pageIndex":0,"dpi":20}}'
# Another resolution: not an image the render cache kept from before.
render_anew='{"cmd":"render_page","args":{"pageIndex":0,"dpi":25}}'
text='{"cmd":"extract_text","args":{"pageIndex":0}}'
save_over='{"cmd":"save_pdf_and_wait","args":{}}'
save_as() { echo "{\"cmd\":\"save_pdf_and_wait\",\"args\":{\"path\":\"$1\"}}"; }
info='{"cmd":"get_doc_info"}'
# The saved copy is sound, holds the note and the opened file's own image.
kept() {
  checked=$(qpdf --check "$1" 2>&1) || fail "qpdf --check $1: $checked"
  qpdf --qdf --object-streams=disable "$1" "$dir/qdf.pdf"
  grep -aq "/Contents (kept note)" "$dir/qdf.pdf" || fail "$1 lost the note"
  grep -aq "/Subtype /Image" "$dir/qdf.pdf" || fail "$1 lost the image"
}
image_in() {  # the digest of the image page 1 of FILE draws
  local id
  id=$(qpdf --show-pages --with-images "$1" | sed -n 's/^ *\/Im1: \([0-9]*\) 0 R.*/\1/p' | head -1)
  [ -n "$id" ] || fail "no image on page 1 of $1"
  qpdf --show-object="$id" --raw-stream-data "$1" | sha256sum
}

# Rewrites in place: cp another PDF over the file, or cut it short. A
# writer the program holds back longer than the system's lease break time
# (45 s by default) would be let go by the system, not by the program.
rewrite() {
  case $2 in
    cp) timeout 40 cp "$dir/other.pdf" "$1" ;;
    # truncate(2) by path; coreutils' truncate opens without waiting
    # (O_NONBLOCK), which a lease refuses once while it is broken.
    truncate) timeout 40 python3 -c 'import os, sys; os.truncate(sys.argv[1], 1000)' "$1" ;;
  esac
}

# 1. Leased or small: the change is met by the copy (or never reaches the
#    reader); renders, text and Save As go on, with the file's own bytes.
for size in large small; do
  for how in cp truncate; do
    f="$dir/$size-$how.pdf"
    cp "$dir/$size-orig.pdf" "$f"
    inode=$(stat -c %i "$f")
    start
    expect "open $size" 'OK {*' "$(call "$(open_cmd "$f")")"
    expect "note $size" 'OK *' "$(call "$note")"
    expect "render $size" 'OK "*' "$(call "$render")"
    began=$(date +%s)
    rewrite "$f" "$how" || fail "$how over $size did not end"
    took=$(( $(date +%s) - began ))
    [ "$took" -lt 20 ] || fail "$how over $size waited ${took}s: the lease was not let go at once"
    [ "$(stat -c %i "$f")" = "$inode" ] || fail "$how replaced the file instead of rewriting it"
    expect "render after $how ($size)" 'OK "*' "$(call "$render_anew")"
    expect "text after $how ($size)" 'OK *' "$(call "$text")"
    expect "save as after $how ($size)" 'OK {*' "$(call "$(save_as "$dir/$size-$how-saved.pdf")")"
    expect "alive ($size $how)" 'OK {*' "$(call "$info")"
    finish
    kept "$dir/$size-$how-saved.pdf"
    [ "$(image_in "$dir/$size-$how-saved.pdf")" = "$(image_in "$dir/$size-orig.pdf")" ] ||
      fail "$size $how: the saved image is not the opened file's"
  done
done

# 2. No lease (another program holds the large file open for writing): the
#    file was read whole, so renders, text, edits and Save As go on with its
#    own bytes; a save over it is refused as changed, and writes nothing.
for how in cp truncate; do
  f="$dir/held-$how.pdf"
  cp "$dir/large-orig.pdf" "$f"
  sleep 600 9<>"$f" &
  holder=$!
  start
  expect "open held" 'OK {*' "$(call "$(open_cmd "$f")")"
  expect "note held" 'OK *' "$(call "$note")"
  expect "render held" 'OK "*' "$(call "$render")"
  kill "$holder"; wait "$holder" 2>/dev/null || true
  rewrite "$f" "$how"
  after=$(sha256sum <"$f")
  expect "render after $how (held)" 'OK "*' "$(call "$render_anew")"
  expect "text after $how (held)" 'OK *' "$(call "$text")"
  expect "edit after $how (held)" 'OK *' "$(call "$note")"
  expect "save after $how (held)" "ERR \[changed_on_disk\] *held-$how.pdf was changed by another program*" "$(call "$save_over")"
  expect "save as after $how (held)" 'OK {*' "$(call "$(save_as "$dir/held-$how-saved.pdf")")"
  expect "alive (held $how)" 'OK {*' "$(call "$info")"
  finish
  [ "$(sha256sum <"$f")" = "$after" ] || fail "held $how: the save wrote over the changed file"
  kept "$dir/held-$how-saved.pdf"
  [ "$(image_in "$dir/held-$how-saved.pdf")" = "$(image_in "$dir/large-orig.pdf")" ] ||
    fail "held $how: the saved image is not the opened file's"
  leftovers=$(find "$dir" -name '.*.tmp-*' | wc -l)
  [ "$leftovers" -eq 0 ] || fail "held $how: temporary files left behind"
done
echo "file changed on disk: all checks passed"

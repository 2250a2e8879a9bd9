#!/usr/bin/env bash
# Saving over a file as other programs and the system leave it, each case on
# a file above the size from which files are mapped (32 MB) and on a small
# one, through ipc-run: a file replaced while it is open is not overwritten
# until the user says so; a read-only file is refused; owner, group, mode
# and hard links survive a save; a file size limit is a save error that
# leaves the process running and no temporary file behind; a writable file
# in a folder that cannot be written is refused naming the folder.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
run="$PARVELA_BINARY_DIR/tools/ipc-run"
py=/usr/bin/python3
for tool in "$py" qpdf pdfinfo stat cmp mkfifo; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
. "$(dirname "${BASH_SOURCE[0]}")/lib/app_run.sh" save-file-system
chmod 755 "$dir"
skipped=()

# A one-page PDF that draws one grey image of `size` random bytes, with a
# correct cross-reference table. Random bytes do not compress, so a save
# cannot make the file small.
make_pdf() {
  "$py" - "$1" "$2" "$3" <<'PY'
import os, sys
path, size, title = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode()
width = 1024
data = os.urandom(size // width * width)
draw = b"q 612 0 0 792 0 0 cm /Im0 Do Q"
objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R"
        b" /Resources << /XObject << /Im0 4 0 R >> >> >>",
        b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray"
        b" /BitsPerComponent 8 /Length %d >>\nstream\n" % (width, len(data) // width, len(data)) + data +
        b"\nendstream",
        b"<< /Title (" + title + b") >>",
        b"<< /Length %d >>\nstream\n" % len(draw) + draw + b"\nendstream"]
out = bytearray(b"%PDF-1.7\n")
offsets = []
for i, body in enumerate(objs, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
for o in offsets:
    out += b"%010d 00000 n \n" % o
out += b"trailer\n<< /Size %d /Root 1 0 R /Info 5 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(path, "wb").write(out)
open(path + ".image", "wb").write(data)
PY
}
# Whether the file holds the image data of `fixture` unchanged.
holds_image() {
  "$py" -c 'import sys; sys.exit(0 if open(sys.argv[2] + ".image", "rb").read() in open(sys.argv[1], "rb").read() else 1)' "$1" "$2"
}

make_pdf "$dir/big.orig" $((33 << 20)) Original
make_pdf "$dir/small.orig" $((24 << 10)) Original
make_pdf "$dir/other.pdf" 1000 Other
[ "$(stat -c %s "$dir/big.orig")" -gt $((32 << 20)) ] || fail "big.orig is not above 32 MB"
for f in big.orig small.orig other.pdf; do
  qpdf --check "$dir/$f" >/dev/null || fail "the fixture $f does not pass qpdf --check"
done

# One ipc-run fed through a FIFO, so that the file can be changed between
# calls. `call JSON` sends a call and waits for its answer, which it prints.
start() {
  rm -f "$dir/cmds"
  mkfifo "$dir/cmds"
  : >"$dir/out.txt"
  "$run" --codes <"$dir/cmds" >"$dir/out.txt" 2>"$dir/err.txt" &
  pid=$!
  exec 3>"$dir/cmds"
}
answered() { grep -c -E '^(OK|ERR) ' "$dir/out.txt" || true; }
call() {
  local answers end
  answers=$(($(answered) + 1))
  echo "$1" >&3
  end=$((SECONDS + 120))
  until [ "$(answered)" -ge "$answers" ]; do
    kill -0 "$pid" 2>/dev/null || fail "ipc-run ended during $1: $(cat "$dir/err.txt")"
    [ $SECONDS -lt $end ] || fail "no answer to $1"
    sleep 0.05
  done
  grep -E '^(OK|ERR) ' "$dir/out.txt" | sed -n "${answers}p"
}
stop() {
  exec 3>&-
  local rc=0
  wait "$pid" || rc=$?
  pid=""
  [ "$rc" = 0 ] || fail "ipc-run ended with status $rc: $(cat "$dir/err.txt")"
}
open_and_edit() {
  local answer
  answer=$(call "{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$1\"}}")
  [[ "$answer" == OK* ]] || fail "open $1: $answer"
  answer=$(call '{"cmd":"set_metadata","args":{"key":"Title","value":"Edited"}}')
  [[ "$answer" == OK* ]] || fail "edit: $answer"
}
title_of() { pdfinfo "$1" 2>/dev/null | sed -n 's/^Title: *//p'; }
no_temporaries() {
  local left
  left=$(find "$1" -maxdepth 1 -name '.*.tmp-*' | head -1)
  [ -z "$left" ] || fail "a temporary file was left: $left"
}
expect_answer() {
  [ "$1" = "$2" ] || fail "expected: $2
got: $1"
}

for size in big small; do
  case_dir="$dir/$size"
  mkdir -p "$case_dir"

  # Replaced by another program while open: asked, not overwritten; the
  # consent overwrites; the next plain save goes through.
  f="$case_dir/replaced.pdf"
  cp "$dir/$size.orig" "$f"
  start
  open_and_edit "$f"
  cp "$dir/other.pdf" "$case_dir/incoming" && mv "$case_dir/incoming" "$f"
  expect_answer "$(call '{"cmd":"save_pdf_and_wait"}')" \
    "ERR [changed_on_disk] $f was changed by another program since you opened it"
  expect_answer "$(call '{"cmd":"save_pdf"}')" \
    "ERR [changed_on_disk] $f was changed by another program since you opened it"
  cmp -s "$dir/other.pdf" "$f" || fail "$size: the replaced file was overwritten without consent"
  # Encrypt rewrites the tab's file too, and refuses it the same way.
  expect_answer "$(call '{"cmd":"encrypt_pdf","args":{"userPassword":"u","ownerPassword":"o"}}')" \
    "ERR [changed_on_disk] $f was changed by another program since you opened it"
  cmp -s "$dir/other.pdf" "$f" || fail "$size: Encrypt overwrote the replaced file"
  answer=$(call '{"cmd":"save_pdf_and_wait","args":{"overwriteChanged":true}}')
  [[ "$answer" == "OK {\"path\":\"$f\""* ]] || fail "$size: the consented save: $answer"
  [ "$(title_of "$f")" = Edited ] || fail "$size: the consented save did not write the document"
  call '{"cmd":"set_metadata","args":{"key":"Title","value":"Again"}}' >/dev/null
  answer=$(call '{"cmd":"save_pdf_and_wait"}')
  [[ "$answer" == OK* ]] || fail "$size: a save after our own save was refused: $answer"
  qpdf --check "$f" >/dev/null || fail "$size: qpdf --check of the saves over the replaced file"
  # Rewritten in place (same inode, same size) is a change too.
  "$py" -c 'import sys; f=open(sys.argv[1],"r+b"); f.seek(-40,2); f.write(b" " * 8); f.close()' "$f"
  cp "$f" "$case_dir/rewritten"
  call '{"cmd":"set_metadata","args":{"key":"Title","value":"Third"}}' >/dev/null
  answer=$(call '{"cmd":"save_pdf_and_wait"}')
  [[ "$answer" == "ERR [changed_on_disk] "* ]] || fail "$size: a file rewritten in place was overwritten: $answer"
  cmp -s "$case_dir/rewritten" "$f" || fail "$size: the rewritten file changed"
  stop
  no_temporaries "$case_dir"

  # Read-only: refused with its text, the file as it was.
  f="$case_dir/read-only.pdf"
  cp "$dir/$size.orig" "$f"
  chmod 0444 "$f"
  start
  open_and_edit "$f"
  expect_answer "$(call '{"cmd":"save_pdf_and_wait"}')" "ERR [permission] This file is read-only; use Save As"
  answer=$(call "{\"cmd\":\"save_pdf_and_wait\",\"args\":{\"path\":\"$case_dir/copy.pdf\"}}")
  [[ "$answer" == OK* ]] || fail "$size: Save As after the refusal: $answer"
  stop
  cmp -s "$dir/$size.orig" "$f" || fail "$size: the read-only file changed"
  [ "$(stat -c %a "$f")" = 444 ] || fail "$size: the read-only file's mode changed"
  no_temporaries "$case_dir"

  # Another owner and group, mode 0660; and a second hard link.
  f="$case_dir/shared.pdf"
  cp "$dir/$size.orig" "$f"
  chmod 0660 "$f"
  if chown nobody:users "$f" 2>/dev/null; then
    files=("$f")
  else
    skipped+=("$size: owner and group: this user cannot give a file to nobody:users")
    files=()
  fi
  cp "$dir/$size.orig" "$case_dir/linked.pdf"
  chmod 0640 "$case_dir/linked.pdf"
  ln "$case_dir/linked.pdf" "$case_dir/second-name.pdf"
  files+=("$case_dir/linked.pdf")
  for f in "${files[@]}"; do
    before=$(stat -c '%U:%G %a %h' "$f")
    start
    open_and_edit "$f"
    answer=$(call '{"cmd":"save_pdf_and_wait"}')
    [[ "$answer" == OK* ]] || fail "$size: save of $f: $answer"
    # The document goes on reading what it read: a Save As of it afterwards
    # is a whole, correct file.
    answer=$(call "{\"cmd\":\"save_pdf_and_wait\",\"args\":{\"path\":\"$case_dir/after.pdf\"}}")
    [[ "$answer" == OK* ]] || fail "$size: Save As after the save of $f: $answer"
    stop
    after=$(stat -c '%U:%G %a %h' "$f")
    [ "$before" = "$after" ] || fail "$size: $f was '$before', is '$after'"
    [ "$(title_of "$f")" = Edited ] || fail "$size: $f does not hold the saved document"
    qpdf --check "$f" >/dev/null || fail "$size: qpdf --check of $f"
    qpdf --check "$case_dir/after.pdf" >/dev/null || fail "$size: qpdf --check of the Save As after $f"
    holds_image "$f" "$dir/$size.orig" || fail "$size: the image of $f is not the original's"
    holds_image "$case_dir/after.pdf" "$dir/$size.orig" || fail "$size: the image of the Save As after $f is not the original's"
    no_temporaries "$case_dir"
  done
  cmp -s "$case_dir/linked.pdf" "$case_dir/second-name.pdf" || fail "$size: the hard link lost the new contents"

  # A file size limit below the file's size (ulimit -f counts KiB).
  f="$case_dir/limited.pdf"
  cp "$dir/$size.orig" "$f"
  limit=$(($(stat -c %s "$f") / 1024 / 2))
  (
    ulimit -f "$limit"
    start
    open_and_edit "$f"
    answer=$(call '{"cmd":"save_pdf_and_wait"}')
    [[ "$answer" == "ERR [io] Failed to write to file: cannot write $f: File too large"* ]] ||
      fail "$size: the save over the size limit: $answer"
    answer=$(call '{"cmd":"is_document_dirty"}')
    [ "$answer" = "OK true" ] || fail "$size: after the failed save: $answer"
    stop
  )
  cmp -s "$dir/$size.orig" "$f" || fail "$size: the file changed under the size limit"
  no_temporaries "$case_dir"
  echo "$size: replaced, rewritten, read-only, owner and links, size limit: ok"
done

# A writable file in a folder that cannot be written: the folder is named.
# Root writes in any folder, so the calls run as nobody.
runner=()
if [ "$(id -u)" = 0 ]; then
  runner=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  command -v setpriv >/dev/null || runner=()
fi
ro="$dir/locked-folder"
mkdir -p "$ro" "$dir/home"
cp "$dir/small.orig" "$ro/doc.pdf"
chmod 0666 "$ro/doc.pdf"
chmod 0555 "$ro"
chmod 0777 "$dir/home"
if [ "$(id -u)" = 0 ] && [ ${#runner[@]} = 0 ]; then
  skipped+=("locked folder: running as root without setpriv")
elif ! "${runner[@]}" test -x "$run"; then
  skipped+=("locked folder: the unprivileged user cannot run $run")
elif "${runner[@]}" touch "$ro/probe" 2>/dev/null; then
  skipped+=("locked folder: the folder's permissions do not bind ${runner[*]:-this user}")
else
  printf '%s\n' "{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$ro/doc.pdf\"}}" \
    '{"cmd":"set_metadata","args":{"key":"Title","value":"Edited"}}' '{"cmd":"save_pdf_and_wait"}' \
    >"$dir/home/script.jsonl"
  HOME="$dir/home" XDG_CONFIG_HOME="$dir/home" XDG_DATA_HOME="$dir/home" \
    "${runner[@]}" "$run" --codes "$dir/home/script.jsonl" >"$dir/home/out.txt" 2>&1 || fail "ipc-run as nobody"
  expect_answer "$(grep -E '^(OK|ERR) ' "$dir/home/out.txt" | tail -1)" \
    "ERR [permission] Failed to write to file: cannot write in the folder $ro: Permission denied"
  cmp -s "$dir/small.orig" "$ro/doc.pdf" || fail "the file in the locked folder changed"
  echo "locked folder: the refusal names the folder"
fi

if [ ${#skipped[@]} -gt 0 ]; then
  printf 'skipped: %s\n' "${skipped[@]}"
  exit 77
fi
echo "save_file_system: ok"

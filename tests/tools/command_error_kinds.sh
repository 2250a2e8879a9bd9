#!/usr/bin/env bash
# Errors keep their kind on the way up. Every command that reads a document
# from a path, given a damaged file or an encrypted one without its
# password, and every command that writes a file, given a folder it may not
# write to (or a settings folder it may not write to), answers with a code that names the cause ("damaged",
# "password_required", "permission"...), seen through ipc-run --codes, and
# with the text it has always had; so do the refusals of the commands
# themselves. Without --codes ipc-run prints the same lines without the
# code, as it always has.
#
# One ipc-run for each group of cases. A group whose means are missing (qpdf
# to make the encrypted file; a user the folder's permissions bind, where
# the script runs as root) is skipped, and then so is the whole script, once
# the other groups have run.
set -euo pipefail
run="$PARVELA_BINARY_DIR/tools/ipc-run"
dir=$(mktemp -d "${TMPDIR:-/tmp}/command-error-kinds.XXXXXX")
trap 'chmod -R u+w "$dir" 2>/dev/null; rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config" HOME="$dir/home"
mkdir -p "$XDG_CONFIG_HOME" "$HOME"
fail() { echo "FAIL: $*"; exit 1; }
skipped=()

# A one-page file, written by the program itself.
printf '{"cmd":"create_new"}\n{"cmd":"save_pdf_and_wait","args":{"path":"%s"}}\n' "$dir/plain.pdf" |
  "$run" >/dev/null 2>&1
[ -s "$dir/plain.pdf" ] || fail "the one-page file was not written"

# sweep NAME TABLE [RUNNER...]: runs the calls of TABLE in one ipc-run
# --codes (started through RUNNER when given) and holds each answer to its
# row. A row is `call | code | text`, the code "ok" for a call that must
# succeed; @F@ in a row stands for $file, @WHY@ for $why, @D@ for $dir.
sweep() {
  local name=$1 table=$2
  shift 2
  local rows=() calls=() row
  while IFS= read -r row; do
    [ -n "$row" ] || continue
    row=${row//@F@/$file}
    row=${row//@WHY@/${why:-}}
    row=${row//@D@/$dir}
    rows+=("$row")
    calls+=("${row%% | *}")
  done <<<"$table"
  printf '%s\n' "${calls[@]}" >"$dir/$name.jsonl"
  "$@" "$run" --codes "$dir/$name.jsonl" 2>"$dir/$name.err" | grep -v '^EV ' >"$dir/$name.out" ||
    fail "$name: ipc-run failed: $(tail -3 "$dir/$name.err")"
  local n=0 rest code text want got
  for row in "${rows[@]}"; do
    n=$((n + 1))
    rest=${row#* | }
    code=${rest%% | *}
    text=${rest#* | }
    got=$(sed -n "${n}p" "$dir/$name.out")
    if [ "$code" = ok ]; then
      [ "${got%% *}" = OK ] || fail "$name: ${calls[n - 1]}: $got"
      continue
    fi
    want="ERR [$code] $text"
    [ "$got" = "$want" ] || fail "$name: ${calls[n - 1]}
  want: $want
  got:  $got"
  done
  echo "ok: $name ($n calls)"
}

# (a) Damaged files: bytes that are no PDF, and a file cut off after its
# header that no repair can read.
readers='{"cmd":"open_pdf","args":{"path":"@F@"}} | damaged | Failed to parse PDF: @WHY@
{"cmd":"open_pdf_with_password","args":{"path":"@F@","password":"x"}} | damaged | Failed to parse PDF: @WHY@
{"cmd":"open_pdf_progressive","args":{"path":"@F@"}} | damaged | Failed to parse PDF: @WHY@
{"cmd":"open_compare_pdf","args":{"path":"@F@"}} | damaged | Failed to parse PDF: @WHY@
{"cmd":"combine_pdfs","args":{"paths":["@F@"],"outputPath":"@D@/combined.pdf"}} | damaged | Failed to load @F@: @WHY@
{"cmd":"create_new"} | ok | -
{"cmd":"merge_pdf","args":{"path":"@F@"}} | damaged | @WHY@
{"cmd":"insert_pdf_pages","args":{"path":"@F@","position":0,"indices":[]}} | damaged | @WHY@'

python3 -c 'import random, sys; random.seed(7); sys.stdout.buffer.write(bytes(random.randrange(256) for _ in range(4096)))' \
  >"$dir/garbage.pdf"
file="$dir/garbage.pdf" why='Invalid PDF header: expected %PDF-x.y'
sweep garbage "$readers"

# Without the flag the same calls print the lines they always printed.
"$run" "$dir/garbage.jsonl" 2>/dev/null | grep -v '^EV ' >"$dir/plain-lines.out" || fail "ipc-run without --codes"
sed -E 's/^ERR \[[a-z_]+\] /ERR /' "$dir/garbage.out" | cmp -s - "$dir/plain-lines.out" ||
  fail "without --codes the lines differ: $(diff <(sed -E 's/^ERR \[[a-z_]+\] /ERR /' "$dir/garbage.out") "$dir/plain-lines.out")"
echo "ok: without --codes every line is as before"

printf '%%PDF-1.7\n%%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Cat' >"$dir/cut.pdf"
file="$dir/cut.pdf" why='Invalid or corrupted PDF structure: Missing /Root in trailer and no catalog object found'
sweep cut "$readers"

# (b) An encrypted file, opened without its password: every reader asks for
# it; the password command, given a wrong one, says so.
if command -v qpdf >/dev/null; then
  qpdf --encrypt user-secret owner-secret 256 -- "$dir/plain.pdf" "$dir/locked.pdf"
  file="$dir/locked.pdf" why=
  sweep encrypted '{"cmd":"open_pdf","args":{"path":"@F@"}} | password_required | PASSWORD_REQUIRED
{"cmd":"open_pdf_with_password","args":{"path":"@F@","password":"wrong"}} | password | Decryption failed: Invalid password
{"cmd":"open_pdf_progressive","args":{"path":"@F@"}} | password_required | PASSWORD_REQUIRED
{"cmd":"open_compare_pdf","args":{"path":"@F@"}} | password_required | PASSWORD_REQUIRED
{"cmd":"combine_pdfs","args":{"paths":["@F@"],"outputPath":"@D@/combined.pdf"}} | password_required | Failed to load @F@: PASSWORD_REQUIRED
{"cmd":"create_new"} | ok | -
{"cmd":"merge_pdf","args":{"path":"@F@"}} | password_required | PASSWORD_REQUIRED
{"cmd":"insert_pdf_pages","args":{"path":"@F@","position":0,"indices":[]}} | password_required | PASSWORD_REQUIRED'
else
  skipped+=("encrypted file: qpdf not installed")
fi

# What the commands refuse themselves: arguments they cannot use, a
# comparison that has no document to compare with, a split file that is
# there already.
sweep refusals '{"cmd":"create_new"} | ok | -
{"cmd":"reorder_pages","args":{"order":[0,0]}} | invalid_argument | Order length 2 does not match page count 1
{"cmd":"reorder_pages","args":{"order":[1]}} | invalid_argument | Invalid page order: not a permutation
{"cmd":"move_page","args":{"fromIndex":0,"toIndex":3}} | invalid_argument | Invalid page indices: from=0, to=3, count=1
{"cmd":"add_page","args":{"width":0,"height":792}} | invalid_argument | Invalid page size: 0 x 792
{"cmd":"split_pdf_every","args":{"pagesPerChunk":0,"outputDir":"@D@","baseName":"x"}} | invalid_argument | Pages per file must be at least 1
{"cmd":"split_pdf_all_pages","args":{"outputDir":"@D@","baseName":"../x"}} | invalid_argument | Invalid base name: ../x (it must not contain a path separator or "..")
{"cmd":"combine_pdfs","args":{"paths":[],"outputPath":"@D@/combined.pdf"}} | invalid_argument | No files to combine
{"cmd":"validate_pdfa","args":{"level":"9z"}} | invalid_argument | Unknown PDF/A level: 9z
{"cmd":"encrypt_pdf","args":{"algorithm":"rot13","userPassword":"u","ownerPassword":"o"}} | invalid_argument | Unknown algorithm: rot13
{"cmd":"insert_image_at","args":{"pageIndex":0,"x":0,"y":0,"width":10,"height":10,"imageBase64":""}} | invalid_argument | Image data is empty
{"cmd":"switch_tab","args":{"tabId":"tab-99"}} | invalid_argument | Tab not found
{"cmd":"compare_page_diff","args":{"pageIndex":5}} | invalid_argument | Page 6 out of range in current document
{"cmd":"compare_page_diff","args":{"pageIndex":0}} | no_document | No comparison document open
{"cmd":"compare_changed_pages"} | no_document | No comparison document open
{"cmd":"get_compare_page_info","args":{"pageIndex":0}} | no_document | No comparison document open
{"cmd":"split_pdf_all_pages","args":{"outputDir":"@D@","baseName":"twice"}} | ok | -
{"cmd":"split_pdf_all_pages","args":{"outputDir":"@D@","baseName":"twice"}} | io | File already exists: @D@/twice-page-1.pdf'

# (c) A folder its user may not write to. Root writes anywhere, so as root
# the calls run as nobody.
runner=()
if [ "$(id -u)" = 0 ]; then
  if command -v setpriv >/dev/null; then
    runner=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  elif command -v runuser >/dev/null; then
    runner=(runuser -u nobody --)
  fi
fi
ro="$dir/read-only"
mkdir -p "$ro" "$dir/runner-config"
cp "$dir/plain.pdf" "$ro/source.pdf"
chmod 644 "$ro/source.pdf"
chmod 555 "$ro"
chmod 755 "$dir"
chmod 777 "$dir/runner-config"
if [ "$(id -u)" = 0 ] && [ ${#runner[@]} = 0 ]; then
  skipped+=("read-only folder: running as root without setpriv or runuser")
elif ! "${runner[@]}" test -x "$run"; then
  skipped+=("read-only folder: the unprivileged user cannot run $run")
elif "${runner[@]}" touch "$ro/probe" 2>/dev/null; then
  skipped+=("read-only folder: the folder's permissions do not bind ${runner[*]:-this user}")
else
  file="$ro/source.pdf" why=
  XDG_CONFIG_HOME="$dir/runner-config" HOME="$dir/runner-config" sweep read-only \
    '{"cmd":"open_pdf","args":{"path":"@F@"}} | ok | -
{"cmd":"add_page","args":{"width":612,"height":792}} | ok | -
{"cmd":"extract_pages","args":{"indices":[0],"savePath":"@D@/read-only/extract.pdf"}} | permission | I/O error: cannot write @D@/read-only/extract.pdf: Permission denied
{"cmd":"split_pdf","args":{"pageIndex":1,"savePath":"@D@/read-only/split.pdf"}} | permission | I/O error: cannot write @D@/read-only/split.pdf: Permission denied
{"cmd":"split_pdf_every","args":{"pagesPerChunk":1,"outputDir":"@D@/read-only","baseName":"every"}} | permission | I/O error: cannot write @D@/read-only/every-part-1.pdf: Permission denied
{"cmd":"split_pdf_all_pages","args":{"outputDir":"@D@/read-only","baseName":"all"}} | permission | I/O error: cannot write @D@/read-only/all-page-1.pdf: Permission denied
{"cmd":"combine_pdfs","args":{"paths":["@D@/plain.pdf"],"outputPath":"@D@/read-only/combined.pdf"}} | permission | Failed to save: I/O error: cannot write @D@/read-only/combined.pdf: Permission denied
{"cmd":"save_page_as_png","args":{"pageIndex":0,"savePath":"@D@/read-only/page.png"}} | permission | Permission denied
{"cmd":"compress_pdf","args":{"savePath":"@D@/read-only/compressed.pdf"}} | permission | Failed to save: I/O error: cannot write @D@/read-only/compressed.pdf: Permission denied
{"cmd":"save_pdf_and_wait","args":{"path":"@D@/read-only/saved.pdf"}} | permission | Failed to write to file: cannot write @D@/read-only/saved.pdf: Permission denied
{"cmd":"save_pdf_and_wait"} | permission | Failed to write to file: cannot write @F@: Permission denied
{"cmd":"convert_to_docx","args":{"savePath":"@D@/read-only/export.docx"}} | permission | Permission denied
{"cmd":"export_page_tables","args":{"pageIndex":0,"savePath":"@D@/read-only/tables.xlsx"}} | permission | Permission denied
{"cmd":"export_for_email","args":{"savePath":"@D@/read-only/mail.pdf","flatten":false}} | permission | Permission denied
{"cmd":"encrypt_pdf","args":{"userPassword":"u","ownerPassword":"o"}} | permission | Failed to write encrypted PDF: cannot write @F@: Permission denied
{"cmd":"save_review_package","args":{"path":"@D@/read-only/review.json"}} | permission | Permission denied (os error 13)
{"cmd":"export_audit_log_csv","args":{"path":"@D@/read-only/audit.csv"}} | permission | Permission denied (os error 13)' \
    "${runner[@]}"
  [ "$(ls "$ro")" = source.pdf ] || fail "the read-only folder holds more than its file: $(ls "$ro")"
  cmp -s "$dir/plain.pdf" "$ro/source.pdf" || fail "the read-only file changed"

  # (d) A settings folder, and a folder of saved signatures, that cannot be
  # written: the stores keep the system's refusal. The settings turn
  # synchronisation on, so that sync_recent_now reaches its writes.
  ro_config="$dir/read-only-config" ro_data="$dir/read-only-data"
  mkdir -p "$ro_config/tamsel" "$ro_data/com.tamsel.desktop/signatures" "$dir/runner-config/sync"
  printf '{"ocr_engine":"tesseract","sync_enabled":true,"sync_folder":"%s"}\n' "$dir/runner-config/sync" \
    >"$ro_config/tamsel/app_settings.json"
  chmod 644 "$ro_config/tamsel/app_settings.json"
  chmod 555 "$ro_config/tamsel" "$ro_data/com.tamsel.desktop/signatures"
  XDG_CONFIG_HOME="$ro_config" XDG_DATA_HOME="$ro_data" HOME="$dir/runner-config" sweep settings-folder \
    '{"cmd":"add_recent_file","args":{"path":"@D@/plain.pdf","name":"plain.pdf"}} | permission | Permission denied (os error 13)
{"cmd":"remove_recent_file","args":{"path":"@D@/plain.pdf"}} | permission | Permission denied (os error 13)
{"cmd":"clear_recent_files"} | permission | Permission denied (os error 13)
{"cmd":"sync_recent_now"} | permission | Permission denied (os error 13)
{"cmd":"save_app_settings","args":{"settings":{"ocr_engine":"tesseract","sync_enabled":false,"sync_folder":""}}} | permission | Permission denied (os error 13)
{"cmd":"save_ai_settings","args":{"settings":{"provider":"openai","openai_key":"","gemini_key":"","claude_key":"","tts_voice":"alloy","image_size":"1024x1024","summary_model":"gpt-4o-mini"}}} | permission | Permission denied (os error 13)
{"cmd":"rename_signature_image","args":{"id":"sig-1","name":"n"}} | permission | Permission denied (os error 13)' \
    "${runner[@]}"
  [ "$(ls "$ro_config/tamsel")" = app_settings.json ] || fail "the settings folder changed: $(ls "$ro_config/tamsel")"
fi

if [ ${#skipped[@]} -gt 0 ]; then
  printf 'skipped: %s\n' "${skipped[@]}"
  exit 77
fi

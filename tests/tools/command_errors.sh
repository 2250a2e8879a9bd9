#!/usr/bin/env bash
# Argument and path faults through ipc-run: the record-argument commands
# name a missing record like every other argument, and a review package
# path that is a FIFO with no writer or an endless device is refused at
# once instead of blocking or eating memory.
set -euo pipefail
run="$PARVELA_BINARY_DIR/tools/ipc-run"
[ -c /dev/zero ] && command -v mkfifo >/dev/null || { echo "skipped: mkfifo or /dev/zero missing"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/command-errors.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config"
fail() { echo "FAIL: $*"; exit 1; }

out=$(printf '%s\n' '{"cmd":"create_new"}' \
  '{"cmd":"add_header_footer","args":{}}' '{"cmd":"add_watermark","args":{}}' \
  '{"cmd":"import_review_package","args":{}}' '{"cmd":"print_pdf","args":{}}' \
  '{"cmd":"save_ai_settings","args":{}}' '{"cmd":"save_app_settings","args":{}}' | "$run" | grep -v '^EV ')
n=1
for pair in add_header_footer:config add_watermark:params import_review_package:package print_pdf:options \
            save_ai_settings:settings save_app_settings:settings; do
  cmd=${pair%%:*} key=${pair#*:}
  n=$((n + 1))
  want="ERR invalid args \`$key\` for command \`$cmd\`: command $cmd missing required key $key"
  [ "$(sed -n "${n}p" <<<"$out")" = "$want" ] || fail "$cmd: $(sed -n "${n}p" <<<"$out")"
done
echo "ok: the six record commands give the outer text"

mkfifo "$dir/package.json"
for path in "$dir/package.json" /dev/zero; do
  start=$(date +%s%N)
  got=$(printf '{"cmd":"create_new"}\n{"cmd":"load_review_package","args":{"path":"%s","allowMismatch":true}}\n' "$path" |
    timeout 10 "$run" | grep -v '^EV ' | sed -n 2p) || fail "$path: ipc-run did not end"
  took=$(( ($(date +%s%N) - start) / 1000000 ))
  [ "$got" = "ERR Not a regular file: $path" ] || fail "$path: $got"
  # A reader that blocks on the FIFO or reads /dev/zero to its end never
  # answers; a refusal takes milliseconds, and the bound leaves room for a
  # loaded machine starting ipc-run.
  [ "$took" -lt 5000 ] || fail "$path: answered after $took ms"
  echo "ok: $path refused in $took ms"
done

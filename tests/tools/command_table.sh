#!/usr/bin/env bash
# The front end's command declarations (ui/src/ipc/commands.gen.ts) are the
# back end's command table as it is: a key, type or answer changed on one
# side only fails here, and the front end's type check then holds every
# call to the new declarations. After changing the table, write the file
# again with `build/tools/ipc-run --command-table > ui/src/ipc/commands.gen.ts`.
set -euo pipefail
run="$PARVELA_BINARY_DIR/tools/ipc-run"
declared="$PARVELA_SOURCE_DIR/ui/src/ipc/commands.gen.ts"
fail() { echo "FAIL: $*"; exit 1; }
[ -f "$declared" ] || fail "$declared is missing"

table=$("$run" --command-table)
if ! diff -u "$declared" <(printf '%s\n' "$table") > /tmp/command-table.$$.diff; then
  cat /tmp/command-table.$$.diff
  rm -f /tmp/command-table.$$.diff
  fail "commands.gen.ts differs from the command table"
fi
rm -f /tmp/command-table.$$.diff
echo "ok: commands.gen.ts is the command table ($(grep -c '^  [a-z_0-9]*: {$' "$declared") commands)"

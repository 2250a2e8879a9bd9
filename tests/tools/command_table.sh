#!/usr/bin/env bash
# The front end's declarations of the command table (ui/src/ipc/commands.gen.ts)
# are written from the table by every build (tools/command-table), and the
# front end's type check holds every call to them. Here: the copy kept in the
# tree says what the table says, so a reader of the tree sees the real
# table; under CI, the committed copy too, so a change of the table is
# committed with its declarations.
set -euo pipefail
gen="$PARVELA_BINARY_DIR/tools/command-table"
kept="$PARVELA_SOURCE_DIR/ui/src/ipc/commands.gen.ts"
fail() { echo "FAIL: $*"; exit 1; }
[ -x "$gen" ] || { echo "skipped: no command-table tool in this build (minimal front end)"; exit 77; }
[ -f "$kept" ] || fail "$kept is missing"

table=$(mktemp)
trap 'rm -f "$table"' EXIT
"$gen" > "$table"
diff -u "$kept" "$table" || fail "commands.gen.ts differs from the command table: build again, or run $gen $kept"
echo "ok: commands.gen.ts is the command table ($(grep -c '^  [a-z_0-9]*: {$' "$table") commands, $(grep -c '^export interface' "$table") interfaces)"

if [ "${CI:-}" = true ] && git -C "$PARVELA_SOURCE_DIR" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  git -C "$PARVELA_SOURCE_DIR" show HEAD:ui/src/ipc/commands.gen.ts | diff -u - "$table" ||
    fail "the committed commands.gen.ts is not the command table: commit the file the build wrote"
  echo "ok: the committed copy is the command table"
fi

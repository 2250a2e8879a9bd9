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

# A key renamed on one side only fails the front end's type check: the
# front end with rotate_page's "pageIndex" renamed in its declarations, and
# the same front end as it is, through the front end's own tsc.
ui="$PARVELA_SOURCE_DIR/ui"
if [ -x "$ui/node_modules/.bin/tsc" ]; then
  copy=$(mktemp -d)
  trap 'rm -f "$table"; rm -rf "$copy"' EXIT
  cp -r "$ui/src" "$ui/tsconfig.json" "$copy/"
  ln -s "$ui/node_modules" "$copy/node_modules"
  (cd "$copy" && ./node_modules/.bin/tsc --noEmit) || fail "the front end does not pass its type check as it is"
  grep -q '^    args: { pageIndex: number; angle: number; };$' "$copy/src/ipc/commands.gen.ts" ||
    fail "rotate_page is not declared as this check expects"
  sed -i '/^  rotate_page: {$/,/^  };$/ s/pageIndex: number/pageNumber: number/' "$copy/src/ipc/commands.gen.ts"
  if out=$(cd "$copy" && ./node_modules/.bin/tsc --noEmit 2>&1); then
    fail "a renamed key in the declarations passed the type check"
  fi
  grep -q "src/ipc/client.ts.*pageIndex" <<<"$out" || fail "the renamed key failed elsewhere than at its call: $out"
  echo "ok: a key renamed in the declarations fails the type check at the call that sends it"
else
  skipped="the front end's packages are not installed (ui/node_modules): the rename check did not run"
fi

if [ "${CI:-}" = true ] && git -C "$PARVELA_SOURCE_DIR" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  git -C "$PARVELA_SOURCE_DIR" show HEAD:ui/src/ipc/commands.gen.ts | diff -u - "$table" ||
    fail "the committed commands.gen.ts is not the command table: commit the file the build wrote"
  echo "ok: the committed copy is the command table"
fi

if [ -n "${skipped:-}" ]; then
  echo "skipped: $skipped"
  exit 77
fi

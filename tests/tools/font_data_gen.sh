#!/usr/bin/env bash
# The committed font data (standard-14 widths, encodings, glyph list, CMaps)
# is what tools/gen_font_data.py makes from the installed Debian sources.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
py=/usr/bin/python3
[ -x "$py" ] || { echo "skipped: $py not installed"; exit 77; }
"$py" -c 'import fontTools, reportlab' 2>/dev/null || { echo "skipped: python3-fonttools or python3-reportlab not installed"; exit 77; }
for d in /usr/share/fonts/type1/urw-base35 /usr/share/poppler/cMap; do
  [ -d "$d" ] || { echo "skipped: $d missing"; exit 77; }
done
# --check lists each stale file as "stale: PATH" and exits 1; a generator that
# cannot run exits non-zero without such a line.
if ! report=$("$py" "$PARVELA_SOURCE_DIR/tools/gen_font_data.py" --check 2>&1); then
  echo "$report"
  if grep '^stale: ' <<<"$report" >/dev/null; then
    echo "FAIL: generated font data is stale: rerun tools/gen_font_data.py"
  else
    echo "FAIL: tools/gen_font_data.py --check did not run"
  fi
  exit 1
fi
echo "generated font data is up to date"

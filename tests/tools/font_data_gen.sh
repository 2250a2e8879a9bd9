#!/usr/bin/env bash
# The committed font data (standard-14 widths, encodings, glyph list, CMaps)
# is what tools/gen_font_data.py makes from the installed Debian sources.
set -u
py=/usr/bin/python3
[ -x "$py" ] || { echo "skipped: $py not installed"; exit 77; }
"$py" -c 'import fontTools, reportlab' 2>/dev/null || { echo "skipped: python3-fonttools or python3-reportlab not installed"; exit 77; }
for d in /usr/share/fonts/type1/urw-base35 /usr/share/poppler/cMap; do
  [ -d "$d" ] || { echo "skipped: $d missing"; exit 77; }
done
"$py" "$PARVELA_SOURCE_DIR/tools/gen_font_data.py" --check || { echo "generated font data is stale: rerun tools/gen_font_data.py"; exit 1; }
echo "generated font data is up to date"

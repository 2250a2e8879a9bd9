#!/usr/bin/env bash
# Transparency groups, forms with pictures, shape annotations without
# appearances and a Symbol-font page, drawn where pdftoppm and mutool agree
# (tests/tools/support/render_groups.py).
set -euo pipefail
for tool in pdftoppm mutool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
/usr/bin/python3 -c 'import PIL' 2>/dev/null || { echo "skipped: python3-pil not installed"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/render-groups.XXXXXX")
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 "$PARVELA_SOURCE_DIR/tests/tools/support/render_groups.py" "$PARVELA_BINARY_DIR/tools/pdfprobe" "$dir"

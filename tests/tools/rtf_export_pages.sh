#!/usr/bin/env bash
# The RTF export of a two-page document, printed by LibreOffice to PDF,
# keeps its page break: two pages, the table on the second.
set -euo pipefail
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
py=/usr/bin/python3
for tool in soffice pdfinfo pdftotext $py; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
for module in pikepdf reportlab; do
  $py -c "import $module" 2>/dev/null || { echo "skipped: python3 module $module not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/rtf-pages.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

$py "$here/support/text_export_fixtures.py" "$dir" || fail "fixtures could not be made"
[ "$(pdfinfo "$dir/main.pdf" | sed -n 's/^Pages: *//p')" = 2 ] || fail "the fixture is not two pages"
"$probe" export rtf "$dir/main.pdf" "$dir/main.rtf" || fail "export rtf"
[ -s "$dir/main.rtf" ] || fail "the export wrote nothing"
mkdir -p "$dir/lo" "$dir/profile"
soffice -env:UserInstallation="file://$dir/profile" --headless --convert-to pdf --outdir "$dir/lo" "$dir/main.rtf" \
  >"$dir/soffice.log" 2>&1 || fail "soffice: $(cat "$dir/soffice.log")"
[ -s "$dir/lo/main.pdf" ] || fail "soffice wrote no PDF: $(cat "$dir/soffice.log")"
pages=$(pdfinfo "$dir/lo/main.pdf" | sed -n 's/^Pages: *//p')
[ "$pages" = 2 ] || fail "LibreOffice printed $pages pages"
page2=$(pdftotext -f 2 -l 2 "$dir/lo/main.pdf" -)
grep -q 'Smith, John' <<<"$page2" || fail "the table is not on page 2"
page1=$(pdftotext -f 1 -l 1 "$dir/lo/main.pdf" -)
grep -q 'QUARTERLY SUMMARY' <<<"$page1" || fail "the heading is not on page 1"
echo "ok: $pages pages"

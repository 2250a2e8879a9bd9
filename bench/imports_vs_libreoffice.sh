#!/usr/bin/env bash
# Files to PDF: our convert_file_to_pdf against LibreOffice's own PDF export
# of the same inputs, in the same run: word recall against the source text
# and the time of each conversion. First DOCX, XLSX, PPTX, RTF, HTML, text
# and CSV inputs of many scripts, tables, lists and pictures; then office
# files as people write them (prefixed spreadsheet XML, columns to the
# sheet's end, hidden columns, currency formats; a deck with a table and
# overflowing text; a Word file of pictures and a text box; text in six
# scripts; RTF in cp1251), with pages beside LibreOffice's.
#   bench/imports_vs_libreoffice.sh [BUILD_DIR]
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export PARVELA_BINARY_DIR="${1:-$root/build}"
export PARVELA_SOURCE_DIR="$root"
BENCH=1 bash "$root/tests/tools/import_fidelity.sh"
first=$?
echo
bash "$root/tests/tools/office_real_files.sh"
second=$?
[ "$first" = 0 ] && exit "$second"
exit "$first"

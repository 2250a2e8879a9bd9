#!/usr/bin/env bash
# Files to PDF: our convert_file_to_pdf against LibreOffice's own PDF export
# of the same DOCX, XLSX, PPTX, RTF and HTML inputs (many scripts, tables,
# lists, pictures), in the same run: word recall against the source text
# and the time of each conversion.
#   bench/imports_vs_libreoffice.sh [BUILD_DIR]
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export PARVELA_BINARY_DIR="${1:-$root/build}"
BENCH=1 exec bash "$root/tests/tools/import_fidelity.sh"

#!/bin/sh
# Stands in for a headless browser in the end-to-end run: writes a one-page
# PDF naming the page it was asked for to its --print-to-pdf path.
out=""
for a in "$@"; do
  case "$a" in
    --print-to-pdf=*) out="${a#--print-to-pdf=}" ;;
  esac
done
[ -n "$out" ] || { echo "no --print-to-pdf given" >&2; exit 2; }
eval "target=\${$#}"
text=$(printf '%s' "$target" | tr -cd 'A-Za-z0-9:/._-')
stream="BT /F1 18 Tf 72 700 Td (Captured $text) Tj ET"
{
  printf '%%PDF-1.4\n'
  printf '1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n'
  printf '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n'
  printf '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >> endobj\n'
  printf '4 0 obj << /Length %d >> stream\n%s\nendstream endobj\n' "${#stream}" "$stream"
  printf '5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n'
  printf 'trailer << /Root 1 0 R >>\n%%%%EOF\n'
} > "$out"

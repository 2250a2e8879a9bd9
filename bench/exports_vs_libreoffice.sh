#!/usr/bin/env bash
# Export time: our DOCX, HTML, PPTX, RTF, XLSX and OFD exports of each PDF
# against LibreOffice's `soffice --convert-to docx` of the same file, in the
# same run, as a ratio (LibreOffice's time over ours; above 1 we are
# faster). LibreOffice's time per file is its whole conversion with a warm
# private profile (a file it does not convert in 300 s is skipped). Default inputs: every tenth file of the public corpus.
#   bench/exports_vs_libreoffice.sh [BUILD_DIR] [PDF...]
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
shift || true
probe="$build/tools/pdfprobe"
command -v soffice >/dev/null || { echo "soffice is not installed"; exit 77; }
[ -x "$probe" ] || { echo "no pdfprobe in $build"; exit 1; }
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t all < <(find "${PARVELA_CORPUS_DIR:-$root/../shared/corpus}" -name '*.pdf' | sort)
  for ((i = 0; i < ${#all[@]}; i += 10)); do files+=("${all[$i]}"); done
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/export-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
profile="file://$dir/profile"
# A first conversion builds the profile, outside the timings.
printf 'warm\n' >"$dir/warm.txt"
soffice -env:UserInstallation="$profile" --headless --convert-to pdf --outdir "$dir" "$dir/warm.txt" >/dev/null 2>&1
now() { date +%s.%N; }
printf '%-40s %8s' file soffice
for f in docx html pptx rtf xlsx ofd; do printf ' %8s' "$f"; done
printf '\n'
total_lo=0; declare -A total
for file in "${files[@]}"; do
  t0=$(now)
  timeout -k 10 300 soffice -env:UserInstallation="$profile" --headless --infilter=writer_pdf_import --convert-to docx \
    --outdir "$dir/lo" "$file" >/dev/null 2>&1
  t1=$(now)
  [ -s "$dir/lo/$(basename "${file%.*}").docx" ] || { printf '%-40s LibreOffice gave no DOCX, skipped\n' "$(basename "$file" | cut -c1-40)"; continue; }
  lo=$(echo "$t1 - $t0" | bc)
  total_lo=$(echo "$total_lo + $lo" | bc)
  printf '%-40s %8.2f' "$(basename "$file" | cut -c1-40)" "$lo"
  for f in docx html pptx rtf xlsx ofd; do
    t0=$(now)
    timeout 300 "$probe" export $f "$file" "$dir/out.$f" >/dev/null 2>&1
    t1=$(now)
    ours=$(echo "$t1 - $t0" | bc)
    total[$f]=$(echo "${total[$f]:-0} + $ours" | bc)
    printf ' %8.2f' "$(echo "$lo / ($ours + 0.001)" | bc -l)"
  done
  printf '\n'
done
printf '%-40s %8.2f' "all (ratio of totals)" "$total_lo"
for f in docx html pptx rtf xlsx ofd; do printf ' %8.2f' "$(echo "$total_lo / (${total[$f]:-0} + 0.001)" | bc -l)"; done
printf '\n'

#!/usr/bin/env bash
# Open + full save of every corpus file: our pdfprobe against qpdf, in the
# same run, one file at a time. Prints both totals and our/qpdf ratio.
#   bench/save_vs_qpdf.sh [CORPUS_DIR]
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
corpus="${1:-$root/../shared/corpus}"
probe="${PARVELA_PROBE:-$root/build/tools/pdfprobe}"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

now() { date +%s%N; }
ours=0; peer=0; files=0
while IFS= read -r -d '' f; do
  # Only files both can open count, so neither side is timed on failures.
  qpdf "$f" "$tmp/peer.pdf" >/dev/null 2>&1; [ $? -le 3 ] || continue
  "$probe" save "$f" "$tmp/ours.pdf" >/dev/null 2>&1 || continue
  t0=$(now); "$probe" save "$f" "$tmp/ours.pdf" >/dev/null 2>&1; t1=$(now)
  qpdf "$f" "$tmp/peer.pdf" >/dev/null 2>&1; t2=$(now)
  ours=$((ours + t1 - t0)); peer=$((peer + t2 - t1)); files=$((files + 1))
done < <(find "$corpus" -type f -iname '*.pdf' -print0 | sort -z)

awk -v o="$ours" -v p="$peer" -v n="$files" 'BEGIN {
  printf "files: %d\nparvela open+save: %.3f s\nqpdf open+save:    %.3f s\nratio parvela/qpdf: %.3f\n",
         n, o / 1e9, p / 1e9, (p > 0 ? o / p : 0) }'

#!/usr/bin/env bash
# Text extraction over every page of the corpus, ours against poppler's in
# the same run: `pdfprobe plaintext` of each file against `pdftotext -raw`,
# and `pdfprobe spans` of each page against `pdftotext -bbox-layout` of the
# same page. Files either side cannot open count for neither. Prints the
# totals and our/poppler ratios.
#   bench/text_vs_pdftotext.sh [CORPUS_DIR]
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
corpus="${1:-$root/../shared/corpus}"
probe="${PARVELA_PROBE:-$root/build/tools/pdfprobe}"
command -v pdftotext >/dev/null || { echo "pdftotext not installed"; exit 1; }
limit=60

now() { date +%s%N; }
plain_ours=0; plain_peer=0; spans_ours=0; spans_peer=0; files=0; pages=0; skipped=0; failed=0; crashed=0
# Our exits: 0 is text, 1 an error answer, 124 a timeout, 128 and up a crash.
note() { [ "$1" -eq 0 ] && return; failed=$((failed + 1)); [ "$1" -ge 124 ] && crashed=$((crashed + 1)); }
while IFS= read -r -d '' f; do
  count=$(timeout $limit "$probe" info "$f" 2>/dev/null | sed -n 's/^{"page_count":\([0-9]*\).*/\1/p')
  if [ -z "$count" ] || ! timeout $limit pdftotext -raw "$f" /dev/null >/dev/null 2>&1; then
    skipped=$((skipped + 1)); continue
  fi
  t0=$(now); timeout $limit "$probe" plaintext "$f" >/dev/null 2>&1; rc=$?; t1=$(now); note $rc
  timeout $limit pdftotext -raw "$f" - >/dev/null 2>&1; t2=$(now)
  plain_ours=$((plain_ours + t1 - t0)); plain_peer=$((plain_peer + t2 - t1)); files=$((files + 1))
  for ((p = 0; p < count; p++)); do
    t0=$(now); timeout $limit "$probe" spans "$f" "$p" >/dev/null 2>&1; rc=$?; t1=$(now); note $rc
    timeout $limit pdftotext -bbox-layout -f $((p + 1)) -l $((p + 1)) "$f" - >/dev/null 2>&1; t2=$(now)
    spans_ours=$((spans_ours + t1 - t0)); spans_peer=$((spans_peer + t2 - t1)); pages=$((pages + 1))
  done
done < <(find "$corpus" -type f -iname '*.pdf' -print0 | sort -z)

awk -v po="$plain_ours" -v pp="$plain_peer" -v so="$spans_ours" -v sp="$spans_peer" -v n="$files" -v g="$pages" \
    -v s="$skipped" -v fl="$failed" -v cr="$crashed" 'BEGIN {
  printf "files: %d (skipped %d), pages: %d; our runs failed %d, of them crashed or timed out %d\n", n, s, g, fl, cr
  printf "plain text   parvela %.3f s, pdftotext -raw %.3f s, ratio %.3f\n", po / 1e9, pp / 1e9, (pp > 0 ? po / pp : 0)
  printf "spans/words  parvela %.3f s, pdftotext -bbox-layout %.3f s, ratio %.3f\n", so / 1e9, sp / 1e9, (sp > 0 ? so / sp : 0) }'

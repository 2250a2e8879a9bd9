#!/usr/bin/env bash
# Page 1 of every corpus file at 150 dpi: our pdfprobe render against
# mutool draw and pdftoppm, in the same run, one render at a time. Prints
# per-file times (ms) and exit codes, the total of each renderer, and our
# total divided by each peer's.
#   bench/render_vs_peers.sh [CORPUS_DIR]
# PARVELA_PROBE names the pdfprobe binary (default build/tools/pdfprobe);
# RENDER_TIMEOUT bounds one render in seconds (default 60).
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
corpus="${1:-$root/../shared/corpus}"
probe="${PARVELA_PROBE:-$root/build/tools/pdfprobe}"
limit="${RENDER_TIMEOUT:-60}"
for tool in mutool pdftoppm timeout; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$probe" ] || { echo "missing: $probe" >&2; exit 2; }
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

now() { date +%s%N; }
# Runs one render, leaves its time in ns in $took and its exit code in $rc.
timed() {
  local t0; t0=$(now)
  timeout "$limit" "$@" >/dev/null 2>&1
  rc=$?
  took=$(( $(now) - t0 ))
}

ours=0; mu=0; pop=0; files=0
printf '%-60s %10s %10s %10s   %s\n' file "ours_ms" "mutool_ms" "pdftoppm_ms" "exit(ours,mutool,pdftoppm)"
while IFS= read -r -d '' f; do
  timed "$probe" render "$f" 0 150 "$tmp/ours.png"; t_ours=$took; rc_ours=$rc
  timed mutool draw -q -r 150 -o "$tmp/mu.png" "$f" 1; t_mu=$took; rc_mu=$rc
  timed pdftoppm -q -r 150 -f 1 -l 1 -singlefile -cropbox -png "$f" "$tmp/pop"; t_pop=$took; rc_pop=$rc
  ours=$((ours + t_ours)); mu=$((mu + t_mu)); pop=$((pop + t_pop)); files=$((files + 1))
  printf '%-60s %10.1f %10.1f %10.1f   %s,%s,%s\n' "${f#"$corpus"/}" \
    "$(awk -v t="$t_ours" 'BEGIN{print t/1e6}')" "$(awk -v t="$t_mu" 'BEGIN{print t/1e6}')" \
    "$(awk -v t="$t_pop" 'BEGIN{print t/1e6}')" "$rc_ours" "$rc_mu" "$rc_pop"
done < <(find "$corpus" -type f -iname '*.pdf' -print0 | sort -z)

awk -v o="$ours" -v m="$mu" -v p="$pop" -v n="$files" 'BEGIN {
  printf "\nfiles: %d\nparvela total:  %.3f s\nmutool total:   %.3f s\npdftoppm total: %.3f s\n", n, o/1e9, m/1e9, p/1e9
  printf "ratio parvela/mutool:   %.3f\nratio parvela/pdftoppm: %.3f\n", (m > 0 ? o/m : 0), (p > 0 ? o/p : 0) }'

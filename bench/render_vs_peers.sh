#!/usr/bin/env bash
# Page 1 of every corpus file: our pdfprobe render against mutool draw and
# pdftoppm, in the same run, one render at a time. Prints per-file wall
# times (ms), CPU times (user + system, ms) and exit codes, the totals of
# each renderer, and our totals divided by each peer's.
#   bench/render_vs_peers.sh [CORPUS_DIR]
# PARVELA_PROBE names the pdfprobe binary (default build/tools/pdfprobe);
# RENDER_DPI sets the resolution (default 150); RENDER_TIMEOUT bounds one
# render in seconds (default 60); RENDER_CPUS, a CPU list such as 2,3, runs
# every render under taskset on those CPUs to steady the figures.
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
corpus="${1:-$root/../shared/corpus}"
probe="${PARVELA_PROBE:-$root/build/tools/pdfprobe}"
limit="${RENDER_TIMEOUT:-60}"
dpi="${RENDER_DPI:-150}"
for tool in mutool pdftoppm timeout; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$probe" ] || { echo "missing: $probe" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (package time)" >&2; exit 2; }
pin=()
if [ -n "${RENDER_CPUS:-}" ]; then
  command -v taskset >/dev/null || { echo "missing: taskset" >&2; exit 2; }
  pin=(taskset -c "$RENDER_CPUS")
fi
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

now() { date +%s%N; }
# Runs one render; leaves its wall time in ns in $took, its CPU time
# (user + system, children included) in ns in $cpu and its exit code in $rc.
timed() {
  local t0; t0=$(now)
  "${pin[@]}" /usr/bin/time -o "$tmp/cpu" -f '%U %S' timeout "$limit" "$@" >/dev/null 2>&1
  rc=$?
  took=$(( $(now) - t0 ))
  cpu=$(awk 'END { printf "%.0f", ($1 + $2) * 1e9 }' "$tmp/cpu" 2>/dev/null)
  cpu=${cpu:-0}
}
ms() { awk -v t="$1" 'BEGIN { printf "%.1f", t / 1e6 }'; }

ours=0; mu=0; pop=0; ours_cpu=0; mu_cpu=0; pop_cpu=0; files=0
printf '%-60s %10s %10s %11s %10s %10s %11s   %s\n' file ours_ms mutool_ms pdftoppm_ms ours_cpu mutool_cpu pdftoppm_cpu \
  "exit(ours,mutool,pdftoppm)"
while IFS= read -r -d '' f; do
  timed "$probe" render "$f" 0 "$dpi" "$tmp/ours.png"; t_ours=$took; c_ours=$cpu; rc_ours=$rc
  timed mutool draw -q -r "$dpi" -o "$tmp/mu.png" "$f" 1; t_mu=$took; c_mu=$cpu; rc_mu=$rc
  timed pdftoppm -q -r "$dpi" -f 1 -l 1 -singlefile -cropbox -png "$f" "$tmp/pop"; t_pop=$took; c_pop=$cpu; rc_pop=$rc
  ours=$((ours + t_ours)); mu=$((mu + t_mu)); pop=$((pop + t_pop))
  ours_cpu=$((ours_cpu + c_ours)); mu_cpu=$((mu_cpu + c_mu)); pop_cpu=$((pop_cpu + c_pop)); files=$((files + 1))
  printf '%-60s %10s %10s %11s %10s %10s %11s   %s,%s,%s\n' "${f#"$corpus"/}" \
    "$(ms "$t_ours")" "$(ms "$t_mu")" "$(ms "$t_pop")" "$(ms "$c_ours")" "$(ms "$c_mu")" "$(ms "$c_pop")" \
    "$rc_ours" "$rc_mu" "$rc_pop"
done < <(find "$corpus" -type f -iname '*.pdf' -print0 | sort -z)

awk -v o="$ours" -v m="$mu" -v p="$pop" -v oc="$ours_cpu" -v mc="$mu_cpu" -v pc="$pop_cpu" -v n="$files" -v d="$dpi" 'BEGIN {
  printf "\nfiles: %d at %s dpi\n", n, d
  printf "parvela total:  %.3f s wall, %.3f s CPU\n", o/1e9, oc/1e9
  printf "mutool total:   %.3f s wall, %.3f s CPU\n", m/1e9, mc/1e9
  printf "pdftoppm total: %.3f s wall, %.3f s CPU\n", p/1e9, pc/1e9
  printf "ratio parvela/mutool:   %.3f\nratio parvela/pdftoppm: %.3f\n", (m > 0 ? o/m : 0), (p > 0 ? o/p : 0)
  printf "cpu ratio parvela/mutool:   %.3f\ncpu ratio parvela/pdftoppm: %.3f\n", (mc > 0 ? oc/mc : 0), (pc > 0 ? oc/pc : 0) }'

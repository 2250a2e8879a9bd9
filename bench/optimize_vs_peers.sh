#!/usr/bin/env bash
# Compression against peers, in the same run, one file at a time: our
# optimiser without image downsampling beside
# `qpdf --object-streams=generate --recompress-flate`, and at 150 ppi beside
# ghostscript's /ebook settings. A row per file that every tool opens: sizes,
# size and time ratios (ours / peer), and the PSNR of 72 ppi renders of the
# first page against the input's. Files our plain save already renders
# differently are left out. Totals at the end, with how many of our outputs
# failed `qpdf --check` and how many dpi-0 renders differ.
#   bench/optimize_vs_peers.sh [CORPUS_DIR]
# PARVELA_PROBE names pdfprobe, MAX_FILES bounds the run, STEP_TIMEOUT (s)
# bounds each tool on each file.
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
corpus="${1:-$root/../shared/corpus}"
probe="${PARVELA_PROBE:-$root/build/tools/pdfprobe}"
max="${MAX_FILES:-1000000}"
limit="${STEP_TIMEOUT:-60}"
for tool in qpdf gs pdftoppm compare; do
  command -v "$tool" >/dev/null || { echo "missing: $tool"; exit 77; }
done
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

now() { date +%s%N; }
timed() {  # out_var cmd...: runs bounded, sets the elapsed ns in out_var; fails with the command
  local var=$1; shift
  local t0; t0=$(now)
  timeout "$limit" "$@" >/dev/null 2>&1
  local rc=$?
  printf -v "$var" '%s' $(( $(now) - t0 ))
  return $rc
}
render() { timeout "$limit" pdftoppm -r 72 -f 1 -l 1 -singlefile "$1" "$2" >/dev/null 2>&1 && [ -s "$2.ppm" ]; }
psnr() {  # a.ppm b.ppm: PSNR in dB, "inf" when identical, "size" when the sizes differ
  local v
  v=$(compare -metric PSNR "$1" "$2" null: 2>&1 >/dev/null) || true
  case "$v" in
    *"image widths or heights differ"*) echo size ;;
    "") echo err ;;
    *) echo "${v%% *}" ;;
  esac
}

printf '%-40s %10s %10s %6s %6s %10s %10s %6s %6s %7s %7s\n' file ours0 qpdf size0 time0 ours150 gs size150 time150 psnr0 psnr150
n=0; skipped=0; bad_check=0; differ0=0; low150=0
s_o0=0; s_q=0; s_o150=0; s_g=0; t_o0=0; t_q=0; t_o150=0; t_g=0
while IFS= read -r -d '' f; do
  [ "$n" -ge "$max" ] && break
  rm -f "$tmp"/*
  timeout "$limit" "$probe" save "$f" "$tmp/plain.pdf" >/dev/null 2>&1 || { skipped=$((skipped + 1)); continue; }
  render "$f" "$tmp/in" && render "$tmp/plain.pdf" "$tmp/plain" || { skipped=$((skipped + 1)); continue; }
  [ "$(psnr "$tmp/in.ppm" "$tmp/plain.ppm")" = inf ] || { skipped=$((skipped + 1)); continue; }
  timed to0 "$probe" optimize "$f" "$tmp/o0.pdf" || { skipped=$((skipped + 1)); continue; }
  timed tq qpdf --object-streams=generate --recompress-flate "$f" "$tmp/q.pdf"; [ -s "$tmp/q.pdf" ] || { skipped=$((skipped + 1)); continue; }
  timed to150 "$probe" optimize "$f" "$tmp/o150.pdf" --dpi 150 || { skipped=$((skipped + 1)); continue; }
  timed tg gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook -sOutputFile="$tmp/g.pdf" "$f" ||
    { skipped=$((skipped + 1)); continue; }
  [ -s "$tmp/g.pdf" ] || { skipped=$((skipped + 1)); continue; }
  for o in o0 o150; do
    qpdf --check "$tmp/$o.pdf" >/dev/null 2>&1; [ $? -le 3 ] || { bad_check=$((bad_check + 1)); echo "qpdf --check failed: $f ($o)"; }
  done
  render "$tmp/o0.pdf" "$tmp/r0" && p0=$(psnr "$tmp/in.ppm" "$tmp/r0.ppm") || p0=err
  render "$tmp/o150.pdf" "$tmp/r150" && p150=$(psnr "$tmp/in.ppm" "$tmp/r150.ppm") || p150=err
  [ "$p0" = inf ] || differ0=$((differ0 + 1))
  case "$p150" in inf) ;; *[!0-9.]*|"") low150=$((low150 + 1)) ;; *) awk -v p="$p150" 'BEGIN { exit !(p < 30) }' && low150=$((low150 + 1)) ;; esac
  so0=$(stat -c %s "$tmp/o0.pdf"); sq=$(stat -c %s "$tmp/q.pdf"); so150=$(stat -c %s "$tmp/o150.pdf"); sg=$(stat -c %s "$tmp/g.pdf")
  s_o0=$((s_o0 + so0)); s_q=$((s_q + sq)); s_o150=$((s_o150 + so150)); s_g=$((s_g + sg))
  t_o0=$((t_o0 + to0)); t_q=$((t_q + tq)); t_o150=$((t_o150 + to150)); t_g=$((t_g + tg))
  n=$((n + 1))
  awk -v f="$(basename "$f")" -v a="$so0" -v b="$sq" -v c="$to0" -v d="$tq" -v e="$so150" -v g="$sg" -v h="$to150" -v i="$tg" \
      -v p="$p0" -v q="$p150" 'BEGIN {
    printf "%-40.40s %10d %10d %6.2f %6.2f %10d %10d %6.2f %6.2f %7s %7s\n", f, a, b, a / b, c / d, e, g, e / g, h / i, p, q }'
done < <(find "$corpus" -type f -iname '*.pdf' -print0 | sort -z)

awk -v n="$n" -v k="$skipped" -v a="$s_o0" -v b="$s_q" -v c="$t_o0" -v d="$t_q" -v e="$s_o150" -v g="$s_g" -v h="$t_o150" \
    -v i="$t_g" -v bad="$bad_check" -v d0="$differ0" -v l="$low150" 'BEGIN {
  printf "\nfiles: %d (left out: %d)\n", n, k
  printf "dpi 0:   ours %d bytes, qpdf %d bytes, size ratio %.3f, time ratio %.3f\n", a, b, (b ? a / b : 0), (d ? c / d : 0)
  printf "dpi 150: ours %d bytes, gs /ebook %d bytes, size ratio %.3f, time ratio %.3f\n", e, g, (g ? e / g : 0), (i ? h / i : 0)
  printf "qpdf --check failures: %d; dpi-0 renders that differ: %d; dpi-150 renders below 30 dB: %d\n", bad, d0, l }'

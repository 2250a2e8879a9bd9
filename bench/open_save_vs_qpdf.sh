#!/usr/bin/env bash
# Open + page count and open + save on generated files of 1k, 5k and 20k
# pages (each page its own Flate content stream and a shared font), on the
# 20k file rewritten by qpdf with its objects in object streams, and on a
# file of about 200 MB of JPEG images, against qpdf (--show-npages, a plain
# rewrite) and pdfinfo in the same run; then page 1 of the 20k file drawn by
# the opening preview against mutool drawing it. Elapsed time and peak
# memory come from GNU time -v, each the best of RUNS runs (the least time,
# the largest peak). Every figure is printed with the bar it is held to and
# "ok" or "OVER":
#   time <= 1.5x qpdf's; peak memory <= 2x qpdf's or 64 MB, whichever is more;
#   growth of time and memory from 5k to 20k pages <= 4.5 (4 means linear);
#   first page of the 20k file <= 1.2x mutool's time.
#   bench/open_save_vs_qpdf.sh [BUILD_DIR] [IMAGE_MB] [RUNS]
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
image_mb="${2:-200}"
runs="${3:-3}"
probe="$build/tools/pdfprobe"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
for tool in qpdf pdfinfo mutool /usr/bin/time /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing peer: $tool"; exit 1; }
done
/usr/bin/python3 -c 'import PIL' 2>/dev/null || { echo "missing peer: python3-pil (makes the JPEG images)"; exit 1; }
[ -x "$probe" ] || { echo "no pdfprobe in $build"; exit 1; }

# make_file KIND N OUT: KIND pages (N pages) or images (N MB of images).
make_file() { /usr/bin/python3 "$root/bench/make_pdf.py" "$@"; }

# measure CMD...: "seconds max_rss_kb", the least time and the largest peak
# of $runs runs, output discarded. The time is taken around the run with a
# nanosecond clock (GNU time prints hundredths, too coarse for the small
# files); the peak memory comes from GNU time -v.
measure() {
  local log="$tmp/time.log" i best="" t0 t1
  for ((i = 0; i < runs; i++)); do
    t0=$(date +%s%N)
    /usr/bin/time -v "$@" >/dev/null 2>"$log" || { echo "failed: $*" >&2; tail -3 "$log" >&2; }
    t1=$(date +%s%N)
    best=$(awk -v best="$best" -v ns=$((t1 - t0)) -F': ' '/Maximum resident set size/ { m = $2 }
              END { s = ns / 1e9; split(best, b, " "); if (best != "" && b[1] < s) s = b[1]; if (best != "" && b[2] > m) m = b[2]
                    printf "%.4f %d\n", s, m }' "$log")
  done
  echo "$best"
}

declare -A sec mem
row() {  # row LABEL FILE
  local label="$1" f="$2" r
  r=$(measure "$probe" info "$f"); sec[ours_open,$label]=${r% *}; mem[ours_open,$label]=${r#* }
  r=$(measure qpdf --show-npages "$f"); sec[qpdf_open,$label]=${r% *}; mem[qpdf_open,$label]=${r#* }
  r=$(measure pdfinfo "$f"); sec[pdfinfo,$label]=${r% *}; mem[pdfinfo,$label]=${r#* }
  r=$(measure "$probe" save "$f" "$tmp/ours.pdf"); sec[ours_save,$label]=${r% *}; mem[ours_save,$label]=${r#* }
  r=$(measure qpdf "$f" "$tmp/qpdf.pdf"); sec[qpdf_save,$label]=${r% *}; mem[qpdf_save,$label]=${r#* }
  local in_size out_size
  in_size=$(stat -c %s "$f"); out_size=$(stat -c %s "$tmp/ours.pdf" 2>/dev/null || echo 0)
  qpdf --check "$tmp/ours.pdf" >/dev/null 2>&1 && check=ok || check=FAIL
  awk -v l="$label" -v os="${sec[ours_open,$label]}" -v om="${mem[ours_open,$label]}" \
      -v qs="${sec[qpdf_open,$label]}" -v qm="${mem[qpdf_open,$label]}" \
      -v ps="${sec[pdfinfo,$label]}" -v pm="${mem[pdfinfo,$label]}" \
      -v ss="${sec[ours_save,$label]}" -v sm="${mem[ours_save,$label]}" \
      -v xs="${sec[qpdf_save,$label]}" -v xm="${mem[qpdf_save,$label]}" \
      -v isz="$in_size" -v out="$out_size" -v ck="$check" '
  function verdict(ok) { return ok ? "ok" : "OVER" }
  function limit(peer_kb) { return (2 * peer_kb / 1024 > 64 ? 2 * peer_kb / 1024 : 64) }
  BEGIN {
    printf "%-7s open  ours %6.3fs %7.1fMB | qpdf %6.3fs %6.1fMB | pdfinfo %6.3fs %6.1fMB | time x%.2f (bar 1.5) %s | mem %.1fMB (bar %.0fMB) %s\n",
      l, os, om/1024, qs, qm/1024, ps, pm/1024, (qs > 0 ? os/qs : 0), verdict(os <= 1.5 * qs), om/1024, limit(qm), verdict(om/1024 <= limit(qm))
    printf "%-7s save  ours %6.3fs %7.1fMB | qpdf %6.3fs %6.1fMB | time x%.2f (bar 1.5) %s | mem %.1fMB (bar %.0fMB) %s | size %.2f of input, qpdf --check %s\n",
      l, ss, sm/1024, xs, xm/1024, (xs > 0 ? ss/xs : 0), verdict(ss <= 1.5 * xs), sm/1024, limit(xm), verdict(sm/1024 <= limit(xm)), (isz > 0 ? out/isz : 0), ck
  }'
}

for n in 1000 5000 20000; do
  make_file pages "$n" "$tmp/pages-$n.pdf"
  row "${n}p" "$tmp/pages-$n.pdf"
done
# The pages, the page tree and the font packed in object streams, with a
# cross-reference stream.
qpdf --object-streams=generate "$tmp/pages-20000.pdf" "$tmp/objstm-20000.pdf"
row "20000os" "$tmp/objstm-20000.pdf"
make_file images "$image_mb" "$tmp/images.pdf"
row "${image_mb}MB" "$tmp/images.pdf"

echo "growth from 5k to 20k pages (4 = linear; ours held to 4.5, peers shown beside):"
for k in ours_open qpdf_open ours_save qpdf_save; do
  awk -v k="$k" -v a="${sec[$k,5000p]}" -v b="${sec[$k,20000p]}" -v c="${mem[$k,5000p]}" -v d="${mem[$k,20000p]}" '
    BEGIN { t = (a > 0 ? b / a : 0); m = (c > 0 ? d / c : 0)
            v = ""; if (k ~ /^ours/) v = sprintf("  (bar 4.5) time %s memory %s", t <= 4.5 ? "ok" : "OVER", m <= 4.5 ? "ok" : "OVER")
            printf "  %-10s time %5.2f  memory %5.2f%s\n", k, t, m, v }'
done

# Page 1 of the 20k file at 150 dpi: the opening preview against mutool.
f="$tmp/pages-20000.pdf"
r=$(measure "$probe" first-page "$f" 150 "$tmp/ours.png"); fs=${r% *}; fm=${r#* }
r=$(measure mutool draw -q -r 150 -o "$tmp/mutool.png" "$f" 1); ms=${r% *}; mm=${r#* }
awk -v fs="$fs" -v fm="$fm" -v ms="$ms" -v mm="$mm" 'BEGIN {
  printf "first page of 20000p  ours %6.3fs %6.1fMB | mutool %6.3fs %6.1fMB | time x%.2f (bar 1.2) %s\n",
    fs, fm/1024, ms, mm/1024, (ms > 0 ? fs/ms : 0), (fs <= 1.2 * ms ? "ok" : "OVER") }'

#!/usr/bin/env bash
# Whole-document page walks on flat page trees of 10k, 30k and 100k pages
# (every page inherits its media box and rotation from the root): pdfprobe
# info, get_all_page_info through ipc-run (open alone subtracted), and the
# peers qpdf --show-npages and mutool info, in the same run. Prints the
# times, our/peer ratios and the growth per 10x pages (10 means linear).
#   bench/page_tree_vs_peers.sh [BUILD_DIR]
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
probe="$build/tools/pdfprobe"
run="$build/tools/ipc-run"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
for tool in qpdf mutool /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing peer: $tool"; exit 1; }
done

make_tree() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys
n, out = int(sys.argv[1]), sys.argv[2]
parts, offsets = [b"%PDF-1.7\n"], {}
size = len(parts[0])
def obj(num, body):
    global size
    offsets[num] = size
    chunk = b"%d 0 obj\n%s\nendobj\n" % (num, body)
    parts.append(chunk)
    size += len(chunk)
obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
kids = b" ".join(b"%d 0 R" % (3 + i) for i in range(n))
obj(2, b"<< /Type /Pages /Count %d /MediaBox [0 0 595 842] /Rotate 90 /Kids [%s] >>" % (n, kids))
for i in range(n):
    obj(3 + i, b"<< /Type /Page /Parent 2 0 R >>")
xref = size
rows = [b"xref\n0 %d\n" % (n + 3), b"0000000000 65535 f \n"]
rows += [b"%010d 00000 n \n" % offsets[k] for k in range(1, n + 3)]
rows.append(b"trailer << /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (n + 3, xref))
open(out, "wb").write(b"".join(parts + rows))
PY
}

now() { date +%s%N; }
# Milliseconds one command takes; its output is discarded.
time_ms() { local t0 t1; t0=$(now); "$@" >/dev/null 2>&1; t1=$(now); echo $(((t1 - t0) / 1000000)); }

declare -A t
# get_all_page_info runs this often after one open, to rise above the noise
# of starting the process and parsing the file.
repeats=10
mutool_budget=60
sizes=(10000 30000 100000)
printf '%-8s %10s %14s %10s %12s %16s %14s\n' pages "info ms" "all_info ms" "qpdf ms" "mutool ms" "info/qpdf" "all_info/qpdf"
for n in "${sizes[@]}"; do
  f="$tmp/tree-$n.pdf"
  make_tree "$n" "$f"
  [ "$("$probe" info "$f" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["page_count"])')" = "$n" ] ||
    { echo "pdfprobe info did not list $n pages"; exit 1; }
  echo "{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$f\"}}" >"$tmp/open.jsonl"
  { cat "$tmp/open.jsonl"; for _ in $(seq $repeats); do echo '{"cmd":"get_all_page_info"}'; done; } >"$tmp/all.jsonl"
  t[info,$n]=$(time_ms "$probe" info "$f")
  open_ms=$(time_ms "$run" "$tmp/open.jsonl")
  all_ms=$(time_ms "$run" "$tmp/all.jsonl")
  t[all,$n]=$((all_ms > open_ms ? (all_ms - open_ms) / repeats : 0))
  t[qpdf,$n]=$(time_ms qpdf --show-npages "$f")
  # mutool info grows faster than linearly here; past the budget it counts
  # as the budget, so its ratios are lower bounds.
  t[mutool,$n]=$(time_ms timeout "$mutool_budget" mutool info "$f")
  awk -v n="$n" -v i="${t[info,$n]}" -v a="${t[all,$n]}" -v q="${t[qpdf,$n]}" -v m="${t[mutool,$n]}" 'BEGIN {
    printf "%-8d %10d %14d %10d %12d %16.2f %14.2f\n", n, i, a, q, m, (q > 0 ? i / q : 0), (q > 0 ? a / q : 0) }'
done
echo "growth from 10k to 100k pages (10 = linear):"
for k in info all qpdf mutool; do
  awk -v k="$k" -v a="${t[$k,10000]}" -v b="${t[$k,100000]}" 'BEGIN { printf "  %-7s %6.1f\n", k, (a > 0 ? b / a : 0) }'
done

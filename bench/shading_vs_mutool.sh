#!/usr/bin/env bash
# Shading-heavy pages against mutool draw in the same run: page 1 of
# issue8565.pdf (radial shadings inside a luminosity soft mask); two
# generated pages, each filled by one type 6 (Coons patch mesh) shading of
# random patches with random corner colours: "squares", curved squares of
# random size anywhere on the page, and "anywhere", patches whose twelve
# control points each lie anywhere on the page (long, folded patches);
# function-based (type 1) shadings: function_based_shading.pdf (nine
# calculator functions, smooth, rippled and a chequerboard) and two
# generated pages each filled by one, "function-calc" with a calculator
# function of sines and "function-sampled" with a 24 x 24 sampled table.
# Each render runs RUNS times; the best wall and CPU (user + system) times count.
# Prints the figures at 72 and 150 dpi, the ratios ours/mutool and the bar
# each must meet; exits 1 when a wall ratio is over its bar.
#   bench/shading_vs_mutool.sh [BUILD_DIR]
# PARVELA_CORPUS_DIR (default ../shared/corpus) holds pdfjs/issue8565.pdf
# and pdfjs/function_based_shading.pdf;
# RUNS (default 5) renders per figure; MESH_PATCHES (default 2000 squares,
# a tenth as many folded patches) and MESH_SEED (default 77) shape the
# meshes; MESH_KEEP names a directory to keep the generated files in.
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
probe="$build/tools/pdfprobe"
corpus="${PARVELA_CORPUS_DIR:-$root/../shared/corpus}"
runs="${RUNS:-5}"
patches="${MESH_PATCHES:-2000}"
seed="${MESH_SEED:-77}"
for tool in mutool /usr/bin/time /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing peer: $tool" >&2; exit 2; }
done
[ -x "$probe" ] || { echo "no pdfprobe in $build" >&2; exit 2; }
issue="$corpus/pdfjs/issue8565.pdf"
function_based="$corpus/pdfjs/function_based_shading.pdf"
for f in "$issue" "$function_based"; do
  [ -f "$f" ] || { echo "missing corpus file: $f" >&2; exit 2; }
done
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
# write_pdf(objects, out): a PDF 1.4 file of the given object bodies,
# numbered from 1 in order, with a classic table; the generators share it.
cat >"$tmp/pdfwrite.py" <<'PY'
def write_pdf(objects, out):
    out_bytes = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for body in objects:
        offsets.append(len(out_bytes))
        out_bytes.extend(b"%d 0 obj\n" % len(offsets) + body + b"\nendobj\n")
    xref = len(out_bytes)
    out_bytes.extend(b"xref\n0 %d\n0000000000 65535 f \n" % (len(offsets) + 1))
    for off in offsets:
        out_bytes.extend(b"%010d 00000 n \n" % off)
    out_bytes.extend(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(offsets) + 1, xref))
    open(out, "wb").write(out_bytes)
PY

# make_mesh SHAPE COUNT OUT: one Letter page painted by `sh` with a Coons
# patch mesh of COUNT patches of SHAPE (squares: a jittered square of random
# size anywhere on the page with curved edges; anywhere: every control point
# anywhere on the page), four random corner colours each; 16-bit
# coordinates, 8-bit colours, Flate.
make_mesh() {
PYTHONPATH="$tmp" /usr/bin/python3 - "$1" "$2" "$seed" "$3" <<'PY'
import random, struct, sys, zlib
from pdfwrite import write_pdf
shape, count, seed, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
W, H = 612.0, 792.0
rng = random.Random(seed)
data = bytearray()
def point(x, y):
    x = min(max(x, 0.0), W); y = min(max(y, 0.0), H)
    data.extend(struct.pack(">HH", round(x / W * 65535), round(y / H * 65535)))
for _ in range(count):
    if shape == "anywhere":
        data.append(0)
        for _ in range(12):
            point(rng.uniform(0, W), rng.uniform(0, H))
        for _ in range(4):
            data.extend(bytes(rng.randrange(256) for _ in range(3)))
        continue
    cx, cy = rng.uniform(0, W), rng.uniform(0, H)
    s = rng.uniform(10, 160)
    j = lambda: rng.uniform(-s / 4, s / 4)
    corners = [(cx - s / 2 + j(), cy - s / 2 + j()), (cx - s / 2 + j(), cy + s / 2 + j()),
               (cx + s / 2 + j(), cy + s / 2 + j()), (cx + s / 2 + j(), cy - s / 2 + j())]
    data.append(0)  # flag: a new patch
    # The boundary in data order: p00 p01 p02 p03 p13 p23 p33 p32 p31 p30 p20 p10.
    for k in range(4):
        (ax, ay), (bx, by) = corners[k], corners[(k + 1) % 4]
        point(ax, ay)
        point(ax + (bx - ax) / 3 + j(), ay + (by - ay) / 3 + j())
        point(ax + 2 * (bx - ax) / 3 + j(), ay + 2 * (by - ay) / 3 + j())
    for _ in range(4):
        data.extend(bytes(rng.randrange(256) for _ in range(3)))
stream = zlib.compress(bytes(data), 6)
objects = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
    b"/Resources << /Shading << /Sh0 5 0 R >> >> >>",
]
content = b"/Sh0 sh\n"
objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
objects.append(b"<< /ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 /BitsPerFlag 8 "
               b"/Decode [0 612 0 792 0 1 0 1 0 1] /Filter /FlateDecode /Length %d >>\nstream\n" % len(stream)
               + stream + b"\nendstream")
write_pdf(objects, out)
PY
}
squares="$tmp/mesh-squares.pdf"
anywhere="$tmp/mesh-anywhere.pdf"
make_mesh squares "$patches" "$squares"
make_mesh anywhere "$(( (patches + 9) / 10 ))" "$anywhere"

# make_function KIND OUT: one Letter page filled by a type 1 shading over
# the unit square: "calc", a calculator function (red from sines across
# both axes, green and blue from the sum and product of the inputs), or
# "sampled", a 24 x 24 table of random 8-bit colours.
make_function() {
PYTHONPATH="$tmp" /usr/bin/python3 - "$1" "$seed" "$2" <<'PY'
import random, sys, zlib
from pdfwrite import write_pdf
kind, seed, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(seed)
if kind == "calc":
    program = (b"{ 2 copy 2 copy 540 mul cos exch 720 mul sin mul 1 add 2 div "
               b"5 1 roll add 2 div 3 1 roll mul 1 exch sub }")
    function = b"<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Length %d >>\nstream\n" % len(program) + program + b"\nendstream"
else:
    table = zlib.compress(bytes(rng.randrange(256) for _ in range(24 * 24 * 3)), 6)
    function = (b"<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [24 24] /BitsPerSample 8 "
                b"/Filter /FlateDecode /Length %d >>\nstream\n" % len(table) + table + b"\nendstream")
content = b"/Sh0 sh\n"
objects = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
    b"/Resources << /Shading << /Sh0 5 0 R >> >> >>",
    b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    b"<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [612 0 0 792 0 0] /Function 6 0 R >>",
    function,
]
write_pdf(objects, out)
PY
}
function_calc="$tmp/function-calc.pdf"
function_sampled="$tmp/function-sampled.pdf"
make_function calc "$function_calc"
make_function sampled "$function_sampled"
for f in "$squares" "$anywhere" "$function_calc" "$function_sampled"; do
  [ -f "$f" ] || { echo "shading generation failed" >&2; exit 2; }
  [ -n "${MESH_KEEP:-}" ] && cp "$f" "$MESH_KEEP/"
done

now() { date +%s%N; }
# best CMD...: runs CMD $runs times; leaves the best wall and CPU times in
# ns in $wall and $cpu, and the last exit code in $rc.
best() {
  wall=0; cpu=0; rc=0
  local i t0 took c
  for ((i = 0; i < runs; ++i)); do
    t0=$(now)
    /usr/bin/time -o "$tmp/cpu" -f '%U %S' "$@" >/dev/null 2>&1
    rc=$?
    took=$(( $(now) - t0 ))
    c=$(awk 'END { printf "%.0f", ($1 + $2) * 1e9 }' "$tmp/cpu" 2>/dev/null)
    c=${c:-0}
    if (( i == 0 || took < wall )); then wall=$took; fi
    if (( i == 0 || c < cpu )); then cpu=$c; fi
  done
}

status=0
printf '%-16s %4s %10s %10s %10s %10s %8s %8s %5s  %s\n' file dpi ours_ms mutool_ms ours_cpu mutool_cpu wall_x cpu_x bar verdict
for entry in "issue8565:$issue:1.2" "mesh-squares:$squares:2.0" "mesh-anywhere:$anywhere:2.0" \
  "function-pdfjs:$function_based:2.0" "function-calc:$function_calc:2.0" "function-sampled:$function_sampled:2.0"; do
  IFS=: read -r name file bar <<<"$entry"
  for dpi in 72 150; do
    best "$probe" render "$file" 0 "$dpi" "$tmp/ours.png"; w_ours=$wall; c_ours=$cpu; rc_ours=$rc
    best mutool draw -q -r "$dpi" -o "$tmp/mu.png" "$file" 1; w_mu=$wall; c_mu=$cpu; rc_mu=$rc
    line=$(awk -v n="$name" -v d="$dpi" -v wo="$w_ours" -v wm="$w_mu" -v co="$c_ours" -v cm="$c_mu" -v bar="$bar" \
      -v ro="$rc_ours" -v rm="$rc_mu" 'BEGIN {
        wr = wm > 0 ? wo / wm : 0; cr = cm > 0 ? co / cm : wr
        ok = (ro == 0 && rm == 0 && wr <= bar) ? "ok" : "over"
        if (ro != 0 || rm != 0) ok = "failed"
        printf "%-16s %4d %10.1f %10.1f %10.1f %10.1f %8.3f %8.3f %5.2f  %s", n, d, wo / 1e6, wm / 1e6, co / 1e6, cm / 1e6, wr, cr, bar, ok }')
    echo "$line"
    case "$line" in *ok) ;; *) status=1 ;; esac
  done
done
echo "($runs runs each, best wall and CPU; meshes and sampled table of seed $seed: $patches squares, $(( (patches + 9) / 10 )) patches anywhere; verdict on wall ratio)"
exit "$status"

#!/usr/bin/env bash
# Page 1 of every corpus file: our pdfprobe render against mutool draw and
# pdftoppm, in the same run, one render at a time. Prints per-file wall
# times (ms), CPU times (user + system, ms) and exit codes, the totals of
# each renderer, and our totals divided by each peer's.
#
# Then the generated image pages, each against mutool at 72 dpi (the median
# of three runs of each, CPU and peak memory, and our figure divided by
# mutool's): one page whose form places a 4800 x 6400 CCITT G4 image mask 30
# times, and one page that draws a 40,000 x 512 JPEG across its width. They
# need /usr/bin/python3 with PIL, and are skipped without it.
#   bench/render_vs_peers.sh [CORPUS_DIR]
#   bench/render_vs_peers.sh --image-pages     (the image pages alone)
# PARVELA_PROBE names the pdfprobe binary (default build/tools/pdfprobe);
# RENDER_DPI sets the resolution (default 150); RENDER_TIMEOUT bounds one
# render in seconds (default 60); RENDER_CPUS, a CPU list such as 2,3, runs
# every render under taskset on those CPUs to steady the figures.
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
only_images=0
if [ "${1:-}" = "--image-pages" ]; then only_images=1; shift; fi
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

# The two image pages, written by python3 with PIL into $tmp.
make_image_pages() {
  /usr/bin/python3 - "$tmp" <<'PY'
import io, random, sys
from PIL import Image, ImageDraw
out = sys.argv[1]
rng = random.Random(89)

def write_pdf(path, objects):
    data = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objects):
        body, stream = objects[num]
        offsets[num] = len(data)
        if stream is None:
            data += b"%d 0 obj\n%s\nendobj\n" % (num, body)
        else:
            data += b"%d 0 obj\n<< %s /Length %d >>\nstream\n" % (num, body, len(stream))
            data += stream + b"\nendstream\nendobj\n"
    top = max(objects) + 1
    xref = len(data)
    data += b"xref\n0 %d\n0000000000 65535 f \n" % top
    for k in range(1, top):
        data += b"%010d 00000 n \n" % offsets[k]
    data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (top, xref)
    open(path, "wb").write(data)

# A scanned page of words as one G4 strip, placed 30 times by one form.
w, h = 4800, 6400
page = Image.new("1", (w, h), 1)
draw = ImageDraw.Draw(page)
for line in range(150):
    y, x = 200 + line * 40, 300
    while x < w - 300:
        word = rng.randrange(60, 400)
        draw.rectangle([x, y, x + word, y + 22], fill=0)
        x += word + rng.randrange(30, 60)
buf = io.BytesIO()
page.save(buf, "TIFF", compression="group4", strip_size=1 << 30)
tiff = Image.open(io.BytesIO(buf.getvalue()))
(offset,), (count,) = tiff.tag_v2[273], tiff.tag_v2[279]
g4 = buf.getvalue()[offset:offset + count]
cells = b"\n".join(b"q 110 0 0 130 %d %d cm /Im0 Do Q" % (20 + c * 116, 10 + r * 130)
                    for r in range(6) for c in range(5))
write_pdf(out + "/repeated-mask.pdf", {
    1: (b"<< /Type /Catalog /Pages 2 0 R >>", None),
    2: (b"<< /Type /Pages /Count 1 /Kids [3 0 R] >>", None),
    3: (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Fm0 5 0 R >> >> "
        b"/Contents 4 0 R >>", None),
    4: (b"", b"0 0 0.6 rg /Fm0 Do\n"),
    5: (b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /Im0 6 0 R >> >>", cells),
    6: (b"/Type /XObject /Subtype /Image /Width %d /Height %d /ImageMask true /BitsPerComponent 1 "
        b"/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns %d /Rows %d >>" % (w, h, w, h), g4),
})

# A 40,000 x 512 panorama of soft bands, drawn 1400 points wide.
w, h = 40000, 512
row = bytes(int(127 + 60 * ((x // 300) % 2 * 2 - 1)) + rng.randrange(-6, 7) for x in range(w))
band = Image.frombytes("L", (w, 1), row).resize((w, h))
picture = Image.merge("RGB", (band, band.transpose(Image.FLIP_LEFT_RIGHT), band.rotate(180)))
buf = io.BytesIO()
picture.save(buf, "JPEG", quality=90)
write_pdf(out + "/wide-jpeg.pdf", {
    1: (b"<< /Type /Catalog /Pages 2 0 R >>", None),
    2: (b"<< /Type /Pages /Count 1 /Kids [3 0 R] >>", None),
    3: (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1440 360] /Resources << /XObject << /Im0 5 0 R >> >> "
        b"/Contents 4 0 R >>", None),
    4: (b"", b"q 1400 0 0 17.92 20 171 cm /Im0 Do Q\n"),
    5: (b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8 "
        b"/Filter /DCTDecode" % (w, h), buf.getvalue()),
})
PY
}

# Median of three runs: CPU (user + system) in ns in $cpu, peak RSS in KB
# in $rss, exit code of the last run in $rc.
measured() {
  local runs=()
  for _ in 1 2 3; do
    "${pin[@]}" /usr/bin/time -o "$tmp/res" -f '%U %S %M' timeout "$limit" "$@" >/dev/null 2>&1
    rc=$?
    runs+=("$(awk 'END { printf "%.0f %d", ($1 + $2) * 1e9, $3 }' "$tmp/res" 2>/dev/null)")
  done
  cpu=$(printf '%s\n' "${runs[@]}" | awk '{ print $1 }' | sort -n | sed -n 2p)
  rss=$(printf '%s\n' "${runs[@]}" | awk '{ print $2 }' | sort -n | sed -n 2p)
}

image_pages() {
  echo
  if ! /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
    echo "image pages: skipped (no PIL in /usr/bin/python3)"
    return
  fi
  make_image_pages || { echo "image pages: could not be written" >&2; return 1; }
  printf '%-16s %10s %10s %9s %10s %10s %9s   %s\n' page ours_cpu mutool_cpu cpu_ratio ours_kb mutool_kb mem_ratio \
    "exit(ours,mutool)"
  for name in repeated-mask wide-jpeg; do
    f="$tmp/$name.pdf"
    measured "$probe" render "$f" 0 72 "$tmp/ours.png"; c_ours=$cpu; m_ours=$rss; rc_ours=$rc
    measured mutool draw -q -r 72 -o "$tmp/mu.png" "$f" 1; c_mu=$cpu; m_mu=$rss; rc_mu=$rc
    awk -v n="$name" -v co="$c_ours" -v cm="$c_mu" -v mo="$m_ours" -v mm="$m_mu" -v ro="$rc_ours" -v rm="$rc_mu" 'BEGIN {
      printf "%-16s %10.1f %10.1f %9.3f %10d %10d %9.3f   %s,%s\n", n, co / 1e6, cm / 1e6, (cm > 0 ? co / cm : 0),
        mo, mm, (mm > 0 ? mo / mm : 0), ro, rm }'
  done
}

if [ "$only_images" = 1 ]; then
  image_pages
  exit $?
fi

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

image_pages

#!/usr/bin/env bash
# Open + full save of every corpus file: our pdfprobe against qpdf, in the
# same run, one file at a time. Prints both totals and our/qpdf ratio.
# Then one line of peak memory on a generated file of SAVE_PEAK_MB MB of
# JPEG images (545): one Info field changed and saved in an ipc-run session
# (open_pdf, set_metadata, save_pdf_and_wait) against qpdf rewriting the
# same file and mutool clean, peaks from GNU time.
#   bench/save_vs_qpdf.sh [CORPUS_DIR]
# Environment: PARVELA_PROBE, PARVELA_IPC_RUN (build/tools/...), SAVE_PEAK_MB.
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
corpus="${1:-$root/../shared/corpus}"
probe="${PARVELA_PROBE:-$root/build/tools/pdfprobe}"
ipc_run="${PARVELA_IPC_RUN:-$root/build/tools/ipc-run}"
peak_mb="${SAVE_PEAK_MB:-545}"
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

# peak_kb CMD...: the peak resident memory of CMD in kB, or nothing when it
# failed.
peak_kb() {
  /usr/bin/time -f '%M' -o "$tmp/peak" "$@" >/dev/null 2>"$tmp/peak.err" || return 0
  tail -1 "$tmp/peak"
}
if [ ! -x "$ipc_run" ] || [ ! -x /usr/bin/time ] || ! /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
  echo "Info field saved, peak memory: skipped (needs $ipc_run, /usr/bin/time and python3-pil)"
  exit 0
fi
rm -f "$tmp/ours.pdf" "$tmp/peer.pdf"
images="$tmp/images.pdf"
/usr/bin/python3 "$root/bench/make_pdf.py" images "$peak_mb" "$images"
printf '%s\n' "{\"cmd\":\"open_pdf\",\"args\":{\"path\":\"$images\"}}" \
  '{"cmd":"set_metadata","args":{"key":"Title","value":"Changed title"}}' \
  "{\"cmd\":\"save_pdf_and_wait\",\"args\":{\"path\":\"$tmp/ours.pdf\"}}" >"$tmp/session.jsonl"
# Saves end in fsync, which would otherwise wait behind the writeback of
# the file just made.
sync
ours_kb=$(peak_kb "$ipc_run" --times "$tmp/session.jsonl")
[ -s "$tmp/ours.pdf" ] || ours_kb=""
qpdf_kb=$(peak_kb qpdf "$images" "$tmp/peer.pdf")
mutool_kb=""
command -v mutool >/dev/null && mutool_kb=$(peak_kb mutool clean "$images" "$tmp/peer.pdf")
awk -v mb="$(stat -c %s "$images")" -v o="$ours_kb" -v q="$qpdf_kb" -v m="$mutool_kb" 'BEGIN {
  line = sprintf("Info field saved, %.0f MB image file, peak memory: parvela %s", mb / 1048576,
                 o == "" ? "FAILED" : sprintf("%.1f MB", o / 1024))
  if (q != "") line = line sprintf(", qpdf %.1f MB (x%.2f)", q / 1024, o == "" ? 0 : o / q)
  if (m != "") line = line sprintf(", mutool clean %.1f MB (x%.2f)", m / 1024, o == "" ? 0 : o / m)
  print line }'

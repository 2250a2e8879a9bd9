#!/usr/bin/env bash
# How whole-document text work grows with the page count, against poppler
# in the same run, on generated files of 1,000, 4,000 and 10,000 pages of
# text (bench/make_pdf.py pages N):
#   - plain text: `pdfprobe plaintext FILE` against `pdftotext FILE -`;
#   - search: the search_text command against `pdftotext FILE - | grep -c`
#     of the same query;
#   - DOCX export: the convert_to_docx command, and how its time grows from
#     the smallest file to each larger one (next to the growth in pages).
# Every figure is CPU time (user + sys) of the processes involved, the
# least of REPEAT runs. The plain-text and poppler figures are the CPU of
# the whole process (pipeline). A command's figure is the CPU of an ipc-run
# session of open_pdf and the command, minus that of a session of open_pdf
# alone on the same file: what the command itself cost, without the start
# and the open. The wall time ipc-run --times gives for the command is
# printed beside it.
#   bench/text_scale.sh [BUILD_DIR]
# Environment: TEXT_SCALE_PAGES ("1000 4000 10000"), TEXT_SCALE_REPEAT (3),
# TEXT_SCALE_QUERY ("brown fox 12").
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
probe="$build/tools/pdfprobe"
run="$build/tools/ipc-run"
read -r -a sizes <<<"${TEXT_SCALE_PAGES:-1000 4000 10000}"
repeat="${TEXT_SCALE_REPEAT:-3}"
query="${TEXT_SCALE_QUERY:-brown fox 12}"
for tool in pdftotext grep /usr/bin/time /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool"; exit 77; }
done
[ -x "$probe" ] || { echo "no pdfprobe in $build (cmake --build $build --target pdfprobe)"; exit 1; }
[ -x "$run" ] || { echo "no ipc-run in $build (cmake --build $build --target ipc-run)"; exit 1; }
"$run" --help | grep -q -- --times || { echo "$run has no --times; rebuild it"; exit 1; }
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

# cpu CMD...: the user + sys seconds CMD and its children took, least of
# $repeat runs; its output is discarded.
cpu() {
  local best="" t
  for ((r = 0; r < repeat; ++r)); do
    if ! /usr/bin/time -f '%U %S' -o "$tmp/time" "$@" >/dev/null 2>"$tmp/err"; then
      cat "$tmp/err" >&2; echo "failed: $*" >&2; exit 1
    fi
    t=$(awk '{ printf "%.3f", $1 + $2 }' "$tmp/time")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
json_string() { /usr/bin/python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$1"; }

# session FILE OUT [CMD ARGS]: an ipc-run script that opens FILE and, when
# given, runs CMD with the JSON object ARGS.
session() {
  printf '{"cmd":"open_pdf","args":{"path":%s}}\n' "$(json_string "$1")" >"$2"
  [ $# -gt 2 ] && printf '{"cmd":"%s","args":%s}\n' "$3" "$4" >>"$2"
  return 0
}
# command_wall SCRIPT CMD: the milliseconds ipc-run --times gives for CMD.
command_wall() {
  "$run" --times "$1" 2>/dev/null | awk -v c="$2" '$1 == "TIME" && $2 == c { print $3 }'
}

echo "generating files in $tmp"
for n in "${sizes[@]}"; do /usr/bin/python3 "$root/bench/make_pdf.py" pages "$n" "$tmp/p$n.pdf"; done

printf '\nplain text (CPU s, least of %s)\n' "$repeat"
printf '%8s %10s %10s %7s\n' pages ours pdftotext ratio
for n in "${sizes[@]}"; do
  ours=$(cpu "$probe" plaintext "$tmp/p$n.pdf")
  theirs=$(cpu pdftotext "$tmp/p$n.pdf" -)
  printf '%8s %10s %10s %7s\n' "$n" "$ours" "$theirs" "$(ratio "$ours" "$theirs")"
done

printf '\nsearch for "%s" (CPU s, least of %s; ours: session minus open alone)\n' "$query" "$repeat"
printf '%8s %10s %10s %14s %7s\n' pages ours wall_ms 'pdftotext|grep' ratio
args="{\"query\":$(json_string "$query")}"
for n in "${sizes[@]}"; do
  session "$tmp/p$n.pdf" "$tmp/open.jsonl"
  session "$tmp/p$n.pdf" "$tmp/search.jsonl" search_text "$args"
  base=$(cpu "$run" "$tmp/open.jsonl")
  with=$(cpu "$run" "$tmp/search.jsonl")
  ours=$(minus "$with" "$base")
  wall=$(command_wall "$tmp/search.jsonl" search_text)
  printf '%s\n' "$query" >"$tmp/query"
  theirs=$(cpu sh -c 'pdftotext "$1" - | grep -c -i -F -f "$2"' sh "$tmp/p$n.pdf" "$tmp/query")
  printf '%8s %10s %10s %14s %7s\n' "$n" "$ours" "$wall" "$theirs" "$(ratio "$ours" "$theirs")"
done

printf '\nDOCX export (CPU s, least of %s; session minus open alone)\n' "$repeat"
printf '%8s %10s %10s %13s %13s\n' pages ours wall_ms 'time growth' 'page growth'
first_n=""; first_t=""
for n in "${sizes[@]}"; do
  session "$tmp/p$n.pdf" "$tmp/open.jsonl"
  session "$tmp/p$n.pdf" "$tmp/docx.jsonl" convert_to_docx "{\"savePath\":$(json_string "$tmp/out.docx")}"
  base=$(cpu "$run" "$tmp/open.jsonl")
  with=$(cpu "$run" "$tmp/docx.jsonl")
  ours=$(minus "$with" "$base")
  wall=$(command_wall "$tmp/docx.jsonl" convert_to_docx)
  [ -s "$tmp/out.docx" ] || { echo "convert_to_docx wrote no file for $n pages"; exit 1; }
  rm -f "$tmp/out.docx"
  if [ -z "$first_n" ]; then first_n=$n; first_t=$ours; fi
  printf '%8s %10s %10s %13s %13s\n' "$n" "$ours" "$wall" "$(ratio "$ours" "$first_t")" "$(ratio "$n" "$first_n")"
done

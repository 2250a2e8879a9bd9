#!/usr/bin/env bash
# The text fixtures' comparisons over the corpus: plain-text words against
# `pdftotext -raw`, `pdftotext -bbox-layout` words inside our spans, span
# fonts and sizes against `mutool draw -F stext` (see
# tests/tools/support/text_compare.py). Prints the summed counts and the
# files with the most disagreement.
#   bench/text_corpus_compare.sh [CORPUS_DIR] [JOBS]
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
corpus="${1:-$root/../shared/corpus}"
jobs="${2:-3}"
probe="${PARVELA_PROBE:-$root/build/tools/pdfprobe}"
compare="$root/tests/tools/support/text_compare.py"
for tool in pdftotext mutool python3; do
  command -v "$tool" >/dev/null || { echo "$tool not installed"; exit 1; }
done
out="$(mktemp -d)"; trap 'rm -rf "$out"' EXIT

find "$corpus" -type f -iname '*.pdf' -print0 | sort -z |
  xargs -0 -P "$jobs" -I{} sh -c 'r=$(timeout 600 python3 "$1" "$2" "$3" 2>/dev/null); echo "$3	${r:-{\"files_timed_out\":1\}}"' \
    _ "$compare" "$probe" {} >"$out/results.tsv"

python3 - "$out/results.tsv" <<'PY'
import collections, json, sys
totals = collections.Counter()
worst = []
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    path, _, result = line.rstrip("\n").partition("\t")
    try:
        r = json.loads(result)
    except ValueError:
        r = {"files_unparsed": 1}
    totals.update(r)
    worst.append((r.get("words_only_ours", 0) + r.get("words_only_theirs", 0), path.rsplit("/", 1)[-1]))
for k in sorted(totals):
    print(f"{k}: {totals[k]}")
def pct(a, b):
    return f"{100.0 * totals[a] / totals[b]:.1f}%" if totals[b] else "n/a"
words = totals["words_both"] + totals["words_only_theirs"]
print(f"words shared with pdftotext: {100.0 * totals['words_both'] / words:.1f}%" if words else "words: n/a")
print("bbox words inside a span:", pct("box_words_inside", "box_words"))
print("span fonts agreeing with mutool:", pct("font_spans_agree", "font_spans"))
print("most word disagreement:", ", ".join(f"{p} ({n})" for n, p in sorted(worst, reverse=True)[:8]))
PY

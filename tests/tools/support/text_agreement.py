#!/usr/bin/env python3
"""Whether the commands that read page text agree with the plain text.

text_agreement.py PROBE CORPUS_DIR [--jobs N] [--max-pages N] [--known FILE]

Per page of every PDF under CORPUS_DIR (its first N pages):
  search   every word of `pdfprobe plaintext FILE PAGE` must give a hit in
           `pdfprobe find FILE PAGE WORD...`, which finds a query on a page
           the way search_text does;
  redact   and a mark in `pdfprobe find FILE PAGE --redact WORD...`, the
           way redact_all_matches marks its matches;
  export   `pdfprobe export txt FILE OUT` must hold the same words as the
           plain text of those pages (the export reads the page text the
           plain text reads; comparison reads it through the same call).
Prints the totals as one JSON object, then one line per disagreement:
FILE PAGE COMMAND and the first words missed. Exits 1 on a disagreement
that the --known list (lines "FILE-NAME COMMAND CAUSE...", # comments) does
not name, and on a known one that no longer happens (so the list shrinks).
"""
import argparse
import collections
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

SEPARATOR = re.compile(r"^---( Page \d+ ---)?$", re.M)
# Words handed to one probe run: well inside the argument limit.
WORDS_PER_RUN = 2000
# Missed words a disagreement line shows.
SHOWN_WORDS = 5


def run(args):
    try:
        p = subprocess.run(args, capture_output=True, timeout=300)
    except subprocess.TimeoutExpired:
        return None
    return p.stdout.decode("utf-8", "replace") if p.returncode == 0 else None


def pages_of(probe, path):
    info = run([probe, "info", path])
    if info is None:
        return 0
    try:
        return int(json.loads(info).get("page_count", 0))
    except (ValueError, AttributeError):
        return 0


def missed(probe, path, page, words, redact):
    """The words the probe's find gives no hit for; None when it fails."""
    out = []
    for start in range(0, len(words), WORDS_PER_RUN):
        chunk = words[start:start + WORDS_PER_RUN]
        args = [probe, "find", path, str(page)] + (["--redact"] if redact else []) + ["--"] + chunk
        text = run(args)
        if text is None:
            return None
        answers = [json.loads(line, strict=False) for line in text.split("\n") if line.strip()]
        if len(answers) != len(chunk):
            return None
        out += [a["query"] for a in answers if a["hits"] == 0]
    return out


def measure(probe, path, max_pages):
    out = collections.Counter()
    problems = []
    name = os.path.basename(path)
    pages = min(pages_of(probe, path), max_pages)
    all_words = []
    for page in range(pages):
        text = run([probe, "plaintext", path, str(page)])
        if text is None:
            out["pages_unreadable"] += 1
            continue
        words = text.split()
        all_words += words
        distinct = sorted(set(words))
        out["pages"] += 1
        out["words"] += len(words)
        for command, redact in (("search", False), ("redact", True)):
            lost = missed(probe, path, page, distinct, redact)
            if lost is None:
                problems.append((name, page, command, ["(probe failed)"]))
                continue
            lost_set = set(lost)
            out[command + "_words_found"] += sum(1 for w in words if w not in lost_set)
            out[command + "_pages_all_found"] += 0 if lost else 1
            if lost:
                problems.append((name, page, command, lost[:SHOWN_WORDS]))
    if pages:
        with tempfile.TemporaryDirectory() as tmp:
            target = os.path.join(tmp, "out.txt")
            if run([probe, "export", "txt", path, target, "--last", str(pages - 1)]) is not None and os.path.exists(target):
                exported = SEPARATOR.sub("", open(target, encoding="utf-8", errors="replace").read()).split()
                out["export_files"] += 1
                same = collections.Counter(exported) == collections.Counter(all_words)
                out["export_same_words"] += 1 if same else 0
                if not same:
                    extra = list((collections.Counter(exported) - collections.Counter(all_words)).keys())
                    lost = list((collections.Counter(all_words) - collections.Counter(exported)).keys())
                    problems.append((name, "-", "export", (lost + ["+" + w for w in extra])[:SHOWN_WORDS]))
    return out, problems


def read_known(path):
    known = {}
    if not path:
        return known
    for line in open(path, encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if line:
            parts = line.split(None, 2)
            known[(parts[0], parts[1])] = parts[2] if len(parts) > 2 else ""
    return known


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("probe")
    parser.add_argument("corpus")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--max-pages", type=int, default=20)
    parser.add_argument("--known")
    options = parser.parse_args()
    files = sorted(os.path.join(d, f) for d, _, fs in os.walk(options.corpus) for f in fs if f.lower().endswith(".pdf"))
    totals = collections.Counter()
    problems = []
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        for result, found in pool.map(lambda p: measure(options.probe, p, options.max_pages), files):
            totals.update(result)
            problems += found
    totals["files"] = len(files)
    print(json.dumps(dict(sorted(totals.items()))))
    known = read_known(options.known)
    seen = set()
    failed = False
    for name, page, command, words in problems:
        seen.add((name, command))
        listed = (name, command) in known
        failed = failed or not listed
        print(f"{'known' if listed else 'DISAGREES'}: {name} page {page} {command}: {' '.join(words)}")
    for key in sorted(set(known) - seen):
        print(f"NOW AGREES (remove from the known list): {key[0]} {key[1]}")
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Plain text of every corpus file against pdftotext's, word by word.

plaintext_corpus.py PROBE CORPUS_DIR [--jobs N] [--known FILE] [--report FILE]

For every PDF under CORPUS_DIR whose pdftotext text has 50 words or more:
  distance  word-level edit distance between `pdfprobe plaintext FILE` and
            `pdftotext FILE -`, over the longer of the two word counts (0 when
            both read the same words in the same order);
  kept      the share of pdftotext's words (as a multiset) that ours holds.
Bar: median distance at most 0.05, at most 3 % of the files above 0.5, at
most 1 % keeping less than half the words, and no file taking more than
10 s of CPU time (a wall-time limit of 60 s stops a hang). A file named in
the --known list may miss the per-file marks (and does not count toward
the shares); any other file that does is a regression and is named.

Exits 0 when the bar holds, 1 otherwise; prints one summary line and the
files that fail.
"""
import argparse
import collections
import concurrent.futures
import os
import re
import statistics
import subprocess
import sys
import threading

MIN_WORDS = 50
TIME_LIMIT = 10.0
SEPARATOR = re.compile(r"^--- Page \d+ ---$", re.M)


def words_of(text):
    return text.split()


def edit_distance(a, b):
    """Levenshtein distance between two sequences of hashable items, in
    O(len(a) * len(b) / word size) with Python's big integers as bit
    vectors (Hyyrö's form of Myers' algorithm)."""
    if len(a) < len(b):
        a, b = b, a
    m = len(b)
    if m == 0:
        return len(a)
    peq = collections.defaultdict(int)
    for i, item in enumerate(b):
        peq[item] |= 1 << i
    mask = (1 << m) - 1
    high = 1 << (m - 1)
    pv, mv, score = mask, 0, m
    for item in a:
        eq = peq.get(item, 0)
        xv = eq | mv
        xh = (((eq & pv) + pv) ^ pv) | eq
        ph = mv | (~(xh | pv) & mask)
        mh = pv & xh
        if ph & high:
            score += 1
        elif mh & high:
            score -= 1
        ph = ((ph << 1) | 1) & mask
        mh = (mh << 1) & mask
        pv = mh | (~(xv | ph) & mask)
        mv = ph & xv
    return score


def run(args, timeout):
    """Runs `args`; returns its output (None when it fails or is killed
    after `timeout` s of wall time) and the CPU time it used, user and
    system, which other work on the machine does not inflate."""
    p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    timer = threading.Timer(timeout, p.kill)
    timer.start()
    try:
        data = p.stdout.read()
        _, status, usage = os.wait4(p.pid, 0)
    finally:
        timer.cancel()
        p.stdout.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    out = data.decode("utf-8", "replace") if p.returncode == 0 else None
    return out, usage.ru_utime + usage.ru_stime


def measure(probe, path):
    theirs, _ = run(["pdftotext", "-enc", "UTF-8", path, "-"], 60)
    if theirs is None:
        return None
    their_words = words_of(theirs)
    if len(their_words) < MIN_WORDS:
        return None
    ours, seconds = run([probe, "plaintext", path], 60)
    our_words = words_of(SEPARATOR.sub("", ours or ""))
    longer = max(len(our_words), len(their_words))
    distance = edit_distance(our_words, their_words) / longer
    common = collections.Counter(our_words) & collections.Counter(their_words)
    kept = sum(common.values()) / len(their_words)
    return {"distance": distance, "kept": kept, "seconds": seconds, "failed": ours is None,
            "words": len(their_words)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("probe")
    parser.add_argument("corpus")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--known", help="files allowed to miss the per-file marks, one name a line")
    parser.add_argument("--report", help="writes one line per file: distance kept seconds name")
    options = parser.parse_args()

    files = sorted(os.path.join(d, f) for d, _, fs in os.walk(options.corpus) for f in fs
                   if f.lower().endswith(".pdf"))
    known = set()
    if options.known:
        with open(options.known, encoding="utf-8") as f:
            known = {line.split("#")[0].strip() for line in f} - {""}

    results = {}
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        for path, result in zip(files, pool.map(lambda p: measure(options.probe, p), files)):
            if result is not None:
                results[os.path.basename(path)] = result
    if not results:
        print("no corpus file has enough words")
        return 1

    if options.report:
        with open(options.report, "w", encoding="utf-8") as f:
            for name, r in sorted(results.items()):
                f.write(f"{r['distance']:.3f} {r['kept']:.3f} {r['seconds']:.2f} {name}\n")

    n = len(results)
    median = statistics.median(r["distance"] for r in results.values())
    disordered = sorted(name for name, r in results.items() if r["distance"] > 0.5)
    lossy = sorted(name for name, r in results.items() if r["kept"] < 0.5)
    slow = sorted(name for name, r in results.items() if r["seconds"] > TIME_LIMIT or r["failed"])
    total = sum(r["seconds"] for r in results.values())
    print(f"{n} files: median distance {median:.3f}; above 0.5: {len(disordered)} ({100 * len(disordered) / n:.1f} %);"
          f" less than half the words: {len(lossy)} ({100 * len(lossy) / n:.1f} %); plain text {total:.1f} s in all")

    problems = []
    if median > 0.05:
        problems.append(f"median distance {median:.3f} above 0.05")
    # Files on the known list are let through, each with its reason there;
    # the bar counts the others.
    if len([f for f in disordered if f not in known]) > 0.03 * n:
        problems.append(f"{len(disordered)} files above 0.5 (at most {0.03 * n:.1f})")
    elif len(disordered) > 0.03 * n:
        print(f"note: {len(disordered)} files above 0.5, all on the known list")
    if len([f for f in lossy if f not in known]) > 0.01 * n:
        problems.append(f"{len(lossy)} files keep less than half the words (at most {0.01 * n:.1f})")
    elif len(lossy) > 0.01 * n:
        print(f"note: {len(lossy)} files keep less than half the words, all on the known list")
    for name in slow:
        problems.append(f"{name}: plain text failed or took {results[name]['seconds']:.1f} s of CPU time")
    for name in sorted(set(disordered) | set(lossy)):
        if name not in known:
            r = results[name]
            problems.append(f"{name}: regressed (distance {r['distance']:.3f}, kept {r['kept']:.3f})")
    for p in problems:
        print("FAIL:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

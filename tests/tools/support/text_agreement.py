#!/usr/bin/env python3
"""Whether the commands that read page text agree with the plain text.

text_agreement.py PROBE CORPUS_DIR [--jobs N] [--max-pages N]

Per page of every PDF under CORPUS_DIR:
  search   each word of `pdfprobe plaintext FILE PAGE`, lower-cased, must be
           found in the page's spans (`pdfprobe spans FILE PAGE`) the way
           search_text looks for it: in the span texts joined end to end,
           lower-cased;
  redact   the same in the characters the page draws, in drawing order
           (`pdfprobe text FILE PAGE --chars`), the way redact_all_matches
           looks for it;
  export   `pdfprobe export txt FILE OUT` must hold the same words as the
           plain text of all pages (the text export, and the extract and
           compare commands, read the same page text).
Prints the totals as one JSON object; exits 0.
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


def run(args):
    try:
        p = subprocess.run(args, capture_output=True, timeout=120)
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


def measure(probe, path, max_pages):
    out = collections.Counter()
    pages = min(pages_of(probe, path), max_pages)
    all_words = []
    for page in range(pages):
        text = run([probe, "plaintext", path, str(page)])
        spans = run([probe, "spans", path, str(page)])
        if text is None or spans is None:
            out["pages_unreadable"] += 1
            continue
        haystack = "".join(json.loads(l, strict=False)["text"] for l in spans.split("\n") if l.strip()).lower()
        words = text.split()
        all_words += words
        missing = [w for w in words if w.lower() not in haystack]
        out["pages"] += 1
        out["words"] += len(words)
        out["words_found"] += len(words) - len(missing)
        out["pages_all_found"] += 0 if missing else 1
        chars = run([probe, "text", path, str(page), "--chars"])
        if chars is not None:
            drawn = "".join(json.loads(l, strict=False)["c"] for l in chars.split("\n") if l.strip()).lower()
            unredacted = [w for w in words if w.lower() not in drawn]
            out["redact_words_found"] += len(words) - len(unredacted)
            out["redact_pages_all_found"] += 0 if unredacted else 1
    if pages:
        with tempfile.TemporaryDirectory() as tmp:
            target = os.path.join(tmp, "out.txt")
            if run([probe, "export", "txt", path, target, "--last", str(pages)]) is not None and os.path.exists(target):
                exported = SEPARATOR.sub("", open(target, encoding="utf-8", errors="replace").read()).split()
                out["export_files"] += 1
                out["export_same_words"] += 1 if collections.Counter(exported) == collections.Counter(all_words) else 0
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("probe")
    parser.add_argument("corpus")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--max-pages", type=int, default=20)
    options = parser.parse_args()
    files = sorted(os.path.join(d, f) for d, _, fs in os.walk(options.corpus) for f in fs if f.lower().endswith(".pdf"))
    totals = collections.Counter()
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        for result in pool.map(lambda p: measure(options.probe, p, options.max_pages), files):
            totals.update(result)
    totals["files"] = len(files)
    print(json.dumps(dict(sorted(totals.items()))))
    return 0


if __name__ == "__main__":
    sys.exit(main())

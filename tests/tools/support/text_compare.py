#!/usr/bin/env python3
"""Compares our page text with poppler's and MuPDF's on the same file.

text_compare.py PROBE FILE [--strict] [--ignore WORD...] [--max-pages N]

Per page (0-based for pdfprobe, 1-based for the other tools):
  words  `pdfprobe plaintext FILE PAGE` against `pdftotext -raw`, as word
         multisets: words both have, words only we have, words only they have.
  boxes  every word of `pdftotext -bbox-layout` must lie in a span of
         `pdfprobe spans FILE PAGE` whose text holds the word: across within
         2 pt of the span box, its vertical middle inside it. Pages with a
         /Rotate are left out (the two tools place rotated pages differently).
  fonts  each span whose text matches a font run of `mutool draw -F stext`
         must name the same base font (subset tag off) and size (0.1 pt).

Prints one JSON object of totals. With --strict it exits 1 on the first
disagreement (after --ignore words are taken out of the word comparison),
and on a file or page that one of the tools cannot read.
"""
import collections
import json
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

TIMEOUT = 60


def run(args):
    try:
        p = subprocess.run(args, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None
    if p.returncode != 0:
        return None
    return p.stdout.decode("utf-8", "replace")


def untagged(name):
    return re.sub(r"^[A-Z]{6}\+", "", name or "")


def squeeze(text):
    return re.sub(r"\s+", "", text)


def bbox_words(xml_text):
    words = []
    if xml_text is None:
        return words
    # pdftotext writes an XHTML document; the word elements carry the boxes.
    for m in re.finditer(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">(.*?)</word>',
                         xml_text):
        x0, y0, x1, y1 = (float(v) for v in m.groups()[:4])
        text = (m.group(5).replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">")
                .replace("&quot;", '"').replace("&apos;", "'"))
        words.append((text, x0, y0, x1, y1))
    return words


def stext_runs(xml_text):
    runs = []
    if xml_text is None:
        return runs
    try:
        root = ET.fromstring(xml_text)
    except ET.ParseError:
        return runs
    for font in root.iter("font"):
        text = "".join(c.get("c", "") for c in font.iter("char"))
        if squeeze(text):
            runs.append((squeeze(text), untagged(font.get("name")), float(font.get("size", "0"))))
    return runs


def main():
    args = sys.argv[1:]
    strict = "--strict" in args
    ignore = []
    max_pages = None
    rest = []
    i = 0
    while i < len(args):
        if args[i] == "--strict":
            pass
        elif args[i] == "--ignore":
            ignore.append(args[i + 1])
            i += 1
        elif args[i] == "--max-pages":
            max_pages = int(args[i + 1])
            i += 1
        else:
            rest.append(args[i])
        i += 1
    probe, path = rest
    totals = collections.Counter()
    failures = []

    def fail(msg):
        failures.append(msg)
        if strict:
            print(json.dumps(dict(totals)))
            sys.exit(f"{path}: {msg}")

    info_text = run([probe, "info", path])
    if info_text is None:
        totals["files_unreadable"] += 1
        fail("pdfprobe info cannot read it")
        print(json.dumps(dict(totals)))
        return
    info = json.loads(info_text)
    pages = info["pages"][: max_pages or None]
    totals["files"] += 1
    for index, page in enumerate(pages):
        totals["pages"] += 1
        n = str(index + 1)
        ours_text = run([probe, "plaintext", path, str(index)])
        theirs_text = run(["pdftotext", "-raw", "-enc", "UTF-8", "-f", n, "-l", n, path, "-"])
        if ours_text is None or theirs_text is None:
            totals["pages_unreadable"] += 1
            fail(f"page {index}: {'pdfprobe plaintext' if ours_text is None else 'pdftotext'} cannot read it")
            continue
        ours = collections.Counter(ours_text.split())
        theirs = collections.Counter(theirs_text.split())
        for w in ignore:
            theirs[w] = 0
        theirs = +theirs
        totals["words_both"] += sum((ours & theirs).values())
        totals["words_only_ours"] += sum((ours - theirs).values())
        totals["words_only_theirs"] += sum((theirs - ours).values())
        if ours != theirs:
            fail(f"page {index}: words differ: ours only {sorted((ours - theirs).elements())[:10]}, "
                 f"theirs only {sorted((theirs - ours).elements())[:10]}")

        spans_text = run([probe, "spans", path, str(index)])
        if spans_text is None:
            fail(f"page {index}: pdfprobe spans cannot read it")
        spans = [json.loads(l) for l in (spans_text or "").splitlines() if l.strip()]
        if page["rotation"] == 0:
            crop = page["crop_box"]
            x_origin, top = min(crop[0], crop[2]), max(crop[1], crop[3])
            for text, x0, y0, x1, y1 in bbox_words(run(["pdftotext", "-bbox-layout", "-f", n, "-l", n, path, "-"])):
                totals["box_words"] += 1
                x0, x1 = x0 + x_origin, x1 + x_origin
                mid = top - (y0 + y1) / 2
                ok = any(squeeze(text) in squeeze(s["text"]) and x0 >= s["x"] - 2 and x1 <= s["x"] + s["width"] + 2
                         and s["y"] <= mid <= s["y"] + s["height"] for s in spans)
                if ok:
                    totals["box_words_inside"] += 1
                else:
                    fail(f"page {index}: word {text!r} at {x0:.1f},{mid:.1f} lies in no span of its text")
        else:
            totals["box_pages_rotated"] += 1

        runs = stext_runs(run(["mutool", "draw", "-q", "-F", "stext", "-o", "-", path, n]))
        for s in spans:
            key = squeeze(s["text"])
            match = [r for r in runs if r[0] == key]
            if not match:
                continue
            totals["font_spans"] += 1
            if any(untagged(s["base_font"]) == r[1] and abs(s["font_size"] - r[2]) <= 0.1 for r in match):
                totals["font_spans_agree"] += 1
            else:
                fail(f"page {index}: span {s['text']!r} {untagged(s['base_font'])} {s['font_size']:.2f}, "
                     f"mutool {[(r[1], r[2]) for r in match]}")
    print(json.dumps(dict(totals)))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The text of the exports against pdftotext's, word by word, over a share of
the public corpus.

export_text_bar.py PROBE CORPUS_DIR [--formats docx,txt,...] [--jobs N]
                   [--ui UI_DIR] [--roundtrip] [--report FILE] [--work DIR]
                   [--known FILE]

Files: of the PDFs whose pdftotext text has 50 words or more, every third
(by name) of CORPUS_DIR/pdfjs and every one of CORPUS_DIR/sample-files. Each is exported with `pdfprobe export FORMAT`, and the export's text
read the way a user meets it:
  docx, pptx  the text of the XML in document order (slides in order), a
              line break for each paragraph;
  html        as a browser copies it: the body's innerText in Chromium
              (playwright-core from UI_DIR), else the text in document order;
  rtf         with control words, destinations and pictures removed;
  txt         as written.
For each file: distance, the word-level edit distance to pdftotext's words
over the longer word count (plaintext_corpus.py's), and recall, the share
of pdftotext's words (as a multiset) the export holds.
Bar, per format: median recall at least 0.98, median distance at most 0.10,
at most 5 % of the files above 0.5, every file counted; files of the
--known list (those plain text reads apart from pdftotext for a known
reason) are named as such.

--roundtrip also turns the DOCX exports of the LaTeX, Google Docs and
LibreOffice samples (0NN-...latex..., ...google-doc..., ...libreoffice...)
back into PDF with one LibreOffice run: each must have the source's page
count plus or minus one.

Exits 0 when every bar holds, 1 otherwise, 77 when a needed tool is missing.
"""
import argparse
import collections
import concurrent.futures
import html
import html.parser
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plaintext_corpus import edit_distance  # noqa: E402

MIN_WORDS = 50
MIN_RECALL = 0.98
MAX_MEDIAN_DISTANCE = 0.10
MAX_DISORDERED_SHARE = 0.05
ROUNDTRIP_NAMES = re.compile(r"^\d{3}-.*latex|google-doc|libre-?office", re.I)
W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
A = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
SKIP = 77


def run(args, timeout=120):
    try:
        p = subprocess.run(args, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    return p.stdout.decode("utf-8", "replace") if p.returncode == 0 else None


def pdftotext_words(path):
    text = run(["pdftotext", "-enc", "UTF-8", path, "-"], 60)
    return text.split() if text is not None else None


# ---- The text of each format ----

def ooxml_text(root, text_tag, break_tags, paragraph_tag):
    """Text of an OOXML part in document order: a line break after each
    paragraph and for each break element."""
    out = []

    def walk(el):
        if el.tag == text_tag:
            out.append(el.text or "")
        elif el.tag in break_tags:
            out.append("\n" if not el.tag.endswith("tab") else "\t")
        for child in el:
            walk(child)
        if el.tag == paragraph_tag:
            out.append("\n")

    walk(root)
    return "".join(out)


def docx_text(path):
    with zipfile.ZipFile(path) as z:
        root = ET.fromstring(z.read("word/document.xml"))
    return ooxml_text(root, f"{W}t", {f"{W}br", f"{W}cr", f"{W}tab"}, f"{W}p")


def pptx_text(path):
    with zipfile.ZipFile(path) as z:
        slides = [n for n in z.namelist() if re.fullmatch(r"ppt/slides/slide\d+\.xml", n)]
        slides.sort(key=lambda n: int(re.search(r"(\d+)\.xml$", n).group(1)))
        return "\n".join(ooxml_text(ET.fromstring(z.read(n)), f"{A}t", {f"{A}br"}, f"{A}p") for n in slides)


RTF_TOKEN = re.compile(r"\\([a-zA-Z]+)(-?\d+)? ?|\\'([0-9a-fA-F]{2})|\\(.)|([{}])|([^\\{}\r\n]+)|[\r\n]", re.S)
RTF_SKIPPED = {"fonttbl", "colortbl", "stylesheet", "info", "pict", "object", "header", "footer", "listtable",
               "listoverridetable", "rsidtbl", "generator", "themedata", "datastore", "latentstyles"}


def rtf_text(path):
    """RTF with its control words removed: \\par and \\line break lines,
    \\'hh and \\uN give their characters, destinations are skipped."""
    data = open(path, "rb").read().decode("latin-1")
    out = []
    stack = []
    skip = False
    uc = 1
    pending_skip = 0
    group_start = False
    for m in RTF_TOKEN.finditer(data):
        word, arg, hexa, symbol, brace, text = m.groups()
        if brace == "{":
            stack.append((skip, uc))
            group_start = True
            continue
        if brace == "}":
            if stack:
                skip, uc = stack.pop()
            group_start = False
            continue
        starting = group_start
        group_start = False
        if symbol is not None:
            if symbol == "*" and starting:
                skip = True
            elif not skip and symbol in "\\{}":
                out.append(symbol)
            elif not skip and symbol == "~":
                out.append(" ")
            continue
        if word is not None:
            if starting and word in RTF_SKIPPED:
                skip = True
            elif word == "uc" and arg is not None:
                uc = int(arg)
            elif skip:
                pass
            elif word in ("par", "line", "row", "sect", "page"):
                out.append("\n")
            elif word in ("tab", "cell"):
                out.append("\t")
            elif word == "u" and arg is not None:
                code = int(arg)
                out.append(chr(code + 65536 if code < 0 else code))
                pending_skip = uc
            continue
        if hexa is not None:
            if pending_skip:
                pending_skip -= 1
            elif not skip:
                out.append(bytes([int(hexa, 16)]).decode("cp1252", "replace"))
            continue
        if text is not None and not skip:
            if pending_skip:
                drop = min(pending_skip, len(text))
                text = text[drop:]
                pending_skip -= drop
            out.append(text)
    # Characters beyond the BMP come as two \uN, a UTF-16 surrogate pair.
    return "".join(out).encode("utf-16-le", "surrogatepass").decode("utf-16-le", "replace")


class DocumentOrderText(html.parser.HTMLParser):
    BLOCKS = {"p", "div", "br", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6", "section", "article", "table"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = []
        self.hidden = 0

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style", "head", "title"):
            self.hidden += 1
        elif tag in self.BLOCKS:
            self.out.append("\n")

    def handle_endtag(self, tag):
        if tag in ("script", "style", "head", "title"):
            self.hidden = max(0, self.hidden - 1)
        elif tag in self.BLOCKS:
            self.out.append("\n")

    def handle_data(self, data):
        if not self.hidden:
            self.out.append(data)


def html_document_text(path):
    parser = DocumentOrderText()
    parser.feed(open(path, encoding="utf-8", errors="replace").read())
    return "".join(parser.out)


def browser_texts(ui_dir, pairs):
    """innerText of each HTML file in one Chromium run; None when no
    browser can be started."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "export_html_text.mjs")
    if not ui_dir or not shutil.which("node") or not os.path.isdir(os.path.join(ui_dir, "node_modules",
                                                                               "playwright-core")):
        return None
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(pairs, f)
        listing = f.name
    try:
        p = subprocess.run(["node", script, ui_dir, listing], capture_output=True, timeout=1800)
    finally:
        os.unlink(listing)
    if p.returncode != 0:
        sys.stderr.write(p.stderr.decode("utf-8", "replace"))
        return None
    return True


READERS = {"docx": docx_text, "pptx": pptx_text, "rtf": rtf_text, "txt": lambda p: open(p, encoding="utf-8",
                                                                                    errors="replace").read()}


# ---- Measuring ----

def compare(ours, theirs):
    longer = max(len(ours), len(theirs), 1)
    common = collections.Counter(ours) & collections.Counter(theirs)
    return edit_distance(ours, theirs) / longer, sum(common.values()) / max(len(theirs), 1)


def pdfs(folder):
    if not os.path.isdir(folder):
        return []
    return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.lower().endswith(".pdf"))


def select_files(corpus, words):
    """Every third pdf.js file (by name) and every sample file, of those
    with enough words; `words` maps a file to pdftotext's words."""
    enough = lambda f: words.get(f) is not None and len(words[f]) >= MIN_WORDS
    pdfjs = [f for f in pdfs(os.path.join(corpus, "pdfjs")) if enough(f)]
    return pdfjs[::3] + [f for f in pdfs(os.path.join(corpus, "sample-files")) if enough(f)]


def export(probe, fmt, path, out):
    if os.path.exists(out):
        os.unlink(out)
    ok = run([probe, "export", fmt, path, out], 120) is not None
    return ok and os.path.exists(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("probe")
    parser.add_argument("corpus")
    parser.add_argument("--formats", default="docx,txt")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--ui", help="the front end's folder, for playwright-core's Chromium")
    parser.add_argument("--roundtrip", action="store_true")
    parser.add_argument("--report", help="writes one line per file and format: format distance recall name")
    parser.add_argument("--work", help="folder for the exports (kept); a temporary one otherwise")
    parser.add_argument("--known", help="files whose pdftotext reading differs for known reasons (plain text's "
                        "list): named, but not counted toward the share above 0.5")
    options = parser.parse_args()
    formats = [f for f in options.formats.split(",") if f]
    if shutil.which("pdftotext") is None:
        print("skipped: pdftotext not installed")
        return SKIP
    if options.roundtrip and (shutil.which("soffice") is None or shutil.which("pdfinfo") is None):
        print("skipped: soffice or pdfinfo not installed")
        return SKIP
    work = options.work or tempfile.mkdtemp(prefix="export-text-bar.")
    os.makedirs(work, exist_ok=True)

    candidates = pdfs(os.path.join(options.corpus, "pdfjs")) + pdfs(os.path.join(options.corpus, "sample-files"))
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        theirs = dict(zip(candidates, pool.map(pdftotext_words, candidates)))
    files = select_files(options.corpus, theirs)
    known = set()
    if options.known:
        with open(options.known, encoding="utf-8") as f:
            known = {line.split("#")[0].strip() for line in f} - {""}
    if not files:
        print("no corpus file has enough words")
        return 1

    def out_path(path, fmt):
        return os.path.join(work, os.path.splitext(os.path.basename(path))[0] + "." + fmt)

    def measure(job):
        path, fmt = job
        out = out_path(path, fmt)
        if not export(options.probe, fmt, path, out):
            return None
        if fmt == "html":
            return "browser"
        try:
            words = READERS[fmt](out).split()
        except Exception as e:  # an export no reader can open counts as empty
            print(f"note: {os.path.basename(out)}: {e}")
            words = []
        return compare(words, theirs[path])

    jobs = [(f, fmt) for fmt in formats for f in files]
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        results = dict(zip(jobs, pool.map(measure, jobs)))
    if "html" in formats:
        pairs = [[out_path(f, "html"), out_path(f, "html") + ".txt"] for f in files if results[(f, "html")]]
        in_browser = browser_texts(options.ui, pairs)
        if not in_browser:
            print("note: no browser: HTML text read in document order")
        for f in files:
            if not results[(f, "html")]:
                continue
            out = out_path(f, "html")
            text = open(out + ".txt", encoding="utf-8").read() if in_browser else html_document_text(out)
            results[(f, "html")] = compare(text.split(), theirs[f])

    problems = []
    report = []
    for fmt in formats:
        rows = []
        for f in files:
            r = results[(f, fmt)]
            if r is None:
                problems.append(f"{fmt}: {os.path.basename(f)}: export failed")
                r = (1.0, 0.0)
            rows.append((r[0], r[1], os.path.basename(f)))
            report.append(f"{fmt} {r[0]:.3f} {r[1]:.3f} {os.path.basename(f)}")
        n = len(rows)
        distance = statistics.median(r[0] for r in rows)
        recall = statistics.median(r[1] for r in rows)
        above = [r for r in rows if r[0] > 0.5]
        listed = [r for r in above if r[2] in known]
        print(f"{fmt}: {n} files: median recall {recall:.3f}, median distance {distance:.3f}, "
              f"above 0.5: {len(above)} ({100 * len(above) / n:.1f} %)"
              + (f", of them on the known list: {', '.join(r[2] for r in listed)}" if listed else ""))
        if recall < MIN_RECALL:
            problems.append(f"{fmt}: median recall {recall:.3f} below {MIN_RECALL}")
        if distance > MAX_MEDIAN_DISTANCE:
            problems.append(f"{fmt}: median distance {distance:.3f} above {MAX_MEDIAN_DISTANCE}")
        if len(above) > MAX_DISORDERED_SHARE * n:
            problems.append(f"{fmt}: {len(above)} files above 0.5 (at most {MAX_DISORDERED_SHARE * n:.1f}): "
                            + ", ".join(f"{r[2]} {r[0]:.2f}" for r in sorted(above, reverse=True)))

    if options.roundtrip:
        problems += roundtrip(options, files, out_path, work)

    if options.report:
        with open(options.report, "w", encoding="utf-8") as f:
            f.write("\n".join(report) + "\n")
    for p in problems:
        print("FAIL:", p)
    if not options.work:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if problems else 0


def page_count(path):
    info = run(["pdfinfo", path], 60) or ""
    m = re.search(r"^Pages:\s+(\d+)", info, re.M)
    return int(m.group(1)) if m else None


def roundtrip(options, files, out_path, work):
    """DOCX of the office samples through LibreOffice: pages within one of
    the source's."""
    problems = []
    chosen = [f for f in pdfs(os.path.join(options.corpus, "sample-files"))
              if ROUNDTRIP_NAMES.search(os.path.basename(f))]
    docx = []
    for f in chosen:
        if page_count(f) is None:
            print(f"roundtrip {os.path.basename(f)}: pdfinfo cannot read it (a password?), left out")
            continue
        out = out_path(f, "docx")
        if not os.path.exists(out) and not export(options.probe, "docx", f, out):
            problems.append(f"roundtrip: {os.path.basename(f)}: export failed")
            continue
        docx.append((f, out))
    back = os.path.join(work, "lo")
    os.makedirs(back, exist_ok=True)
    profile = "file://" + os.path.join(work, "lo-profile")
    # One LibreOffice start for every file.
    subprocess.run(["soffice", f"-env:UserInstallation={profile}", "--headless", "--convert-to", "pdf",
                    "--outdir", back] + [d for _, d in docx], capture_output=True, timeout=1800)
    within = 0
    for f, d in docx:
        source = page_count(f)
        printed = os.path.join(back, os.path.splitext(os.path.basename(d))[0] + ".pdf")
        got = page_count(printed) if os.path.exists(printed) else None
        ok = got is not None and source is not None and abs(got - source) <= 1
        within += ok
        print(f"roundtrip {os.path.basename(f)}: {source} pages, LibreOffice {got}{'' if ok else '  <-- off'}")
        if not ok:
            problems.append(f"roundtrip: {os.path.basename(f)}: {got} pages of {source}")
    print(f"roundtrip: {within} of {len(docx)} within one page")
    return problems


if __name__ == "__main__":
    sys.exit(main())

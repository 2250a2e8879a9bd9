#!/usr/bin/env bash
# PDF exports beside LibreOffice's conversion of the same PDF, in the same
# run: word recall and time per format. Recall is the share of pdftotext's
# words of the PDF (each as often as it has it) that the export gives back,
# read with tools we did not write: python-docx for DOCX (every text of
# the body, text boxes included, and list markers as the numbering gives
# them), openpyxl for XLSX, the text of the HTML
# without its markup, the text of the slides for PPTX and of the pages for
# OFD, and LibreOffice's conversion to plain text for RTF. LibreOffice
# converts the PDF through its Writer import to DOCX, RTF and HTML and
# through its Impress import to PPTX; it has no way to a spreadsheet or to
# OFD ("-"). Its time per conversion is the whole soffice run with a warm
# private profile (one it does not finish in 300 s counts as nothing
# read).
#
# Inputs: PDFs it makes (LibreOffice's PDFs of a text document, a sheet and
# a slide deck; reportlab's ruled and unruled tables and a page of prose
# in two columns), then any PDFs given.
#   bench/exports_vs_libreoffice.sh [BUILD_DIR] [PDF...]
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
shift || true
probe="$build/tools/pdfprobe"
py=/usr/bin/python3
for tool in soffice pdftotext "$py"; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
"$py" -c 'import docx, openpyxl, reportlab, PIL' 2>/dev/null ||
  { echo "python3-docx, python3-openpyxl, python3-reportlab or python3-pil missing"; exit 77; }
[ -x "$probe" ] || { echo "no pdfprobe in $build"; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/export-bench.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$dir"' EXIT
profile="file://$dir/profile"
soffice_run() { timeout -k 10 300 soffice -env:UserInstallation="$profile" --headless "$@" >/dev/null 2>&1; }

# ---- Inputs ------------------------------------------------------------------------
mkdir -p "$dir/gen" "$dir/in"
"$py" "$root/tests/tools/support/table_fixtures.py" "$dir/gen" || { echo "table fixtures failed"; exit 1; }
"$py" "$root/tests/tools/support/office_export_fixtures.py" "$dir/gen" || { echo "office fixtures failed"; exit 1; }
# The first conversion also builds the profile.
(cd "$dir/gen" && soffice_run --convert-to pdf --outdir "$dir/in" doc.html slides.fodp &&
  soffice_run --infilter="CSV:44,34,76" --convert-to pdf --outdir "$dir/in" sheet.csv)
for f in doc slides sheet; do
  [ -s "$dir/in/$f.pdf" ] || { echo "LibreOffice wrote no $f.pdf"; exit 1; }
done
cp "$dir/gen/tables.pdf" "$dir/gen/prose.pdf" "$dir/in/"
files=("$dir/in/doc.pdf" "$dir/in/sheet.pdf" "$dir/in/slides.pdf" "$dir/in/tables.pdf" "$dir/in/prose.pdf" "$@")

# ---- Conversions, timed ---------------------------------------------------------------
formats="docx html pptx rtf xlsx ofd"
now() { date +%s%N; }
: >"$dir/times"
n=0
for file in "${files[@]}"; do
  n=$((n + 1))
  out="$dir/out/$n"
  mkdir -p "$out/ours" "$out/peer"
  pdftotext "$file" "$out/source.txt" 2>/dev/null || : >"$out/source.txt"
  printf '%s\t%s\n' "$n" "$(basename "$file")" >>"$dir/names"
  for f in $formats; do
    t0=$(now)
    timeout 300 "$probe" export "$f" "$file" "$out/ours/page.$f" >/dev/null 2>&1
    t1=$(now)
    printf '%s %s ours %s\n' "$n" "$f" $((t1 - t0)) >>"$dir/times"
    case $f in
      docx | rtf | html) filter=writer_pdf_import ;;
      pptx) filter=impress_pdf_import ;;
      *) continue ;;
    esac
    cp "$file" "$out/peer/page.pdf"
    t0=$(now)
    (cd "$out/peer" && soffice_run --infilter=$filter --convert-to "$f" --outdir "$out/peer" page.pdf)
    t1=$(now)
    rm -f "$out/peer/page.pdf"
    printf '%s %s peer %s\n' "$n" "$f" $((t1 - t0)) >>"$dir/times"
  done
  # RTF is read as LibreOffice's plain text of it, for both sides.
  for side in ours peer; do
    [ -s "$out/$side/page.rtf" ] || continue
    mkdir -p "$out/$side/rtf-text"
    soffice_run --convert-to "txt:Text (encoded):UTF8" --outdir "$out/$side/rtf-text" "$out/$side/page.rtf"
  done
done

# ---- Recall ----------------------------------------------------------------------------
"$py" - "$dir" "$formats" <<'PY'
import collections, html.parser, re, sys, unicodedata, warnings, zipfile
warnings.simplefilter("ignore")
d, formats = sys.argv[1], sys.argv[2].split()

def words(text):
    text = "".join(c for c in unicodedata.normalize("NFC", text) if unicodedata.category(c) != "Cf")
    return text.split()

def docx_text(path):
    import docx
    from docx.oxml.ns import qn
    document = docx.Document(path)
    body = document.element.body
    # List paragraphs show the marker their numbering level gives, as Word
    # shows it: a bullet, or the level's text with its count.
    levels, counts = {}, collections.Counter()
    try:
        numbering = document.part.numbering_part.element
    except Exception:
        numbering = None
    if numbering is not None:
        abstract = {}
        for a in numbering.iter(qn("w:abstractNum")):
            abstract[a.get(qn("w:abstractNumId"))] = {
                lvl.get(qn("w:ilvl")): (lvl.find(qn("w:numFmt")), lvl.find(qn("w:lvlText")))
                for lvl in a.iter(qn("w:lvl"))}
        for num in numbering.iter(qn("w:num")):
            ref = num.find(qn("w:abstractNumId"))
            if ref is not None:
                levels[num.get(qn("w:numId"))] = abstract.get(ref.get(qn("w:val")), {})
    def marker(p):
        num = p.find(f"{qn('w:pPr')}/{qn('w:numPr')}")
        if num is None or num.find(qn("w:numId")) is None:
            return ""
        num_id = num.find(qn("w:numId")).get(qn("w:val"))
        ilvl = num.find(qn("w:ilvl"))
        ilvl = ilvl.get(qn("w:val")) if ilvl is not None else "0"
        fmt, text = levels.get(num_id, {}).get(ilvl, (None, None))
        if text is None:
            return ""
        counts[num_id, ilvl] += 1
        shown = text.get(qn("w:val")) or ""
        if fmt is not None and fmt.get(qn("w:val")) == "bullet":
            return shown + " "
        return re.sub(r"%\d", str(counts[num_id, ilvl]), shown) + " "
    # A paragraph's own texts, tabs and breaks (not those of a text box's
    # paragraphs within it, which are paragraphs of their own). Of markup
    # for two kinds of reader (mc:AlternateContent) Word shows the Choice:
    # what a Fallback holds is not read.
    fallback = "{http://schemas.openxmlformats.org/markup-compatibility/2006}Fallback"
    out = []
    for p in body.iter(qn("w:p")):
        if any(a.tag == fallback for a in p.iterancestors()):
            continue
        parts = [marker(p)]
        for el in p.iter(qn("w:t"), qn("w:tab"), qn("w:br"), qn("w:cr")):
            if next(el.iterancestors(qn("w:p"))) is not p:
                continue
            parts.append(el.text or "" if el.tag == qn("w:t") else " ")
        out.append("".join(parts))
    return "\n".join(out)

def xml_paragraphs(xml, para, text):
    out = []
    for p in re.findall(rf"<{para}[ >].*?</{para}>", xml, re.S):
        out.append("".join(html.unescape(t) for t in re.findall(rf"<{text}(?: [^>]*)?>([^<]*)</{text}>", p)))
    return "\n".join(out)

def pptx_text(path):
    z = zipfile.ZipFile(path)
    slides = sorted((n for n in z.namelist() if re.fullmatch(r"ppt/slides/slide\d+\.xml", n)),
                    key=lambda n: int(re.search(r"(\d+)\.xml$", n)[1]))
    return "\n".join(xml_paragraphs(z.read(n).decode("utf-8"), "a:p", "a:t") for n in slides)

def ofd_text(path):
    z = zipfile.ZipFile(path)
    parts = sorted(n for n in z.namelist() if n.endswith("Content.xml") and "/Pages/" in n)
    out = []
    for n in parts:
        xml = z.read(n).decode("utf-8")
        out += [html.unescape(t) for t in re.findall(r"<ofd:TextCode[^>]*>([^<]*)</ofd:TextCode>", xml)]
    return "\n".join(out)

class HtmlText(html.parser.HTMLParser):
    inline = {"span", "a", "b", "i", "em", "strong", "sup", "sub", "font", "u", "s", "small"}
    def __init__(self):
        super().__init__()
        self.parts, self.skip = [], 0
    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style", "head", "title"): self.skip += 1
        elif tag not in self.inline: self.parts.append("\n")
    def handle_endtag(self, tag):
        if tag in ("script", "style", "head", "title"): self.skip = max(0, self.skip - 1)
        elif tag not in self.inline: self.parts.append("\n")
    def handle_data(self, data):
        if not self.skip: self.parts.append(data)

def html_text(path):
    parser = HtmlText()
    parser.feed(open(path, encoding="utf-8", errors="replace").read())
    return "".join(parser.parts)

def xlsx_text(path):
    import openpyxl
    wb = openpyxl.load_workbook(path, read_only=True)
    return "\n".join(str(v) for ws in wb.worksheets for row in ws.iter_rows(values_only=True) for v in row
                     if v is not None)

def rtf_text(path):
    import glob, os
    found = glob.glob(os.path.join(os.path.dirname(path), "rtf-text", "*.txt"))
    return open(found[0], encoding="utf-8", errors="replace").read() if found else ""

readers = {"docx": docx_text, "pptx": pptx_text, "ofd": ofd_text, "html": html_text, "xlsx": xlsx_text,
           "rtf": rtf_text}

def recall(want, path, fmt):
    try:
        got = collections.Counter(words(readers[fmt](path)))
    except Exception:
        return 0
    hit = 0
    for w in want:
        if got[w] > 0:
            got[w] -= 1
            hit += 1
    return hit

names = dict(l.rstrip("\n").split("\t") for l in open(f"{d}/names", encoding="utf-8"))
times = collections.defaultdict(float)
for line in open(f"{d}/times"):
    n, fmt, side, ns = line.split()
    times[n, fmt, side] = int(ns) / 1e9
peer_formats = {"docx", "rtf", "html", "pptx"}
total = collections.Counter()
print(f"{'file':<28}" + "".join(f" {f:>17}" for f in formats))
print(f"{'':<28}" + "".join(f" {'ours LibreOffice':>17}" for f in formats))
for n, name in sorted(names.items(), key=lambda kv: int(kv[0])):
    want = words(open(f"{d}/out/{n}/source.txt", encoding="utf-8", errors="replace").read())
    cells = []
    for fmt in formats:
        ours = recall(want, f"{d}/out/{n}/ours/page.{fmt}", fmt)
        total[fmt, "ours"] += ours
        total[fmt, "ours time"] += times[n, fmt, "ours"]
        cell = f"{ours / max(len(want), 1):.3f}"
        if fmt in peer_formats:
            peer = recall(want, f"{d}/out/{n}/peer/page.{fmt}", fmt)
            total[fmt, "peer"] += peer
            total[fmt, "peer time"] += times[n, fmt, "peer"]
            cell += f" {peer / max(len(want), 1):.3f}"
        else:
            cell += "     -"
        cells.append(f"{cell:>17}")
    total["words"] += len(want)
    print(f"{name[:28]:<28}" + "".join(" " + c for c in cells))
print()
print(f"{'format':<8} {'recall ours':>12} {'LibreOffice':>12} {'time ours':>10} {'LibreOffice':>12}")
below = []
for fmt in formats:
    ours = total[fmt, "ours"] / max(total["words"], 1)
    if fmt in peer_formats:
        peer = total[fmt, "peer"] / max(total["words"], 1)
        if ours < peer:
            below.append(fmt)
        print(f"{fmt:<8} {ours:>12.3f} {peer:>12.3f} {total[fmt, 'ours time']:>9.2f}s "
              f"{total[fmt, 'peer time']:>11.2f}s")
    else:
        print(f"{fmt:<8} {ours:>12.3f} {'-':>12} {total[fmt, 'ours time']:>9.2f}s {'-':>12}")
print("recall below LibreOffice's: " + (", ".join(below) if below else "none"))
PY

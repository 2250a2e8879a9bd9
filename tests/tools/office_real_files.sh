#!/usr/bin/env bash
# Office files as people write them, converted to PDF by us and by
# LibreOffice, the peer, and read back with tools we did not write
# (pdftotext, pdfinfo, pdffonts, pdfimages). Every format has its own section below:
# a function that writes its inputs, converts them and prints its own
# figures beside LibreOffice's, failing when ours fall short. A section
# whose tools are missing says so through `skip` and returns; when every
# section is skipped, the script reports Skipped. One LibreOffice instance serves every
# section; sections hand it their inputs through `lo`.
set -Eeuo pipefail
shopt -s inherit_errexit
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
probe="$PARVELA_BINARY_DIR/tools/pdfprobe"
[ -x "$probe" ] || probe="$PARVELA_BINARY_DIR/tools/pdfprobe/pdfprobe"
ipc="$PARVELA_BINARY_DIR/tools/ipc-run"
[ -x "$ipc" ] || ipc="$PARVELA_BINARY_DIR/tools/ipc-run/ipc-run"
py=/usr/bin/python3
export PYTHONPATH="$PARVELA_SOURCE_DIR/tests/tools/support"
for tool in pdftotext pdfinfo pdffonts pdfimages soffice setsid "$py"; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/office-real-files.XXXXXX")
office=""
cleanup() {
  [ -z "$office" ] || kill -- "-$office" 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
# A section that cannot run says why and returns 0 after calling this.
skipped=0
skip() { echo "$1: skipped: $2"; skipped=$((skipped + 1)); }

# ---- Shared helpers ------------------------------------------------------------

# LibreOffice, started on first use: lo OUTDIR [--OPTION...] FILE...
# converts to PDF and waits for every output.
profile="file://$dir/lo-profile"
lo() {
  local out=$1 f base options=()
  shift
  while [ "${1:-}" != "${1#--}" ]; do options+=("$1"); shift; done
  if [ -z "$office" ]; then
    setsid soffice -env:UserInstallation="$profile" --headless --norestore >/dev/null 2>&1 &
    office=$!
  fi
  mkdir -p "$out"
  (cd "$dir" && timeout 300 soffice -env:UserInstallation="$profile" --headless --norestore \
    "${options[@]}" --convert-to pdf --outdir "$out" "$@" >/dev/null 2>&1) || fail "LibreOffice: PDF of $*"
  for f in "$@"; do
    base=$(basename "${f%.*}")
    for _ in $(seq 600); do [ -s "$out/$base.pdf" ] && break; sleep 0.1; done
    [ -s "$out/$base.pdf" ] || fail "LibreOffice wrote no PDF of $f"
  done
}
pages() { pdfinfo "$1" | awk '/^Pages:/ {print $2}'; }
# ours SECTION OUTDIR FILE...: our convert_file_to_pdf of every file, in
# one ipc-run, as the app converts a file it is given.
ours() {
  local section=$1 out=$2 f
  shift 2
  mkdir -p "$out"
  for f in "$@"; do
    printf '{"cmd":"convert_file_to_pdf","args":{"inputPath":"%s","outputPath":"%s/%s.pdf"}}\n' \
      "$f" "$out" "$(basename "${f%.*}")"
  done >"$out/calls.jsonl"
  "$ipc" "$out/calls.jsonl" >"$out/calls.out" 2>&1 || true
  for f in "$@"; do
    grep -qxF "OK \"$out/$(basename "${f%.*}").pdf\"" "$out/calls.out" ||
      fail "$section: our conversion of $(basename "$f"): $(cat "$out/calls.out")"
  done
}
# Fonts the PDF uses that are not embedded, one a line.
unembedded() { pdffonts "$1" | awk 'NR > 2 && $(NF-4) != "yes" {print}'; }
# text_figures ORACLE.txt PDF [ABSENT.txt [LINES.txt]]: recall of the
# oracle's words (each word as often as the oracle has it) in pdftotext's
# text, the words that come back split over two lines ("summ" / "ary"), the
# words of ABSENT.txt that show although they must not, and the lines of
# LINES.txt (texts the source keeps on one line) that no line of the text
# holds whole; "recall split absent broken".
text_figures() {
  local oracle=$1 pdf=$2 absent=${3:-/dev/null} lines=${4:-/dev/null}
  pdftotext "$pdf" "$pdf.txt"
  "$py" - "$oracle" "$pdf.txt" "$absent" "$lines" <<'PY'
import collections, sys
import unicodedata
def norm(text):  # as pdftotext gives text back: NFC, no direction marks or joiners
    return "".join(ch for ch in unicodedata.normalize("NFC", text) if unicodedata.category(ch) != "Cf")
want = norm(open(sys.argv[1], encoding="utf-8").read()).split()
text = norm(open(sys.argv[2], encoding="utf-8").read())
got = text.split()
absent = set(norm(open(sys.argv[3], encoding="utf-8").read()).split())
one_line = [" ".join(l.split()) for l in norm(open(sys.argv[4], encoding="utf-8").read()).splitlines() if l.strip()]
text_lines = [" ".join(l.split()) for l in text.splitlines()]
broken = [l for l in one_line if not any(l in t for t in text_lines)]
have = collections.Counter(got)
hit = 0
missing = []
for w in want:
    if have[w] > 0:
        have[w] -= 1
        hit += 1
    else:
        missing.append(w)
pairs = {a + b for a, b in zip(got, got[1:])} | {a.rstrip("-") + b for a, b in zip(got, got[1:])}
split = sorted({w for w in missing if w in pairs})
shown = sorted(absent & set(got))
print(f"{hit / max(len(want), 1):.3f} {len(split)} {len(shown)} {len(broken)}")
for w in missing[:12]:
    print(f"  missing: {w}", file=sys.stderr)
for w in split:
    print(f"  split: {w}", file=sys.stderr)
for w in shown:
    print(f"  shown though hidden: {w}", file=sys.stderr)
for l in broken[:12]:
    print(f"  not on one line: {l}", file=sys.stderr)
PY
}

# judge SECTION DIR PAGES FILE...: ours (DIR/ours/FILE.pdf) beside
# LibreOffice's (DIR/peer/FILE.pdf) against the oracle DIR/in/FILE.words
# (and DIR/in/FILE.absent and FILE.lines where the section writes them):
# recall >= 0.98, no word split over lines, nothing hidden printed, every
# one-line text on one line, every font embedded, and LibreOffice's page
# count, within one (PAGES=near) or exactly (PAGES=exact). A fault is
# printed and sets bad=1.
judge() {
  local section=$1 d=$2 exact=$3 f ours peer op pp absent lines recall split shown broken
  shift 3
  printf '%s: %-10s %20s %20s\n' "$section" file "ours recall/pages" "LibreOffice"
  for f in "$@"; do
    absent=$d/in/$f.absent lines=$d/in/$f.lines
    [ -e "$absent" ] || absent=/dev/null
    [ -e "$lines" ] || lines=/dev/null
    ours=$(text_figures "$d/in/$f.words" "$d/ours/$f.pdf" "$absent" "$lines")
    peer=$(text_figures "$d/in/$f.words" "$d/peer/$f.pdf" "$absent" "$lines" 2>/dev/null)
    op=$(pages "$d/ours/$f.pdf")
    pp=$(pages "$d/peer/$f.pdf")
    printf '%s: %-10s %14s %5s %14s %5s\n' "$section" "$f" "${ours%% *}" "$op" "${peer%% *}" "$pp"
    read -r recall split shown broken <<<"$ours"
    "$py" -c "import sys; sys.exit(0 if float('$recall') >= 0.98 else 1)" ||
      { echo "FAIL: $section: $f: recall $recall below 0.98"; bad=1; }
    [ "$split" = 0 ] || { echo "FAIL: $section: $f: $split words split over lines"; bad=1; }
    [ "$shown" = 0 ] || { echo "FAIL: $section: $f: $shown words of hidden cells printed"; bad=1; }
    [ "$broken" = 0 ] || { echo "FAIL: $section: $f: $broken one-line cell texts broken over lines"; bad=1; }
    if [ "$exact" = exact ]; then
      [ "$op" = "$pp" ] || { echo "FAIL: $section: $f: $op pages, LibreOffice prints $pp"; bad=1; }
    else
      [ $((op - pp)) -le 1 ] && [ $((pp - op)) -le 1 ] ||
        { echo "FAIL: $section: $f: $op pages, LibreOffice prints $pp"; bad=1; }
    fi
    [ -z "$(unembedded "$d/ours/$f.pdf")" ] || { echo "FAIL: $section: $f: fonts not embedded"; bad=1; }
  done
}

# ---- Spreadsheets (XLSX) -----------------------------------------------------------
# openpyxl writes the workbooks; the oracle is every shown cell's value as
# openpyxl reads it, formatted the way its number format shows it. Checked
# per file: recall >= 0.98, no word split over lines, a text of a cell
# that does not wrap on one line, nothing of hidden columns or rows
# printed, page count LibreOffice's +-1, every font embedded.
section_xlsx() {
  "$py" -c 'import openpyxl' 2>/dev/null || { skip xlsx "python3-openpyxl missing"; return 0; }
  [ -x "$probe" ] || fail "xlsx: pdfprobe not built at $probe"
  local d="$dir/xlsx"
  mkdir -p "$d/in" "$d/ours" "$d/peer"
  "$py" - "$d" <<'PY' || fail "xlsx: python could not write the fixtures"
import decimal, re, sys, zipfile
from openpyxl import Workbook
from openpyxl.styles import Alignment, Font

d = sys.argv[1]
goods = ["Copper wire", "Steel bolts", "Oak planks", "Glass panes", "Rubber seals", "Brass hinges",
         "Cotton rope", "Wool felt", "Paper rolls", "Clay bricks", "Pine boards", "Zinc sheets"]
towns = ["Harrowgate", "Millbrook", "Eastwick", "Southport", "Kingsbridge", "Ashford"]

def fixed(value, places):
    """value with places decimals, rounded halves up on its decimal digits
    as spreadsheets round."""
    q = decimal.Decimal(1).scaleb(-places)
    return decimal.Decimal(repr(value)).quantize(q, rounding=decimal.ROUND_HALF_UP)

def shown(value, fmt):
    """The text a spreadsheet shows for value under fmt (the codes used here)."""
    if isinstance(value, str):
        return value
    if fmt in ("$#,##0.00", '"$"#,##0.00_);[Red]\\("$"#,##0.00\\)'):
        return f"${fixed(value, 2):,}"
    if fmt == "$#,##0":
        return f"${fixed(value, 0):,}"
    if fmt == "#,##0":
        return f"{fixed(value, 0):,}"
    if fmt == "#,##0.00":
        return f"{fixed(value, 2):,}"
    if fmt == "£#,##0.00":
        return f"£{fixed(value, 2):,}"
    if fmt == "0.0%":
        return f"{fixed(value * 100, 1)}%"
    if fmt == "General":
        return str(value)
    raise ValueError(fmt)

def oracle(wb, name, hidden_cols=(), hidden_rows=()):
    """The shown words, the words only hidden cells hold, and the texts of
    several words that a cell which does not wrap shows on one line."""
    words, absent, lines = [], [], []
    for ws in wb.worksheets:
        words += ws.title.split()
        for row in ws.iter_rows():
            for cell in row:
                if cell.value is None:
                    continue
                text = shown(cell.value, cell.number_format).split()
                hidden = cell.column_letter in hidden_cols or cell.row in hidden_rows
                (absent if hidden else words).extend(text)
                if not hidden and len(text) > 1 and not cell.alignment.wrap_text:
                    lines.append(" ".join(text))
    open(f"{d}/in/{name}.words", "w", encoding="utf-8").write("\n".join(words) + "\n")
    # Only what shows nowhere else can tell that a hidden cell was printed.
    absent = sorted(set(absent) - set(words))
    open(f"{d}/in/{name}.absent", "w", encoding="utf-8").write("\n".join(absent) + "\n")
    open(f"{d}/in/{name}.lines", "w", encoding="utf-8").write("\n".join(lines) + "\n")

def stock_sheet(ws, rows, start=1):
    ws.append(["Item", "Warehouse", "Quantity", "Unit price", "Value"])
    for i in range(rows):
        q = 250 * (i + 3) + 7 * i
        p = 1.25 + 3.5 * (i % 7) + 1000 * (i % 3)
        ws.append([goods[i % len(goods)], towns[i % len(towns)], q, p, q * p])
        r = ws.max_row
        ws.cell(r, 3).number_format = "#,##0"
        ws.cell(r, 4).number_format = "$#,##0.00"
        ws.cell(r, 5).number_format = "$#,##0.00"

def rewrite(path, edit):
    src = zipfile.ZipFile(path)
    parts = {n: src.read(n) for n in src.namelist()}
    src.close()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for n, data in parts.items():
            out.writestr(n, edit(n, data.decode("utf-8")).encode("utf-8"))

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"

# 1. Every SpreadsheetML part written with the prefix x: and relationship
#    ids under the prefix rel:, as some writers do.
wb = Workbook()
ws = wb.active
ws.title = "Stock"
stock_sheet(ws, 24)
notes = wb.create_sheet("Notes")
notes.append(["Counted by the night shift in the northern hall"])
notes.append(["Prices include delivery to the loading dock"])
wb.save(f"{d}/in/prefixed.xlsx")
oracle(wb, "prefixed")
def prefixed(name, xml):
    if not name.startswith("xl/") or name.endswith(".rels") or f'xmlns="{MAIN}"' not in xml:
        return xml
    xml = re.sub(r"<(/?)([A-Za-z][\w.]*)(?=[\s/>])", r"<\1x:\2", xml)
    xml = xml.replace(f'xmlns="{MAIN}"', f'xmlns:x="{MAIN}"')
    return xml.replace(f'xmlns:r="{REL}"', f'xmlns:rel="{REL}"').replace(" r:id=", " rel:id=")
rewrite(f"{d}/in/prefixed.xlsx", prefixed)

# 2. A column range that runs to the sheet's last column (XFD), as Excel
#    writes for a sheet whose remaining columns share one width.
wb = Workbook()
ws = wb.active
ws.title = "Shipments"
stock_sheet(ws, 28)
wb.save(f"{d}/in/wide.xlsx")
oracle(wb, "wide")
rewrite(f"{d}/in/wide.xlsx", lambda n, x: x.replace(
    "<sheetData>", '<cols><col min="1" max="5" width="14" customWidth="1"/>'
    '<col min="6" max="16384" width="9.140625" customWidth="1"/></cols><sheetData>', 1)
    if n == "xl/worksheets/sheet1.xml" else x)

# 3. A long title in one cell over narrow columns, and a wrapped comment.
wb = Workbook()
ws = wb.active
ws.title = "Summary"
ws["A1"] = "Quarterly regional sales summary for the northern and western districts, fiscal year 2025"
ws["A1"].font = Font(bold=True)
ws["A2"] = "Prepared by the finance office from the ledgers closed on the last working day"
ws.append([])
ws.append(["Region", "Q1", "Q2", "Q3", "Q4", "Remarks"])
remarks = ["Steady growth after the new depot opened in spring",
           "Two large orders were delayed into the following quarter",
           "Flat", "Seasonal dip during the harvest months, recovered by winter"]
for i, town in enumerate(towns):
    ws.append([town, 1000 + 37 * i, 1200 + 41 * i, 900 + 29 * i, 1500 + 53 * i, remarks[i % len(remarks)]])
    for c in range(2, 6):
        ws.cell(ws.max_row, c).number_format = "#,##0"
    ws.cell(ws.max_row, 6).alignment = Alignment(wrap_text=True)
for col in "ABCDE":
    ws.column_dimensions[col].width = 9
ws.column_dimensions["F"].width = 28
wb.save(f"{d}/in/title.xlsx")
oracle(wb, "title")

# 4. Hidden columns and a hidden row.
wb = Workbook()
ws = wb.active
ws.title = "Staff"
ws.append(["Name", "Department", "Salary", "Office", "Reference", "Phone"])
people = ["Alice Marsh", "Bruno Keller", "Chiara Volpe", "Dmitri Orlov", "Emma Lund", "Farid Haddad"]
for i, person in enumerate(people):
    ws.append([person, ["Sales", "Design", "Accounts"][i % 3], 41000 + 2500 * i, f"Room {101 + i}",
               f"confidential{i}", f"555-01{i:02}"])
    ws.cell(ws.max_row, 3).number_format = "#,##0"
ws.column_dimensions["C"].hidden = True
ws.column_dimensions["E"].hidden = True
ws.row_dimensions[5].hidden = True
wb.save(f"{d}/in/hidden.xlsx")
oracle(wb, "hidden", hidden_cols=("C", "E"), hidden_rows=(5,))

# 5. Currency and grouping codes.
wb = Workbook()
ws = wb.active
ws.title = "Budget"
ws.append(["Line", "Amount"])
codes = [("Rent", 3750, "$#,##0.00"), ("Travel", 12480.5, "$#,##0.00"), ("Licences", 98000, "$#,##0"),
         ("Headcount", 1234567, "#,##0"), ("Grants", 250000.75, '"$"#,##0.00_);[Red]\\("$"#,##0.00\\)'),
         ("Freight", 18950.4, "£#,##0.00"), ("Growth", 0.0425, "0.0%"), ("Hours", 15320.25, "#,##0.00")]
for line, value, code in codes:
    ws.append([line, value])
    ws.cell(ws.max_row, 2).number_format = code
ws.column_dimensions["B"].width = 16
wb.save(f"{d}/in/currency.xlsx")
oracle(wb, "currency")
PY
  local files="prefixed wide title hidden currency" f
  local t0 t1 ours_ms=0 peer_ms
  for f in $files; do
    t0=$(date +%s%N)
    "$probe" import xlsx "$d/in/$f.xlsx" "$d/ours/$f.pdf" || fail "xlsx: our import of $f.xlsx failed"
    t1=$(date +%s%N)
    ours_ms=$((ours_ms + (t1 - t0) / 1000000))
  done
  t0=$(date +%s%N)
  lo "$d/peer" $(for f in $files; do echo "$d/in/$f.xlsx"; done)
  t1=$(date +%s%N)
  peer_ms=$(((t1 - t0) / 1000000))
  local bad=0
  judge xlsx "$d" near $files
  echo "xlsx: time ours ${ours_ms} ms, LibreOffice ${peer_ms} ms"
  [ "$bad" = 0 ] || fail "xlsx: see above"
}

# timed SECTION DIR EXT FILE...: our conversion of DIR/in/FILE.EXT and
# LibreOffice's (with the option lo_option, where set), timed; sets
# ours_ms and peer_ms.
timed() {
  local section=$1 d=$2 ext=$3 t0 t1 options=()
  shift 3
  [ -z "${lo_option:-}" ] || options=("$lo_option")
  t0=$(date +%s%N)
  ours "$section" "$d/ours" $(for f in "$@"; do echo "$d/in/$f.$ext"; done)
  t1=$(date +%s%N)
  ours_ms=$(((t1 - t0) / 1000000))
  t0=$(date +%s%N)
  lo "$d/peer" "${options[@]}" $(for f in "$@"; do echo "$d/in/$f.$ext"; done)
  t1=$(date +%s%N)
  peer_ms=$(((t1 - t0) / 1000000))
}

# ---- Presentations (PPTX) ----------------------------------------------------------
# LibreOffice writes the deck from a flat presentation: a table, a text that
# overflows its frame, a group of two frames; then the slides get the
# animation timing decks carry and the table a table-style id (attribute
# names such as style.visibility and the id must never show). The oracle is every text paragraph's words.
# Checked: recall, nothing of the markup printed, one page a slide exactly,
# every font embedded.
section_pptx() {
  local d="$dir/pptx"
  mkdir -p "$d/in"
  "$py" - "$d" <<'PY' || fail "pptx: python could not write the fixture"
import sys
d = sys.argv[1]
rows = [["Region", "Orders", "Revenue"], ["Harrowgate", "1,204", "$48,160"], ["Millbrook", "877", "$35,080"],
        ["Eastwick", "2,315", "$92,600"]]
long = ("The regional teams met every target this quarter and the new depot in the east opened "
        "two weeks early, which let the warehouse staff clear the backlog of spring orders. ") * 5
paras = []
def p(text):
    paras.append(text)
    return f"<text:p>{text}</text:p>"
def frame(x, y, w, h, *texts):
    return (f'<draw:frame svg:x="{x}cm" svg:y="{y}cm" svg:width="{w}cm" svg:height="{h}cm">'
            f'<draw:text-box>{"".join(p(t) for t in texts)}</draw:text-box></draw:frame>')
cells = "".join("<table:table-row>" + "".join(f"<table:table-cell>{p(c)}</table:table-cell>" for c in row)
                + "</table:table-row>" for row in rows)
slides = [
    frame(1, 1, 23, 2, "Quarterly results for the northern districts")
    + '<draw:frame svg:x="2cm" svg:y="4cm" svg:width="20cm" svg:height="6cm"><table:table>'
    + '<table:table-column table:number-columns-repeated="3"/>' + cells + "</table:table></draw:frame>",
    frame(1, 1, 23, 2, "What happened this quarter") + frame(1, 3.5, 23, 3, long.strip()),
    "<draw:g>" + frame(1, 2, 11, 4, "Left group member with notes") + frame(13, 2, 11, 4, "Right group member too")
    + "</draw:g>",
    frame(1, 1, 23, 2, "Questions and next steps"),
]
ns = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
      'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
      'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
      'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"')
pages = "".join(f'<draw:page draw:name="s{i}" draw:master-page-name="Default">{s}</draw:page>'
                for i, s in enumerate(slides))
open(f"{d}/deck.fodp", "w", encoding="utf-8").write(
    f'<?xml version="1.0" encoding="UTF-8"?><office:document {ns} office:version="1.2" '
    'office:mimetype="application/vnd.oasis.opendocument.presentation">'
    '<office:automatic-styles><style:page-layout style:name="PM1"><style:page-layout-properties '
    'fo:page-width="25.4cm" fo:page-height="14.29cm" style:print-orientation="landscape"/></style:page-layout>'
    '</office:automatic-styles><office:master-styles><style:master-page style:name="Default" '
    'style:page-layout-name="PM1"/></office:master-styles>'
    f'<office:body><office:presentation>{pages}</office:presentation></office:body></office:document>')
open(f"{d}/in/deck.words", "w", encoding="utf-8").write("\n".join(paras) + "\n")
open(f"{d}/in/deck.absent", "w", encoding="utf-8").write(
    "style.visibility\nppt_x\nppt_y\n{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}\n")
PY
  (cd "$d" && timeout 300 soffice -env:UserInstallation="$profile" --headless --norestore \
    --convert-to pptx --outdir "$d/in" "$d/deck.fodp" >/dev/null 2>&1) || fail "pptx: LibreOffice wrote no deck"
  [ -s "$d/in/deck.pptx" ] || fail "pptx: LibreOffice wrote no deck"
  "$py" - "$d/in/deck.pptx" <<'PY' || fail "pptx: python could not add the timing"
import re, sys, zipfile
path = sys.argv[1]
src = zipfile.ZipFile(path)
parts = {n: src.read(n) for n in src.namelist()}
src.close()
timing = ('<p:timing><p:tnLst><p:par><p:cTn id="1" dur="indefinite" nodeType="tmRoot"><p:childTnLst>'
          '<p:set><p:cBhvr><p:cTn id="2" dur="1" fill="hold"/><p:tgtEl><p:spTgt spid="2"/></p:tgtEl>'
          '<p:attrNameLst><p:attrName>style.visibility</p:attrName></p:attrNameLst></p:cBhvr>'
          '<p:to><p:strVal val="visible"/></p:to></p:set>'
          '<p:anim calcmode="lin" valueType="num"><p:cBhvr additive="base"><p:cTn id="3" dur="500"/>'
          '<p:tgtEl><p:spTgt spid="2"/></p:tgtEl><p:attrNameLst><p:attrName>ppt_x</p:attrName>'
          '<p:attrName>ppt_y</p:attrName></p:attrNameLst></p:cBhvr></p:anim>'
          '</p:childTnLst></p:cTn></p:par></p:tnLst></p:timing>')
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
    for n, data in parts.items():
        if re.fullmatch(r"ppt/slides/slide\d+\.xml", n):
            xml = data.decode("utf-8")
            # After the colour map override, where the schema puts timing.
            xml = re.sub(r"(</p:clrMapOvr>|</p:cSld>(?!.*<p:clrMapOvr))", r"\1" + timing, xml, count=1, flags=re.S)
            xml = re.sub(r"<a:tblPr([^>]*?)(/?)>", lambda m: f"<a:tblPr{m[1]}>" + (
                "<a:tableStyleId>{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}</a:tableStyleId>")
                + ("</a:tblPr>" if m[2] else ""), xml)
            data = xml.encode("utf-8")
        out.writestr(n, data)
PY
  timed pptx "$d" pptx deck
  local bad=0
  judge pptx "$d" exact deck
  echo "pptx: time ours ${ours_ms} ms, LibreOffice ${peer_ms} ms"
  [ "$bad" = 0 ] || fail "pptx: see above"
}

# ---- Word (DOCX) --------------------------------------------------------------------
# python-docx writes five pictures (one in a table cell), a cell of three
# lines and a text box as Word stores it (mc:AlternateContent). Checked:
# recall, LibreOffice's page count +-1, fonts embedded, every picture in
# pdfimages, the text box printed once, the cell's lines apart.
section_docx() {
  "$py" -c 'import docx, PIL' 2>/dev/null || { skip docx "python3-docx or python3-pil missing"; return 0; }
  local d="$dir/docx"
  mkdir -p "$d/in"
  "$py" - "$d" <<'PY' || fail "docx: python could not write the fixture"
import sys
from office_fixtures import pictures_docx
d = sys.argv[1]
words = pictures_docx(f"{d}/in/pictures.docx", text_box=True)
open(f"{d}/in/pictures.words", "w", encoding="utf-8").write("\n".join(words) + "\n")
PY
  timed docx "$d" docx pictures
  local bad=0 n
  judge docx "$d" near pictures
  for side in ours peer; do
    n=$(pdfimages -list "$d/$side/pictures.pdf" | awk 'NR > 2 && $3 == "image"' | wc -l)
    printf 'docx: pictures %-5s %d of 5\n' "$side" "$n"
    [ "$side" = peer ] || [ "$n" = 5 ] || { echo "FAIL: docx: $n pictures of 5"; bad=1; }
  done
  n=$(grep -o "Boxed remark" "$d/ours/pictures.pdf.txt" | wc -l)
  [ "$n" = 1 ] || { echo "FAIL: docx: the text box printed $n times"; bad=1; }
  ! grep -qE "alpha +beta|beta +gamma" "$d/ours/pictures.pdf.txt" ||
    { echo "FAIL: docx: the cell's lines run together"; bad=1; }
  echo "docx: time ours ${ours_ms} ms, LibreOffice ${peer_ms} ms"
  [ "$bad" = 0 ] || fail "docx: see above"
}

# ---- Text (TXT) in other scripts --------------------------------------------------
# A text file of a few pages in each script. Checked: recall, no word split
# over lines, LibreOffice's page count +-1 (a line measured in bytes takes
# twice the pages), fonts embedded. A script without an installed face is
# left out by name (scripts/setup installs them).
section_txt() {
  command -v fc-list >/dev/null || { skip txt "fc-list missing"; return 0; }
  local d="$dir/txt"
  mkdir -p "$d/in"
  local files
  files=$("$py" - "$d" <<'PY'
import subprocess, sys
from office_fixtures import SCRIPTS
d = sys.argv[1]
for name, (lang, sentence) in SCRIPTS.items():
    if name in ("devanagari", "thai") and not subprocess.run(
            ["fc-list", f":lang={lang}"], capture_output=True, text=True).stdout.strip():
        print(f"txt: {name}: skipped: no installed face for it", file=sys.stderr)
        continue
    paragraphs = [" ".join([sentence] * 12)] * 8
    open(f"{d}/in/{name}.txt", "w", encoding="utf-8").write("\n\n".join(paragraphs) + "\n")
    open(f"{d}/in/{name}.words", "w", encoding="utf-8").write("\n".join(paragraphs) + "\n")
    print(name)
PY
) || fail "txt: python could not write the fixtures"
  lo_option="--infilter=Text (encoded):UTF8,LF,,," timed txt "$d" txt $files
  local bad=0
  judge txt "$d" near $files
  echo "txt: time ours ${ours_ms} ms, LibreOffice ${peer_ms} ms"
  [ "$bad" = 0 ] || fail "txt: see above"
}

# ---- RTF in code page 1251 ------------------------------------------------------------
# Cyrillic paragraphs as cp1251 bytes, once under the document's
# \ansicpg1251 and once under \ansicpg1252 with the font's \fcharset204.
# Checked: recall (mojibake reads as other words), page count +-1, fonts
# embedded.
section_rtf() {
  local d="$dir/rtf"
  mkdir -p "$d/in"
  "$py" - "$d" <<'PY' || fail "rtf: python could not write the fixtures"
import sys
from office_fixtures import cp1251_rtf
d = sys.argv[1]
text = ["Отчёт о работе склада за третий квартал текущего года",
        "Все заказы отправлены вовремя, а новые стеллажи установлены в северном зале. " * 6,
        "Проверка показала небольшую недостачу шурупов и гаек, которую устранили к концу месяца. " * 6]
for name, cpg, last in (("ansicpg1251", 1251, "end"), ("fcharset204", 1252, "café")):
    open(f"{d}/in/{name}.rtf", "w", encoding="ascii").write(cp1251_rtf(text * 3, ansicpg=cpg))
    open(f"{d}/in/{name}.words", "w", encoding="utf-8").write("\n".join(text * 3 + [last]) + "\n")
PY
  timed rtf "$d" rtf ansicpg1251 fcharset204
  local bad=0
  judge rtf "$d" near ansicpg1251 fcharset204
  echo "rtf: time ours ${ours_ms} ms, LibreOffice ${peer_ms} ms"
  [ "$bad" = 0 ] || fail "rtf: see above"
}

# ---- Running the sections ---------------------------------------------------------
sections="xlsx pptx docx txt rtf"
for section in $sections; do "section_$section"; done
[ "$skipped" -lt "$(wc -w <<<"$sections")" ] || { echo "skipped: no section could run"; exit 77; }
echo "PASS"

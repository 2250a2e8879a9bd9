#!/usr/bin/env bash
# Office files as people write them, converted to PDF by us and by
# LibreOffice, the peer, and read back with tools we did not write
# (pdftotext, pdfinfo, pdffonts). Every format has its own section below:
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
py=/usr/bin/python3
for tool in pdftotext pdfinfo pdffonts soffice setsid "$py"; do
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

# LibreOffice, started on first use: lo OUTDIR FILE... converts to PDF and
# waits for every output.
profile="file://$dir/lo-profile"
lo() {
  local out=$1 f base
  shift
  if [ -z "$office" ]; then
    setsid soffice -env:UserInstallation="$profile" --headless --norestore >/dev/null 2>&1 &
    office=$!
  fi
  mkdir -p "$out"
  (cd "$dir" && timeout 300 soffice -env:UserInstallation="$profile" --headless --norestore \
    --convert-to pdf --outdir "$out" "$@" >/dev/null 2>&1) || fail "LibreOffice: PDF of $*"
  for f in "$@"; do
    base=$(basename "${f%.*}")
    for _ in $(seq 600); do [ -s "$out/$base.pdf" ] && break; sleep 0.1; done
    [ -s "$out/$base.pdf" ] || fail "LibreOffice wrote no PDF of $f"
  done
}
pages() { pdfinfo "$1" | awk '/^Pages:/ {print $2}'; }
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
want = open(sys.argv[1], encoding="utf-8").read().split()
text = open(sys.argv[2], encoding="utf-8").read()
got = text.split()
absent = set(open(sys.argv[3], encoding="utf-8").read().split())
one_line = [" ".join(l.split()) for l in open(sys.argv[4], encoding="utf-8") if l.strip()]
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
  local bad=0 ours peer op pp
  printf 'xlsx: %-10s %20s %20s\n' file "ours recall/pages" "LibreOffice"
  for f in $files; do
    ours=$(text_figures "$d/in/$f.words" "$d/ours/$f.pdf" "$d/in/$f.absent" "$d/in/$f.lines")
    peer=$(text_figures "$d/in/$f.words" "$d/peer/$f.pdf" "$d/in/$f.absent" "$d/in/$f.lines" 2>/dev/null)
    op=$(pages "$d/ours/$f.pdf")
    pp=$(pages "$d/peer/$f.pdf")
    printf 'xlsx: %-10s %14s %5s %14s %5s\n' "$f" "${ours%% *}" "$op" "${peer%% *}" "$pp"
    read -r recall split shown broken <<<"$ours"
    "$py" -c "import sys; sys.exit(0 if float('$recall') >= 0.98 else 1)" ||
      { echo "FAIL: xlsx: $f: recall $recall below 0.98"; bad=1; }
    [ "$split" = 0 ] || { echo "FAIL: xlsx: $f: $split words split over lines"; bad=1; }
    [ "$shown" = 0 ] || { echo "FAIL: xlsx: $f: $shown words of hidden cells printed"; bad=1; }
    [ "$broken" = 0 ] || { echo "FAIL: xlsx: $f: $broken one-line cell texts broken over lines"; bad=1; }
    [ $((op - pp)) -le 1 ] && [ $((pp - op)) -le 1 ] ||
      { echo "FAIL: xlsx: $f: $op pages, LibreOffice prints $pp"; bad=1; }
    [ -z "$(unembedded "$d/ours/$f.pdf")" ] || { echo "FAIL: xlsx: $f: fonts not embedded"; bad=1; }
  done
  echo "xlsx: time ours ${ours_ms} ms, LibreOffice ${peer_ms} ms"
  [ "$bad" = 0 ] || fail "xlsx: see above"
}

# ---- Running the sections ---------------------------------------------------------
sections="xlsx"
for section in $sections; do "section_$section"; done
[ "$skipped" -lt "$(wc -w <<<"$sections")" ] || { echo "skipped: no section could run"; exit 77; }
echo "PASS"

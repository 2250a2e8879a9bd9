"""Draws the table fixtures of the spreadsheet export tests with reportlab.

usage: table_fixtures.py OUT_DIR

tables.pdf, three pages:
  1. a ruled 4 x 3 grid under a title, its middle column left empty;
  2. an unruled table: a two-line heading, a cell reaching into the next
     column, number-like texts;
  3. plain lines, one of them 80 characters long.
overlap.pdf: unruled cells whose spans would cover each other's text.
prose.pdf: no table: a certificate's centred lines over two columns of
  text whose long words break at line ends with a hyphen, and a footer.
"""
import sys

from reportlab.lib.pagesizes import letter
from reportlab.pdfgen import canvas

out = sys.argv[1]

# Grid: columns between these x, rows between these y (top first).
GRID_X = [72, 222, 372, 522]
GRID_Y = [700, 680, 660, 640, 620]
RULED_LEFT = [("Item", True), ("Apples", False), ("Pears", False), ("Plums", False)]
RULED_RIGHT = [("Amount", True), ("1,234.50", False), ("-12%", False), ("007", False)]

LONG_LINE = "This line of plain text is exactly eighty characters long, for the column width."
assert len(LONG_LINE) == 80


def ruled_page(c):
    c.setFont("Helvetica-Bold", 14)
    c.drawString(72, 720, "Quarterly report")
    c.setLineWidth(0.5)
    for x in GRID_X:
        c.line(x, GRID_Y[0], x, GRID_Y[-1])
    for y in GRID_Y:
        c.line(GRID_X[0], y, GRID_X[-1], y)
    for i in range(4):
        base = GRID_Y[i + 1] + 6
        for (text, bold), x in ((RULED_LEFT[i], GRID_X[0] + 4), (RULED_RIGHT[i], GRID_X[2] + 4)):
            c.setFont("Helvetica-Bold" if bold else "Helvetica", 10)
            c.drawString(x, base, text)
    c.showPage()


def unruled_page(c):
    def text(x, y, s, bold=False):
        c.setFont("Helvetica-Bold" if bold else "Helvetica", 10)
        c.drawString(x, y, s)

    text(72, 700, "Region", bold=True)
    text(200, 700, "Sales", bold=True)
    text(200, 689, "(units)", bold=True)
    text(330, 700, "Share", bold=True)
    text(72, 670, "North")
    text(200, 670, "00.5")
    text(330, 670, "1,2345")
    # About 160 points wide: reaches past the next column at 200.
    text(72, 650, "South and the far south-west coast")
    text(330, 650, "3")
    c.showPage()


def plain_page(c):
    c.setFont("Helvetica", 10)
    for i, line in enumerate(["First plain line", LONG_LINE, "Last line"]):
        c.drawString(72, 700 - 20 * i, line)
    c.showPage()


c = canvas.Canvas(f"{out}/tables.pdf", pagesize=letter, invariant=1)
ruled_page(c)
unruled_page(c)
plain_page(c)
c.save()

c = canvas.Canvas(f"{out}/overlap.pdf", pagesize=letter, invariant=1)
# A large total spanning two rows and two columns drawn over a small note
# in the next column, a line below it.
c.setFont("Helvetica", 30)
c.drawString(72, 700, "TOTAL SUM")
c.setFont("Helvetica", 10)
c.drawString(200, 690, "note")
c.drawString(330, 700, "right")
c.drawString(72, 600, "below")
c.drawString(200, 600, "2")
c.showPage()
c.save()

# Prose, no table.
c = canvas.Canvas(f"{out}/prose.pdf", pagesize=letter, invariant=1)
w, h = letter
c.setFont("Times-Bold", 28)
c.drawCentredString(w / 2, 700, "Certificate of Completion")
c.setFont("Times-Roman", 14)
for i, line in enumerate(["This is to certify that", "Margaret Ellen Hollis",
                          "has completed the course in applied bookkeeping",
                          "with distinction, on the twelfth of March"]):
    c.drawCentredString(w / 2, 650 - 24 * i, line)
words = ("The course ran for twelve weeks and covered ledgers, journals, trial balances and the "
         "preparation of year-end accounts for small firms, with weekly exercises marked by the "
         "tutors and a final examination set by the examining board of the institute. ").split() * 3
c.setFont("Helvetica", 9)
for col, x in enumerate((72, 340)):
    y, line = 520, []
    for word in words[col * len(words) // 2:(col + 1) * len(words) // 2]:
        if c.stringWidth(" ".join(line + [word]), "Helvetica", 9) > 200:
            # A long word is broken with a hyphen, as typesetters do.
            if len(word) >= 8 and word.isalpha():
                line.append(word[:4] + "-")
                word = word[4:]
            c.drawString(x, y, " ".join(line))
            y, line = y - 11, []
        line.append(word)
    c.drawString(x, y, " ".join(line))
c.setFont("Helvetica", 8)
c.drawCentredString(w / 2, 60, "Issued by the registrar, 14 Quay Street, Harrowgate")
c.showPage()
c.save()

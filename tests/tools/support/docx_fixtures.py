"""Fixtures of the DOCX export test, drawn with reportlab and rearranged
with pikepdf.

main.pdf, one page each:
  0 flow: two heading sizes, an all-bold line, bullet and numbered lines,
    two lines of three aligned columns, styled runs and links;
  1 a ruled 3 x 3 grid with text above and below it;
  2 positioned: two overlapping runs, a turned word and words spread over
    the page;
  3 no text, only drawings;
  4 landscape;
  5 its resources on a /Pages node above it.
control.pdf: strings that decode to control characters and U+FFFF, a font
name that is no UTF-8, a link target full of markup characters.
expect.json: what the checks compare against.
"""
import json
import sys

import pikepdf
from reportlab.lib.colors import Color
from reportlab.pdfgen import canvas

out = sys.argv[1]
expect = {}

BODY = 10.0
# Runs of the body size on the flow page, counted below; the heading sizes
# are chosen so that they stand at 2, 1.5 and 1.01 times the page's mean.
body_lines = [
    ('This report covers the year in brief.',),
    ('Sales grew in every region we serve.',),
    ('Costs stayed close to the plan.',),
    ('\u00b7 First point about growth',),
    ('- Second point about costs',),
    ('1. Step one of the plan',),
    ('2. Step two of the plan',),
]
columns = [('Region', 'North', 'South'), ('Sales', '120', '340')]
N = len(body_lines) + 6 + 2 + 3  # lines, column cells, link lines, styled runs
a = BODY * N / (N - 1.51)
expect['heading_sizes'] = [2 * a, 1.5 * a, 1.01 * a]

c = canvas.Canvas(f'{out}/main.pdf', pagesize=(612, 792))
c.setTitle('docx fixture')

# Page 0: flowing text.
y = 740
c.setFont('Helvetica', 2 * a)
c.drawString(72, y, 'Annual Report')
y -= 40
c.setFont('Helvetica', BODY)
c.drawString(72, y, body_lines[0][0])
y -= 30
c.setFont('Helvetica', 1.5 * a)
c.drawString(72, y, 'Overview of results')
y -= 26
c.setFont('Helvetica', BODY)
for (text,) in body_lines[1:3]:
    c.drawString(72, y, text)
    y -= 14
y -= 8
c.setFont('Helvetica-Bold', 1.01 * a)
c.drawString(72, y, 'Key figures at a glance')
y -= 20
c.setFont('Helvetica', BODY)
for (text,) in body_lines[3:]:
    c.drawString(72, y, text)
    y -= 14
y -= 8
for row in columns:
    for x, cell in zip((72, 250, 430), row):
        c.drawString(x, y, cell)
    y -= 14
y -= 8
links = [('Read the guide online', 'https://example.com/guide?a=1&b=2'),
         ('Or read the same guide here', 'https://example.com/guide?a=1&b=2')]
for text, url in links:
    c.drawString(72, y, text)
    w = c.stringWidth(text, 'Helvetica', BODY)
    c.linkURL(url, (72, y - 2, 72 + w, y + BODY), relative=0)
    y -= 14
expect['links'] = sorted({u for _, u in links})
y -= 8
styled = [('Plain words', 'Helvetica', (0, 0, 0)), ('slanted red', 'Times-Italic', (1, 0, 0)),
          ('fixed blue', 'Courier-Bold', (0, 0, 1))]
x = 72
for text, font, rgb in styled:
    c.setFont(font, BODY)
    c.setFillColorRGB(*rgb)
    c.drawString(x, y, text)
    x += c.stringWidth(text, font, BODY) + 6
c.setFillColorRGB(0, 0, 0)
expect['styled'] = [
    {'text': 'Plain words', 'font': 'Arial', 'bold': False, 'italic': False, 'color': None},
    {'text': 'slanted red', 'font': 'Times New Roman', 'bold': False, 'italic': True, 'color': 'FF0000'},
    {'text': 'fixed blue', 'font': 'Courier New', 'bold': True, 'italic': False, 'color': '0000FF'},
]
c.showPage()

# Page 1: a ruled grid between two lines of text.
c.setFont('Helvetica', 12)
c.drawString(72, 720, 'The table below lists the samples.')
xs = [72, 200, 380, 540]
ys = [400, 460, 520, 580]
c.setLineWidth(1)
for gx in xs:
    c.line(gx, ys[0], gx, ys[-1])
for gy in ys:
    c.line(xs[0], gy, xs[-1], gy)
for r in range(3):
    for col in range(3):
        c.drawString(xs[col] + 6, ys[-1 - r] - 36, f'cell {chr(65 + r)}{col + 1}')
c.drawString(72, 300, 'Samples were taken in spring.')
expect['grid_widths'] = [round((xs[i + 1] - xs[i]) * 20) for i in range(3)]
c.showPage()

# Page 2: overlapping runs make the page positioned; the other words keep
# their places.
c.setFont('Helvetica', 12)
c.drawString(100, 700, 'Stacked')
c.drawString(101, 700, 'Stacked')
spread = [('Alpha', 72, 600), ('Bravo', 300, 650), ('Charlie', 450, 500), ('Delta', 150, 400),
          ('Echo', 400, 300), ('Foxtrot', 80, 150), ('Golf', 530, 60), ('Hotel', 520, 745)]
for word, sx, sy in spread:
    c.drawString(sx, sy, word)
c.saveState()
c.translate(300, 200)
c.rotate(90)
c.drawString(0, 0, 'Turned')
c.restoreState()
# LibreOffice draws turned text frames unturned, so the turned word is
# not compared.
expect['spread'] = [w for w, _, _ in spread]
c.showPage()

# Page 3: drawings only.
c.setFillColorRGB(0.2, 0.4, 0.8)
c.rect(72, 500, 300, 200, fill=1, stroke=0)
c.setFillColorRGB(0.9, 0.5, 0.1)
c.circle(400, 300, 120, fill=1, stroke=0)
c.setStrokeColorRGB(0, 0, 0)
c.setLineWidth(4)
c.line(72, 100, 540, 180)
c.showPage()

# Page 4: landscape.
c.setPageSize((792, 612))
c.setFont('Helvetica', 12)
c.drawString(72, 540, 'A landscape page with one line of text.')
c.showPage()

# Page 5: resources moved to a /Pages node below.
c.setPageSize((612, 792))
c.setFont('Times-Bold', 14)
c.drawString(72, 700, 'Inherited resources still name the font.')
c.showPage()
c.save()

pdf = pikepdf.open(f'{out}/main.pdf', allow_overwriting_input=True)
last = pdf.pages[5].obj
resources = last.Resources
del last['/Resources']
root_pages = pdf.Root.Pages
kids = root_pages.Kids
middle = pdf.make_indirect(pikepdf.Dictionary(Type=pikepdf.Name.Pages, Kids=pikepdf.Array([kids[5]]), Count=1,
                                              Parent=root_pages, Resources=resources))
last.Parent = middle
kids[5] = middle
pdf.save(f'{out}/main.pdf')

# control.pdf: a font whose codes map to characters XML forbids.
cmap = b"""/CIDInit /ProcSet findresource begin 12 dict begin begincmap
/CMapName /Ctl def 1 begincodespacerange <00> <FF> endcodespacerange
6 beginbfchar
<01> <0001> <02> <000C> <03> <FFFF> <04> <0026> <05> <003C> <06> <0041>
endbfchar endcmap CMapName currentdict /CMap defineresource pop end end
"""
objects = [
    b'<< /Type /Catalog /Pages 2 0 R >>',
    b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R '
    b'/Resources << /Font << /F1 5 0 R >> >> /Annots [7 0 R] >>',
    None,
    b'<< /Type /Font /Subtype /Type1 /BaseFont /Caf#E9#FF-Bold /FirstChar 0 /LastChar 255 /ToUnicode 6 0 R >>',
    None,
    b'<< /Type /Annot /Subtype /Link /Rect [60 680 400 720] /A << /S /URI '
    b'/URI (https://example.com/?q="a"&r=<b>\'c\') >> >>',
]
content = (b'BT /F1 12 Tf 72 700 Td (\x06\x01\x02\x03\x04\x05\x06 text) Tj 0 -20 Td (\x06\x03\x06 more words) Tj ET\n'
           b'BT /F1 12 Tf 72 600 Td (AAA\x01AAA) Tj ET')
body = bytearray(b'%PDF-1.7\n')
offsets = []
for number, obj in enumerate(objects, start=1):
    offsets.append(len(body))
    if number == 4:
        obj = b'<< /Length %d >>\nstream\n' % len(content) + content + b'\nendstream'
    if number == 6:
        obj = b'<< /Length %d >>\nstream\n' % len(cmap) + cmap + b'\nendstream'
    body += b'%d 0 obj\n' % number + obj + b'\nendobj\n'
xref = len(body)
body += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objects) + 1)
for off in offsets:
    body += b'%010d 00000 n \n' % off
body += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objects) + 1, xref)
open(f'{out}/control.pdf', 'wb').write(bytes(body))

json.dump(expect, open(f'{out}/expect.json', 'w'), indent=1)

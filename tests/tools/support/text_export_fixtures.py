"""Fixtures of the text-export test, drawn with reportlab and extended with
pikepdf.

main.pdf, two Letter pages:
  0 an all-capitals line, Helvetica, Times and Courier lines, bold and
    italic, red, blue, green and black runs on one line, braces and
    backslashes, a link, and "\u00e9\uac00\U0001F600" in a font whose ToUnicode
    map gives those characters;
  1 a ruled 3 x 3 table whose cells hold a comma and a quote.
control.pdf: one page whose strings decode to control characters and
    U+FFFF.
missing.pdf: three pages, the middle one listed but without object.
nopages.pdf: an empty page tree.
"""
import sys

import pikepdf
from reportlab.pdfgen import canvas

out = sys.argv[1]

c = canvas.Canvas(f'{out}/main.pdf', pagesize=(612, 792))
c.setTitle('Text export fixture')
c.setAuthor("O'Neil & Sons")

c.setFont('Helvetica-Bold', 16)
c.drawString(72, 720, 'QUARTERLY SUMMARY')
y = 690
for font, text in [('Helvetica', 'A plain line set in the sans serif face'),
                   ('Times-Roman', 'A line set in the serif face for reading'),
                   ('Courier', 'A line set in the fixed width face'),
                   ('Helvetica-Bold', 'A bold line that stands out from the rest'),
                   ('Times-Italic', 'An italic line that leans to the right')]:
    c.setFont(font, 12)
    c.drawString(72, y, text)
    y -= 20
x = 72
c.setFont('Helvetica', 12)
for text, rgb in [('Red words', (1, 0, 0)), ('blue words', (0, 0, 1)), ('green words', (0, 128 / 255, 0)),
                  ('black words', (0, 0, 0))]:
    c.setFillColorRGB(*rgb)
    c.drawString(x, y, text)
    x += c.stringWidth(text, 'Helvetica', 12) + 8
c.setFillColorRGB(0, 0, 0)
y -= 20
c.drawString(72, y, r'Braces {like these} and back\slashes \\ stay')
y -= 20
link_text = 'Read the full report online'
c.drawString(72, y, link_text)
c.linkURL('https://example.com/report?a=1&b=2', (72, y - 2, 72 + c.stringWidth(link_text, 'Helvetica', 12), y + 12),
          relative=0)
c.showPage()

xs = [72, 220, 370, 520]
ys = [500, 540, 580, 620]
c.setLineWidth(1)
for gx in xs:
    c.line(gx, ys[0], gx, ys[-1])
for gy in ys:
    c.line(xs[0], gy, xs[-1], gy)
cells = [['Name', 'City', 'Note'], ['Smith, John', 'Leeds', 'said "yes"'], ['Lee', 'York', 'none']]
c.setFont('Helvetica', 11)
for r, row in enumerate(cells):
    for col, text in enumerate(row):
        c.drawString(xs[col] + 6, ys[-1 - r] - 26, text)
c.showPage()
c.save()

# The Unicode line: a composite font with no program whose ToUnicode map
# gives an accented Latin letter, a Hangul syllable and an emoji.
cmap = b"""/CIDInit /ProcSet findresource begin 12 dict begin begincmap
/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def
/CMapName /Uni def /CMapType 2 def
1 begincodespacerange <0000> <FFFF> endcodespacerange
3 beginbfchar
<0001> <00E9> <0002> <AC00> <0003> <D83DDE00>
endbfchar endcmap CMapName currentdict /CMap defineresource pop end end
"""
pdf = pikepdf.open(f'{out}/main.pdf', allow_overwriting_input=True)
page = pdf.pages[0]
descendant = pdf.make_indirect(pikepdf.Dictionary(
    Type=pikepdf.Name.Font, Subtype=pikepdf.Name.CIDFontType2, BaseFont=pikepdf.Name('/Uni'),
    CIDSystemInfo=pikepdf.Dictionary(Registry='Adobe', Ordering='Identity', Supplement=0),
    DW=1000, CIDToGIDMap=pikepdf.Name.Identity,
    FontDescriptor=pdf.make_indirect(pikepdf.Dictionary(
        Type=pikepdf.Name.FontDescriptor, FontName=pikepdf.Name('/Uni'), Flags=32,
        FontBBox=[0, -200, 1000, 800], ItalicAngle=0, Ascent=800, Descent=-200, CapHeight=700, StemV=80))))
font = pdf.make_indirect(pikepdf.Dictionary(
    Type=pikepdf.Name.Font, Subtype=pikepdf.Name.Type0, BaseFont=pikepdf.Name('/Uni'),
    Encoding=pikepdf.Name('/Identity-H'), DescendantFonts=[descendant], ToUnicode=pdf.make_stream(cmap)))
page.Resources.Font['/FU'] = font
page.contents_add(pdf.make_stream(b'BT /FU 12 Tf 72 470 Td <000100020003> Tj ET'), prepend=False)
pdf.save(f'{out}/main.pdf')

def write_objects(path, objects, streams):
    """A classic file from object bodies; `streams` maps an object number to
    its data."""
    body = bytearray(b'%PDF-1.7\n')
    offsets = []
    for number, obj in enumerate(objects, start=1):
        offsets.append(len(body))
        if number in streams:
            data = streams[number]
            obj = b'<< /Length %d >>\nstream\n' % len(data) + data + b'\nendstream'
        body += b'%d 0 obj\n' % number + obj + b'\nendobj\n'
    xref = len(body)
    body += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objects) + 1)
    for off in offsets:
        body += b'%010d 00000 n \n' % off
    body += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objects) + 1, xref)
    open(path, 'wb').write(bytes(body))


# Two pages of text around a page-tree kid whose object does not exist.
write_objects(f'{out}/missing.pdf', [
    b'<< /Type /Catalog /Pages 2 0 R >>',
    b'<< /Type /Pages /Kids [3 0 R 9 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] '
    b'/Resources << /Font << /F1 7 0 R >> >> >>',
    b'<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>',
    None,
    b'<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>',
    None,
    b'<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
], {4: b'BT /F1 12 Tf 72 700 Td (Before the gap) Tj ET', 6: b'BT /F1 12 Tf 72 700 Td (After the gap) Tj ET'})

ctl_cmap = b"""/CIDInit /ProcSet findresource begin 12 dict begin begincmap
/CMapName /Ctl def 1 begincodespacerange <00> <FF> endcodespacerange
5 beginbfchar
<01> <0001> <02> <000C> <03> <FFFF> <04> <0026> <05> <003C>
endbfchar endcmap CMapName currentdict /CMap defineresource pop end end
"""
write_objects(f'{out}/control.pdf', [
    b'<< /Type /Catalog /Pages 2 0 R >>',
    b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R '
    b'/Resources << /Font << /F1 5 0 R >> >> >>',
    None,
    b'<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 0 /LastChar 255 /ToUnicode 6 0 R >>',
    None,
], {4: b'BT /F1 12 Tf 72 700 Td (A\x01B\x02C\x03D\x04E\x05F) Tj 0 -20 Td (plain words) Tj ET',
    6: ctl_cmap})
write_objects(f'{out}/nopages.pdf', [
    b'<< /Type /Catalog /Pages 2 0 R >>',
    b'<< /Type /Pages /Kids [] /Count 0 >>',
], {})

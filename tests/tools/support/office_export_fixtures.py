"""Sources of the office export checks, for LibreOffice to print as PDF:
a text document (headings, lists, a ruled table, a picture, Greek and
Cyrillic), a sheet of five columns and a presentation of three slides.
Writes doc.html, image.png, sheet.csv and slides.fodp into the folder given,
and sheet.json with the sheet's rows as the spreadsheet should give them."""
import csv
import json
import sys
from pathlib import Path

from PIL import Image, ImageDraw

out = Path(sys.argv[1])

img = Image.new('RGB', (160, 90), (40, 110, 200))
ImageDraw.Draw(img).ellipse((40, 10, 120, 80), fill=(250, 200, 40))
img.save(out / 'image.png')

(out / 'doc.html').write_text('''<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Quarterly review</title></head><body>
<h1>Quarterly review of the northern region</h1>
<p>The northern region closed the quarter ahead of its plan. Revenue grew in every
market, while costs stayed close to the budget agreed in the spring. This paragraph is
long enough to wrap over several lines, so that its lines have to be joined again.</p>
<h2>Highlights</h2>
<ul><li>New customers in three cities</li><li>Shorter delivery times</li>
<li>Two warehouses merged into one</li></ul>
<ol><li>Plan the autumn campaign</li><li>Hire four engineers</li></ol>
<h2>Figures</h2>
<table border="1" cellpadding="4" cellspacing="0">
<tr><th>Market</th><th>Revenue</th><th>Growth</th></tr>
<tr><td>Harbour</td><td>12500</td><td>4.5</td></tr>
<tr><td>Uplands</td><td>8300</td><td>2.25</td></tr>
<tr><td>Riverside</td><td>17040</td><td>7.75</td></tr>
</table>
<p><img src="image.png" width="160" height="90" alt="chart"></p>
<h2>Languages</h2>
<p>Ελληνικά: η ανάπτυξη συνεχίστηκε σε όλες τις αγορές της περιοχής.</p>
<p>Русский: рост продолжился на всех рынках региона.</p>
</body></html>
''', encoding='utf-8')

rows = [['Item', 'Units', 'Price', 'Change', 'Region']]
names = ['Bolts', 'Nuts', 'Washers', 'Brackets', 'Hinges', 'Springs', 'Clamps', 'Rivets']
regions = ['North', 'South', 'East', 'West']
for i, name in enumerate(names):
    rows.append([name, (i + 1) * 137, round(2.5 + i * 1.25, 2), -3 * i + 5, regions[i % 4]])
with open(out / 'sheet.csv', 'w', newline='', encoding='utf-8') as f:
    csv.writer(f).writerows(rows)
(out / 'sheet.json').write_text(json.dumps(rows))

slide_titles = ['Quarterly results', 'Markets and growth', 'Next steps']
slide_bodies = ['Revenue grew in every market of the region.',
                'Harbour and Riverside led the growth this quarter.',
                'Plan the autumn campaign and hire four engineers.']
pages = ''
for n, (title, body) in enumerate(zip(slide_titles, slide_bodies), 1):
    pages += f'''<draw:page draw:name="page{n}" draw:master-page-name="Default">
<draw:frame svg:x="2cm" svg:y="1.5cm" svg:width="24cm" svg:height="3cm"><draw:text-box>
<text:p text:style-name="T">{title}</text:p></draw:text-box></draw:frame>
<draw:frame svg:x="2cm" svg:y="6cm" svg:width="24cm" svg:height="6cm"><draw:text-box>
<text:p text:style-name="B">{body}</text:p></draw:text-box></draw:frame>
</draw:page>
'''
(out / 'slides.fodp').write_text(f'''<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:styles/>
<office:automatic-styles>
<style:page-layout style:name="PM1"><style:page-layout-properties fo:page-width="28cm" fo:page-height="15.75cm" style:print-orientation="landscape"/></style:page-layout>
<style:style style:name="T" style:family="paragraph"><style:text-properties fo:font-size="36pt" fo:font-weight="bold"/></style:style>
<style:style style:name="B" style:family="paragraph"><style:text-properties fo:font-size="20pt"/></style:style>
</office:automatic-styles>
<office:master-styles><style:master-page style:name="Default" style:page-layout-name="PM1"/></office:master-styles>
<office:body><office:presentation>
{pages}</office:presentation></office:body></office:document>
''', encoding='utf-8')

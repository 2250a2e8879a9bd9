"""Office inputs that more than one conversion test writes.

pictures_docx: a Word file with a picture of every kind python-docx
  places (PNG, JPEG, GIF with a transparent corner, BMP of 24 and 8 bits,
  the last in a table cell) and a table cell whose three words stand on
  lines of their own; with text_box, also a text box in the markup Word
  writes (mc:AlternateContent: the drawing as Choice, the same text as a
  VML Fallback).
SCRIPTS: a sentence in each of several scripts, with its language code.
script_words: the words pdftotext is expected to give back for a text.
cp1251_rtf: an RTF whose Cyrillic comes as cp1251 bytes.
"""
import io
import re
import unicodedata

PICTURE_COLOURS = {"png": (220, 30, 30), "jpeg": (30, 30, 220), "gif": (240, 200, 0),
                   "bmp24": (30, 160, 30), "bmp8": (150, 40, 150)}
CELL_LINES = ["alpha", "beta", "gamma"]
TEXT_BOX = "Boxed remark about the delivery schedule"


def _picture(kind, rgb):
    from PIL import Image
    b = io.BytesIO()
    im = Image.new("RGB", (60, 40), rgb)
    if kind == "gif":
        im = im.convert("P", palette=Image.ADAPTIVE, colors=4)
        im.paste(0 if im.getpixel((0, 0)) != 0 else 1, (0, 0, 6, 6))  # a corner of another index
        im.save(b, "GIF", transparency=im.getpixel((0, 0)))
    elif kind == "bmp8":
        im.convert("P", palette=Image.ADAPTIVE, colors=8).save(b, "BMP")
    elif kind == "bmp24":
        im.save(b, "BMP")
    else:
        im.save(b, kind.upper())
    b.seek(0)
    return b


_TEXT_BOX_RUN = """<w:r xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"
 xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"
 xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"
 xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"
 xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"
 xmlns:v="urn:schemas-microsoft-com:vml"><mc:AlternateContent>
<mc:Choice Requires="wps"><w:drawing><wp:inline distT="0" distB="0" distL="0" distR="0">
<wp:extent cx="3657600" cy="457200"/><wp:docPr id="90" name="Text Box 90"/>
<a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape">
<wps:wsp><wps:cNvSpPr txBox="1"/><wps:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="3657600" cy="457200"/></a:xfrm>
<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></wps:spPr>
<wps:txbx><w:txbxContent><w:p><w:r><w:t>{text}</w:t></w:r></w:p></w:txbxContent></wps:txbx>
<wps:bodyPr rot="0" vert="horz" wrap="square"/></wps:wsp></a:graphicData></a:graphic></wp:inline></w:drawing></mc:Choice>
<mc:Fallback><w:pict><v:shape id="Text Box 90" style="width:288pt;height:36pt" type="#_x0000_t202">
<v:textbox><w:txbxContent><w:p><w:r><w:t>{text}</w:t></w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict>
</mc:Fallback></mc:AlternateContent></w:r>"""


def pictures_docx(path, text_box=False):
    """Writes the Word file; returns the words of its text, in order."""
    import docx
    from docx.oxml import parse_xml
    from docx.shared import Inches
    d = docx.Document()
    words = []
    for kind in ("png", "jpeg", "gif", "bmp24"):
        d.add_paragraph(kind)
        d.add_picture(_picture(kind, PICTURE_COLOURS[kind]), width=Inches(1))
        words.append(kind)
    t = d.add_table(rows=1, cols=2)
    t.cell(0, 0).paragraphs[0].add_run().add_picture(_picture("bmp8", PICTURE_COLOURS["bmp8"]), width=Inches(1))
    p = t.cell(0, 1).paragraphs[0]
    for i, word in enumerate(CELL_LINES):
        r = p.add_run(word)
        if i < len(CELL_LINES) - 1:
            r.add_break()
    words += CELL_LINES
    if text_box:
        p = d.add_paragraph("Before the box")
        p._p.append(parse_xml(_TEXT_BOX_RUN.format(text=TEXT_BOX)))
        d.add_paragraph("After the box")
        words += ["Before", "the", "box"] + TEXT_BOX.split() + ["After", "the", "box"]
    d.save(path)
    return words


SCRIPTS = {
    "latin": ("en", "the quick brown fox jumps over the lazy dog and keeps running far away"),
    "cyrillic": ("ru", "съешь же ещё этих мягких французских булок да выпей чаю после обеда"),
    "greek": ("el", "ξεσκεπάζω την ψυχοφθόρα βδελυγμία και γράφω μια μεγάλη πρόταση εδώ"),
    "hebrew": ("he", "דג סקרן שט בים מאוכזב ולפתע מצא חברה וגם שמחה גדולה מאוד היום"),
    "devanagari": ("hi", "यह एक परीक्षण वाक्य है जो पूरी पंक्ति भरता है और आगे चलता है"),
    "thai": ("th", "นี่คือประโยคทดสอบ ที่ยาวพอ สำหรับ เติม บรรทัด ให้ เต็ม และ ต่อไป"),
}


def script_words(text):
    """The words of text as pdftotext gives them back: NFC, without format
    characters (direction marks and joiners)."""
    text = "".join(ch for ch in unicodedata.normalize("NFC", text) if unicodedata.category(ch) != "Cf")
    return [w for w in re.split(r"\s+", text) if w]


def cp1251_rtf(paragraphs, ansicpg=1252):
    """An RTF document of the Cyrillic paragraphs. Under \\ansicpg1251 the
    document's code page says how its bytes read; under any other the
    Cyrillic font's \\fcharset204 does. A last Latin paragraph has an
    \\'e9 of the document's code page."""
    def escaped(text):
        return "".join(f"\\'{b:02x}" if b >= 0x80 else chr(b) for b in text.encode("cp1251"))
    body = "".join(f"\\f1 {escaped(p)}\\par\n" for p in paragraphs)
    last = "caf\\'e9" if ansicpg == 1252 else "end"
    return ("{\\rtf1\\ansi\\ansicpg%d\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
            "{\\f1\\froman\\fcharset204 Times New Roman;}}\n%s\\f0 %s\\par}" % (ansicpg, body, last))

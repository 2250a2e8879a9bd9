"""Fixtures of the optimisation and check tests, written into DIR.

image.pdf   a 3000 x 2000 RGB image drawn 432 x 288 pt, with a title and XMP
form.pdf    the same image drawn through a form XObject
chain.pdf   an image under [/FlateDecode /DCTDecode] and one 4294967295 wide
plain.pdf   an untagged page without language or title
tagged.pdf  a structure tree of figures and formulas, some with /Alt
cyclic.pdf  the same with a /K that leads back to an ancestor
scan.png    a 2550 x 3300 picture for img2pdf
pdfa-*.pdf  with DIR/pdfa.pdf (a ghostscript PDF/A-2 file) present: one
            defect each
"""
import io
import os
import sys
import zlib

import numpy
import pikepdf
from PIL import Image

out = sys.argv[1]
W, H = 3000, 2000


def picture(w, h):
    y, x = numpy.mgrid[0:h, 0:w]
    rgb = numpy.stack([(x * 255 // w), (y * 255 // h), ((x + y) * 255 // (w + h))], axis=-1)
    return rgb.astype(numpy.uint8)


def image_stream(pdf, w=W, h=H):
    data = picture(w, h).tobytes()
    return pikepdf.Stream(pdf, zlib.compress(data), Type=pikepdf.Name.XObject, Subtype=pikepdf.Name.Image,
                          Width=w, Height=h, ColorSpace=pikepdf.Name.DeviceRGB, BitsPerComponent=8,
                          Filter=pikepdf.Name.FlateDecode)


def page_with(pdf, content, xobjects):
    page = pikepdf.Dictionary(Type=pikepdf.Name.Page, MediaBox=[0, 0, 612, 792],
                              Resources=pikepdf.Dictionary(XObject=pikepdf.Dictionary(xobjects)),
                              Contents=pikepdf.Stream(pdf, content))
    pdf.pages.append(pikepdf.Page(page))


def image_pdf():
    pdf = pikepdf.new()
    page_with(pdf, b"q 432 0 0 288 72 72 cm /Im0 Do Q", {"/Im0": image_stream(pdf)})
    pdf.docinfo["/Title"] = "Quarterly figures"
    pdf.Root.Metadata = pikepdf.Stream(pdf, b'<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>'
                                       b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf='
                                       b'"http://www.w3.org/1999/02/22-rdf-syntax-ns#"/></x:xmpmeta>'
                                       b'<?xpacket end="w"?>', Type=pikepdf.Name.Metadata,
                                       Subtype=pikepdf.Name.XML)
    pdf.save(os.path.join(out, "image.pdf"))


def form_pdf():
    pdf = pikepdf.new()
    form = pikepdf.Stream(pdf, b"/Im0 Do", Type=pikepdf.Name.XObject, Subtype=pikepdf.Name.Form,
                          BBox=[0, 0, 1, 1], Matrix=[432, 0, 0, 288, 72, 72],
                          Resources=pikepdf.Dictionary(XObject=pikepdf.Dictionary(Im0=image_stream(pdf))))
    page_with(pdf, b"/Fm0 Do", {"/Fm0": form})
    pdf.save(os.path.join(out, "form.pdf"))


def chain_pdf():
    pdf = pikepdf.new()
    jpeg = io.BytesIO()
    Image.fromarray(picture(W, H)).save(jpeg, "JPEG", quality=90)
    chained = pikepdf.Stream(pdf, zlib.compress(jpeg.getvalue()), Type=pikepdf.Name.XObject,
                             Subtype=pikepdf.Name.Image, Width=W, Height=H, ColorSpace=pikepdf.Name.DeviceRGB,
                             BitsPerComponent=8, Filter=[pikepdf.Name.FlateDecode, pikepdf.Name.DCTDecode])
    wide = pikepdf.Stream(pdf, b"\x00" * 300, Type=pikepdf.Name.XObject, Subtype=pikepdf.Name.Image,
                          Width=4294967295, Height=1, ColorSpace=pikepdf.Name.DeviceGray, BitsPerComponent=8)
    page_with(pdf, b"q 432 0 0 288 72 72 cm /Im0 Do Q q 10 0 0 1 72 500 cm /Im1 Do Q",
              {"/Im0": chained, "/Im1": wide})
    pdf.save(os.path.join(out, "chain.pdf"))


def plain_pdf():
    pdf = pikepdf.new()
    pdf.add_blank_page()
    pdf.save(os.path.join(out, "plain.pdf"))


def tagged_pdf(name, cyclic):
    pdf = pikepdf.new()
    page_with(pdf, b"/Figure <</MCID 0>> BDC 0 0 10 10 re f EMC "
                   b"/Figure <</MCID 1>> BDC 20 0 10 10 re f EMC "
                   b"/Formula <</MCID 2>> BDC 40 0 10 10 re f EMC "
                   b"/Figure <</MCID 3>> BDC 60 0 10 10 re f EMC", {})
    page = pdf.pages[0].obj
    page.StructParents = 0
    root = pdf.make_indirect(pikepdf.Dictionary(Type=pikepdf.Name.StructTreeRoot))
    doc = pdf.make_indirect(pikepdf.Dictionary(Type=pikepdf.Name.StructElem, S=pikepdf.Name.Document, P=root))
    elems = []
    for i, (kind, alt) in enumerate([("Figure", "Chart of sales"), ("Figure", None), ("Formula", None),
                                     ("Figure", " ")]):
        e = pikepdf.Dictionary(Type=pikepdf.Name.StructElem, S=pikepdf.Name(f"/{kind}"), P=doc, Pg=page, K=i)
        if alt is not None:
            e.Alt = alt
        elems.append(pdf.make_indirect(e))
    if cyclic:
        # The last figure's /K also names the document element.
        elems[3].K = pikepdf.Array([3, doc])
    doc.K = pikepdf.Array(elems)
    root.K = doc
    root.ParentTree = pdf.make_indirect(pikepdf.Dictionary(Nums=[0, pikepdf.Array(elems)]))
    pdf.Root.StructTreeRoot = root
    pdf.Root.MarkInfo = pikepdf.Dictionary(Marked=True)
    pdf.Root.Lang = "en"
    pdf.docinfo["/Title"] = "Tagged"
    pdf.save(os.path.join(out, name))


def pdfa_defects():
    base = os.path.join(out, "pdfa.pdf")
    if not os.path.exists(base):
        return

    def variant(name, change, **save):
        pdf = pikepdf.open(base)
        change(pdf)
        pdf.save(os.path.join(out, f"pdfa-{name}.pdf"), **save)

    variant("no-xmp", lambda p: p.Root.__delattr__("Metadata"))
    variant("no-intents", lambda p: p.Root.__delattr__("OutputIntents"))

    def transparency(p):
        p.pages[0].obj.Group = pikepdf.Dictionary(S=pikepdf.Name.Transparency, CS=pikepdf.Name.DeviceRGB)
    variant("transparency", transparency)

    def font(p):
        helv = p.make_indirect(pikepdf.Dictionary(Type=pikepdf.Name.Font, Subtype=pikepdf.Name.Type1,
                                                  BaseFont=pikepdf.Name.Helvetica,
                                                  Encoding=pikepdf.Name.WinAnsiEncoding))
        page = p.pages[0].obj
        page.Resources.Font.FHelv = helv
        page.Contents = p.make_stream(page.Contents.read_bytes() + b"\nBT /FHelv 12 Tf 72 72 Td (plain) Tj ET\n")
    variant("font", font)

    def external(p):
        p.Root.Extra = p.make_indirect(pikepdf.Dictionary(F=pikepdf.String("other.pdf"), FS=pikepdf.Name.URL))
    variant("external", external)
    variant("version", lambda p: None, force_version="2.0")


image_pdf()
form_pdf()
chain_pdf()
plain_pdf()
tagged_pdf("tagged.pdf", False)
tagged_pdf("cyclic.pdf", True)
pdfa_defects()
Image.fromarray(picture(2550, 3300)).save(os.path.join(out, "scan.png"), dpi=(300, 300))

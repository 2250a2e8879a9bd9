#!/usr/bin/env python3
"""Text PDFs for the AI assistant checks: ai_fixtures.py DIR

DIR/pages.pdf  four pages, "Alpha page text" ... "Delta page text"
DIR/long.pdf   one page whose document text is 30001 bytes
DIR/euro.pdf   one page whose document text has a three-byte character
               over bytes 29999..30001
DIR/blank.pdf  two pages without text
Written uncompressed; qpdf rewrites the cross-reference table.
"""
import subprocess
import sys

DIR = sys.argv[1]
HEADER = len("--- Page 1 ---\n")
TRAILER = len("\n\n")


def pdf(name, pages):
    objects = []

    def add(body):
        objects.append(body)
        return len(objects)

    catalog = add(b"")
    tree = add(b"")
    font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    kids = []
    for text in pages:
        escaped = text.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")
        content = b"BT /F1 12 Tf 40 700 Td (" + escaped + b") Tj ET" if text else b""
        stream = add(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
        kids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                        b"/Resources << /Font << /F1 %d 0 R >> >> >>" % (tree, stream, font)))
    objects[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % tree
    objects[tree - 1] = b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % k for k in kids) + b"] /Count %d >>" % len(kids)
    out = b"%PDF-1.7\n"
    for i, body in enumerate(objects, 1):
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    out += b"trailer << /Size %d /Root %d 0 R >>\n%%%%EOF\n" % (len(objects) + 1, catalog)
    raw = f"{DIR}/{name}.raw"
    with open(raw, "wb") as f:
        f.write(out)
    subprocess.run(["qpdf", raw, f"{DIR}/{name}.pdf"], check=False)


pdf("pages", [b"Alpha page text", b"Bravo page text", b"Charlie page text", b"Delta page text"])
pdf("long", [b"a" * (30001 - HEADER - TRAILER)])
# The euro sign (0x80 in WinAnsi) decodes to three UTF-8 bytes; put its first
# byte at offset 29999 of the document text.
pdf("euro", [b"b" * (29999 - HEADER) + b"\x80" + b"c" * 100])
pdf("blank", [b"", b""])

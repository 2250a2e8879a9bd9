"""Checks a two-column paper's DOCX export against the source PDF.

usage: docx_columns_check.py SOURCE.pdf EXPORT.docx PRINT.pdf FIGURE [FIGURE_WORD...]

PRINT.pdf is LibreOffice's print of EXPORT.docx. FIGURE names the caption
that starts a figure drawn with paths ("Figure 2."; "-" for none); the
words after it are labels drawn inside that figure, which must come back
in the picture, not in the text. Prints one line of figures and exits 1
with the faults found.
"""
import collections
import re
import subprocess
import sys

import docx

W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'


def pdftotext(*args):
    return subprocess.run(['pdftotext', *args, '-'], check=True, capture_output=True, text=True).stdout


def words(text):
    out = []
    for token in text.split():
        token = token.strip('.,;:()[]{}"\'`!?')
        if re.search(r'\w', token):
            out.append(token)
    return out


def pages_lines(pdf):
    """Per page: its width and its lines as (x0, y0, x1, y1, text), in the order pdftotext reads them."""
    pages = []
    for page in re.finditer(r'<page width="([\d.]+)" height="([\d.]+)">(.*?)</page>', pdftotext('-bbox-layout', pdf),
                            re.S):
        lines = []
        for line in re.finditer(r'<line xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*?)</line>',
                                page.group(3), re.S):
            text = ' '.join(re.findall(r'>([^<]*)</word>', line.group(5)))
            lines.append((*map(float, line.groups()[:4]), text))
        pages.append((float(page.group(1)), lines))
    return pages


def mutool_pages(pdf):
    """Per page: its lines as (x0, y0, x1, y1, text), boxes from the fonts' ascent and descent."""
    out = subprocess.run(['mutool', 'draw', '-q', '-F', 'stext', '-o', '-', pdf], check=True, capture_output=True,
                         text=True).stdout
    pages = []
    for page in re.finditer(r'<page [^>]*>(.*?)</page>', out, re.S):
        lines = []
        for line in re.finditer(r'<line bbox="([-\d.e]+) ([-\d.e]+) ([-\d.e]+) ([-\d.e]+)"[^>]*>(.*?)</line>',
                                page.group(1), re.S):
            text = ''.join(re.findall(r'c="([^"]*)"', line.group(5)))
            lines.append((*map(float, line.groups()[:4]), text))
        pages.append((0, lines))
    return pages


def overlapping_pairs(pages, share=0.0):
    """Consecutive lines whose boxes share more than a hair (0.1 pt) and more than `share` of the smaller box's
    height."""
    pairs = []
    for number, (_, lines) in enumerate(pages, 1):
        lines = [l for l in lines if l[4].strip()]
        for a, b in zip(lines, lines[1:]):
            dx = min(a[2], b[2]) - max(a[0], b[0])
            dy = min(a[3], b[3]) - max(a[1], b[1])
            # Pieces of one line (a superscript, a run in another font) stand
            # beside each other, or mostly level (squeezed lines overprinting
            # by more than that are pdftotext's to find).
            if dx < 0.3 * min(a[2] - a[0], b[2] - b[0]) or dy > 0.6 * min(a[3] - a[1], b[3] - b[1]):
                continue
            if dy > max(0.1, share * min(a[3] - a[1], b[3] - b[1])):
                pairs.append((number, a[4][:40], b[4][:40], round(dy, 2)))
    return pairs


def main():
    source, exported, printed, figure = sys.argv[1:5]
    figure_words = sys.argv[5:]
    faults = []
    src_words = words(pdftotext(source))
    printed_text = pdftotext(printed)
    out_words = words(printed_text)
    # Words drawn inside the figure are in its picture, not in the text.
    src_count = collections.Counter(src_words)
    for w in figure_words:
        src_count[w] = max(0, src_count[w] - 1)
    have = collections.Counter(out_words)
    kept = sum(min(n, have[w]) for w, n in src_count.items())
    recall = kept / max(1, sum(src_count.values()))
    if recall < 0.98:
        missing = collections.Counter({w: n - have[w] for w, n in src_count.items() if n > have[w]})
        faults.append(f'word recall {recall:.3f}; most missed {missing.most_common(8)}')

    # A word the page breaks at a line's end comes back whole, in the DOCX
    # itself (a print could break it at its hyphen again).
    d = docx.Document(exported)
    body = d.element.body
    doc_text = ' '.join(t.text or '' for t in body.iter(f'{W}t'))
    src_set = set(src_words)
    splits = sorted({w for w in words(doc_text)
                     if re.fullmatch(r'[A-Za-z]+-[A-Za-z]+', w) and w not in src_set and w.replace('-', '') in src_set})
    if splits:
        faults.append(f'{len(splits)} words split at a hyphen: {splits[:8]}')

    # The first page's sections: up to the first one that starts a page.
    sections = [s for s in body.iter(f'{W}sectPr')]
    first_page_cols = []
    for k, s in enumerate(sections):
        kind = s.find(f'{W}type')
        if k > 0 and (kind is None or kind.get(f'{W}val') != 'continuous'):
            break
        cols = s.find(f'{W}cols')
        first_page_cols.append(int(cols.get(f'{W}num', '1')) if cols is not None else 1)
    if 2 not in first_page_cols:
        faults.append(f'page 1 sections have {first_page_cols} columns')
    breaks = sum(1 for b in body.iter(f'{W}br') if b.get(f'{W}type') == 'column')

    # Lines overlap where their glyphs' boxes (the fonts' ascent and
    # descent, as mutool measures them) do. pdftotext measures by the
    # font's bounding box where the print's font descriptor gives no ascent
    # (LibreOffice writes 0): 1.3 sizes for Liberation Serif and more for
    # the symbol font of list bullets, more than a single-spaced paper
    # leaves a line. Its boxes may overlap by that excess, less than 0.4
    # of a box; lines squeezed into one flow overlap by more than half.
    pages = pages_lines(printed)
    pairs = overlapping_pairs(mutool_pages(printed))
    if pairs:
        faults.append(f'{len(pairs)} overlapping line pairs (mutool), first {pairs[:8]}')
    strict = overlapping_pairs(pages)
    loose = overlapping_pairs(pages, 0.4)
    if loose:
        faults.append(f'{len(loose)} line pairs overlapping by more than 0.4 of a box (pdftotext), first {loose[:8]}')
    width, lines = pages[0]
    left = sum(len(l[4].split()) for l in lines if l[2] < 0.5 * width)
    right = sum(len(l[4].split()) for l in lines if l[0] > 0.5 * width)
    total = max(1, sum(len(l[4].split()) for l in lines))
    printed_columns = 2 if left > 0.25 * total and right > 0.25 * total else 1
    if printed_columns != 2:
        faults.append(f'printed page 1 has its words {left} left, {right} right of {total}')

    pictures = 'n/a'
    if figure != '-':
        caption = next((n for n, (_, ls) in enumerate(pages, 1) if any(l[4].startswith(figure) for l in ls)), None)
        if caption is None:
            faults.append(f'caption {figure!r} not printed')
        else:
            rows = subprocess.run(['pdfimages', '-list', '-f', str(caption), '-l', str(caption), printed],
                                  check=True, capture_output=True, text=True).stdout.splitlines()[2:]
            # Shown size in points from the pixels and their resolution.
            sizes = [(int(r[3]) * 72 / int(r[12]), int(r[4]) * 72 / int(r[13]))
                     for r in map(str.split, rows) if r[2] == 'image']
            big = [s for s in sizes if s[0] > 120 and s[1] > 80]
            pictures = len(big)
            if not big:
                faults.append(f'no picture of the figure on printed page {caption}: {sizes}')
            src_all = collections.Counter(src_words)
            labels = [w for w in figure_words if have[w] >= src_all[w]]
            if labels:
                faults.append(f'figure labels in the text: {labels}')

    print(f'{exported.rsplit("/", 1)[-1]}: overlapping pairs {len(pairs)} (pdftotext boxes: {len(strict)}, '
          f'by more than 0.4 of a box: {len(loose)}), pages {len(pages)}, recall {recall:.3f}, splits {len(splits)}, '
          f'page-1 columns {first_page_cols} (printed {printed_columns}), column breaks {breaks}, '
          f'figure pictures {pictures}')
    if faults:
        sys.exit('FAIL: ' + exported + ':\n  ' + '\n  '.join(faults))


main()

"""Checks of annotated files through qpdf --json and rendered pages, for
tests/tools/annotations.sh. Each subcommand prints what it found and exits
non-zero on a mismatch."""
import json
import subprocess
import sys

SUPPORTED = {"Text", "FreeText", "Line", "Square", "Circle", "Highlight", "Underline", "StrikeOut",
             "Squiggly", "Stamp", "Ink", "Link", "Popup"}


def objects(path):
    out = subprocess.run(["qpdf", "--json", "--json-stream-data=none", path], check=True,
                         capture_output=True).stdout
    return json.loads(out)["qpdf"][1]


def value(objs, v):
    """Follows a reference ("N G R") to the stored value."""
    for _ in range(10):
        if isinstance(v, str) and v.endswith(" R"):
            entry = objs.get("obj:" + v, {})
            v = entry.get("value", entry.get("stream", {}).get("dict"))
        else:
            break
    return v


def page_ids(objs):
    root = value(objs, objs["trailer"]["value"]["/Root"])
    out = []
    stack = [root["/Pages"]]
    while stack:
        ref = stack.pop()
        node = value(objs, ref)
        if node.get("/Type") == "/Page" or "/Kids" not in node:
            out.append(ref)
        else:
            stack.extend(reversed(node["/Kids"]))
    return out


def supported(objs, page_ref):
    """(subtype, rect, ref) of each /Annots entry the listing must show."""
    page = value(objs, page_ref)
    annots = value(objs, page.get("/Annots")) or []
    found = []
    for entry in annots:
        a = value(objs, entry)
        if not isinstance(a, dict):
            continue
        sub = a.get("/Subtype", "")
        rect = a.get("/Rect")
        if not (isinstance(sub, str) and sub[1:] in SUPPORTED and isinstance(rect, list) and len(rect) >= 4
                and all(isinstance(x, (int, float)) for x in rect[:4])):
            continue
        found.append((sub[1:], rect[:4], entry if isinstance(entry, str) else None, a))
    return found


def cmd_count(path):
    """One line per page: the number of supported entries."""
    objs = objects(path)
    for ref in page_ids(objs):
        print(len(supported(objs, ref)))


def near(a, b):
    return all(abs(x - y) < 1e-3 for x, y in zip(a, b)) and len(a) == len(b)


def cmd_highlight(path):
    objs = objects(path)
    for sub, rect, ref, a in supported(objs, page_ids(objs)[0]):
        if sub != "Highlight":
            continue
        assert near(a["/QuadPoints"], [100, 712, 200, 712, 100, 700, 200, 700]), a["/QuadPoints"]
        assert near(a["/C"], [1, 1, 0]), a["/C"]
        ap = value(objs, a["/AP"]["/N"])
        assert near(ap["/BBox"], [0, 0, 100, 12]), ap["/BBox"]
        gs = value(objs, value(objs, ap["/Resources"])["/ExtGState"]["/GS0"])
        assert abs(gs["/ca"] - 0.35) < 1e-9 and gs["/BM"] == "/Multiply", gs
        print("highlight ok")
        return
    sys.exit("no highlight")


def pixel_stats(png, box):
    from PIL import Image
    im = Image.open(png).convert("RGB")
    x0, y0, x1, y1 = box
    px = [im.getpixel((x, y)) for x in range(x0, x1) for y in range(y0, y1)]
    return px


def cmd_colours(png):
    """The page of annotations.sh rendered at 72 dpi (792 pt high)."""
    flip = lambda y: 792 - y
    # Highlight over the text line: yellow tint (blue well below red and green).
    hl = pixel_stats(png, (102, flip(711), 198, flip(701)))
    yellow = sum(1 for r, g, b in hl if r > 200 and g > 200 and b < 190)
    assert yellow > len(hl) // 3, f"highlight: {yellow} of {len(hl)} yellow"
    # Free-text box: pale yellow fill away from its text.
    box = pixel_stats(png, (250, flip(510), 290, flip(505)))
    pale = sum(1 for r, g, b in box if r > 240 and g > 240 and 200 < b < 235)
    assert pale > len(box) // 2, f"free text: {pale} of {len(box)} pale yellow"
    # Stamp: green border and text.
    st = pixel_stats(png, (300, flip(660), 500, flip(600)))
    green = sum(1 for r, g, b in st if g > r + 40 and g > b + 40)
    assert green > 200, f"stamp: {green} green pixels"
    print("colours ok")


def main():
    cmd, *args = sys.argv[1:]
    {"count": cmd_count, "highlight": cmd_highlight, "colours": cmd_colours}[cmd](*args)


if __name__ == "__main__":
    main()

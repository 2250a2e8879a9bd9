"""Checks for tests/tools/appearances.sh: what readers we did not write
(qpdf, poppler) see of annotations, form fields, flattening, redacted images
and comparisons. Each subcommand prints what it found and exits non-zero on
a mismatch."""
import subprocess
import sys

from PIL import Image, ImageChops

from annotation_checks import objects, value


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def first_page(objs):
    node = value(objs, value(objs, objs["trailer"]["value"]["/Root"])["/Pages"])
    for _ in range(32):
        if "/Kids" not in node:
            return node
        node = value(objs, node["/Kids"][0])
    fail("no page")


def annots(path):
    """(subtype, rect, dictionary) of every annotation on the first page."""
    objs = objects(path)
    out = []
    for entry in value(objs, first_page(objs).get("/Annots")) or []:
        a = value(objs, entry)
        if isinstance(a, dict):
            out.append((a.get("/Subtype", "")[1:], [float(x) for x in value(objs, a.get("/Rect"))[:4]], a, objs))
    return out


def has_normal_appearance(a, objs):
    ap = value(objs, a.get("/AP"))
    return isinstance(ap, dict) and ap.get("/N") is not None


def cmd_appearances(path, *kinds):
    """Every annotation of the given kinds on page 1 has /AP /N; every kind is there."""
    found = annots(path)
    seen = set()
    for sub, _, a, objs in found:
        if sub not in kinds:
            continue
        seen.add(sub)
        if not has_normal_appearance(a, objs):
            fail(f"{sub} has no /AP /N: {a}")
        if sub == "Widget" and a.get("/FT") == "/Btn":
            states = value(objs, value(objs, a["/AP"])["/N"])
            if not isinstance(states, dict) or "/Off" not in states or len(states) < 2 or "/AS" not in a or "/MK" not in a:
                fail(f"check box without on/off states, /AS or /MK: {a}")
    missing = set(kinds) - seen
    if missing:
        fail(f"no {sorted(missing)} among {[f[0] for f in found]}")
    print(f"appearances ok: {sorted(seen)}")


def rects_of(path, px_per_pt, page_height):
    """The annotation rectangles in pixels, widened by two pixels."""
    out = []
    for _, r, _, _ in annots(path):
        x0, x1 = sorted((r[0], r[2]))
        y0, y1 = sorted((r[1], r[3]))
        out.append((x0 * px_per_pt - 2, (page_height - y1) * px_per_pt - 2, x1 * px_per_pt + 2,
                    (page_height - y0) * px_per_pt + 2))
    return out


def cmd_same_outside(source_pdf, before_png, after_png, page_height, max_inside):
    """The flattened page differs from the source only inside annotation
    rectangles, and there by at most `max_inside` percent of their pixels."""
    before = Image.open(before_png).convert("RGB")
    after = Image.open(after_png).convert("RGB")
    if before.size != after.size:
        fail(f"page sizes differ: {before.size} {after.size}")
    scale = before.size[1] / float(page_height)
    boxes = rects_of(source_pdf, scale, float(page_height))
    diff = ImageChops.difference(before, after).convert("L").point(lambda v: 255 if v > 60 else 0)
    w, h = diff.size
    px = diff.load()
    outside = inside = area = 0
    for y in range(h):
        for x in range(w):
            within = any(b[0] <= x <= b[2] and b[1] <= y <= b[3] for b in boxes)
            area += within
            if px[x, y]:
                if within:
                    inside += 1
                else:
                    outside += 1
    share = 100.0 * inside / max(area, 1)
    print(f"differing pixels: {outside} outside the annotations, {inside} inside ({share:.2f}% of their area)")
    if outside > 0:
        fail(f"{outside} pixels changed outside every annotation rectangle")
    if share > float(max_inside):
        fail(f"{share:.2f}% of the annotation area changed (at most {max_inside}%)")


def cmd_dark_in(png, page_height, x0, y0, x1, y1):
    """Prints the number of dark pixels inside the rectangle (points)."""
    img = Image.open(png).convert("L")
    scale = img.size[1] / float(page_height)
    box = (int(float(x0) * scale), int((float(page_height) - float(y1)) * scale),
           int(float(x1) * scale) + 1, int((float(page_height) - float(y0)) * scale) + 1)
    print(sum(1 for v in img.crop(box).getdata() if v < 128))


def cmd_word_inside(pdf, word, x0, x1):
    """The word, as pdftotext -bbox finds it, lies between x0 and x1."""
    out = subprocess.run(["pdftotext", "-bbox", pdf, "-"], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        if f">{word}</word>" in line:
            xmin = float(line.split('xMin="')[1].split('"')[0])
            xmax = float(line.split('xMax="')[1].split('"')[0])
            if not (float(x0) <= xmin and xmax <= float(x1)):
                fail(f"{word} spans {xmin}..{xmax}, outside {x0}..{x1}")
            print(f"{word} at {xmin:.1f}..{xmax:.1f}")
            return
    fail(f"{word} not found:\n{out}")


def raw_samples(pdf, obj):
    return subprocess.run(["qpdf", f"--show-object={obj}", "--filtered-stream-data", pdf], check=True,
                          capture_output=True).stdout


def cmd_cmyk_kept(source, redacted, obj, width, height, place, area):
    """Decoded in CMYK, the redacted image equals the source outside the area
    (pixel centres) and is black inside. `place` is x,y,w,h of the image on
    the page, `area` x0,y0,x1,y1."""
    width, height = int(width), int(height)
    px, py, pw, ph = (float(v) for v in place.split(","))
    ax0, ay0, ax1, ay1 = (float(v) for v in area.split(","))
    objs = objects(source)
    space = value(objs, objs[f"obj:{obj} 0 R"]["stream"]["dict"]["/ColorSpace"])
    src = raw_samples(source, obj)
    if isinstance(space, list) and space[0] == "/Indexed":
        lookup = bytes.fromhex(value(objs, space[3])[2:])
        src = b"".join(lookup[i * 4:i * 4 + 4] for i in src)
    red_objs = objects(redacted)
    red_space = value(red_objs, red_objs[f"obj:{obj} 0 R"]["stream"]["dict"]["/ColorSpace"])
    if red_space != "/DeviceCMYK":
        fail(f"the redacted image is in {red_space}")
    red = raw_samples(redacted, obj)
    if len(src) != width * height * 4 or len(red) != len(src):
        fail(f"sample counts {len(src)} {len(red)}")
    outside_diff = covered = not_black = 0
    for i in range(height):
        y = py + ph * (1 - (i + 0.5) / height)
        for j in range(width):
            x = px + pw * (j + 0.5) / width
            p = (i * width + j) * 4
            if ax0 <= x <= ax1 and ay0 <= y <= ay1:
                covered += 1
                not_black += red[p:p + 4] != b"\x00\x00\x00\xff"
            elif red[p:p + 4] != src[p:p + 4]:
                outside_diff += 1
    print(f"CMYK samples: {outside_diff} differ outside the area, {covered} covered, {not_black} covered not black")
    if outside_diff or not_black or covered == 0:
        fail("the image outside the area changed, or the area was not blanked")


def main():
    commands = {"appearances": cmd_appearances, "same-outside": cmd_same_outside, "dark-in": cmd_dark_in,
                "word-inside": cmd_word_inside, "cmyk-kept": cmd_cmyk_kept}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        fail(f"usage: {sys.argv[0]} {'|'.join(commands)} ARGS...")
    commands[sys.argv[1]](*sys.argv[2:])


if __name__ == "__main__":
    main()

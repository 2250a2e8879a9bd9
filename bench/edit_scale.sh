#!/usr/bin/env bash
# How the cost of one edit grows with the document: the same session run
# through ipc-run --times on a one-page file, a 20,000-page text file and a
# 150-page file of photographed pages (a JPEG of about 3.1 MB on every page,
# some 470 MB), all generated here. For each it prints the open, the median
# add_note over NOTES notes and undo over as many undos, the memory the notes
# kept, save_pdf_and_wait to a new path, a second one-page tab opened
# beside it, switch_tab to that tab and back (medians), every page rotated
# as one undo step and one undo taking it all back; add_note and undo also
# as a ratio to the one-page file's. The save is save_pdf_and_wait, since
# save_pdf answers before it writes. A rotation whose first pages show that
# all of them would take past ROTATE_SECONDS turns only the first 1,000
# pages of a longer file, and any rotation stops at twice that; a line
# under the table says so.
# The file saved after the notes and undos is then held against the
# original: pdftotext output, page 1 by pdftoppm -r 50, and qpdf --check.
#   bench/edit_scale.sh [BUILD_DIR]
# Environment: EDIT_SCALE_NOTES (30: the whole undo history),
# EDIT_SCALE_SWITCHES (5), EDIT_SCALE_ROTATE_SECONDS (60),
# EDIT_SCALE_TEXT_PAGES (20000), EDIT_SCALE_SCAN_PAGES (150).
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
run="$build/tools/ipc-run"
notes="${EDIT_SCALE_NOTES:-30}"
switches="${EDIT_SCALE_SWITCHES:-5}"
rotate_seconds="${EDIT_SCALE_ROTATE_SECONDS:-60}"
text_pages="${EDIT_SCALE_TEXT_PAGES:-20000}"
scan_pages="${EDIT_SCALE_SCAN_PAGES:-150}"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
[ -x "$run" ] || { echo "no ipc-run in $build (cmake --build $build --target ipc-run)"; exit 1; }
[ -x /usr/bin/python3 ] || { echo "missing: /usr/bin/python3 (drives the sessions)"; exit 1; }
"$run" --help | grep -q -- --times || { echo "$run has no --times; rebuild it"; exit 1; }

# make_text N OUT: N pages of text, each its own Flate content stream, the
# font shared (the open/save bench's generator).
make_text() { /usr/bin/python3 "$root/bench/make_pdf.py" pages "$1" "$2"; }

# make_photos DIR COUNT: COUNT A4 pages at 300 dpi as a camera might take
# them (lines of dark blocks on grey paper under heavy sensor noise), each
# a JPEG whose quality is chosen to land near 3.1 MB.
make_photos() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import io, os, random, sys
from PIL import Image, ImageDraw
out, count = sys.argv[1], int(sys.argv[2])
w, h, target = 2480, 3508, 3_130_000
for n in range(count):
    rng = random.Random(n)
    paper = Image.new("L", (w, h), 222)
    d = ImageDraw.Draw(paper)
    y = 250 + rng.randrange(40)
    while y < h - 250:
        x = 200
        while x < w - 260:
            word = rng.randrange(60, 260)
            d.rectangle([x, y, min(x + word, w - 200), y + 28], fill=rng.randrange(30, 90))
            x += word + rng.randrange(20, 40)
        y += rng.randrange(55, 75)
    img = Image.merge("RGB", [Image.blend(paper.point(lambda v, t=tint: max(0, min(255, v + t))),
                                          Image.effect_noise((w, h), 60), 0.35) for tint in (8, 0, -12)])
    # Noise makes the size climb with the quality; the closest of a
    # bisection is near enough.
    lo, hi, best = 40, 95, None
    while lo <= hi:
        q = (lo + hi) // 2
        buf = io.BytesIO()
        img.save(buf, "JPEG", quality=q, dpi=(300, 300))
        if best is None or abs(len(buf.getvalue()) - target) < abs(len(best) - target):
            best = buf.getvalue()
        lo, hi = (q + 1, hi) if len(buf.getvalue()) < target else (lo, q - 1)
    open(os.path.join(out, "photo-%d.jpg" % n), "wb").write(best)
PY
}

echo "generating files in $tmp"
make_text 1 "$tmp/one-page.pdf"
cp "$tmp/one-page.pdf" "$tmp/second-tab.pdf"
make_text "$text_pages" "$tmp/text-$text_pages.pdf"
files=("one page|$tmp/one-page.pdf" "$text_pages text pages|$tmp/text-$text_pages.pdf")
scan_skip=""
if ! /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
  scan_skip="python3-pil is not installed (scripts/setup installs it)"
elif ! command -v img2pdf >/dev/null; then
  scan_skip="img2pdf is not installed (scripts/setup installs it)"
else
  mkdir "$tmp/photos"
  make_photos "$tmp/photos" 3
  # One image object per page even where the pictures repeat: img2pdf
  # embeds every input it is given.
  photos=()
  for ((i = 0; i < scan_pages; i++)); do photos+=("$tmp/photos/photo-$((i % 3)).jpg"); done
  if img2pdf -o "$tmp/scan-$scan_pages.pdf" "${photos[@]}"; then
    files+=("$scan_pages scanned pages|$tmp/scan-$scan_pages.pdf")
  else
    scan_skip="img2pdf failed"
  fi
  rm -rf "$tmp/photos"
fi
# Saves end in fsync, which would otherwise wait behind the writeback of
# the files just made.
sync

/usr/bin/python3 - "$run" "$tmp" "$notes" "$switches" "$rotate_seconds" "$scan_skip" "${files[@]}" <<'PY'
import json, os, shutil, statistics, subprocess, sys

run, tmp, notes, switches, rotate_seconds, scan_skip = sys.argv[1:7]
notes, switches, rotate_ms = int(notes), int(switches), float(rotate_seconds) * 1000
files = [spec.split("|", 1) for spec in sys.argv[7:]]
second_tab = os.path.join(tmp, "second-tab.pdf")

class Failure(Exception):
    pass

class Reply:
    def __init__(self, ok, value, ms, rss):
        self.ok, self.value, self.ms, self.rss = ok, value, ms, rss

# One ipc-run --times process, fed one call at a time: the rotation decides
# how far to go from what the first rotations took.
class Session:
    def __init__(self, name):
        self.stderr = open(os.path.join(tmp, name + ".stderr"), "w")
        self.proc = subprocess.Popen([run, "--times"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.stderr, text=True, errors="replace")

    def call(self, cmd, **args):
        self.proc.stdin.write(json.dumps({"cmd": cmd, "args": args}) + "\n")
        self.proc.stdin.flush()
        answer = None
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise Failure("ipc-run ended during %s (exit %s)" % (cmd, self.proc.poll()))
            line = line.rstrip("\n")
            if line.startswith("TIME "):
                _, _, ms, rss = line.split(" ")
                if answer is None:
                    raise Failure("a TIME line without an answer to %s" % cmd)
                ok = answer.startswith("OK ")
                return Reply(ok, json.loads(answer[3:]) if ok else answer[4:], float(ms), int(rss))
            if line.startswith("EV "):
                continue
            if line.startswith("ERR ipc-run: no answer"):
                raise Failure(line[4:])
            if answer is None:
                answer = line
            else:
                answer += "\n" + line  # an error text that runs over lines

    def must(self, cmd, **args):
        r = self.call(cmd, **args)
        if not r.ok:
            raise Failure("%s: %s" % (cmd, r.value))
        return r

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=300)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.stderr.close()

def rotations(s):
    return [p["rotation"] for p in s.must("get_all_page_info").value]

def rotate_all(s, pages, res):
    before = rotations(s)
    spent = s.must("begin_undo_group").ms
    target, done, why = pages, 0, ""
    probe = min(pages, 10)
    while done < target:
        spent += s.must("rotate_page", pageIndex=done, angle=90).ms
        done += 1
        if done == probe and pages > 1000 and spent / done * pages > rotate_ms:
            target = 1000
            why = ", all would take ~%.0f s" % (spent / done * pages / 1000)
        if done < target and spent > 2 * rotate_ms:
            why = ", stopped at %.0f s" % (spent / 1000)
            break
    spent += s.must("end_undo_group").ms
    res["rotate"] = fmt_ms(spent) + ("" if done == pages else " (%d pages)" % done)
    if done < pages:
        res["rotate_note"] = "rotated the first %d of %d pages%s" % (done, pages, why)
    after = rotations(s)
    turned = all(after[i] == (before[i] + 90) % 360 for i in range(done)) and after[done:] == before[done:]
    undo = s.must("undo")
    reverted = rotations(s) == before
    verdict = "PASS" if turned and reverted else "FAIL" + (" (not rotated)" if not turned else " (not reverted)")
    res["rotate_undo"] = "%s, %s" % (verdict, fmt_ms(undo.ms))

def measure(label, path):
    res = {"label": label, "path": path}
    s = Session("session-%d" % len(results))
    try:
        r = s.must("open_pdf", path=path)
        res["open"], rss_open, tab, pages = r.ms, r.rss, r.value["tab_id"], r.value["page_count"]
        res["pages"] = pages
        taken, rss = [], rss_open
        for k in range(notes):
            r = s.must("add_note", pageIndex=k * pages // notes, x=72.0, y=72.0 + 24 * (k % 20),
                       text="Bench note %d" % (k + 1))
            taken.append(r.ms)
            rss = r.rss
        res["note"], res["rss"] = statistics.median(taken), (rss - rss_open) / 1024
        res["undo"] = statistics.median([s.must("undo").ms for _ in range(notes)])
        saved = os.path.join(tmp, "saved-%d.pdf" % len(results))
        res["save"] = s.must("save_pdf_and_wait", path=saved).ms
        res["saved"] = saved
        r = s.must("open_pdf", path=second_tab)
        res["second"], other = r.ms, r.value["tab_id"]
        there, back = [], []
        for _ in range(switches):
            there.append(s.must("switch_tab", tabId=other).ms)
            back.append(s.must("switch_tab", tabId=tab).ms)
        res["switch_away"], res["switch_back"] = statistics.median(there), statistics.median(back)
        rotate_all(s, pages, res)
    except Failure as e:
        res["error"] = str(e)
    finally:
        s.close()
    if "error" in res:
        with open(s.stderr.name, errors="replace") as log:
            tail = log.read().strip().splitlines()[-3:]
        if tail:
            res["error"] += " | stderr: " + " / ".join(tail)
    return res

def fmt_ms(ms):
    return "%.3f ms" % ms if ms < 1000 else "%.2f s" % (ms / 1000)

def run_tool(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

# The saved file against the original: the same text on the same pages,
# the same first page drawn, and a clean structure check.
def checks(res):
    saved = res.get("saved")
    out = []
    for name, tool in (("pdftotext", "pdftotext"), ("page 1 by pdftoppm -r 50", "pdftoppm"), ("qpdf --check", "qpdf")):
        if not shutil.which(tool):
            out.append((name, "skipped: %s is not installed" % tool))
            continue
        if not saved or not os.path.exists(saved):
            out.append((name, "FAIL: nothing was saved"))
            continue
        if tool == "pdftotext":
            a, b = (run_tool(["pdftotext", "-q", f, "-"]) for f in (res["path"], saved))
            ok = a.returncode == 0 and a.stdout == b.stdout
            out.append((name, "PASS" if ok else "FAIL: the text differs"))
        elif tool == "pdftoppm":
            a, b = (run_tool(["pdftoppm", "-q", "-r", "50", "-f", "1", "-l", "1", f]) for f in (res["path"], saved))
            ok = a.returncode == 0 and a.stdout and a.stdout == b.stdout
            out.append((name, "PASS" if ok else "FAIL: the pixels differ"))
        else:
            c = run_tool(["qpdf", "--check", saved])
            first = next((l for l in c.stdout.decode(errors="replace").splitlines() if "WARNING" in l or "error" in l.lower()), "")
            out.append((name, "PASS" if c.returncode == 0 else "FAIL: exit %d %s" % (c.returncode, first)))
    return out

results = []
for label, path in files:
    print("measuring %s (%.1f MB)" % (label, os.path.getsize(path) / 1e6), flush=True)
    results.append(measure(label, path))

ref = results[0]
def ratio(key):
    return lambda r: "x%.1f" % (r[key] / ref[key]) if key in r and ref.get(key) else "-"
def cell(key, show):
    return lambda r: show(r[key]) if key in r else "-"
rows = [
    ("open_pdf", cell("open", fmt_ms)),
    ("add_note, median of %d" % notes, cell("note", fmt_ms)),
    ("undo, median of %d" % notes, cell("undo", fmt_ms)),
    ("add_note vs one page", ratio("note")),
    ("undo vs one page", ratio("undo")),
    ("RSS kept by the notes", cell("rss", lambda mb: "%.1f MB" % mb)),
    ("save_pdf_and_wait", cell("save", fmt_ms)),
    ("open_pdf of a 2nd tab", cell("second", fmt_ms)),
    ("switch_tab to 2nd, median", cell("switch_away", fmt_ms)),
    ("switch_tab back, median", cell("switch_back", fmt_ms)),
    ("rotate all, one group", cell("rotate", str)),
    ("one undo reverts it", cell("rotate_undo", str)),
]
widths = [max(26, len(r["label"]) + 2) for r in results]
widths = [max([w] + [len(show(r)) + 2 for _, show in rows]) for w, r in zip(widths, results)]
print()
print("%-26s" % "" + "".join(r["label"].rjust(w) for r, w in zip(results, widths)))
print("%-26s" % "file size" + "".join(("%.1f MB" % (os.path.getsize(r["path"]) / 1e6)).rjust(w)
                                      for r, w in zip(results, widths)))
for name, show in rows:
    print("%-26s" % name + "".join(show(r).rjust(w) for r, w in zip(results, widths)))
for r in results:
    if "rotate_note" in r:
        print("rotate all, %s: %s" % (r["label"], r["rotate_note"]))
if scan_skip:
    print("scanned pages: skipped: %s" % scan_skip)
print()
print("saved after the notes and undos, against the original:")
failed = False
for r in results:
    if "error" in r:
        print("  %s: stopped: %s" % (r["label"], r["error"]))
        failed = True
    failed = failed or r.get("rotate_undo", "").startswith("FAIL")
    for name, verdict in checks(r):
        print("  %-20s %-26s %s" % (r["label"], name, verdict))
        failed = failed or verdict.startswith("FAIL")
sys.exit(1 if failed else 0)
PY

#!/usr/bin/env node
// The viewer's latency against peers measured in the same run:
//
//   first page, window  the desktop window under a private Xvfb, from the
//                       spawn of `parvela FILE` until the page is on the
//                       screen, against the `mupdf` viewer on the same file
//                       (bar: at most 2x its time)
//   first page, bridge  Chromium through `parvela --bridge FILE`, from the
//                       navigation until the page image has loaded and a
//                       frame has been drawn with it, against the same
//                       mupdf figure (bar: at most 2x)
//   Page Down           ten pages turned one at a time, each from the key
//                       press until its image is drawn, against `pdfprobe
//                       render` of the same pages at the same resolution,
//                       medians of ten (bar: at most its time plus 60 ms).
//                       Each press comes 0.4 s after the page before was
//                       drawn, as a reader looks at a page before turning
//                       it; ten more pressed as soon as the page before is
//                       drawn are shown beside, without a bar
//   zoom to 200 %       the zoom preset chosen until the page is drawn at
//                       the new size, against `pdfprobe render` at that
//                       resolution, medians of five pages (bar: plus 60 ms)
//   thumbnails          the thumbnail column of a 300-page file scrolled to
//                       its end a screen at a time, each screen waiting for
//                       its thumbnails, the CPU our process spends from the
//                       navigation on, against the CPU `mutool draw` spends
//                       on the same 300 pages at the same size (bar: 1.3x)
//
// How "on the screen" is seen: the fixtures' pages are filled with a colour
// nothing else on the screen has. For the two programs under Xvfb, a
// helper (python3-xlib) starts the program and reads the root window every
// few milliseconds until a tenth of a sample grid over it has that colour;
// the time is from the spawn to that read. In Chromium the page's image
// element (data-testid="page-image", whatever its source: a data URL or an
// image resource) must be complete with a natural width, and one animation
// frame must have passed. Each program runs in turns with its peer, RUNS
// times (default 5), and the medians are compared.
//
// The window's run is also broken down from its debug log (PARVELA_LOG=debug):
// the start-up steps, the first command, the open's answer and the first
// page's render, each as the time since the spawn.
//
// usage: node bench/viewer_latency.mjs [RUNS]
// Environment: PARVELA_BINARY_DIR (default build), CHROMIUM (default
// /usr/bin/chromium). Needs node, Xvfb, python3-xlib, chromium, mutool and
// the front end's node packages (scripts/setup installs them all); the
// mupdf viewer is Debian's `mupdf` (scripts/setup, or apt-get install
// mupdf): without it the lines that compare with it say skipped. Prints one line per measure with both
// figures, their ratio and pass or FAIL; exits 1 when a line fails.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const binaryDir = process.env.PARVELA_BINARY_DIR || path.join(root, "build");
const parvela = [path.join(binaryDir, "parvela"), path.join(binaryDir, "app", "parvela")].find((p) => existsSync(p));
const pdfprobe = path.join(binaryDir, "tools", "pdfprobe");
const browserPath = process.env.CHROMIUM || "/usr/bin/chromium";
const python = "/usr/bin/python3";
const runs = Math.max(1, Number(process.argv[2] ?? 5) || 5);
const kTimeoutMs = 60000;

// The colour of the fixtures' pages, which nothing else on screen has.
const kKey = [217, 64, 153];
const kViewDpi = 150; // the viewer's resolution at 100 %
const kThumbDpi = 72;

function die(message) {
  console.error(`viewer-latency: ${message}`);
  process.exit(2);
}
function have(program) {
  return spawnSync("sh", ["-c", `command -v ${program}`], { stdio: "ignore" }).status === 0;
}
if (!parvela) die(`no parvela in ${binaryDir}`);
if (!existsSync(pdfprobe)) die(`no pdfprobe in ${binaryDir}/tools`);
for (const tool of ["Xvfb", "mutool"]) if (!have(tool)) die(`${tool} is not installed (scripts/setup)`);
if (spawnSync(python, ["-c", "import Xlib"]).status !== 0) die("python3-xlib is not installed (scripts/setup)");
if (!existsSync(browserPath)) die(`no browser at ${browserPath} (scripts/setup installs chromium)`);
const playwright = path.join(root, "ui", "node_modules", "playwright-core", "index.mjs");
if (!existsSync(playwright)) die("ui/node_modules is missing; run scripts/setup (npm ci)");
const { chromium } = await import(pathToFileURL(playwright).href);
const haveMupdf = have("mupdf");

const work = mkdtempSync(path.join(tmpdir(), "viewer-latency-"));
const children = new Set();
process.on("exit", () => {
  for (const c of children) if (c.exitCode === null) c.kill("SIGKILL");
  rmSync(work, { recursive: true, force: true });
});

// ---- Fixtures -----------------------------------------------------------------

// A PDF of `count` Letter pages, each mostly filled with the key colour and
// labelled with its number, with a cross-reference table.
function writePdf(name, count) {
  const objects = ["<< /Type /Catalog /Pages 2 0 R >>", "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"];
  const kids = [];
  const [r, g, b] = kKey.map((v) => (v / 255).toFixed(4));
  for (let i = 0; i < count; i++) {
    const content = `${r} ${g} ${b} rg 36 36 540 640 re f 0 0 0 rg BT /F1 40 Tf 72 710 Td (Page ${i + 1}) Tj ET`;
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${objects.length} 0 R /Resources << /Font << /F1 3 0 R >> >> >>`);
    kids.push(objects.length);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${count} >>`;
  let body = "%PDF-1.7\n";
  const offsets = [];
  objects.forEach((o, i) => {
    offsets.push(body.length);
    body += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = body.length;
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const off of offsets) body += `${String(off).padStart(10, "0")} 00000 n \n`;
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  const file = path.join(work, `${name}.pdf`);
  writeFileSync(file, body);
  return file;
}

// ---- Figures --------------------------------------------------------------------

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const ms = (v) => `${v.toFixed(0)} ms`;
let failures = 0;
function report(name, ours, peer, peerName, bar, passes, unit = ms) {
  const ok = passes(ours, peer);
  if (!ok) failures++;
  const ratio = peer > 0 ? (ours / peer).toFixed(2) : "n/a";
  console.log(`${name}: ours ${unit(ours)}, ${peerName} ${unit(peer)}, ratio ${ratio} (bar: ${bar}): ${ok ? "pass" : "FAIL"}`);
}
function skipped(name, why) {
  console.log(`${name}: skipped (${why})`);
}

// Wall time of a program run, in ms.
function timed(argv) {
  const t0 = performance.now();
  const r = spawnSync(argv[0], argv.slice(1), { stdio: ["ignore", "ignore", "pipe"] });
  const t = performance.now() - t0;
  if (r.status !== 0) die(`${argv.join(" ")} failed: ${r.stderr}`);
  return t;
}

// CPU seconds (user + system) a program run takes, read from its rusage.
function cpuOf(argv) {
  const code = "import resource,subprocess,sys\nr=subprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL)\n" +
    "u=resource.getrusage(resource.RUSAGE_CHILDREN)\nprint(r.returncode, u.ru_utime+u.ru_stime)";
  const out = spawnSync(python, ["-c", code, ...argv]).stdout.toString().trim().split(" ");
  if (out[0] !== "0") die(`${argv.join(" ")} failed`);
  return Number(out[1]);
}

// CPU seconds a running process has spent so far.
const kClockTicks = Number(spawnSync("getconf", ["CLK_TCK"]).stdout.toString().trim()) || 100;
function cpuSoFar(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
  return (Number(fields[11]) + Number(fields[12])) / kClockTicks;
}

// ---- The virtual display ----------------------------------------------------------

function startXvfb() {
  return new Promise((resolve, reject) => {
    const x = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    children.add(x);
    let out = "";
    x.stdio[3].on("data", (d) => {
      out += d.toString();
      if (out.includes("\n")) resolve({ display: `:${out.trim()}`, child: x });
    });
    x.on("exit", (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
}

// Starts `argv` on the display and gives the seconds from its spawn until a
// tenth of the screen shows the key colour, and the wall clock of the
// spawn. The program is ended once it has been seen.
const kPaintProbe = String.raw`
import json, subprocess, sys, time
from Xlib import X, display
key = [int(v) for v in sys.argv[1:4]]; timeout = float(sys.argv[4]); log = sys.argv[5]; argv = sys.argv[6:]
d = display.Display(); root = d.screen().root; g = root.get_geometry(); W, H = g.width, g.height
STEP, TOL = 8, 24
def share():
    raw = root.get_image(0, 0, W, H, X.ZPixmap, 0xffffffff).data
    hit = n = 0
    for y in range(0, H, STEP):
        row = raw[y * W * 4:(y + 1) * W * 4]
        bb, gg, rr = row[0::4 * STEP], row[1::4 * STEP], row[2::4 * STEP]
        for i in range(len(bb)):
            n += 1
            if abs(rr[i] - key[0]) < TOL and abs(gg[i] - key[1]) < TOL and abs(bb[i] - key[2]) < TOL:
                hit += 1
    return hit / n
if share() > 0.01:
    print(json.dumps({"error": "the key colour is on the screen before the program started"})); sys.exit(0)
wall = time.time(); t0 = time.monotonic()
child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=open(log, "wb"))
result = {"error": "the page did not appear"}
while time.monotonic() - t0 < timeout:
    if share() >= 0.1:
        result = {"seconds": time.monotonic() - t0, "spawned": wall}; break
    if child.poll() is not None:
        result = {"error": "the program exited with %d" % child.returncode}; break
    time.sleep(0.002)
child.terminate()
try:
    child.wait(5)
except subprocess.TimeoutExpired:
    child.kill(); child.wait()
# The screen is blank again before the next run starts.
deadline = time.monotonic() + 10
while share() > 0.01 and time.monotonic() < deadline:
    time.sleep(0.02)
print(json.dumps(result))
`;

function firstPaint(display, argv, env, log) {
  const r = spawnSync(python, ["-c", kPaintProbe, ...kKey.map(String), String(kTimeoutMs / 1000), log, ...argv], {
    env: { ...env, DISPLAY: display },
    timeout: kTimeoutMs + 30000,
  });
  const text = r.stdout?.toString().trim() ?? "";
  let result;
  try {
    result = JSON.parse(text.split("\n").pop());
  } catch {
    die(`the paint probe gave no answer for ${argv[0]}: ${text} ${r.stderr}`);
  }
  if (result.error) die(`${argv.join(" ")}: ${result.error}; its log:\n${readFileSync(log, "utf8").slice(-3000)}`);
  return result;
}

// ---- Our program ------------------------------------------------------------------

let runNumber = 0;
function ourEnv() {
  // Settings and caches in one home for every run, as a user's are; a
  // runtime folder per run, so that no run hands its file to another.
  const home = path.join(work, "home");
  const runtime = path.join(work, `run-${++runNumber}`);
  mkdirSync(home, { recursive: true });
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  return {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_RUNTIME_DIR: runtime,
    PARVELA_LOG: "debug",
    // Virtual displays have no GL; accelerated compositing would leave the
    // page blank there.
    WEBKIT_DISABLE_COMPOSITING_MODE: "1",
  };
}

// The debug log's steps as ms since the spawn (`spawned`: wall-clock seconds).
function breakdown(log, spawned) {
  const at = (line) => {
    const m = /^\[(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})\]/.exec(line);
    if (!m) return null;
    const t = new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6], +m[7]).getTime();
    return t - spawned * 1000;
  };
  const steps = [];
  const lines = readFileSync(log, "utf8").split("\n");
  const find = (re, name, took = false) => {
    const line = lines.find((l) => re.test(l));
    if (!line) return;
    let t = at(line);
    // A command's line is written when it ends; its start is that less the
    // time it took.
    const m = took ? / in ([\d.]+) ms/.exec(line) : null;
    if (m) t -= Number(m[1]);
    steps.push(`${name} ${t.toFixed(0)}`);
  };
  find(/window opening at/, "window opening");
  find(/\] (\w+): (ok|error) in /, "first command", true);
  find(/open_pdf_progressive: ok in/, "open asked", true);
  find(/open_pdf_progressive: ok in/, "open answered");
  find(/render_page: ok in/, "render asked", true);
  find(/render_page: ok in/, "render answered");
  return steps.join(", ");
}

function startBridge(file) {
  const child = spawn(parvela, ["--bridge", file], { env: ourEnv(), stdio: ["ignore", "pipe", "pipe"] });
  children.add(child);
  let stderr = "";
  child.stderr.on("data", (d) => (stderr = (stderr + d).slice(-20000)));
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`the bridge printed no address: ${stderr}`)), kTimeoutMs);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /Parvela bridge: (http:\/\/127\.0\.0\.1:\d+\/#token=[A-Za-z0-9_-]+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ url: m[1], child, log: () => stderr });
      }
    });
    child.on("exit", (code) => reject(new Error(`the bridge exited with ${code}: ${stderr}`)));
  });
}

function stop(child) {
  if (child.exitCode === null) child.kill("SIGTERM");
  children.delete(child);
}

// Resolves once the page image shows a source other than `previous`, has
// loaded, is `width` wide when given, and a frame has been drawn with it.
async function imageDrawn(page, previous = null, width = 0) {
  await page.waitForFunction(
    ([prev, w]) => {
      const failed = document.querySelector('[data-testid="render-error"]');
      if (failed) throw new Error(`the page failed to render: ${failed.textContent}`);
      const img = document.querySelector('[data-testid="page-image"]');
      if (!img || !img.complete || img.naturalWidth === 0 || img.currentSrc === prev) return false;
      return w === 0 || Math.abs(img.naturalWidth - w) <= 2;
    },
    [previous, width],
    { polling: "raf", timeout: kTimeoutMs },
  );
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
}

const imageState = (page) =>
  page.evaluate(() => {
    const img = document.querySelector('[data-testid="page-image"]');
    return { src: img.currentSrc, width: img.naturalWidth };
  });

// ---- The run ------------------------------------------------------------------------

const onePage = writePdf("one-page", 1);
const longFile = writePdf("pages-300", 300);
const xvfb = await startXvfb();
const browser = await chromium.launch({ executablePath: browserPath, args: ["--no-sandbox"] });

console.log(`viewer-latency: ${runs} runs of each first page; machine load ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);

// First page: the window and the mupdf viewer in turns, then the bridge.
const windowTimes = [];
const mupdfTimes = [];
let lastBreakdown = "";
for (let i = 0; i < runs; i++) {
  if (haveMupdf) {
    const m = firstPaint(xvfb.display, ["mupdf", onePage], process.env, path.join(work, "mupdf.log"));
    mupdfTimes.push(m.seconds * 1000);
  }
  const log = path.join(work, `window-${i}.log`);
  const w = firstPaint(xvfb.display, [parvela, onePage], ourEnv(), log);
  windowTimes.push(w.seconds * 1000);
  lastBreakdown = breakdown(log, w.spawned);
}
const bridgeTimes = [];
for (let i = 0; i < runs; i++) {
  const bridge = await startBridge(onePage);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const t0 = performance.now();
  await page.goto(bridge.url);
  await imageDrawn(page);
  bridgeTimes.push(performance.now() - t0);
  await context.close();
  stop(bridge.child);
}
console.log(`window's last run, ms since its spawn: ${lastBreakdown}; painted ${windowTimes.at(-1).toFixed(0)}`);
const twice = (ours, peer) => ours <= 2 * peer;
if (haveMupdf) {
  report("first page, window", median(windowTimes), median(mupdfTimes), "mupdf viewer", "<= 2x", twice);
  report("first page, bridge", median(bridgeTimes), median(mupdfTimes), "mupdf viewer", "<= 2x", twice);
} else {
  skipped("first page, window", `ours ${ms(median(windowTimes))}; the mupdf viewer is not installed: apt-get install mupdf`);
  skipped("first page, bridge", `ours ${ms(median(bridgeTimes))}; the mupdf viewer is not installed: apt-get install mupdf`);
}

// Page Down and zoom, through the bridge on the long file.
{
  const bridge = await startBridge(longFile);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(bridge.url);
  await imageDrawn(page);
  await page.locator('[data-testid="page-viewer"]').click({ position: { x: 5, y: 5 } });
  const turn = async (p, pause) => {
    if (pause) await new Promise((r) => setTimeout(r, pause));
    const before = await imageState(page);
    const t0 = performance.now();
    await page.keyboard.press("PageDown");
    await imageDrawn(page, before.src);
    return performance.now() - t0;
  };
  const ours = [];
  const peer = [];
  for (let p = 1; p <= 10; p++) {
    ours.push(await turn(p, 400));
    peer.push(timed([pdfprobe, "render", longFile, String(p), String(kViewDpi), path.join(work, "probe.png")]));
  }
  report("Page Down after 0.4 s on the page (median of 10)", median(ours), median(peer), "pdfprobe render", "<= its time + 60 ms", (o, q) => o <= q + 60);
  const atOnce = [];
  for (let p = 11; p <= 20; p++) atOnce.push(await turn(p, 0));
  console.log(`Page Down pressed as soon as the page is drawn: median ${ms(median(atOnce))} (no bar)`);

  const zoomOurs = [];
  const zoomPeer = [];
  const presets = page.getByRole("combobox", { name: "Zoom presets" });
  // Three pages on from the last zoomed one, whose neighbours were drawn
  // ahead at 200 %: each zoom draws its page anew.
  for (let p = 23; p <= 35; p += 3) {
    await page.keyboard.press("Control+0");
    await imageDrawn(page, null, (612 / 72) * kViewDpi);
    let before = await imageState(page);
    for (let step = 0; step < 3; step++) {
      await page.keyboard.press("PageDown");
      await imageDrawn(page, before.src);
      before = await imageState(page);
    }
    const t0 = performance.now();
    await presets.selectOption("200");
    await imageDrawn(page, before.src, before.width * 2);
    zoomOurs.push(performance.now() - t0);
    zoomPeer.push(timed([pdfprobe, "render", longFile, String(p), String(2 * kViewDpi), path.join(work, "probe.png")]));
    await page.locator('[data-testid="page-viewer"]').click({ position: { x: 5, y: 5 } });
  }
  report("zoom to 200 % (median of 5)", median(zoomOurs), median(zoomPeer), "pdfprobe render", "<= its time + 60 ms", (o, q) => o <= q + 60);
  await context.close();
  stop(bridge.child);
}

// Thumbnails: a fresh session on the long file, its column scrolled to the
// end a screen at a time.
{
  const mutoolCpu = cpuOf(["mutool", "draw", "-q", "-r", String(kThumbDpi), "-o", path.join(work, "thumb-%d.png"), longFile, "1-300"]);
  const bridge = await startBridge(longFile);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const cpu0 = cpuSoFar(bridge.child.pid);
  const t0 = performance.now();
  await page.goto(bridge.url);
  await imageDrawn(page);
  const list = page.getByTestId("thumb-list");
  await list.waitFor({ timeout: kTimeoutMs });
  const drawn = new Set();
  for (;;) {
    const screen = await page.waitForFunction(
      () => {
        const el = document.querySelector('[data-testid="thumb-list"]');
        const rows = [...el.querySelectorAll('[data-testid="thumb-row"]')].filter(
          (r) => r.offsetTop + r.offsetHeight > el.scrollTop && r.offsetTop < el.scrollTop + el.clientHeight,
        );
        const done = rows.every((r) => {
          const img = r.querySelector("img");
          return (img && img.complete && img.naturalWidth > 0) || r.textContent.includes("Failed");
        });
        if (rows.length === 0 || !done) return false;
        const atEnd = el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
        return { pages: rows.map((r) => r.querySelector("img")?.alt ?? ""), atEnd };
      },
      null,
      { polling: "raf", timeout: kTimeoutMs },
    );
    const { pages, atEnd } = await screen.jsonValue();
    for (const p of pages) drawn.add(p);
    if (atEnd) break;
    await list.evaluate((el) => (el.scrollTop += el.clientHeight));
  }
  const wall = performance.now() - t0;
  const ourCpu = cpuSoFar(bridge.child.pid) - cpu0;
  if (drawn.size !== 300) die(`the thumbnail column drew ${drawn.size} of 300 pages`);
  console.log(`thumbnails: 300 drawn in ${(wall / 1000).toFixed(2)} s from the navigation`);
  report("thumbnails of 300 pages, CPU", ourCpu, mutoolCpu, "mutool draw", "<= 1.3x", (o, q) => o <= 1.3 * q, (v) => `${v.toFixed(2)} s`);
  await context.close();
  stop(bridge.child);
}

await browser.close();
stop(xvfb.child);
console.log(failures === 0 ? "viewer-latency: every line passes" : `viewer-latency: ${failures} line(s) FAIL`);
process.exit(failures === 0 ? 0 : 1);

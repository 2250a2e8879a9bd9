// End-to-end run of the front end in headless chromium against the real
// back end, served by `parvela --bridge --test-hooks`. File dialogs are
// answered through the bridge's test hook; fixture PDFs are made here with
// qpdf. Screenshots of the main states go to $PARVELA_BINARY_DIR/ui-e2e-shots.
//
// Environment:
//   PARVELA_BINARY_DIR   build folder holding app/parvela (required)
//   PARVELA_UI_E2E_DIST  serve the page from this build output instead of the
//                        copy embedded in the program (front-end development)
//   CHROMIUM             browser binary (default /usr/bin/chromium)
//
// Options, for a short run against a back end started elsewhere (the
// Windows program under Wine, say):
//   --connect URL   drive the bridge serving URL (its address with #token=)
//                   instead of starting one; the page is not opened, a step
//                   opens it
//   --steps A,B     run only these step modules, paths from this folder
//   --wine-paths    name files to the back end the way Wine shows them to
//                   its programs (drive Z: for the Linux root)
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { parseArgs } from "node:util";
import { chromium } from "playwright-core";
import { kTimeout, pageTurn, pollUntil as poll } from "./waits.mjs";

const { values: options } = parseArgs({
  options: { connect: { type: "string" }, steps: { type: "string" }, "wine-paths": { type: "boolean", default: false } },
});
const e2eDir = path.dirname(fileURLToPath(import.meta.url));
const binaryDir = process.env.PARVELA_BINARY_DIR;
if (!binaryDir) fail("PARVELA_BINARY_DIR is not set");
const parvela = [path.join(binaryDir, "app", "parvela"), path.join(binaryDir, "parvela")].find((p) => existsSync(p));
const browserPath = process.env.CHROMIUM || "/usr/bin/chromium";
if (options.steps && !options.connect) fail("--steps is for a run with --connect");
if (!parvela && !options.connect) fail(`no back end in ${binaryDir} (app/parvela or parvela)`);
if (!existsSync(browserPath)) fail(`no browser at ${browserPath} (scripts/setup installs chromium)`);
const shots = path.join(binaryDir, "ui-e2e-shots");
mkdirSync(shots, { recursive: true });
const work = mkdtempSync(path.join(tmpdir(), "parvela-ui-e2e-"));
const distOverride = process.env.PARVELA_UI_E2E_DIST;

const backends = [];
// How often the page sent each command, and each call's request in order so
// that a step can wait for the answer to a given call.
const ipcCalls = new Map();
const ipcRequests = new Map();
const ipcListeners = new Set();
// Per request of the page, a promise that settles once it is over: loaded in
// full or failed. A request that fails after its answer's header came never
// settles Playwright's response.finished(), so this listens for both ends.
const requestOver = new WeakMap();
// The bridge the page talks to, for what a failure reports.
let mainBridge = null;
let browser = null;
const started = Date.now();

function fail(message) {
  console.error(`ui-e2e: FAIL: ${message}`);
  throw new Error(message);
}
function check(condition, message) {
  if (!condition) fail(message);
}
function step(name) {
  console.log(`ui-e2e: [${((Date.now() - started) / 1000).toFixed(1)}s] ${name}`);
}

// ---- Fixtures ---------------------------------------------------------------

// A PDF whose pages each show one filled rectangle of their own colour and
// a line of text; qpdf writes the cross-reference table.
function makePdf(name, pages, outline = []) {
  const objects = [];
  const add = (text) => {
    objects.push(text);
    return objects.length;
  };
  const catalog = add("");
  const tree = add("");
  const font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const kids = [];
  for (const p of pages) {
    const content = `${p.color} rg ${p.rect} re f 0 0 0 rg BT /F1 36 Tf 40 40 Td (${p.label}) Tj ET`;
    const stream = add(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
    // A pending redaction mark over `redact` (x1 y1 x2 y2), when given.
    const annots = p.redact ? `/Annots [${add(`<< /Type /Annot /Subtype /Redact /Rect [${p.redact}] >>`)} 0 R] ` : "";
    kids.push(
      add(
        `<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 ${p.w} ${p.h}] /Contents ${stream} 0 R ${annots}` +
          `/Resources << /Font << /F1 ${font} 0 R >> >> >>`,
      ),
    );
  }
  // Outline entries point at a page, or nowhere when `page` is null.
  let outlines = "";
  if (outline.length > 0) {
    const root = add("");
    const items = outline.map((o) => add(""));
    items.forEach((id, i) => {
      const o = outline[i];
      const dest = o.page === null ? "" : ` /Dest [${kids[o.page]} 0 R /Fit]`;
      const prev = i > 0 ? ` /Prev ${items[i - 1]} 0 R` : "";
      const next = i + 1 < items.length ? ` /Next ${items[i + 1]} 0 R` : "";
      objects[id - 1] = `<< /Title (${o.title}) /Parent ${root} 0 R${dest}${prev}${next} >>`;
    });
    objects[root - 1] = `<< /Type /Outlines /First ${items[0]} 0 R /Last ${items[items.length - 1]} 0 R /Count ${items.length} >>`;
    outlines = ` /Outlines ${root} 0 R`;
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${tree} 0 R${outlines} >>`;
  objects[tree - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`;
  let body = "%PDF-1.7\n";
  objects.forEach((o, i) => (body += `${i + 1} 0 obj\n${o}\nendobj\n`));
  body += `trailer << /Size ${objects.length + 1} /Root ${catalog} 0 R >>\n%%EOF\n`;
  const raw = path.join(work, `${name}.raw.pdf`);
  const out = path.join(work, `${name}.pdf`);
  writeFileSync(raw, body);
  qpdf([raw, out]);
  return out;
}

function qpdf(args) {
  try {
    execFileSync("qpdf", args, { stdio: "pipe" });
  } catch (e) {
    // Exit code 3 is "succeeded with warnings" (the raw file has no xref).
    if (e.status !== 3) throw e;
  }
}

// ---- Back end ----------------------------------------------------------------

// The environment of a back end; `name` gives it folders of its own, apart
// from the main one's.
function backendEnv(name = "") {
  const base = name ? path.join(work, name) : work;
  const home = path.join(base, "home");
  mkdirSync(home, { recursive: true });
  // The single-instance socket lives in the runtime folder: a private one
  // keeps this run from handing its launches to another running copy.
  const runtime = path.join(base, "run");
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  return {
    ...process.env,
    XDG_RUNTIME_DIR: runtime,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
  };
}

// A later launch with files: the running instance takes its request.
function runSecondLaunch(files) {
  return new Promise((resolve, reject) => {
    // --bridge only lets it start without a display; it hands over before serving.
    const child = spawn(parvela, ["--bridge", ...files], { env: backendEnv(), stdio: ["ignore", "pipe", "pipe"] });
    const timer = setTimeout(() => {
      child.kill("SIGTERM");
      reject(new Error("the second launch did not hand over and exit"));
    }, kTimeout);
    child.on("exit", (code) => {
      clearTimeout(timer);
      if (code === 0) resolve();
      else reject(new Error(`the second launch exited with ${code}`));
    });
  });
}

// A back end serving the page; `name` and `env` start one beside the main
// one, with folders of its own and these variables set.
function startBackend(files = [], { name = "", env: extra = {} } = {}) {
  const env = { ...backendEnv(name), ...extra };
  const child = spawn(parvela, ["--bridge", "--test-hooks", ...files], { env, stdio: ["ignore", "pipe", "pipe"] });
  backends.push(child);
  const backend = child;
  let stderr = "";
  backend.stderr.on("data", (d) => (stderr += d.toString()));
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`bridge printed no address; stderr: ${stderr}`)), kTimeout);
    backend.stdout.on("data", (d) => {
      out += d.toString();
      const m = /Parvela bridge: (http:\/\/127\.0\.0\.1:\d+\/#token=([A-Za-z0-9_-]+))/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ url: m[1], token: m[2], child });
      }
    });
    backend.on("exit", (code, signal) => {
      clearTimeout(timer);
      // After start-up nobody waits on the promise: say it, or the next
      // step only sees its requests fail.
      console.log(`ui-e2e: the bridge exited (code ${code}, signal ${signal}); stderr: ${stderr.slice(-4000)}`);
      reject(new Error(`bridge exited with ${code}; stderr: ${stderr}`));
    });
  });
}

// A POST to the bridge on a connection of its own. A pooled keep-alive
// connection can be closed by the server just as the next request goes out
// on it (its idle timeout and ours race on a busy machine), and the request
// then fails without having reached the bridge.
function bridgePost(bridge, route, body) {
  const url = new URL(route, new URL(bridge.url).origin);
  const data = Buffer.from(JSON.stringify(body));
  return new Promise((resolve, reject) => {
    const req = http.request(
      url,
      {
        method: "POST",
        agent: false,
        headers: { "Content-Type": "application/json", "Content-Length": data.length, "X-Parvela-Token": bridge.token, Connection: "close" },
      },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => resolve({ ok: res.statusCode >= 200 && res.statusCode < 300, status: res.statusCode, text: Buffer.concat(chunks).toString() }));
        res.on("error", reject);
      },
    );
    req.on("error", reject);
    req.end(data);
  });
}

// A file of this machine as the back end names it: the path itself, or
// with --wine-paths the one on Wine's drive Z:.
function hostPath(file) {
  return options["wine-paths"] ? `Z:${file.replaceAll("/", "\\")}` : file;
}

// Queues the answer of the next file dialog: a file, a list of files, or
// what else the dialog takes.
async function queueDialog(bridge, answer) {
  const named = (a) => (typeof a === "string" ? hostPath(a) : a);
  answer = Array.isArray(answer) ? answer.map(named) : named(answer);
  const res = await bridgePost(bridge, "/test/dialog", { answer });
  check(res.ok, `POST /test/dialog answered ${res.status}: ${res.text}`);
}

// ---- Page helpers -------------------------------------------------------------

const kTopZoom = 500;

// `promise`, or a failure naming `what` once `ms` have passed.
function within(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} within ${(ms / 1000).toFixed(0)} s`)), Math.max(0, ms));
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Polls within the deadline; see waits.mjs.
function pollUntil(probe, what, timeout = kTimeout) {
  return poll(probe, what, fail, timeout);
}

function ipcCount(cmd) {
  return ipcCalls.get(cmd) ?? 0;
}

// The answer to the page's n-th call of `cmd`, counted from 1 over the
// whole run as ipcCalls counts them: waits until the page has sent that call
// and the bridge has answered it in full. Gives { status, text }.
async function ipcAnswer(cmd, n, timeout = kTimeout) {
  const end = Date.now() + timeout;
  const nth = () => ipcRequests.get(cmd)?.[n - 1];
  let listener = null;
  const request =
    nth() ??
    (await within(
      new Promise((resolve) => {
        listener = () => nth() && resolve(nth());
        ipcListeners.add(listener);
      }),
      end - Date.now(),
      `the page did not send ${cmd} ${n} times (it sent it ${ipcCount(cmd)} times)`,
    ).finally(() => ipcListeners.delete(listener)));
  const response = await within(request.response(), end - Date.now(), `the bridge did not answer ${cmd} call ${n} (${request.postData() ?? "no body"})`);
  if (!response) fail(`${cmd} call ${n} got no answer: ${request.failure()?.errorText}`);
  const text = await within(response.text(), end - Date.now(), `the answer to ${cmd} call ${n} did not arrive`);
  return { status: response.status(), text };
}

// Waits until every call of `cmd` the page has sent so far is over: answered
// in full, or failed (a reload drops the calls in flight).
async function ipcAnswered(cmd, timeout = kTimeout) {
  const end = Date.now() + timeout;
  for (const [i, request] of (ipcRequests.get(cmd) ?? []).entries()) {
    await within(requestOver.get(request).promise, end - Date.now(), `the bridge did not answer ${cmd} call ${i + 1} (${request.postData() ?? "no body"})`);
  }
}

// How many documents the page shows: the tabs of its tab bar, which it
// draws from two documents on, or the one document without it. Given a
// number, whether it shows fewer. Runs in the page.
function shownDocuments(fewerThan) {
  const bar = document.querySelector('[role="tablist"]');
  const shown = bar ? bar.querySelectorAll('[role="tab"]').length : document.querySelector('[data-testid="status-file"]') ? 1 : 0;
  return fewerThan === undefined ? shown : shown < fewerThan;
}

// Closes the active document with its tab's close button or Ctrl+W,
// answering Don't Save when it asks, and waits until the page shows one
// document fewer.
async function closeTab(page, how = "button") {
  const before = await page.evaluate(shownDocuments);
  if (how === "keys") await page.keyboard.press("Control+w");
  else await page.getByRole("tab", { selected: true }).getByRole("button", { name: "Close tab" }).click();
  const prompt = page.getByRole("dialog", { name: "Unsaved Changes" });
  // Resolves with nothing once the document is gone, with the error otherwise.
  const gone = page.waitForFunction(shownDocuments, before, { timeout: kTimeout }).then(() => null, (e) => e);
  const shown = prompt.waitFor({ timeout: kTimeout }).then(() => true, () => false);
  if (await Promise.race([gone.then(() => false), shown])) await prompt.getByRole("button", { name: "Don't Save" }).click();
  const error = await gone;
  if (!error) return;
  const tabs = await page.getByRole("tab").allTextContents().catch(() => []);
  const held = mainBridge ? (await bridgePost(mainBridge, "/ipc/get_tabs", {}).catch((e) => ({ text: String(e) }))).text : "";
  fail(`the document did not close: the page showed ${before} and shows ${JSON.stringify(tabs)}; the back end holds ${held}\n${error.message}`);
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(shots, `${name}.png`) });
}

// A toast whose text is exactly `text` (a string) or matches it (a regex).
async function waitToast(page, text) {
  await page
    .locator("[data-toast-type]")
    .getByText(text, { exact: typeof text === "string" })
    .first()
    .waitFor({ timeout: kTimeout });
}

// Size and content of the page image once it has the wanted size: natural
// size, and counts of white and non-white sampled pixels.
// Page images come as the bridge's image resource; a load of one counts as
// the render command it stands for, its query as that command's arguments.
function imageCommand(url) {
  if (url.pathname !== "/page-image") return null;
  return url.searchParams.get("kind") === "thumbnail" ? "render_thumbnail" : "render_page";
}
function requestCommand(r) {
  const url = new URL(r.url());
  return imageCommand(url) ?? url.pathname.replace(/^\/ipc\//, "");
}
function requestArgs(r) {
  const url = new URL(r.url());
  if (!imageCommand(url)) return JSON.parse(r.postData() || "{}");
  const dpi = url.searchParams.get("dpi");
  return { pageIndex: Number(url.searchParams.get("page")), ...(dpi === null ? {} : { dpi: Number(dpi) }) };
}

async function pageImage(page, expectWidth, expectHeight, timeout = kTimeout) {
  const handle = await page.waitForFunction(
    ([w, h]) => {
      const failed = document.querySelector('[data-testid="render-error"]');
      if (failed) return { error: failed.textContent };
      const img = document.querySelector('[data-testid="page-image"]');
      if (!img || !img.complete || img.naturalWidth === 0) return null;
      if (Math.abs(img.naturalWidth - w) > 1.5 || Math.abs(img.naturalHeight - h) > 1.5) return null;
      const canvas = document.createElement("canvas");
      const scale = Math.min(1, 400 / img.naturalWidth);
      canvas.width = Math.max(1, Math.round(img.naturalWidth * scale));
      canvas.height = Math.max(1, Math.round(img.naturalHeight * scale));
      const ctx = canvas.getContext("2d");
      ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
      const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
      let white = 0;
      let ink = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (data[i] > 245 && data[i + 1] > 245 && data[i + 2] > 245) white++;
        else ink++;
      }
      // The colour at the middle of the image says which page is shown.
      const mid = ((canvas.height >> 1) * canvas.width + (canvas.width >> 1)) * 4;
      return { width: img.naturalWidth, height: img.naturalHeight, white, ink, mid: [data[mid], data[mid + 1], data[mid + 2]], src: img.src.length };
    },
    [expectWidth, expectHeight],
    { timeout, polling: 100 },
  );
  const info = await handle.jsonValue();
  check(!info.error, `the page was not rendered at ${Math.round(expectWidth)} x ${Math.round(expectHeight)}: ${info.error}`);
  check(info.ink > 0 && info.white > 0, `page image is blank: ${JSON.stringify(info)}`);
  return info;
}

// The natural size of the thumbnail image of page `n` (from 1).
async function thumbSize(page, n) {
  const img = page.getByTestId("thumb-list").getByRole("img", { name: `Page ${n}` });
  await img.waitFor({ timeout: kTimeout });
  return img.evaluate(async (el) => {
    await el.decode();
    return [el.naturalWidth, el.naturalHeight];
  });
}

function near(rgb, want, what) {
  const ok = rgb.every((v, i) => Math.abs(v - want[i]) < 40);
  check(ok, `${what}: colour ${rgb} is not ${want}`);
}

// Every toast the page showed, in order, so a step can wait for a toast
// that appears after it acted even when an older one has the same text.
const kToastLogScript = `
  window.__toasts = [];
  new MutationObserver((records) => {
    for (const r of records)
      for (const n of r.addedNodes)
        if (n.nodeType === 1) {
          const list = n.matches("[data-toast-type]") ? [n] : n.querySelectorAll("[data-toast-type]");
          for (const t of list) window.__toasts.push((t.lastElementChild ?? t).textContent.trim());
        }
  }).observe(document, { childList: true, subtree: true });
`;

async function toastMark(page) {
  return page.evaluate(() => window.__toasts.length);
}

// Waits for a toast shown since `mark` (default: since the last mark taken
// by this helper) whose text is `text` or matches it.
let lastMark = 0;
async function expectToastAfter(page, text, mark = lastMark) {
  const source = typeof text === "string" ? null : text.source;
  const handle = await page
    .waitForFunction(
      ([m, want, re]) => {
        const list = window.__toasts.slice(m);
        const hit = list.find((t) => (re ? new RegExp(re).test(t) : t === want));
        return hit ?? null;
      },
      [mark, typeof text === "string" ? text : null, source],
      { timeout: kTimeout, polling: 50 },
    )
    .catch(async (e) => {
      const seen = await page.evaluate((m) => window.__toasts.slice(m), mark).catch(() => []);
      throw new Error(`no toast ${JSON.stringify(String(text))}; toasts since: ${JSON.stringify(seen)}\n${e.message}`);
    });
  lastMark = await toastMark(page);
  return handle.jsonValue();
}

// Runs `action` and waits for the toast it brings.
async function actAndToast(page, action, text) {
  const mark = await toastMark(page);
  await action();
  return expectToastAfter(page, text, mark);
}

function ribbonTab(page, name) {
  return page.locator(`[data-ribbon-tab="${name}"]`).click();
}
function ribbonButton(page, label) {
  return page.getByTestId("ribbon-row").getByRole("button", { name: label, exact: true });
}
// Waits until the ribbon button `label` is enabled, or disabled; `what`
// says what it means when it does not.
// Opens Settings through the command palette once its fields hold the
// stored settings (a choice made before that would be undone).
async function openSettings(page) {
  await page.keyboard.press("Control+Shift+p");
  await page.getByPlaceholder("Type a command…").fill("Settings");
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name: "Settings" });
  await page.locator('[role="dialog"][aria-label="Settings"][data-loaded="true"]').waitFor({ timeout: kTimeout });
  return dialog;
}
async function ribbonButtonEnabled(page, label, enabled = true, what = `${label} did not become ${enabled ? "enabled" : "disabled"}`) {
  await page
    .waitForFunction(
      ([name, want]) => {
        const button = [...document.querySelectorAll('[data-testid="ribbon-row"] button')].find((b) => b.getAttribute("aria-label") === name);
        return !!button && button.disabled !== want;
      },
      [label, enabled],
      { timeout: kTimeout },
    )
    .catch(() => fail(what));
}

// Presses on the middle of `box` and lets go (dx, dy) pixels away.
async function dragMiddleBy(page, box, dx, dy) {
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + dx, box.y + box.height / 2 + dy, { steps: 5 });
  await page.mouse.up();
}

// HTML5 drag and drop as the page sees it, one event per round trip so
// the page's state settles between them. `side` picks the left or right
// half of the target.
async function dragDrop(page, source, target, side = "middle") {
  const s = await source.elementHandle();
  const t = await target.elementHandle();
  const fire = (el, type, at) =>
    page.evaluate(
      ([el, type, at]) => {
        window.__dt = type === "dragstart" ? new DataTransfer() : window.__dt;
        const r = at.getBoundingClientRect();
        const x = r.left + r.width * (at.dataset.side === "left" ? 0.25 : at.dataset.side === "right" ? 0.75 : 0.5);
        el.dispatchEvent(
          new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: window.__dt, clientX: x, clientY: r.top + r.height / 2 }),
        );
      },
      [el, type, at],
    );
  await t.evaluate((el, side) => (el.dataset.side = side), side);
  await fire(s, "dragstart", s);
  await fire(t, "dragenter", t);
  await fire(t, "dragover", t);
  await fire(t, "drop", t);
  await fire(s, "dragend", s);
}

function pdfText(file, n) {
  return execFileSync("pdftotext", ["-f", String(n), "-l", String(n), file, "-"]).toString().trim();
}
function pdfPages(file) {
  const m = /Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [file]).toString());
  return m ? Number(m[1]) : -1;
}
function qpdfOut(args) {
  try {
    return execFileSync("qpdf", args, { stdio: "pipe" }).toString();
  } catch (e) {
    if (e.status === 3) return e.stdout.toString();
    throw e;
  }
}

async function pageNumber(page) {
  return (await page.getByTestId("page-number").textContent()).trim();
}

// ---- The run ------------------------------------------------------------------

// The browser and its page for `bridge`, with the listeners that count the
// page's calls, answer its confirmation boxes and keep its errors.
async function openPage(bridge) {
  browser = await chromium.launch({
    executablePath: browserPath,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(kToastLogScript);
  const page = await context.newPage();
  // Pages asked for as thumbnails, in order.
  const thumbCalls = [];
  page.on("request", (r) => {
    const cmd = requestCommand(r);
    ipcCalls.set(cmd, (ipcCalls.get(cmd) ?? 0) + 1);
    let settle;
    requestOver.set(r, { promise: new Promise((resolve) => (settle = resolve)), settle });
    if (!ipcRequests.has(cmd)) ipcRequests.set(cmd, []);
    ipcRequests.get(cmd).push(r);
    for (const listener of [...ipcListeners]) listener();
    if (cmd === "render_thumbnail") thumbCalls.push(requestArgs(r).pageIndex);
  });
  for (const end of ["requestfinished", "requestfailed"]) page.on(end, (r) => requestOver.get(r)?.settle());
  // Said, not failed: a reload drops the calls in flight on purpose.
  page.on("requestfailed", (r) => {
    if (new URL(r.url()).pathname.startsWith("/ipc/")) console.log(`ui-e2e: ${new URL(r.url()).pathname} failed: ${r.failure()?.errorText}`);
  });
  // Confirmation boxes are accepted unless a step says otherwise.
  const confirms = { answer: true, texts: [] };
  page.on("dialog", (d) => {
    confirms.texts.push(d.message());
    void (confirms.answer ? d.accept() : d.dismiss());
  });
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  page.on("console", (m) => {
    // Commands the back end does not have yet answer 404; the page copes.
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) console.log(`ui-e2e: console: ${m.text()}`);
  });
  if (distOverride) {
    const origin = new URL(bridge.url).origin;
    await page.route(
      (url) => url.origin === origin && (url.pathname === "/" || url.pathname === "/index.html" || url.pathname.startsWith("/assets/")),
      (route) => {
        const p = new URL(route.request().url()).pathname;
        const file = path.join(distOverride, p === "/" ? "index.html" : p);
        const type = file.endsWith(".js") ? "text/javascript" : file.endsWith(".css") ? "text/css" : "text/html";
        route.fulfill({ status: 200, contentType: type, body: readFileSync(file) });
      },
    );
  }

  return { page, thumbCalls, confirms, pageErrors };
}

async function run() {
  const red = [230, 25, 25];
  const green = [25, 179, 51];
  const blue = [25, 51, 230];
  // Each page's rectangle covers its middle, so the middle pixel names it.
  const a = makePdf("alpha", [
    { w: 612, h: 792, color: "0.9 0.1 0.1", rect: "156 246 300 300", label: "Alpha one" },
    { w: 612, h: 792, color: "0.1 0.7 0.2", rect: "156 246 300 300", label: "Alpha two" },
    { w: 612, h: 792, color: "0.1 0.2 0.9", rect: "156 246 300 300", label: "Alpha three" },
  ]);
  const b = makePdf("beta", [
    { w: 400, h: 400, color: "0.1 0.2 0.9", rect: "100 100 200 200", label: "Beta" },
    { w: 400, h: 400, color: "0.1 0.7 0.2", rect: "100 100 200 200", label: "Beta two" },
  ]);
  const enc = path.join(work, "locked.pdf");
  qpdf(["--encrypt", "user", "owner", "256", "--", a, enc]);
  const saved = path.join(work, "alpha-saved.pdf");

  step("starting the bridge");
  const bridge = await startBackend();
  mainBridge = bridge;
  const { page, thumbCalls, confirms, pageErrors } = await openPage(bridge);
  const confirmTexts = confirms.texts;

  step("start screen");
  await page.goto(bridge.url);
  await page.getByRole("heading", { name: "Recent Documents" }).waitFor({ timeout: kTimeout });
  await page.getByText("No recent documents").waitFor({ timeout: kTimeout });
  check(!page.url().includes("token="), "the token stays in the address bar");
  await shot(page, "01-start-screen");

  step("open a file through the open dialog");
  await queueDialog(bridge, a);
  thumbCalls.length = 0;
  await page.getByRole("button", { name: "Open Computer" }).click();
  await waitToast(page, "Opened: alpha.pdf");
  let img = await pageImage(page, 1275, 1650);
  for (const n of [1, 2, 3]) await page.getByTestId("thumb-list").getByRole("img", { name: `Page ${n}` }).waitFor({ timeout: kTimeout });
  // Every thumbnail asked for so far has its answer, and the page has drawn
  // what they brought: a repeated call would have been sent by now.
  await ipcAnswered("render_thumbnail");
  await pageTurn(page);
  check(
    JSON.stringify([...thumbCalls].sort()) === "[0,1,2]",
    `three pages did not make exactly three thumbnail calls: ${JSON.stringify(thumbCalls)}`,
  );
  near(img.mid, red, "page 1");
  // Thumbnails are drawn at 72 dpi: a Letter page is 612 x 792, the main
  // view's 1275 x 1650.
  const thumb = await thumbSize(page, 1);
  check(thumb[0] === 612 && thumb[1] === 792, `the thumbnail of a Letter page is ${thumb.join(" x ")}, not 612 x 792`);
  check((await page.getByTestId("page-count").textContent()).includes("of 3"), "page count is not 3");
  await shot(page, "02-first-page");

  step("page navigation");
  await page.getByTitle("Next page (→)").click();
  await page.waitForFunction(() => document.querySelector('[data-testid="page-number"]')?.textContent?.trim() === "2");
  img = await pageImage(page, 1275, 1650);
  await expectMiddle(page, green, "page 2 after Next");
  await page.keyboard.press("End");
  check((await pageNumber(page)) === "3", "End did not reach page 3");
  await expectMiddle(page, blue, "page 3 after End");
  await page.keyboard.press("PageDown");
  check((await pageNumber(page)) === "3", "PageDown moved beyond the last page");
  await page.keyboard.press("Home");
  check((await pageNumber(page)) === "1", "Home did not go to page 1");
  await page.getByTestId("page-number").click();
  await page.getByLabel("Page number").fill("2x");
  await page.keyboard.press("Enter");
  check((await pageNumber(page)) === "2", "typing 2x did not go to page 2");
  await page.getByTestId("page-number").click();
  await page.getByLabel("Page number").fill("9");
  await page.keyboard.press("Enter");
  check((await pageNumber(page)) === "2", "typing 9 on a 3-page document moved the page");
  await expectMiddle(page, green, "page 2 after typing");
  await page.getByTitle("First page (Home)").click();
  await expectMiddle(page, red, "page 1 again");
  // Pages seen before come back from the viewer's own images: no render call.
  const rendersBefore = ipcCount("render_page");
  await page.getByTitle("Last page (End)").click();
  await expectMiddle(page, blue, "page 3 seen again");
  await page.getByTitle("First page (Home)").click();
  await expectMiddle(page, red, "page 1 seen again");
  check(ipcCount("render_page") === rendersBefore, `a second visit asked for ${ipcCount("render_page") - rendersBefore} render(s)`);

  step("zoom 25 and 500 percent");
  await page.getByLabel("Zoom presets").selectOption("25");
  await pageImage(page, 612 * 0.25 * (150 / 72), 792 * 0.25 * (150 / 72));
  check(await page.getByTitle("Zoom out (Ctrl + −)").isDisabled(), "zoom out is enabled at 25%");
  await shot(page, "03-zoom-25");
  await page.getByLabel("Zoom presets").selectOption(String(kTopZoom));
  // A Letter page at 500 percent is about 53 million pixels: give the
  // renderer time on a loaded two-core machine.
  await pageImage(page, 612 * (kTopZoom / 100) * (150 / 72), 792 * (kTopZoom / 100) * (150 / 72), 60000);
  if (kTopZoom === 500) check(await page.getByTitle("Zoom in (Ctrl + +)").isDisabled(), "zoom in is enabled at 500%");
  await page.getByTitle("Reset zoom to 100% (Ctrl + 0)").click();
  await pageImage(page, 1275, 1650);
  // The viewer takes zoom keys in steps of 10; a non-preset zoom shows as
  // the disabled first entry of the preset list.
  await page.getByTestId("page-image").click();
  await page.keyboard.press("Control+Equal");
  await pageImage(page, 612 * 1.1 * (150 / 72), 792 * 1.1 * (150 / 72));
  check((await page.getByLabel("Zoom presets").inputValue()) === "110", "Ctrl+= did not zoom to 110%");
  await page.keyboard.press("Control+Digit0");
  await pageImage(page, 1275, 1650);

  step("rotation");
  await ribbonButton(page, "Rotate").click();
  await waitToast(page, "Page rotated 90°");
  await pageImage(page, 1650, 1275);
  await page.getByText("• Unsaved changes").waitFor({ timeout: kTimeout });
  await page.keyboard.press("Control+z");
  await pageImage(page, 1275, 1650);
  await page.getByRole("button", { name: "Redo" }).waitFor({ state: "visible" });
  await page.waitForFunction(() => !document.querySelector('button[aria-label="Redo"]')?.disabled);
  await page.keyboard.press("Control+y");
  await pageImage(page, 1650, 1275);
  await shot(page, "04-rotated");

  step("a second document in a second tab");
  await queueDialog(bridge, b);
  await page.keyboard.press("Control+o");
  await waitToast(page, "Opened: beta.pdf");
  img = await pageImage(page, 400 * (150 / 72), 400 * (150 / 72));
  near(img.mid, blue, "beta page 1");
  await page.getByRole("tab").nth(1).waitFor({ timeout: kTimeout });
  check((await page.getByRole("tab").count()) === 2, "there are not two tabs");
  check((await page.getByRole("tab", { selected: true }).textContent()).includes("beta.pdf"), "beta is not the active tab");
  await shot(page, "05-two-tabs");
  await page.getByRole("tab", { name: /alpha\.pdf/ }).click();
  img = await pageImage(page, 1650, 1275);
  near(img.mid, red, "alpha page 1 after switching back");
  check((await page.getByRole("tab", { selected: true }).textContent()).includes("alpha.pdf"), "alpha is not active");
  await page.getByRole("tab", { name: /beta\.pdf/ }).click();
  img = await pageImage(page, 400 * (150 / 72), 400 * (150 / 72));
  near(img.mid, blue, "beta page 1 after switching");

  step("an encrypted file asks for its password");
  await queueDialog(bridge, enc);
  await ribbonTab(page, "File");
  await ribbonButton(page, "Open").click();
  const prompt = page.getByRole("dialog", { name: "Password Required" });
  await prompt.waitFor({ timeout: kTimeout });
  check(await prompt.getByRole("button", { name: "OK" }).isDisabled(), "OK is enabled with an empty password");
  await shot(page, "06-password-prompt");
  await page.getByPlaceholder("Enter password").fill("wrong");
  await page.keyboard.press("Enter");
  // A wrong password asks again until the tries are used up.
  for (const left of ["2 tries left", "1 try left"]) {
    await prompt.getByText(`Wrong password, try again (${left}). Enter password:`).waitFor({ timeout: kTimeout });
    await page.getByPlaceholder("Enter password").fill("wrong");
    await page.keyboard.press("Enter");
  }
  await waitToast(page, /^Failed to open: /);
  await prompt.waitFor({ state: "detached", timeout: kTimeout });
  const wrong = await page.getByRole("alert").filter({ hasText: "Failed to open" }).first().textContent();
  check(/password/i.test(wrong), `the wrong-password toast does not mention the password: ${wrong}`);
  await shot(page, "07-wrong-password");
  check((await page.getByRole("tab").count()) === 2, "a wrong password added a tab");
  await queueDialog(bridge, enc);
  await ribbonButton(page, "Open").click();
  await prompt.waitFor({ timeout: kTimeout });
  await page.getByPlaceholder("Enter password").fill("user");
  await prompt.getByRole("button", { name: "OK" }).click();
  await waitToast(page, "Opened: locked.pdf");
  img = await pageImage(page, 1275, 1650);
  near(img.mid, red, "decrypted page 1");
  check((await page.getByRole("tab").count()) === 3, "the decrypted file is not in a third tab");

  step("save as writes a file qpdf accepts");
  await page.getByRole("tab", { name: /alpha\.pdf/ }).click();
  await pageImage(page, 1650, 1275);
  await queueDialog(bridge, saved);
  const proposed = [];
  const onSaveDialog = (r) => {
    if (new URL(r.url()).pathname === "/ipc/shell:save_dialog") proposed.push(JSON.parse(r.postData() || "{}").defaultPath);
  };
  page.on("request", onSaveDialog);
  await actAndToast(page, () => ribbonButton(page, "Save As").click(), "Saved");
  page.off("request", onSaveDialog);
  check(proposed.length === 1 && proposed[0] === "alpha.pdf", `Save As proposed ${JSON.stringify(proposed)}, not alpha.pdf`);
  // The window's names follow the file the document now has.
  await page.getByTestId("title-file").filter({ hasText: "alpha-saved.pdf — Parvela" }).waitFor({ timeout: kTimeout });
  await page.getByTestId("status-file").filter({ hasText: "alpha-saved.pdf" }).waitFor({ timeout: kTimeout });
  execFileSync("qpdf", ["--check", saved], { stdio: "pipe" });
  const rot = execFileSync("pdfinfo", ["-f", "1", "-l", "1", saved]).toString();
  check(/Page\s+1 rot:\s+90/.test(rot), `the saved page 1 is not turned: ${rot}`);
  await page.getByText("• Unsaved changes").waitFor({ state: "detached", timeout: kTimeout });
  await shot(page, "08-saved");

  step("closing with unsaved changes asks first");
  await ribbonTab(page, "Home");
  await ribbonButton(page, "Rotate").click();
  await expectToastAfter(page, "Page rotated 90°");
  await ribbonTab(page, "File");
  await page.getByText("• Unsaved changes").waitFor({ timeout: kTimeout });
  await ribbonButton(page, "Close").click();
  const unsaved = page.getByRole("dialog", { name: "Unsaved Changes" });
  await unsaved.waitFor({ timeout: kTimeout });
  await unsaved.getByText('Save changes to "alpha-saved.pdf"?').waitFor();
  for (const name of ["Don't Save", "Cancel", "Save"])
    check(await unsaved.getByRole("button", { name, exact: true }).isVisible(), `no ${name} button`);
  check(
    await unsaved.getByRole("button", { name: "Save", exact: true }).evaluate((el) => el === document.activeElement),
    "Save does not have the focus",
  );
  await shot(page, "09-unsaved-changes");
  await unsaved.getByRole("button", { name: "Cancel" }).click();
  await unsaved.waitFor({ state: "detached" });
  check((await page.getByRole("tab").count()) === 3, "Cancel closed the document");
  await ribbonButton(page, "Close").click();
  await unsaved.waitFor({ timeout: kTimeout });
  await page.keyboard.press("Escape");
  await unsaved.waitFor({ state: "detached" });
  check((await page.getByRole("tab").count()) === 3, "Escape closed the document");
  await ribbonButton(page, "Close").click();
  await unsaved.getByRole("button", { name: "Don't Save" }).click();
  await waitToast(page, "Document closed");
  await page.waitForFunction(() => document.querySelectorAll('[role="tab"]').length === 2);
  check(!(await page.getByRole("tab", { name: /alpha/ }).count()), "the discarded document is still open");
  const savedAgain = execFileSync("pdfinfo", ["-f", "1", "-l", "1", saved]).toString();
  check(/Page\s+1 rot:\s+90/.test(savedAgain), "Don't Save wrote the file");

  step("closing the remaining tabs returns to the start screen");
  await page.getByRole("tab", { selected: true }).getByRole("button", { name: "Close tab" }).click();
  await page.waitForFunction(() => document.querySelectorAll('[role="tab"]').length === 0);
  // The browser keeps Ctrl+W for itself; the desktop window does not.
  await ribbonButton(page, "Close").click();
  await page.getByRole("heading", { name: "Recent Documents" }).waitFor({ timeout: kTimeout });
  await shot(page, "10-back-to-start");

  step("a dropped PDF opens from its bytes");
  const dropped = readFileSync(b).toString("base64");
  await page.evaluate((data) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File(["just text"], "notes.txt", { type: "text/plain" }));
    dt.items.add(new File([bytes], "Dropped.PDF", { type: "application/pdf" }));
    window.dispatchEvent(new DragEvent("dragover", { dataTransfer: dt, cancelable: true }));
    window.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, cancelable: true }));
  }, dropped);
  await waitToast(page, "Opened: Dropped.PDF");
  img = await pageImage(page, 400 * (150 / 72), 400 * (150 / 72));
  near(img.mid, blue, "dropped page 1");
  check((await page.getByTestId("status-file").textContent()) === "Untitled", "a dropped file has a name in the status bar");

  step("a second launch hands its file to the running window, which opens it once");
  const launchMark = await toastMark(page);
  const startupAsks = ipcCount("get_startup_file");
  const opens = ipcCount("open_pdf_progressive");
  await runSecondLaunch([a]);
  await expectToastAfter(page, "Opened: alpha.pdf", launchMark);
  await pageImage(page, 1275, 1650);
  // The request arrives as an event, and the page then takes the copy the
  // back end keeps for a page that was not listening yet; it opens once.
  // Once that answer is in and the page has handled it, a second open would
  // have been asked for. The toast log counts, not the toasts still shown:
  // on a busy machine the first may have timed out by now.
  await ipcAnswer("get_startup_file", startupAsks + 1);
  await pageTurn(page);
  await ipcAnswered("open_pdf_progressive");
  check(ipcCount("open_pdf_progressive") === opens + 1, `the request was opened ${ipcCount("open_pdf_progressive") - opens} times`);
  const opened = await page.evaluate((m) => window.__toasts.slice(m), launchMark);
  check(opened.filter((t) => t === "Opened: alpha.pdf").length === 1, `the request did not open the file once: ${JSON.stringify(opened)}`);
  check((await page.getByRole("tab").count()) === 2, "the request did not open exactly one new tab");
  await shot(page, "11-second-launch");

  await ribbonAndPanels(bridge, page, thumbCalls);
  await organizePages(bridge, page, () => confirmTexts);
  await securityAndProperties(bridge, page);
  await serviceDialogs(bridge, page);
  step("saving a file with a pending mark applies it first");
  const marked = makePdf("marked", [
    { w: 612, h: 792, color: "0.9 0.1 0.1", rect: "156 246 300 300", label: "Marked", redact: "100 100 300 300" },
  ]);
  const markedSaved = path.join(work, "marked-saved.pdf");
  await runSecondLaunch([marked]);
  await waitToast(page, "Opened: marked.pdf");
  await queueDialog(bridge, markedSaved);
  await ribbonTab(page, "File");
  await ribbonButton(page, "Save As").click();
  await waitToast(page, "1 pending redaction applied before saving");
  execFileSync("qpdf", ["--check", markedSaved], { stdio: "pipe" });
  check(!readFileSync(markedSaved).toString("latin1").includes("/Redact"), "the saved file keeps the mark");

  // Each feature's steps live in e2e/steps/*.mjs, run in name order on the
  // same browser page.
  const stepsDir = path.join(e2eDir, "steps");
  const modules = existsSync(stepsDir) ? readdirSync(stepsDir).filter((f) => f.endsWith(".mjs")).sort() : [];
  await runSteps(stepContext(bridge, page, confirms), modules.map((f) => path.join(stepsDir, f)));

  check(pageErrors.length === 0, `uncaught errors in the page: ${pageErrors.join("; ")}`);
}

// What a step module's default export is given.
function stepContext(bridge, page, confirms) {
  return {
    bridge, page, work, shots, step, check, fail, near, shot, waitToast, pageImage, toastMark, expectToastAfter,
    actAndToast, ribbonTab, ribbonButton, ribbonButtonEnabled, openSettings, dragDrop, dragMiddleBy, pdfText, pdfPages, qpdf, qpdfOut, pageNumber,
    openCopy, saveNow, makePdf, fivePages, queueDialog, bridgePost, expectMiddle, runSecondLaunch, startBackend, ipcCalls,
    ipcCount, ipcAnswer, ipcAnswered, pageTurn, pollUntil, closeTab, confirmTexts: confirms.texts,
    setConfirmAnswer: (yes) => (confirms.answer = yes), hostPath, kTimeout,
  };
}

async function runSteps(context, files) {
  for (const file of files) {
    const mod = await import(pathToFileURL(file).href);
    await mod.default(context);
  }
}

// --connect: only the named steps, on a page of a bridge started elsewhere.
async function runConnected() {
  const at = new URL(options.connect);
  const token = new URLSearchParams(at.hash.slice(1)).get("token");
  check(token, `${options.connect} has no #token=`);
  const bridge = { url: options.connect, token };
  mainBridge = bridge;
  const { page, confirms, pageErrors } = await openPage(bridge);
  const files = (options.steps ?? "").split(",").filter(Boolean);
  check(files.length > 0, "--connect needs --steps");
  await runSteps(stepContext(bridge, page, confirms), files.map((f) => path.resolve(e2eDir, f)));
  check(pageErrors.length === 0, `uncaught errors in the page: ${pageErrors.join("; ")}`);
}

// A fresh copy of a fixture, opened in a new tab through the open dialog.
async function openCopy(bridge, page, source, name) {
  const file = path.join(work, name);
  writeFileSync(file, readFileSync(source));
  await queueDialog(bridge, file);
  await actAndToast(page, () => page.keyboard.press("Control+o"), `Opened: ${name}`);
  return file;
}

async function saveNow(page) {
  await actAndToast(page, () => page.keyboard.press("Control+s"), "Saved");
}

function fivePages(name, size = [612, 792], outline = []) {
  const colours = ["0.9 0.1 0.1", "0.1 0.7 0.2", "0.1 0.2 0.9", "0.9 0.6 0.1", "0.5 0.1 0.6"];
  return makePdf(
    name,
    colours.map((color, i) => ({ w: size[0], h: size[1], color, rect: "100 300 200 200", label: `Page${i + 1}` })),
    outline,
  );
}

async function ribbonAndPanels(bridge, page, thumbCalls) {
  const one = makePdf("single", [{ w: 612, h: 792, color: "0.9 0.1 0.1", rect: "156 246 300 300", label: "Single" }]);
  const five = fivePages("five", [612, 792], [
    { title: "Start", page: 0 },
    { title: "Orphan", page: null },
  ]);

  step("ribbon: every tab, Split, Undo and Redo, Save to Cloud, the Font group");
  await openCopy(bridge, page, one, "single.pdf");
  await ribbonTab(page, "Home");
  step("ribbon: a failed export fails cleanly, a later dialog says so");
  await queueDialog(bridge, path.join(work, "no-such-folder", "single.docx"));
  await actAndToast(page, () => ribbonButton(page, "To Word").click(), "Export failed: single.docx — No such file or directory");
  // The toast ends the export's handling; the back end says whether the
  // document changed, the page shows what it made of that.
  await pageTurn(page);
  const dirty = await bridgePost(bridge, "/ipc/is_document_dirty", {});
  check(dirty.ok && dirty.text === "false", `after a failed export the back end says the document is changed: ${dirty.status} ${dirty.text}`);
  check(!(await page.getByText("• Unsaved changes").count()), "a failed export marked the document as changed");
  check(!(await page.getByText("Processing...").count()), "a failed export left the busy mark on");
  await ribbonButton(page, "Batch").click();
  await page.getByRole("dialog", { name: "Batch Convert" }).getByRole("button", { name: "Close", exact: true }).last().click();
  await shot(page, "21-not-available");

  check(await ribbonButton(page, "Undo").isDisabled(), "Undo is enabled on a fresh document");
  check(await ribbonButton(page, "Redo").isDisabled(), "Redo is enabled on a fresh document");
  const cloud = ribbonButton(page, "Save to Cloud");
  check(await cloud.isDisabled(), "Save to Cloud is enabled for a file from disk");
  check(
    (await cloud.getAttribute("title")) === "Open a PDF from Google Drive first (File → Open Cloud)",
    `Save to Cloud has the tooltip ${await cloud.getAttribute("title")}`,
  );
  check(await page.getByLabel("Font size").isVisible(), "the Font group is hidden with the Select tool");
  await ribbonButton(page, "Hand").click();
  check((await ribbonButton(page, "Hand").getAttribute("aria-pressed")) === "true", "Hand is not shown as active");
  check(!(await page.getByLabel("Font size").count()), "the Hand tool still shows the Font group");
  await ribbonButton(page, "Edit Object").click();
  check(await page.getByLabel("Font size").isVisible(), "Edit Object does not show the Font group");
  await ribbonButton(page, "Select").click();
  for (const t of ["File", "Home", "Convert", "Review", "Page Layout", "Forms", "Protect", "AI"]) {
    await ribbonTab(page, t);
    await shot(page, `20-ribbon-${t.toLowerCase().replace(" ", "-")}`);
  }
  await ribbonTab(page, "Page Layout");
  check(await ribbonButton(page, "Split").isDisabled(), "Split is enabled for one page");
  await ribbonButton(page, "Rotate").click();
  await expectToastAfter(page, "Page rotated 90°");
  await ribbonTab(page, "Home");
  await page.waitForFunction(() => !document.querySelector('[data-testid="ribbon-row"] button[aria-label="Undo"]')?.disabled);
  check(await ribbonButton(page, "Redo").isDisabled(), "Redo is enabled before an undo");
  await ribbonButton(page, "Undo").click();
  await page.waitForFunction(() => !document.querySelector('[data-testid="ribbon-row"] button[aria-label="Redo"]')?.disabled);
  await page.waitForFunction(() => document.querySelector('[data-testid="ribbon-row"] button[aria-label="Undo"]')?.disabled);

  step("ribbon: the collapsed state survives a reload");
  await page.getByRole("button", { name: "Collapse ribbon" }).click();
  check(!(await page.getByTestId("ribbon-row").count()), "the button row is still shown when collapsed");
  const startupAsks = ipcCount("get_startup_file");
  await page.reload();
  // The reloaded page asks for a launch request the back end may still keep
  // and, when there is one, opens that file before anything else.
  const stored = JSON.parse((await ipcAnswer("get_startup_file", startupAsks + 1)).text);
  if (stored?.paths?.length) await waitToast(page, `Opened: ${path.basename(stored.paths[0])}`);
  await openCopy(bridge, page, one, "single-again.pdf");
  await page.getByRole("button", { name: "Expand ribbon" }).waitFor({ timeout: kTimeout });
  check(!(await page.getByTestId("ribbon-row").count()), "the collapsed ribbon came back expanded after a reload");
  await shot(page, "22-ribbon-collapsed");
  await page.getByRole("button", { name: "Expand ribbon" }).click();
  await page.getByTestId("ribbon-row").waitFor();

  step("side panel: moving a thumbnail, a bookmark on page 4, a bookmark without a page");
  const moved = await openCopy(bridge, page, five, "five-move.pdf");
  await ribbonTab(page, "Page Layout");
  check(!(await ribbonButton(page, "Split").isDisabled()), "Split is disabled for five pages");
  await page.getByTestId("thumb-list").getByRole("img", { name: "Page 3" }).waitFor({ timeout: kTimeout });
  await shot(page, "23-panel-pages");
  const rows = page.getByTestId("thumb-row");
  await dragDrop(page, rows.nth(0), rows.nth(2));
  await page.getByTestId("thumb-list").getByRole("img", { name: "Page 3" }).waitFor({ timeout: kTimeout });
  await saveNow(page);
  check(pdfText(moved, 3) === "Page1", `page 3 after the move reads ${pdfText(moved, 3)}`);
  check(pdfText(moved, 1) === "Page2", `page 1 after the move reads ${pdfText(moved, 1)}`);

  await page.getByTestId("thumb-list").getByRole("button", { name: "Page 4" }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid="page-number"]')?.textContent?.trim() === "4");
  await page.getByRole("button", { name: "Bookmarks", exact: true }).first().click();
  await page.getByText("Orphan").waitFor({ timeout: kTimeout });
  // An entry without a page shows none and is deleted by its title and a
  // null page.
  const orphan = page.getByTestId("bookmark-row").filter({ hasText: "Orphan" });
  check(!(await orphan.getByTestId("bookmark-page").count()), "the entry without a page shows a page number");
  await shot(page, "24-panel-bookmarks");
  await orphan.hover();
  await actAndToast(page, () => orphan.getByRole("button", { name: "Delete bookmark" }).click(), "Bookmark deleted");
  await page.getByText("Orphan").waitFor({ state: "detached" });
  await page.getByPlaceholder("Page 4...").fill("Chapter Four");
  await actAndToast(page, () => page.keyboard.press("Enter"), "Bookmark added");
  await page.getByTestId("bookmark-row").filter({ hasText: "Chapter Four" }).getByTestId("bookmark-page").filter({ hasText: "4" }).waitFor();
  await saveNow(page);
  const outlines = JSON.parse(qpdfOut(["--json", "--json-key=outlines", moved])).outlines;
  const titles = outlines.map((o) => o.title);
  check(!titles.includes("Orphan"), `the deleted bookmark is still saved: ${titles}`);
  const four = outlines.find((o) => o.title === "Chapter Four");
  check(four && four.destpageposfrom1 === 4, `the new bookmark is not saved on page 4: ${JSON.stringify(outlines)}`);

  await page.getByRole("button", { name: "Comments", exact: true }).click();
  await page.getByText("No comments in this document.").waitFor({ timeout: kTimeout });
  await shot(page, "25-panel-comments");
  await page.getByRole("button", { name: "Signatures", exact: true }).click();
  await page.getByText("No digital signatures found in this document.").waitFor({ timeout: kTimeout });
  await shot(page, "26-panel-signatures");
  await page.getByRole("button", { name: "Thumbnails", exact: true }).click();
  // The panel shows this document's thumbnails again; let those requests
  // finish before counting the next document's.
  await page.getByTestId("thumb-list").getByRole("img", { name: "Page 1" }).waitFor({ timeout: kTimeout });
  await ipcAnswered("render_thumbnail");

  // Every thumbnail asked for has been answered and no more is asked for
  // a while: thumbnails wait their turn behind the main view's pages, so
  // one the view asked for may go out a little after the others.
  const thumbnailsSettled = async () => {
    for (let seen = -1; seen !== thumbCalls.length; ) {
      seen = thumbCalls.length;
      await ipcAnswered("render_thumbnail");
      await pageTurn(page);
      await page.waitForTimeout(300);
    }
  };

  step("side panel: a 1,000-page document asks only for the thumbnails near the view");
  const many = makePdf(
    "thousand",
    Array.from({ length: 1000 }, (_, i) => ({ w: 200, h: 200, color: "0.5 0.5 0.5", rect: "50 50 100 100", label: `T${i + 1}` })),
  );
  thumbCalls.length = 0;
  await openCopy(bridge, page, many, "thousand.pdf");
  await page.getByTestId("thumb-list").getByRole("img", { name: "Page 1" }).waitFor({ timeout: kTimeout });
  // The thumbnails asked for have come back and been drawn; one asked for
  // beyond the view would have gone out by then.
  await thumbnailsSettled();
  const viewport = await page.getByTestId("thumb-list").evaluate((el) => el.clientHeight);
  const lastRow = Math.ceil(viewport / 260) + 3;
  check(
    thumbCalls.length > 0 && thumbCalls.every((i) => i <= lastRow) && thumbCalls.length <= lastRow + 1,
    `the first view asked for ${JSON.stringify(thumbCalls)} (rows 0 to ${lastRow} exist)`,
  );
  thumbCalls.length = 0;
  await page.getByTestId("thumb-list").evaluate((el) => (el.scrollTop = 260 * 500));
  await page.getByTestId("thumb-list").getByRole("img", { name: "Page 501" }).waitFor({ timeout: kTimeout });
  await thumbnailsSettled();
  check(
    thumbCalls.length > 0 && thumbCalls.every((i) => i >= 497 && i <= 500 + lastRow),
    `scrolling to page 501 asked for ${JSON.stringify(thumbCalls)}`,
  );
  await ribbonTab(page, "File");
  await actAndToast(page, () => ribbonButton(page, "Close").click(), "Document closed");

  await thumbnailsBesideLargeRender(bridge, page);
}

// A thumbnail asked for while the main view renders a large page is
// answered without waiting for that render: thumbnails have their own
// workers and read the document beside it. The order of the answers is
// taken from the page's responses; when the render is answered before any
// thumbnail goes out there is nothing to order, and the run says so.
async function thumbnailsBesideLargeRender(bridge, page) {
  step("side panel: thumbnails at 72 dpi, answered while a 500 percent render is pending");
  const thirty = makePdf(
    "thirty",
    Array.from({ length: 30 }, (_, i) => ({ w: 612, h: 792, color: "0.2 0.5 0.7", rect: "100 300 200 200", label: `Page${i + 1}` })),
  );
  await openCopy(bridge, page, thirty, "thirty.pdf");
  await pageImage(page, 1275, 1650);
  const size = await thumbSize(page, 1);
  check(size[0] === 612 && size[1] === 792, `the thumbnail of a Letter page is ${size.join(" x ")}, not 612 x 792`);
  await ipcAnswered("render_thumbnail");
  const cmdOf = requestCommand;
  // In the order the page saw them: thumbnails asked for with the page
  // renders then unanswered, and every answer.
  const events = [];
  const pending = new Set();
  const onRequest = (r) => {
    if (cmdOf(r) === "render_page") pending.add(r);
    if (cmdOf(r) === "render_thumbnail") events.push({ asked: r, during: [...pending] });
  };
  const onResponse = (res) => {
    pending.delete(res.request());
    events.push({ answered: res.request() });
  };
  page.on("request", onRequest);
  page.on("response", onResponse);
  try {
    const renders = ipcCount("render_page");
    await page.getByLabel("Zoom presets").selectOption(String(kTopZoom));
    await pollUntil(() => ipcCount("render_page") > renders, "the page did not ask for the 500 percent render");
    // Rows never shown before: their thumbnails are drawn, not cached.
    await page.getByTestId("thumb-list").evaluate((el) => (el.scrollTop = el.scrollHeight));
    await page.getByTestId("thumb-list").getByRole("img", { name: "Page 30" }).waitFor({ timeout: 60000 });
    await pageImage(page, 612 * (kTopZoom / 100) * (150 / 72), 792 * (kTopZoom / 100) * (150 / 72), 60000);
    await ipcAnswered("render_thumbnail", 60000);
    await ipcAnswered("render_page", 60000);
  } finally {
    page.off("request", onRequest);
    page.off("response", onResponse);
  }
  const answerAt = (r) => events.findIndex((e) => e.answered === r);
  const dpiOf = (r) => requestArgs(r).dpi ?? 0;
  const overlapped = events.filter((e) => e.asked && e.during.some((r) => dpiOf(r) >= 150 * (kTopZoom / 100)));
  if (overlapped.length === 0) {
    console.log("ui-e2e: the 500 percent render was answered before any thumbnail was asked for; their order is not checked");
  } else {
    const first = overlapped[0];
    const large = first.during.filter((r) => dpiOf(r) >= 150 * (kTopZoom / 100));
    const thumbAt = answerAt(first.asked);
    const renderAt = Math.max(...large.map(answerAt));
    check(
      thumbAt >= 0 && renderAt >= 0 && thumbAt < renderAt,
      `the thumbnail of page ${requestArgs(first.asked).pageIndex + 1}, asked for during the 500 percent render, ` +
        `was answered ${thumbAt < 0 ? "never" : "after it"} (${overlapped.length} asked for during it)`,
    );
    console.log(`ui-e2e: ${overlapped.length} thumbnail(s) asked for during the 500 percent render; the first was answered before it`);
  }
  await page.getByTitle("Reset zoom to 100% (Ctrl + 0)").click();
  await pageImage(page, 1275, 1650);
  await ribbonTab(page, "File");
  await actAndToast(page, () => ribbonButton(page, "Close").click(), "Document closed");
}

async function organizePages(bridge, page, confirmTexts) {
  const five = fivePages("organize");
  const a4 = fivePages("organize-a4", [595, 842]);
  const openOrganizer = async () => {
    await ribbonTab(page, "Page Layout");
    await ribbonButton(page, "Organize").click();
    const dialog = page.getByRole("dialog", { name: "Organize Pages" });
    await dialog.getByRole("img", { name: "Page 5" }).waitFor({ timeout: kTimeout });
    return dialog;
  };
  const tiles = (dialog) => dialog.getByTestId("organize-tile");
  const closeOrganizer = async (dialog) => {
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });
  };

  step("organize: pages 1 and 3 dropped on the last tile");
  const moved = await openCopy(bridge, page, five, "organize-move.pdf");
  let dialog = await openOrganizer();
  await shot(page, "30-organize");
  await tiles(dialog).nth(0).click();
  await tiles(dialog).nth(2).click({ modifiers: ["Control"] });
  await dialog.getByText("5 pages • 2 selected").waitFor();
  await shot(page, "31-organize-selected");
  await actAndToast(page, () => dragDrop(page, tiles(dialog).nth(0), tiles(dialog).nth(4), "right"), "Moved 2 pages");
  await dialog.getByText("5 pages • 2 selected").waitFor();
  check(
    (await tiles(dialog).nth(3).getAttribute("aria-selected")) === "true" && (await tiles(dialog).nth(4).getAttribute("aria-selected")) === "true",
    "the moved pages are not selected at their new places",
  );
  await closeOrganizer(dialog);
  await saveNow(page);
  const order = [1, 2, 3, 4, 5].map((n) => pdfText(moved, n)).join(" ");
  check(order === "Page2 Page4 Page5 Page1 Page3", `the order after the drop is ${order}`);

  step("organize: delete pages 2 and 4, one undo; rotate left; refusals");
  const deleted = await openCopy(bridge, page, five, "organize-delete.pdf");
  dialog = await openOrganizer();
  await tiles(dialog).nth(1).click();
  await tiles(dialog).nth(3).click({ modifiers: ["Control"] });
  await actAndToast(page, () => dialog.getByRole("button", { name: "Delete" }).click(), "Deleted 2 pages");
  check(confirmTexts().at(-1) === "Delete 2 pages? This can be undone with Ctrl+Z.", `asked ${confirmTexts().at(-1)}`);
  await dialog.getByText("3 pages", { exact: true }).waitFor();
  await page.keyboard.press("Control+a");
  await actAndToast(page, () => page.keyboard.press("Delete"), "Cannot delete all pages from the document");
  await actAndToast(page, () => dialog.getByRole("button", { name: "Extract + Remove" }).click(), "Cannot remove all pages from the document");
  await closeOrganizer(dialog);
  await saveNow(page);
  check(pdfPages(deleted) === 3, `after deleting two of five pages the file has ${pdfPages(deleted)}`);
  await page.keyboard.press("Control+z");
  await page.getByTestId("page-count").filter({ hasText: "of 5" }).waitFor({ timeout: kTimeout });
  await saveNow(page);
  check(pdfPages(deleted) === 5, `one undo of the deletion left ${pdfPages(deleted)} pages`);
  dialog = await openOrganizer();
  await tiles(dialog).nth(0).click();
  await actAndToast(page, () => dialog.getByRole("button", { name: "Rotate Left" }).click(), "Rotated 1 page");
  await closeOrganizer(dialog);
  await saveNow(page);
  const box = execFileSync("pdfinfo", ["-box", "-f", "1", "-l", "1", deleted]).toString();
  check(/Page\s+1 rot:\s+270/.test(box), `Rotate Left did not give rot 270: ${box}`);

  step("organize: insert blank after an A4 page; extract and remove");
  const a4file = await openCopy(bridge, page, a4, "organize-a4.pdf");
  dialog = await openOrganizer();
  await tiles(dialog).nth(0).click();
  await actAndToast(page, () => dialog.getByRole("button", { name: "Insert Blank" }).click(), "Blank page inserted at position 2");
  await dialog.getByText("6 pages • 1 selected").waitFor();
  await tiles(dialog).nth(4).click();
  await tiles(dialog).nth(5).click({ modifiers: ["Shift"] });
  const extracted = path.join(work, "extracted-pages.pdf");
  await queueDialog(bridge, extracted);
  await actAndToast(page, () => dialog.getByRole("button", { name: "Extract + Remove" }).click(), "Extracted 2 pages and removed from document");
  await dialog.getByText("4 pages", { exact: true }).waitFor();
  await closeOrganizer(dialog);
  await saveNow(page);
  check(pdfPages(extracted) === 2, `the extracted file has ${pdfPages(extracted)} pages`);
  check(pdfText(extracted, 1) === "Page4" && pdfText(extracted, 2) === "Page5", "the extracted file holds other pages");
  check(pdfPages(a4file) === 4, `after extracting and removing two of six pages the file has ${pdfPages(a4file)}`);
  const size = execFileSync("pdfinfo", ["-f", "2", "-l", "2", a4file]).toString();
  check(/Page\s+2 size:\s+595 x 842/.test(size), `the inserted page is not A4: ${size}`);
}

async function securityAndProperties(bridge, page) {
  const plain = makePdf("secure-src", [
    { w: 612, h: 792, color: "0.9 0.1 0.1", rect: "156 246 300 300", label: "Secret one" },
    { w: 612, h: 792, color: "0.1 0.7 0.2", rect: "156 246 300 300", label: "Secret two" },
  ]);

  step("security: AES-256 with Print and Copy cleared, a double click, a later Save");
  const secured = await openCopy(bridge, page, plain, "secured.pdf");
  await ribbonTab(page, "File");
  await ribbonButton(page, "Security").click();
  const dialog = page.getByRole("dialog", { name: "Encryption & Permissions" });
  await dialog.waitFor();
  await dialog.getByLabel("Print", { exact: true }).uncheck();
  await dialog.getByLabel("Copy", { exact: true }).uncheck();
  await dialog.getByPlaceholder("Required to open").fill("user1");
  await dialog.getByPlaceholder("Type the user password again").fill("user1");
  await dialog.getByPlaceholder("Required to change permissions").fill("OWNER");
  await dialog.getByPlaceholder("Type the owner password again").fill("OWNER");
  await shot(page, "40-encryption");
  const mark = await toastMark(page);
  const encryptsBefore = ipcCalls.get("encrypt_with_permissions") ?? 0;
  await dialog.getByRole("button", { name: "Encrypt" }).dblclick();
  await expectToastAfter(page, "Document encrypted and saved", mark);
  await dialog.waitFor({ state: "detached" });
  const encrypts = (ipcCalls.get("encrypt_with_permissions") ?? 0) - encryptsBefore;
  check(encrypts === 1, `a double click on Encrypt sent ${encrypts} encrypt commands`);
  let enc = qpdfOut(["--show-encryption", "--password=OWNER", secured]);
  check(/print low resolution: not allowed/.test(enc) && /extract for any purpose: not allowed/.test(enc), `print and copy are not withheld: ${enc}`);
  check(/modify other: allowed/.test(enc), `other permissions were withheld too: ${enc}`);
  await ribbonTab(page, "Home");
  await ribbonButton(page, "Rotate").click();
  await expectToastAfter(page, "Page rotated 90°");
  await saveNow(page);
  // The same handler, revision, permissions and methods, and the owner
  // password still the owner's; the user password still opens it.
  const protection = (text) => text.split("\n").filter((l) => !/^User password = /.test(l)).join("\n");
  const encrypted = enc;
  enc = qpdfOut(["--show-encryption", "--password=OWNER", secured]);
  check(/R = 6/.test(enc) && /Supplied password is owner password/.test(enc), `a Save after Encrypt did not keep the protection: ${enc}`);
  check(protection(enc) === protection(encrypted), `a Save after Encrypt changed the protection from\n${encrypted}\nto\n${enc}`);
  const rotated = execFileSync("pdfinfo", ["-upw", "user1", "-f", "1", "-l", "1", secured]).toString();
  check(/Page\s+1 rot:\s+90/.test(rotated), `the Save after Encrypt did not write the rotation: ${rotated}`);

  step("security: both passwords empty, a permission withheld, is refused");
  const open = await openCopy(bridge, page, plain, "empty-passwords.pdf");
  await ribbonTab(page, "Protect");
  await ribbonButton(page, "Security Setup").click();
  await dialog.waitFor();
  await dialog.getByLabel("Print", { exact: true }).uncheck();
  await actAndToast(page, () => dialog.getByRole("button", { name: "Encrypt" }).click(), /^Encrypt failed: Enter a user or owner password/);
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });
  check(readFileSync(open).equals(readFileSync(plain)), "a refused Encrypt changed the file");

  step("security: a file with an empty user password opens without a prompt");
  const statementSource = path.join(work, "statement-src.pdf");
  qpdf(["--encrypt", "", "owner", "256", "--print=none", "--", plain, statementSource]);
  const passwordOpens = ipcCalls.get("open_pdf_with_password") ?? 0;
  await openCopy(bridge, page, statementSource, "statement.pdf");
  await pageImage(page, 1275, 1650);
  check((await page.getByRole("dialog", { name: "Password Required" }).count()) === 0, "the empty-password file asked for a password");
  check((ipcCalls.get("open_pdf_with_password") ?? 0) === passwordOpens, "the empty-password file was opened with a password");
  await shot(page, "41-empty-password-open");

  step("properties: a title and an author, one undo");
  const props = await openCopy(bridge, page, plain, "properties.pdf");
  await ribbonTab(page, "File");
  await ribbonButton(page, "Metadata").click();
  const pd = page.getByRole("dialog", { name: "Document Properties" });
  await pd.waitFor();
  await pd.getByLabel("Title").fill("Grüße 東京");
  await pd.getByLabel("Author").fill("Ada Example");
  await shot(page, "41-properties");
  await actAndToast(page, () => pd.getByRole("button", { name: "Save Properties" }).click(), "Metadata updated");
  await saveNow(page);
  let info = execFileSync("pdfinfo", [props]).toString();
  check(/Title:\s+Grüße 東京/.test(info) && /Author:\s+Ada Example/.test(info), `pdfinfo does not show both: ${info}`);
  // The undo's answer, not the unsaved mark, which may still show from
  // before the save, says the undo is done.
  const undos = ipcCount("undo");
  await page.keyboard.press("Control+z");
  await ipcAnswer("undo", undos + 1);
  await page.getByText("• Unsaved changes").waitFor({ timeout: kTimeout });
  await saveNow(page);
  info = execFileSync("pdfinfo", [props]).toString();
  check(!/Grüße/.test(info) && !/Ada Example/.test(info), `one undo did not revert both: ${info}`);

  step("bookmarks dialog");
  await ribbonTab(page, "Review");
  await ribbonButton(page, "Bookmarks").click();
  const bd = page.getByRole("dialog", { name: "Bookmarks" });
  await bd.getByText("No bookmarks in this document").waitFor({ timeout: kTimeout });
  await bd.getByPlaceholder("Bookmark title...").fill("Intro");
  await actAndToast(page, () => bd.getByRole("button", { name: "Add", exact: true }).click(), "Bookmark added");
  await bd.getByText("Intro (p.1)").waitFor();
  await shot(page, "42-bookmarks-dialog");
  await actAndToast(page, () => bd.getByRole("button", { name: "Clear all bookmarks" }).click(), "Bookmarks cleared");
  await bd.getByText("No bookmarks in this document").waitFor();
  await bd.getByRole("button", { name: "Close" }).click();
}

// Print through the private queue the script started (CUPS_SERVER), and a
// settings secret that only ever comes back masked.
async function serviceDialogs(bridge, page) {
  await openCopy(bridge, page, fivePages("print-five"), "print-five.pdf");
  step("ribbon: Print, Settings, Audit Log and Sign & Send open their dialogs");
  const opens = async (tab, button, dialogName, close) => {
    await ribbonTab(page, tab);
    await ribbonButton(page, button).click();
    const d = page.getByRole("dialog", { name: dialogName });
    await d.waitFor({ timeout: kTimeout });
    await close(d);
    await d.waitFor({ state: "detached", timeout: kTimeout });
  };
  await opens("File", "Print", "Print", () => page.keyboard.press("Escape"));
  await opens("File", "Settings", "Settings", (d) => d.getByRole("button", { name: "Cancel" }).click());
  await opens("Protect", "Audit Log", "Audit Trail", async (d) => {
    // The saves earlier in this run were audited.
    await d.getByText("document_saved").first().waitFor({ timeout: kTimeout });
    await shot(page, "14-audit-trail");
    await d.getByRole("button", { name: "Close", exact: true }).last().click();
  });
  // The document carries no signature, so step 1 asks for one.
  await opens("Forms", "Sign & Send", "Sign & Send", async (d) => {
    await d.getByText("Sign & Send — Step 1 of 2").waitFor({ timeout: kTimeout });
    await d.getByRole("button", { name: "Cancel" }).click();
  });
  step("printing pages 1-2 from Ctrl+P");
  check(process.env.CUPS_SERVER, "CUPS_SERVER is not set (ui_e2e.sh starts a private cupsd)");
  await page.keyboard.press("Control+p");
  const print = page.getByRole("dialog", { name: "Print" });
  await print.waitFor({ timeout: kTimeout });
  await print.getByRole("option", { name: "Recorder (Default)" }).waitFor({ state: "attached", timeout: kTimeout });
  await print.getByLabel("Page range").fill("1-2");
  await print.getByText("2 pages selected").waitFor({ timeout: kTimeout });
  await print.getByRole("img", { name: "Page 1" }).waitFor({ timeout: kTimeout });
  await shot(page, "12-print");
  await print.getByRole("button", { name: "Print", exact: true }).click();
  await waitToast(page, "Sending 2 pages to Recorder…");
  await print.waitFor({ state: "detached", timeout: kTimeout });

  step("an Azure key is answered masked and survives a second save");
  const secret = "AZ-E2E-SECRET-8841";
  let settings = await openSettings(page);
  await settings.getByLabel("Azure Document Intelligence (cloud)").check();
  await settings.getByLabel("Azure key").fill(secret);
  await shot(page, "13-settings");
  await settings.getByRole("button", { name: "Save", exact: true }).click();
  await waitToast(page, "Settings saved.");
  for (let round = 0; round < 2; round++) {
    settings = await openSettings(page);
    const key = settings.getByLabel("Azure key");
    await page.waitForFunction((el) => el.value !== "", await key.elementHandle(), { timeout: kTimeout });
    check((await key.inputValue()) === "********", `the key came back as ${await key.inputValue()}`);
    await settings.getByRole("button", { name: "Save", exact: true }).click();
    await settings.waitFor({ state: "detached", timeout: kTimeout });
  }
  const stored = readFileSync(path.join(work, "home", ".config", "tamsel", "app_settings.json"), "utf8");
  check(!stored.includes(secret), "the key is stored in clear in app_settings.json");
  // Later steps run OCR with the local engine.
  settings = await openSettings(page);
  await settings.getByLabel("Tesseract (bundled / system)").check();
  await settings.getByRole("button", { name: "Save", exact: true }).click();
  await settings.waitFor({ state: "detached", timeout: kTimeout });
  const settingsFile = path.join(work, "home", ".config", "tamsel", "app_settings.json");
  await pollUntil(
    () => JSON.parse(readFileSync(settingsFile, "utf8")).ocr_engine === "tesseract",
    `the OCR engine is not tesseract in ${settingsFile}`,
  );
}

async function expectMiddle(page, rgb, what) {
  let last = null;
  await pollUntil(async () => {
    last = await page.evaluate(() => {
      const img = document.querySelector('[data-testid="page-image"]');
      if (!img || !img.complete || img.naturalWidth === 0) return null;
      const c = document.createElement("canvas");
      c.width = 1;
      c.height = 1;
      const ctx = c.getContext("2d");
      ctx.drawImage(img, img.naturalWidth / 2, img.naturalHeight / 2, 1, 1, 0, 0, 1, 1);
      return Array.from(ctx.getImageData(0, 0, 1, 1).data.slice(0, 3));
    });
    return last && last.every((v, i) => Math.abs(v - rgb[i]) < 40);
  }, () => `${what}: the middle colour is ${last}, not ${rgb},`);
}

let failed = false;
try {
  await (options.connect ? runConnected() : run());
  console.log(`ui-e2e: ok in ${((Date.now() - started) / 1000).toFixed(1)} s; screenshots in ${shots}`);
} catch (e) {
  failed = true;
  console.error(`ui-e2e: ${e && e.stack ? e.stack : e}`);
} finally {
  if (browser) {
    const pages = browser.contexts().flatMap((c) => c.pages());
    if (failed && pages[0]) await pages[0].screenshot({ path: path.join(shots, "failure.png") }).catch(() => undefined);
    await browser.close().catch(() => undefined);
  }
  for (const child of backends) if (child.exitCode === null) child.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);

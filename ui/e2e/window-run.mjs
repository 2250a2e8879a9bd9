// The desktop window end to end: WebKitWebDriver starts the program with
// --automation and drives the window's own page, and every check reads what
// the window shows. One window serves the whole run; files reach it as they
// reach a user's window, by a later launch of the program with the file.
// Screenshots go to $PARVELA_BINARY_DIR/ui-e2e-shots/window-*.png.
//
// Environment:
//   PARVELA_BINARY_DIR   build folder holding parvela (required)
//   PARVELA_CORPUS_DIR   the public corpus (default ../shared/corpus beside the sources)
//   WEBKIT_WEBDRIVER     the WebDriver server (default WebKitWebDriver)
// Run under a virtual display (tests/tools/window_e2e.sh).
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { kTimeout, pageTurn } from "./waits.mjs";
import { WebDriver } from "./webdriver.mjs";
import { glyphBoxes } from "./steps/30-glyphs.mjs";
import { kEscapeDialogs } from "./steps/61-passwords-dialogs.mjs";
import { kTabs, ribbonRowFit } from "./steps/62-ribbon-words.mjs";

const kWidth = 1280;
const kHeight = 800;
const kRepaired = "This file was damaged and has been repaired; some content may be missing.";

const binaryDir = process.env.PARVELA_BINARY_DIR;
const sourceDir = process.env.PARVELA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const started = Date.now();

function fail(message) {
  console.error(`window-e2e: FAIL: ${message}`);
  throw new Error(message);
}
function check(condition, message) {
  if (!condition) fail(message);
}
function step(name) {
  console.log(`window-e2e: [${((Date.now() - started) / 1000).toFixed(1)}s] ${name}`);
}

if (!binaryDir) fail("PARVELA_BINARY_DIR is not set");
const parvela = [path.join(binaryDir, "parvela"), path.join(binaryDir, "app", "parvela")].find((p) => existsSync(p));
if (!parvela) fail(`no parvela in ${binaryDir}`);
const shots = path.join(binaryDir, "ui-e2e-shots");
mkdirSync(shots, { recursive: true });
const work = mkdtempSync(path.join(tmpdir(), "parvela-window-e2e-"));

// ---- Fixtures -----------------------------------------------------------------

// A PDF whose pages each show a filled rectangle of their colour and a
// label; qpdf writes the cross-reference table (exit 3: it warned that the
// raw file had none).
function makePdf(name, colours) {
  const objects = ["<< /Type /Catalog /Pages 2 0 R >>", "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"];
  const kids = [];
  colours.forEach((colour, i) => {
    const content = `${colour} rg 156 246 300 300 re f 0 0 0 rg BT /F1 36 Tf 40 40 Td (${name} ${i + 1}) Tj ET`;
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${objects.length} 0 R /Resources << /Font << /F1 3 0 R >> >> >>`);
    kids.push(`${objects.length} 0 R`);
  });
  objects[1] = `<< /Type /Pages /Kids [${kids.join(" ")}] /Count ${kids.length} >>`;
  let body = "%PDF-1.7\n";
  objects.forEach((o, i) => (body += `${i + 1} 0 obj\n${o}\nendobj\n`));
  body += `trailer << /Size ${objects.length + 1} /Root 1 0 R >>\n%%EOF\n`;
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
    if (e.status !== 3) throw e;
  }
}

const kFive = ["0.9 0.1 0.1", "0.1 0.7 0.2", "0.1 0.2 0.9", "0.9 0.6 0.1", "0.5 0.1 0.6"];

// ---- The program ----------------------------------------------------------------

// Folders of the run's own, and a runtime folder whose single-instance
// socket no other copy of the program shares.
const home = path.join(work, "home");
const runtime = path.join(work, "run");
mkdirSync(home, { recursive: true });
mkdirSync(runtime, { recursive: true, mode: 0o700 });
const env = {
  ...process.env,
  HOME: home,
  XDG_RUNTIME_DIR: runtime,
  XDG_CONFIG_HOME: path.join(home, ".config"),
  XDG_DATA_HOME: path.join(home, ".local/share"),
  XDG_CACHE_HOME: path.join(home, ".cache"),
  // Virtual displays have no GL; accelerated compositing would leave
  // images blank there.
  WEBKIT_DISABLE_COMPOSITING_MODE: "1",
  PARVELA_LOG: process.env.PARVELA_LOG || "info",
};

// A later launch with `file`: the running window takes it and the launch ends.
function launchWith(file) {
  return new Promise((resolve, reject) => {
    const child = spawn(parvela, [file], { env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (d) => (stderr += d.toString()));
    const timer = setTimeout(() => {
      child.kill("SIGTERM");
      reject(new Error(`the launch with ${file} did not hand it over and exit`));
    }, kTimeout);
    child.on("exit", (code) => {
      clearTimeout(timer);
      if (code === 0) resolve();
      else reject(new Error(`the launch with ${file} exited with ${code}: ${stderr}`));
    });
  });
}

// ---- Page helpers -----------------------------------------------------------------

let wd = null;
let log = "";

// Every toast the page shows, in order, from the moment this runs.
function installToastLog() {
  if (window.__toasts) return;
  window.__toasts = [];
  new MutationObserver((records) => {
    for (const r of records)
      for (const n of r.addedNodes)
        if (n.nodeType === 1) {
          const list = n.matches("[data-toast-type]") ? [n] : n.querySelectorAll("[data-toast-type]");
          for (const t of list) window.__toasts.push((t.lastElementChild ?? t).textContent.trim());
        }
  }).observe(document, { childList: true, subtree: true });
}

const toastMark = () => wd.execute(() => window.__toasts.length);

// Waits for a toast shown after `mark` that is `text` or matches it.
async function expectToast(text, mark) {
  const re = typeof text === "string" ? null : text.source;
  await wd
    .waitFor((m, want, source) => window.__toasts.slice(m).find((t) => (source ? new RegExp(source).test(t) : t === want)), [mark, re ? null : text, re], {
      what: `the toast ${text}`,
    })
    .catch(async (e) => fail(`${e.message}; toasts since: ${JSON.stringify(await wd.execute((m) => window.__toasts.slice(m), mark))}`));
}
async function actAndToast(action, text) {
  const mark = await toastMark();
  await action();
  await expectToast(text, mark);
}

// A command sent as the page sends it, for what the window does not show.
function invoke(cmd, args = {}) {
  return wd.execute((c, a) => window.__parvela.invoke(c, a), cmd, args);
}

const dialog = (name) => `[role="dialog"][aria-label="${name}"]`;
const xDialog = (name) => `//*[@role="dialog" and @aria-label="${name}"]`;
const ribbonButton = (label) => `[data-testid="ribbon-row"] button[aria-label="${label}"]`;
const ribbonTab = (name) => wd.click(`[data-ribbon-tab="${name}"]`);

function waitGone(selector, timeout = kTimeout) {
  return wd.waitFor((s) => !document.querySelector(s), [selector], { timeout, what: `${selector} to close` });
}
function waitShown(selector, what = selector) {
  return wd.waitFor((s) => !!document.querySelector(s), [selector], { what });
}
// Waits until the element `selector` shows `text` among its text.
// Waits for an element `selector` whose text holds `text`; a failure says
// what the elements held instead.
async function waitText(selector, text) {
  try {
    return await wd.waitFor((s, t) => [...document.querySelectorAll(s)].some((e) => e.textContent.includes(t)), [selector, text], {
      what: `${selector} showing "${text}"`,
    });
  } catch (e) {
    const held = await wd.execute((s) => [...document.querySelectorAll(s)].map((e) => e.textContent.slice(0, 200)), selector).catch(() => "?");
    throw new Error(`${e.message}; it shows ${JSON.stringify(held)}`);
  }
}
const shownTabs = () => wd.execute(() => [...document.querySelectorAll('[role="tab"]')].map((t) => t.textContent.trim()));
const activeTab = () => wd.execute(() => document.querySelector('[role="tab"][aria-selected="true"]')?.textContent ?? "");
async function showTab(name) {
  await wd.click(`//*[@role="tab" and contains(., "${name}")]`);
  await waitText('[data-testid="status-file"]', name);
  // The page shows the tab before the back end has switched to it; what
  // comes next (a reload, a launch) reads the back end's.
  const end = Date.now() + kTimeout;
  for (;;) {
    const active = (await invoke("get_tabs")).find((t) => t.is_active);
    if (active && path.basename(active.file_path ?? "") === name) return;
    if (Date.now() > end) fail(`the back end did not switch to ${name}: ${JSON.stringify(active)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The display as the user sees it, kept under `name`; gives its size. The
// window fills the display, whose image holds what WebKit drew and what it
// did not (a prompt of its own) alike.
function shot(name) {
  const file = path.join(shots, `window-${name}.png`);
  execFileSync("import", ["-window", "root", file], { stdio: "pipe" });
  const png = readFileSync(file);
  return [png.readUInt32BE(16), png.readUInt32BE(20)];
}

// ---- The run ------------------------------------------------------------------------

async function run() {
  const one = makePdf("one", kFive);
  const two = makePdf("two", kFive.slice(0, 2));
  wd = await WebDriver.start({
    driver: process.env.WEBKIT_WEBDRIVER || "WebKitWebDriver",
    binary: parvela,
    args: ["--automation", one],
    env,
    timeout: 2 * kTimeout,
    log: (t) => (log = (log + t).slice(-20000)),
  });

  step("window: it opens at 1280 × 800 and shows the file it was started with");
  await waitText('[data-testid="status-file"]', "one.pdf");
  await waitShown('[data-testid="page-image"]');
  await wd.execute(installToastLog);
  const rect = await wd.windowRect();
  const inner = await wd.execute(() => [innerWidth, innerHeight]);
  check(rect.width === kWidth && rect.height === kHeight, `the window is ${rect.width} × ${rect.height}`);
  check(inner[0] === kWidth && inner[1] === kHeight, `the page is ${inner[0]} × ${inner[1]}`);

  step("ribbon: every tab at 1280 × 800 shows all its groups, whole, with no scrollbar and no glyph box");
  // The glyph check sees a box in this engine too, where no font has the character.
  await wd.execute(() => {
    const probe = document.createElement("span");
    probe.id = "pv-glyph-probe";
    probe.textContent = "\u{1F4DD}";
    document.body.appendChild(probe);
  });
  const probe = await glyphBoxes(wd.page, "#pv-glyph-probe");
  await wd.execute(() => document.getElementById("pv-glyph-probe")?.remove());
  check(probe.length === 1, `a character no installed font has was not seen as a box (${probe.join("; ")})`);
  const folded = [];
  for (const tab of kTabs) {
    await ribbonTab(tab);
    await pageTurn(wd.page);
    const fit = await wd.execute(`return (${ribbonRowFit})(document.querySelector('[data-testid="ribbon-row"]'));`);
    const at = `the ${tab} tab in the window (${fit.folds})`;
    check(fit.groups > 0, `${at} shows no group`);
    check(fit.scroll <= fit.client, `${at} scrolls: ${fit.scroll} px in ${fit.client}`);
    check(fit.faults.length === 0, `${at}: ${fit.faults.join("; ")}`);
    const boxes = await glyphBoxes(wd.page, '[data-testid="ribbon-row"]');
    check(boxes.length === 0, `${at} shows glyph boxes: ${boxes.join("; ")}`);
    const size = await shot(`ribbon-${tab.toLowerCase().replace(" ", "-")}`);
    check(size[0] === kWidth && size[1] === kHeight, `the screenshot of ${at} is ${size.join(" × ")}`);
    if (fit.menus > 0) folded.push(`${tab}: ${fit.folds}`);
  }
  // A group may fold into its "More" menu, which is in the row; say which did.
  if (folded.length) step(`ribbon: groups folded into menus: ${folded.join("; ")}`);

  step("dialogs: Escape closes every dialog of the window");
  const stayed = [];
  const closeWithEscape = async (name, focus) => {
    await waitShown(dialog(name), `the dialog ${name}`);
    if (focus) await wd.click(`${dialog(name)} [placeholder="${focus}"]`);
    await wd.keys("Escape");
    const gone = await waitGone(dialog(name), 5000).then(() => true, () => false);
    if (!gone) {
      stayed.push(name);
      await wd.click(`${dialog(name)} button[aria-label="Close"]`);
      await waitGone(dialog(name));
    }
  };
  for (const [tab, button, name, focus] of kEscapeDialogs) {
    await ribbonTab(tab);
    await wd.click(ribbonButton(button));
    await closeWithEscape(name, focus);
  }
  // The form-field dialog comes after a drag on the page.
  await ribbonTab("Forms");
  await wd.click(ribbonButton("Add Field"));
  const box = await wd.execute(() => document.querySelector('[data-testid="page-image"]').getBoundingClientRect().toJSON());
  await wd.drag(box.x + box.width * 0.2, box.y + box.height * 0.2, box.x + box.width * 0.6, box.y + box.height * 0.24);
  await closeWithEscape("Add Form Field");
  await wd.keys("Control", "Shift", "p");
  await closeWithEscape("Command palette");
  check(stayed.length === 0, `Escape did not close: ${stayed.join(", ")}`);
  await ribbonTab("Home");
  await wd.click(ribbonButton("Select"));

  step("tabs: a launch with a file that is open shows its tab, with its changes");
  await actAndToast(() => launchWith(two), "Opened: two.pdf");
  await showTab("one.pdf");
  await actAndToast(() => wd.click(ribbonButton("Rotate")), "Page rotated 90°");
  const before = await invoke("get_tabs");
  const dirty = before.find((t) => t.is_active);
  check(before.length === 2 && dirty?.dirty && dirty.file_path === one, `one.pdf is not the dirty active tab: ${JSON.stringify(before)}`);
  await showTab("two.pdf");
  const link = path.join(work, "one-link.pdf");
  symlinkSync(one, link);
  for (const file of [one, link]) {
    await actAndToast(() => launchWith(file), `Already open: ${path.basename(file)}`);
    await waitText('[data-testid="status-file"]', "one.pdf");
    const tabs = await invoke("get_tabs");
    const active = tabs.find((t) => t.is_active);
    check(tabs.length === before.length, `the launch with ${file} added a tab: ${JSON.stringify(tabs)}`);
    check(active?.id === dirty.id && active.dirty, `the launch with ${file} did not show the dirty tab ${dirty.id}: ${JSON.stringify(active)}`);
    const shown = await shownTabs();
    check(shown.length === before.length, `the tab bar shows ${JSON.stringify(shown)}`);
    await showTab("two.pdf");
  }
  await shot("already-open");

  const corpus = process.env.PARVELA_CORPUS_DIR || path.join(sourceDir, "../shared/corpus");
  const paper = path.join(corpus, "pdfjs/tracemonkey_annotation_on_page_8.pdf");
  if (!existsSync(paper)) {
    step(`tabs: a truncated paper: skipped: the paper is not at ${paper} (PARVELA_CORPUS_DIR)`);
  } else {
    step("tabs: a truncated 14-page paper opens with the repair notice and the pages it kept");
    const bytes = readFileSync(paper);
    const truncated = path.join(work, "truncated.pdf");
    writeFileSync(truncated, bytes.subarray(0, bytes.length >> 1));
    const mark = await toastMark();
    await actAndToast(() => launchWith(truncated), "Opened: truncated.pdf");
    await expectToast(kRepaired, mark);
    await waitText('[data-testid="page-count"]', "of 11");
    await shot("repaired");
  }

  step("passwords: Encrypt refuses passwords typed differently and writes nothing");
  await showTab("two.pdf");
  const original = readFileSync(two);
  await ribbonTab("Protect");
  await wd.click(ribbonButton("Security Setup"));
  const security = xDialog("Encryption & Permissions");
  const field = (label) => `${security}//label[span[normalize-space()="${label}"]]//input`;
  for (const { typed, says } of [
    { typed: ["u1", "u2", "O1", "O1"], says: "The user passwords do not match." },
    { typed: ["u1", "u1", "O1", "o1"], says: "The owner passwords do not match." },
  ]) {
    const labels = ["User Password", "Confirm User Password", "Owner Password", "Confirm Owner Password"];
    for (let i = 0; i < labels.length; i++) await wd.fill(field(labels[i]), typed[i]);
    await wd.click(`${security}//button[normalize-space()="Encrypt"]`);
    await waitText(`${dialog("Encryption & Permissions")} [role="alert"]`, says);
    check(readFileSync(two).equals(original), `Encrypt with ${JSON.stringify(typed)} changed the file`);
  }
  await shot("password-mismatch");
  await wd.keys("Escape");
  await waitGone(dialog("Encryption & Permissions"));
  check(readFileSync(two).equals(original), "the refused Encrypt changed the file afterwards");

  step("passwords: a wrong password asks again, and the right one opens the file");
  const locked = path.join(work, "locked.pdf");
  qpdf(["--encrypt", "u1", "O1", "256", "--", makePdf("locked-src", kFive.slice(0, 1)), locked]);
  const prompt = dialog("Password Required");
  await launchWith(locked);
  await waitShown(prompt, "the password prompt");
  await wd.fill(`${prompt} input[placeholder="Enter password"]`, "u2");
  await wd.keys("Enter");
  await waitText(prompt, "Wrong password, try again (2 tries left). Enter password:");
  await shot("wrong-password-again");
  await wd.fill(`${prompt} input[placeholder="Enter password"]`, "u1");
  await actAndToast(() => wd.click(`${xDialog("Password Required")}//button[normalize-space()="OK"]`), "Opened: locked.pdf");
  await waitText('[data-testid="status-file"]', "locked.pdf");

  step("tabs: after a reload of the page the tabs are listed at once, the dirty one in view");
  await showTab("one.pdf");
  const held = await invoke("get_tabs");
  await wd.refresh();
  await wd.waitFor((n) => document.querySelectorAll('[role="tab"]').length === n, [held.length], { what: `${held.length} tabs after the reload` });
  await wd.execute(installToastLog);
  check(!(await wd.find('//*[self::h1 or self::h2 or self::h3][normalize-space()="Recent Documents"]')), "the start screen hides the open tabs after the reload");
  const active = await activeTab();
  check(active.includes("one.pdf"), `the active tab after the reload is ${active}`);
  await waitText("span", "• Unsaved changes");
  const after = await invoke("get_tabs");
  check(JSON.stringify(after.map((t) => t.id)) === JSON.stringify(held.map((t) => t.id)), `the reload changed the tabs: ${JSON.stringify(after)}`);
  await shot("after-reload");

  step("window: closing it with unsaved changes asks, and Cancel keeps it");
  const closer = path.join(sourceDir, "tests/tools/support/x11_window.py");
  // A request that comes while the reloaded page is still starting finds
  // no one to ask; the window is asked again until the page asks.
  const asked = (s) => !!document.querySelector(s);
  for (let tries = 1; ; tries++) {
    execFileSync("/usr/bin/python3", [closer, "close", "Parvela"], { stdio: "pipe" });
    const shown = await wd
      .waitFor(asked, [dialog("Unsaved Changes")], { timeout: 5000, what: "the Unsaved Changes prompt after the close request" })
      .then(() => true, (e) => (tries < 12 ? false : Promise.reject(e)));
    if (shown) break;
  }
  await waitText(dialog("Unsaved Changes"), "one.pdf");
  await shot("close-asks");
  await wd.click(`${xDialog("Unsaved Changes")}//button[normalize-space()="Cancel"]`);
  await waitGone(dialog("Unsaved Changes"));
  check((await invoke("get_tabs")).length === held.length, "Cancel on the close prompt closed tabs");
  check((await wd.windowRect()).width === kWidth, "the window went after Cancel on the close prompt");
}

let ok = false;
try {
  await run();
  ok = true;
} catch (e) {
  console.error(`window-e2e: FAIL: ${e.stack ?? e}`);
  try {
    shot("failure");
  } catch {}
  console.error(`window-e2e: the driver's and the program's log:\n${log.slice(-6000)}`);
} finally {
  await wd?.quit();
  rmSync(work, { recursive: true, force: true });
}
console.log(ok ? "window-e2e: ok" : "window-e2e: failed");
process.exit(ok ? 0 : 1);

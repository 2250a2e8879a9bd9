// The file dialogs of `parvela --bridge` as a person meets them: without
// test hooks, Open and Save As show the dialog drawn in the page, which
// lists this machine's folders through the bridge. Headless chromium picks
// a fixture in a temporary folder, saves a copy under a typed name, cancels,
// and refuses to replace a file; the listing endpoint is checked for its
// token and Origin. Screenshots go to $PARVELA_BINARY_DIR/ui-e2e-shots.
//
// Environment:
//   PARVELA_BINARY_DIR   build folder holding app/parvela (required)
//   CHROMIUM             browser binary (default /usr/bin/chromium)
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, realpathSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { kTimeout, pageTurn, pollUntil as poll } from "./waits.mjs";

const started = Date.now();
const binaryDir = process.env.PARVELA_BINARY_DIR;
if (!binaryDir) fail("PARVELA_BINARY_DIR is not set");
const parvela = [path.join(binaryDir, "app", "parvela"), path.join(binaryDir, "parvela")].find((p) => existsSync(p));
const browserPath = process.env.CHROMIUM || "/usr/bin/chromium";
if (!parvela) fail(`no back end in ${binaryDir} (app/parvela or parvela)`);
const shots = path.join(binaryDir, "ui-e2e-shots");
mkdirSync(shots, { recursive: true });
const work = mkdtempSync(path.join(tmpdir(), "parvela-bridge-dialogs-"));
let browser = null;
let backend = null;

function fail(message) {
  console.error(`bridge-dialogs: FAIL: ${message}`);
  throw new Error(message);
}
function check(condition, message) {
  if (!condition) fail(message);
}
function step(name) {
  console.log(`bridge-dialogs: [${((Date.now() - started) / 1000).toFixed(1)}s] ${name}`);
}

// A PDF of `count` Letter pages, each with a filled square; qpdf writes
// the cross-reference table (exit 3: warnings about the missing one).
function makePdf(file, count) {
  const objects = ["<< /Type /Catalog /Pages 2 0 R >>", ""];
  const kids = [];
  for (let i = 0; i < count; i++) {
    const content = `0.1 0.2 0.9 rg 156 246 300 300 re f`;
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${objects.length} 0 R >>`);
    kids.push(`${objects.length} 0 R`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(" ")}] /Count ${count} >>`;
  let body = "%PDF-1.7\n";
  objects.forEach((o, i) => (body += `${i + 1} 0 obj\n${o}\nendobj\n`));
  body += `trailer << /Size ${objects.length + 1} /Root 1 0 R >>\n%%EOF\n`;
  writeFileSync(`${file}.raw`, body);
  try {
    execFileSync("qpdf", [`${file}.raw`, file], { stdio: "pipe" });
  } catch (e) {
    if (e.status !== 3) throw e;
  }
  rmSync(`${file}.raw`);
}

function startBackend(env) {
  backend = spawn(parvela, ["--bridge"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  backend.stderr.on("data", (d) => (stderr += d.toString()));
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`bridge printed no address; stderr: ${stderr}`)), kTimeout);
    backend.stdout.on("data", (d) => {
      out += d.toString();
      const m = /Parvela bridge: (http:\/\/127\.0\.0\.1:\d+)\/#token=([A-Za-z0-9_-]+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ url: `${m[1]}/#token=${m[2]}`, origin: m[1], token: m[2] });
      }
    });
    backend.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`bridge exited with ${code}; stderr: ${stderr}`));
    });
  });
}

async function post(bridge, endpoint, body, headers = {}) {
  const res = await fetch(`${bridge.origin}${endpoint}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", ...headers },
    body: JSON.stringify(body),
  });
  return { status: res.status, text: await res.text() };
}

// Polls within the deadline; see waits.mjs.
function pollUntil(probe, what, timeout = kTimeout) {
  return poll(probe, what, fail, timeout);
}

async function waitToast(page, text) {
  await page.locator("[data-toast-type]").getByText(text, { exact: true }).first().waitFor({ timeout: kTimeout });
}

// Lists the names the dialog shows, once it shows `expect`.
async function shownNames(dialog, expect) {
  const list = dialog.getByRole("listbox", { name: "Folder contents" });
  await list.getByRole("option", { name: expect, exact: true }).waitFor({ timeout: kTimeout });
  return list.getByRole("option").allTextContents();
}

// The first listing can still be arriving and put its own folder back into
// the field, so the path is typed again until the dialog keeps it.
async function goTo(dialog, folder) {
  const end = Date.now() + kTimeout;
  while (true) {
    await dialog.getByLabel("Folder path").fill(folder);
    await dialog.getByLabel("Folder path").press("Enter");
    const kept = await dialog
      .page()
      .waitForFunction(([want]) => document.querySelector('[aria-label="Folder path"]')?.value === want, [folder], { timeout: 3000 })
      .then(() => true, () => false);
    if (kept) return;
    if (Date.now() > end) throw new Error(`the dialog did not go to ${folder}`);
  }
}

async function run() {
  const home = path.join(work, "home");
  const documents = path.join(home, "Documents");
  const picks = path.join(work, "picks");
  mkdirSync(documents, { recursive: true });
  mkdirSync(path.join(picks, "sub"), { recursive: true });
  const runtime = path.join(work, "run");
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  const alpha = path.join(picks, "alpha.pdf");
  makePdf(alpha, 3);
  writeFileSync(path.join(picks, "notes.txt"), "not a PDF\n");
  const env = {
    ...process.env,
    XDG_RUNTIME_DIR: runtime,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
  };
  delete env.XDG_DOCUMENTS_DIR;

  step("starting the bridge without test hooks");
  const bridge = await startBackend(env);
  const auth = { "X-Parvela-Token": bridge.token };

  step("the listing endpoint wants the token, the bridge's Origin and an open dialog");
  let r = await post(bridge, "/bridge/list", { id: "x", path: picks });
  check(r.status === 403, `listing without the token answered ${r.status}`);
  r = await post(bridge, "/bridge/list", { id: "x", path: picks }, { ...auth, Origin: "http://evil.example" });
  check(r.status === 403, `listing from a foreign Origin answered ${r.status}`);
  r = await post(bridge, "/bridge/list", { id: "x", path: picks }, auth);
  check(
    r.status === 400 && JSON.parse(r.text).message === "This file dialog is no longer open",
    `listing without a dialog: ${r.status} ${r.text}`,
  );
  r = await post(bridge, "/test/dialog", { answer: alpha }, auth);
  check(r.status === 404, `the test hook answers without --test-hooks: ${r.status}`);

  browser = await chromium.launch({
    executablePath: browserPath,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-sync"],
  });
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  const confirms = [];
  let confirmAnswer = false;
  page.on("dialog", (d) => {
    confirms.push(d.message());
    void (confirmAnswer ? d.accept() : d.dismiss());
  });
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  await page.goto(bridge.url);
  await page.getByRole("heading", { name: "Recent Documents" }).waitFor({ timeout: kTimeout });
  const openDialog = page.getByRole("dialog", { name: "Open File" });
  const saveDialog = page.getByRole("dialog", { name: "Save File" });

  step("Open, then Cancel: the open operation answers null and nothing opens");
  const cancelled = page.waitForResponse((res) => res.url().endsWith("/ipc/shell:open_dialog"), { timeout: kTimeout });
  await page.getByRole("button", { name: "Open Computer" }).click();
  let dialog = openDialog;
  await dialog.waitFor({ timeout: kTimeout });
  // It starts in the documents folder.
  check((await dialog.getByLabel("Folder path").inputValue()) === documents, "the dialog does not start in ~/Documents");
  await dialog.getByRole("button", { name: "Cancel" }).click();
  const answer = await cancelled;
  check((await answer.text()) === "null", `a cancelled open answered ${await answer.text()}`);
  await dialog.waitFor({ state: "detached", timeout: kTimeout });
  // The page has handled the null answer: anything it does about it has
  // been done by now.
  await pageTurn(page);
  check(await page.getByRole("heading", { name: "Recent Documents" }).isVisible(), "cancel left the start screen");
  check((await page.locator("[data-toast-type]").count()) === 0, "cancel showed a message");

  step("Open, go to the fixture folder, pick the PDF");
  await page.getByRole("button", { name: "Open Computer" }).click();
  await dialog.waitFor({ timeout: kTimeout });
  await goTo(dialog, picks);
  const names = await shownNames(dialog, "alpha.pdf");
  check(JSON.stringify(names.map((n) => n.trim())) === '["sub","alpha.pdf"]', `listed ${JSON.stringify(names)}`);
  await page.screenshot({ path: path.join(shots, "bridge-dialogs-01-open.png") });
  await dialog.getByRole("listbox").getByRole("option", { name: "alpha.pdf" }).dblclick();
  await waitToast(page, "Opened: alpha.pdf");
  await page.getByTestId("page-count").getByText("of 3").waitFor({ timeout: kTimeout });
  await dialog.waitFor({ state: "detached", timeout: kTimeout });

  step("only files a dialog returned are readable");
  r = await post(bridge, "/ipc/shell:read_file", { path: alpha }, auth);
  check(r.status === 200 && Buffer.from(JSON.parse(r.text), "base64").subarray(0, 5).toString() === "%PDF-", `reading the pick: ${r.status}`);
  r = await post(bridge, "/ipc/shell:read_file", { path: path.join(picks, "notes.txt") }, auth);
  check(r.status === 400, `an unpicked file was read: ${r.status}`);

  step("Save As under a typed name");
  const ribbonSaveAs = async () => {
    await page.locator('[data-ribbon-tab="File"]').click();
    await page.getByTestId("ribbon-row").getByRole("button", { name: "Save As", exact: true }).click();
    await saveDialog.waitFor({ timeout: kTimeout });
  };
  dialog = saveDialog;
  await ribbonSaveAs();
  const proposed = await dialog.getByLabel("File name").inputValue();
  check(proposed === "alpha.pdf", `Save As proposed ${proposed}, not the document's own name alpha.pdf`);
  // It starts beside the document, as the desktop window's dialog does.
  const startedIn = await dialog.getByLabel("Folder path").inputValue();
  check(startedIn === realpathSync(picks), `Save As started in ${startedIn}, not beside the document in ${picks}`);
  await goTo(dialog, picks);
  await dialog.getByLabel("File name").fill("copy");
  await page.screenshot({ path: path.join(shots, "bridge-dialogs-02-save.png") });
  await dialog.getByRole("button", { name: "Save", exact: true }).click();
  await waitToast(page, "Saved");
  const copy = path.join(picks, "copy.pdf");
  await pollUntil(() => existsSync(copy), () => `copy.pdf was not written; ${picks} holds ${JSON.stringify(readdirSync(picks))}`);
  execFileSync("qpdf", ["--check", copy], { stdio: "pipe" });
  const pages = /Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [copy]).toString());
  check(pages && pages[1] === "3", `copy.pdf has ${pages && pages[1]} pages`);

  step("Save As over an existing file asks first; declining and Cancel change nothing");
  const before = JSON.stringify(readdirSync(picks).sort());
  const copyTime = statSync(copy).mtimeMs;
  const cancelledSave = page.waitForResponse((res) => res.url().endsWith("/ipc/shell:save_dialog"), { timeout: kTimeout });
  await ribbonSaveAs();
  await goTo(dialog, picks);
  await dialog.getByLabel("File name").fill("copy.pdf");
  const asked = page.waitForEvent("dialog", { timeout: kTimeout });
  await dialog.getByRole("button", { name: "Save", exact: true }).click();
  await asked;
  check(confirms[0] === "copy.pdf already exists.\nDo you want to replace it?", `confirmation: ${JSON.stringify(confirms)}`);
  check(await dialog.isVisible(), "declining the replacement closed the dialog");
  await dialog.getByRole("button", { name: "Cancel" }).click();
  check((await (await cancelledSave).text()) === "null", "a cancelled save did not answer null");
  await dialog.waitFor({ state: "detached", timeout: kTimeout });
  await pageTurn(page);
  check(JSON.stringify(readdirSync(picks).sort()) === before, "cancelling a save changed the folder");
  check(statSync(copy).mtimeMs === copyTime, "cancelling a save rewrote the file");
  check(pageErrors.length === 0, `uncaught errors in the page: ${pageErrors.join("; ")}`);
}

let failed = false;
try {
  await run();
  console.log(`bridge-dialogs: ok in ${((Date.now() - started) / 1000).toFixed(1)} s`);
} catch (e) {
  failed = true;
  console.error(`bridge-dialogs: ${e && e.stack ? e.stack : e}`);
} finally {
  if (browser) {
    const pages = browser.contexts().flatMap((c) => c.pages());
    if (failed && pages[0]) await pages[0].screenshot({ path: path.join(shots, "bridge-dialogs-failure.png") }).catch(() => undefined);
    await browser.close().catch(() => undefined);
  }
  if (backend && backend.exitCode === null) backend.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);

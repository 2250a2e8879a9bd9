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
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const binaryDir = process.env.PARVELA_BINARY_DIR;
if (!binaryDir) fail("PARVELA_BINARY_DIR is not set");
const parvela = [path.join(binaryDir, "app", "parvela"), path.join(binaryDir, "parvela")].find((p) => existsSync(p));
const browserPath = process.env.CHROMIUM || "/usr/bin/chromium";
if (!parvela) fail(`no back end in ${binaryDir} (app/parvela or parvela)`);
if (!existsSync(browserPath)) fail(`no browser at ${browserPath} (scripts/setup installs chromium)`);
const shots = path.join(binaryDir, "ui-e2e-shots");
mkdirSync(shots, { recursive: true });
const work = mkdtempSync(path.join(tmpdir(), "parvela-ui-e2e-"));
const distOverride = process.env.PARVELA_UI_E2E_DIST;

const backends = [];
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
function makePdf(name, pages) {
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
    kids.push(
      add(
        `<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 ${p.w} ${p.h}] /Contents ${stream} 0 R ` +
          `/Resources << /Font << /F1 ${font} 0 R >> >> >>`,
      ),
    );
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${tree} 0 R >>`;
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

function backendEnv() {
  const home = path.join(work, "home");
  mkdirSync(home, { recursive: true });
  // The single-instance socket lives in the runtime folder: a private one
  // keeps this run from handing its launches to another running copy.
  const runtime = path.join(work, "run");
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

function startBackend(files = []) {
  const env = backendEnv();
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
        resolve({ url: m[1], token: m[2] });
      }
    });
    backend.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`bridge exited with ${code}; stderr: ${stderr}`));
    });
  });
}

async function queueDialog(bridge, answer) {
  const origin = new URL(bridge.url).origin;
  const res = await fetch(`${origin}/test/dialog`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Parvela-Token": bridge.token },
    body: JSON.stringify({ answer }),
  });
  check(res.ok, `POST /test/dialog answered ${res.status}: ${await res.text()}`);
}

// ---- Page helpers -------------------------------------------------------------

const kTimeout = 60000;
const kTopZoom = 500;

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

function near(rgb, want, what) {
  const ok = rgb.every((v, i) => Math.abs(v - want[i]) < 40);
  check(ok, `${what}: colour ${rgb} is not ${want}`);
}

async function pageNumber(page) {
  return (await page.getByTestId("page-number").textContent()).trim();
}

// ---- The run ------------------------------------------------------------------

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
  const page = await context.newPage();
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

  step("start screen");
  await page.goto(bridge.url);
  await page.getByRole("heading", { name: "Recent Documents" }).waitFor({ timeout: kTimeout });
  await page.getByText("No recent documents").waitFor({ timeout: kTimeout });
  check(!page.url().includes("token="), "the token stays in the address bar");
  await shot(page, "01-start-screen");

  step("open a file through the open dialog");
  await queueDialog(bridge, a);
  await page.getByRole("button", { name: "Open Computer" }).click();
  await waitToast(page, "Opened: alpha.pdf");
  let img = await pageImage(page, 1275, 1650);
  near(img.mid, red, "page 1");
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
  await page.getByRole("button", { name: "Rotate Right" }).click();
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
  await page.getByRole("button", { name: "Open", exact: true }).click();
  const prompt = page.getByRole("dialog", { name: "Password Required" });
  await prompt.waitFor({ timeout: kTimeout });
  check(await prompt.getByRole("button", { name: "OK" }).isDisabled(), "OK is enabled with an empty password");
  await shot(page, "06-password-prompt");
  await page.getByPlaceholder("Enter password").fill("wrong");
  await page.keyboard.press("Enter");
  await waitToast(page, /^Failed to open: /);
  await prompt.waitFor({ state: "detached", timeout: kTimeout });
  const wrong = await page.getByRole("alert").filter({ hasText: "Failed to open" }).first().textContent();
  check(/password/i.test(wrong), `the wrong-password toast does not mention the password: ${wrong}`);
  await shot(page, "07-wrong-password");
  check((await page.getByRole("tab").count()) === 2, "a wrong password added a tab");
  await queueDialog(bridge, enc);
  await page.getByRole("button", { name: "Open", exact: true }).click();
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
  await page.getByRole("button", { name: "Save As" }).click();
  await waitToast(page, "Saved");
  await page.getByText("alpha-saved.pdf").first().waitFor({ timeout: kTimeout });
  execFileSync("qpdf", ["--check", saved], { stdio: "pipe" });
  const rot = execFileSync("pdfinfo", ["-f", "1", "-l", "1", saved]).toString();
  check(/Page\s+1 rot:\s+90/.test(rot), `the saved page 1 is not turned: ${rot}`);
  await page.getByText("• Unsaved changes").waitFor({ state: "detached", timeout: kTimeout });
  await shot(page, "08-saved");

  step("closing with unsaved changes asks first");
  await page.getByRole("button", { name: "Rotate Left" }).click();
  await waitToast(page, "Page rotated 270°");
  await page.getByText("• Unsaved changes").waitFor({ timeout: kTimeout });
  await page.getByRole("button", { name: "Close", exact: true }).click();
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
  await page.getByRole("button", { name: "Close", exact: true }).click();
  await unsaved.waitFor({ timeout: kTimeout });
  await page.keyboard.press("Escape");
  await unsaved.waitFor({ state: "detached" });
  check((await page.getByRole("tab").count()) === 3, "Escape closed the document");
  await page.getByRole("button", { name: "Close", exact: true }).click();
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
  await page.getByRole("button", { name: "Close", exact: true }).click();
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
  await runSecondLaunch([a]);
  await waitToast(page, "Opened: alpha.pdf");
  await pageImage(page, 1275, 1650);
  // The request arrives as an event and again 500 ms later; it opens once.
  await page.waitForTimeout(1200);
  check((await page.locator("[data-toast-type]").getByText("Opened: alpha.pdf").count()) === 1, "the request opened the file twice");
  check((await page.getByRole("tab").count()) === 2, "the request did not open exactly one new tab");
  await shot(page, "11-second-launch");

  check(pageErrors.length === 0, `uncaught errors in the page: ${pageErrors.join("; ")}`);
}

async function expectMiddle(page, rgb, what) {
  const deadline = Date.now() + kTimeout;
  let last = null;
  while (Date.now() < deadline) {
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
    if (last && last.every((v, i) => Math.abs(v - rgb[i]) < 40)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  fail(`${what}: middle colour ${last} is not ${rgb}`);
}

let failed = false;
try {
  await run();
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

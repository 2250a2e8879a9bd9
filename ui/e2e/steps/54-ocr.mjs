// OCR from the ribbon with the real Tesseract: the ready banner, a run on a
// one-page scan that pdftotext then reads, "Stop OCR" on a three-page scan
// undone in one step, the red banner of a back end that finds no tesseract,
// and Batch OCR of two files written beside their sources.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

const kWords = ["harbor", "lantern", "meadow", "violet", "copper", "garden"];

// A Letter page of large known words, rasterised at 300 dpi and wrapped
// into an image-only PDF of `pages` pages.
function scanPdf(dir, name, pages) {
  const ps = path.join(dir, `${name}.ps`);
  writeFileSync(
    ps,
    `%!PS\n<< /PageSize [612 792] >> setpagedevice\n/Helvetica findfont 40 scalefont setfont\n` +
      `72 650 moveto (${kWords.slice(0, 3).join(" ")}) show 72 560 moveto (${kWords.slice(3).join(" ")}) show showpage\n`,
  );
  const known = path.join(dir, `${name}-known.pdf`);
  execFileSync("ps2pdf", [ps, known], { stdio: "pipe" });
  const png = path.join(dir, `${name}-page`);
  execFileSync("pdftoppm", ["-r", "300", "-png", "-singlefile", known, png], { stdio: "pipe" });
  const out = path.join(dir, `${name}.pdf`);
  execFileSync("img2pdf", ["--imgsize", "300dpi", "-o", out, ...Array(pages).fill(`${png}.png`)], { stdio: "pipe" });
  return out;
}

// A second back end whose PATH holds no tesseract, on a private runtime
// folder so it does not hand over to the running one.
function startBareBackend(work) {
  const root = path.join(work, "ocr-bare");
  for (const d of ["run", "home", "empty-path"]) mkdirSync(path.join(root, d), { recursive: true, mode: 0o700 });
  const binary = [path.join(process.env.PARVELA_BINARY_DIR, "app", "parvela"), path.join(process.env.PARVELA_BINARY_DIR, "parvela")].find((p) => existsSync(p));
  const child = spawn(binary, ["--bridge", "--test-hooks"], {
    env: {
      ...process.env,
      PATH: path.join(root, "empty-path"),
      XDG_RUNTIME_DIR: path.join(root, "run"),
      HOME: path.join(root, "home"),
      XDG_CONFIG_HOME: path.join(root, "home", ".config"),
      XDG_DATA_HOME: path.join(root, "home", ".local/share"),
      XDG_CACHE_HOME: path.join(root, "home", ".cache"),
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("the bare back end printed no address")), 60000);
    child.stdout.on("data", (d) => {
      out += d.toString();
      const m = /Parvela bridge: (http:\/\/127\.0\.0\.1:\d+\/#token=([A-Za-z0-9_-]+))/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ child, bridge: { url: m[1], token: m[2] } });
      }
    });
    child.on("exit", (code) => reject(new Error(`the bare back end exited with ${code}`)));
  });
}

export default async function (ctx) {
  const { bridge, page, work, step, check, openCopy, actAndToast, ribbonTab, ribbonButton, saveNow, queueDialog, shot, closeTab, kTimeout } = ctx;
  const dir = path.join(work, "ocr");
  mkdirSync(dir, { recursive: true });
  const one = scanPdf(dir, "scan1", 1);
  const three = scanPdf(dir, "scan3", 3);
  const dialog = page.getByRole("dialog", { name: "Optical Character Recognition (OCR)" });

  step("ocr: the green banner, a run on a one-page scan, the saved file's text");
  const file = await openCopy(bridge, page, one, "ocr-one.pdf");
  await ribbonTab(page, "Review");
  await ribbonButton(page, "OCR").click();
  const ready = dialog.locator('[data-testid="ocr-banner"][data-state="ready"]');
  await ready.waitFor({ timeout: kTimeout });
  check(/^Tesseract ready\. tesseract \d+\.\d+/.test((await ready.textContent()) ?? ""), `banner: ${await ready.textContent()}`);
  await shot(page, "54-ocr-dialog");
  await actAndToast(
    page,
    () => dialog.getByRole("button", { name: "OK", exact: true }).click(),
    /^OCR added \d+ searchable text region\(s\)\. Use Find \(Ctrl\+F\) to search\.$/,
  );
  check(!(await dialog.count()), "the OCR dialog stayed open after the run");
  await saveNow(page);
  const text = execFileSync("pdftotext", [file, "-"]).toString().toLowerCase();
  const found = kWords.filter((w) => text.includes(w));
  check(found.length >= 5, `pdftotext found only ${found.join(", ")} in: ${text}`);
  await closeTab(page);

  step("ocr: Stop OCR on a three-page scan; one Undo removes the run");
  await openCopy(bridge, page, three, "ocr-three.pdf");
  await ribbonTab(page, "Review");
  await ribbonButton(page, "OCR").click();
  await dialog.locator('[data-testid="ocr-banner"][data-state="ready"]').waitFor({ timeout: kTimeout });
  await dialog.getByRole("button", { name: "OK", exact: true }).click();
  // Progress events that reach the page together show as the last of them,
  // so a busy machine may never show page 1: any page before the last will do.
  await dialog.getByTestId("ocr-progress").getByText(/^Processing page [12] of 3…$/).waitFor({ timeout: kTimeout });
  check(!(await dialog.getByRole("button", { name: "Close" }).count()), "the close button shows during a run");
  await actAndToast(page, () => dialog.getByRole("button", { name: "Stop OCR" }).click(), "OCR cancelled");
  check((await page.locator('[data-toast-type="info"]').getByText("OCR cancelled").count()) > 0, "the cancel was not shown as information");
  check(await dialog.count(), "the dialog closed after a cancelled run");
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await ribbonTab(page, "Home");
  await ctx.ribbonButtonEnabled(page, "Undo", true, "the stopped run left nothing to undo");
  const undos = ctx.ipcCount("undo");
  await ribbonButton(page, "Undo").click();
  await ctx.ipcAnswer("undo", undos + 1);
  await ctx.ribbonButtonEnabled(page, "Undo", false, "one Undo did not bring back the document as opened");
  await closeTab(page);

  step("ocr: Batch OCR of two files writes both beside their sources");
  const batch = path.join(dir, "batch");
  mkdirSync(batch, { recursive: true });
  const a = path.join(batch, "first.pdf");
  const b = path.join(batch, "second.pdf");
  writeFileSync(a, readFileSync(one));
  writeFileSync(b, readFileSync(one));
  await openCopy(bridge, page, one, "ocr-batch-host.pdf");
  await ribbonTab(page, "Review");
  await ribbonButton(page, "Batch OCR").click();
  const batchDialog = page.getByRole("dialog", { name: "Batch OCR" });
  await queueDialog(bridge, [a, b]);
  await batchDialog.getByRole("button", { name: /^Select PDFs… \(0 selected\)$/ }).click();
  await batchDialog.getByRole("button", { name: /^Select PDFs… \(2 selected\)$/ }).waitFor({ timeout: kTimeout });
  await actAndToast(page, () => batchDialog.getByRole("button", { name: "Run OCR" }).click(), "Batch OCR complete: 2 succeeded, 0 failed");
  for (const out of [path.join(batch, "first_ocr.pdf"), path.join(batch, "second_ocr.pdf")]) {
    check(existsSync(out), `${out} was not written`);
    check(execFileSync("pdftotext", [out, "-"]).toString().toLowerCase().includes("meadow"), `${out} has no text layer`);
  }
  check(!(await batchDialog.count()), "the Batch OCR dialog stayed open");
  await closeTab(page);

  step("ocr: with no tesseract on PATH the red banner shows and OK stays disabled");
  const bare = await startBareBackend(work);
  const other = await page.context().newPage();
  try {
    await other.goto(bare.bridge.url);
    await other.bringToFront();
    await other.getByRole("heading", { name: "Recent Documents" }).waitFor({ timeout: kTimeout });
    const copy = path.join(dir, "ocr-bare.pdf");
    writeFileSync(copy, readFileSync(one));
    await queueDialog(bare.bridge, copy);
    await other.keyboard.press("Control+o");
    await other.locator("[data-toast-type]").getByText("Opened: ocr-bare.pdf").first().waitFor({ timeout: kTimeout });
    await other.locator('[data-ribbon-tab="Review"]').click();
    await other.getByTestId("ribbon-row").getByRole("button", { name: "OCR", exact: true }).click();
    const bareDialog = other.getByRole("dialog", { name: "Optical Character Recognition (OCR)" });
    const missing = bareDialog.locator('[data-testid="ocr-banner"][data-state="missing"]');
    await missing.waitFor({ timeout: kTimeout });
    check(
      (await missing.textContent()) ===
        "Tesseract OCR is not installed or not found in system PATH. Please install Tesseract to use this feature.",
      `red banner: ${await missing.textContent()}`,
    );
    check(await bareDialog.getByRole("button", { name: "OK", exact: true }).isDisabled(), "OK is enabled without tesseract");
    await other.screenshot({ path: path.join(ctx.shots, "54-ocr-missing.png") });
  } finally {
    await other.close();
    bare.child.kill("SIGTERM");
    await page.bringToFront();
  }
}

// The offline OCR engine: the Settings dialog downloads its model pack from
// the stand-in that ui_e2e.sh starts, the OCR dialog then shows PaddleOCR
// ready, and a run on a one-line scan adds its text. The local Tesseract is
// chosen again at the end for the steps after this one.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

// A Letter page with one large line, rasterised at 300 dpi into an
// image-only PDF.
function scanPdf(dir) {
  const ps = path.join(dir, "line.ps");
  writeFileSync(ps, "%!PS\n<< /PageSize [612 792] >> setpagedevice\n/Helvetica findfont 18 scalefont setfont\n72 650 moveto (Hello world 123) show showpage\n");
  const known = path.join(dir, "line-known.pdf");
  execFileSync("ps2pdf", [ps, known], { stdio: "pipe" });
  const png = path.join(dir, "line-page");
  execFileSync("pdftoppm", ["-r", "300", "-png", "-singlefile", known, png], { stdio: "pipe" });
  const out = path.join(dir, "line.pdf");
  execFileSync("img2pdf", ["--imgsize", "300dpi", "-o", out, `${png}.png`], { stdio: "pipe" });
  return out;
}

export default async function (ctx) {
  const { bridge, page, work, step, check, fail, openCopy, actAndToast, waitToast, ribbonTab, ribbonButton, openSettings, saveNow, shot, kTimeout } = ctx;
  if (!process.env.PARVELA_PADDLE_MODEL_HUB_URL) fail("the OCR pack stand-in is not running (ui_e2e.sh starts it)");
  const dir = path.join(work, "ocr-paddle");
  mkdirSync(dir, { recursive: true });
  const scan = scanPdf(dir);

  step("paddle: Settings downloads the model pack from the stand-in");
  let settings = await openSettings(page);
  await settings.getByLabel("PaddleOCR PP-OCRv4 (ONNX, English)").check();
  await settings.getByText("Missing Paddle OCR files: det.onnx, rec.onnx, dict.txt").waitFor({ timeout: kTimeout });
  await actAndToast(page, () => settings.getByRole("button", { name: "Download Paddle OCR pack (~15 MB)" }).click(), "Paddle OCR engine pack installed.");
  await settings.getByText("Paddle OCR engine pack is installed.").waitFor({ timeout: kTimeout });
  await shot(page, "55-paddle-pack");
  await settings.getByRole("button", { name: "Save", exact: true }).click();
  await waitToast(page, "Settings saved.");
  await settings.waitFor({ state: "detached", timeout: kTimeout });

  step("paddle: the OCR dialog shows PaddleOCR ready and a run reads the scan");
  const file = await openCopy(bridge, page, scan, "ocr-paddle.pdf");
  const dialog = page.getByRole("dialog", { name: "Optical Character Recognition (OCR)" });
  await ribbonTab(page, "Review");
  await ribbonButton(page, "OCR").click();
  const ready = dialog.locator('[data-testid="ocr-banner"][data-state="ready"]');
  await ready.waitFor({ timeout: kTimeout });
  const banner = (await ready.textContent()) ?? "";
  check(banner === "PaddleOCR ready. PaddleOCR PP-OCRv4 (ONNX)", `banner: ${banner}`);
  await dialog.getByText("Enhance scan before OCR", { exact: false }).click();  // the page as rendered
  await actAndToast(
    page,
    () => dialog.getByRole("button", { name: "OK", exact: true }).click(),
    /^OCR added \d+ searchable text region\(s\)\. Use Find \(Ctrl\+F\) to search\.$/,
  );
  await saveNow(page);
  const text = execFileSync("pdftotext", [file, "-"]).toString();
  check(text.includes("Hello world 123"), `pdftotext read: ${text}`);
  await page.getByRole("tab", { selected: true }).getByRole("button", { name: "Close tab" }).click();
  for (let i = 0; i < 100 && (await page.getByRole("tab", { name: /ocr-paddle/ }).count()); i++) await page.waitForTimeout(100);

  settings = await openSettings(page);
  await settings.getByLabel("Tesseract (bundled / system)").check();
  await settings.getByRole("button", { name: "Save", exact: true }).click();
  await settings.waitFor({ state: "detached", timeout: kTimeout });
}

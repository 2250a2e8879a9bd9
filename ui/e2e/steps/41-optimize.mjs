// Compress and Optimize from the ribbon, the PDF/A check on a ghostscript
// PDF/A-2 file and the accessibility check on an untagged file.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.join(here, "..", "..", "..", "tests", "tools", "support", "optimize_fixtures.py");

function pdfaFile(dir) {
  const lib = "/usr/share/ghostscript";
  const version = existsSync(lib) ? readdirSync(lib).find((v) => existsSync(path.join(lib, v, "lib", "PDFA_def.ps"))) : null;
  if (!version) throw new Error("ghostscript's PDFA_def.ps is missing");
  const def = execFileSync("sed", [
    "s|(srgb.icc)|(/usr/share/color/icc/ghostscript/srgb.icc)|",
    path.join(lib, version, "lib", "PDFA_def.ps"),
  ]).toString();
  writeFileSync(path.join(dir, "def.ps"), def);
  writeFileSync(path.join(dir, "in.ps"), "%!PS\n/Helvetica findfont 24 scalefont setfont 72 700 moveto (Hello) show showpage\n");
  execFileSync("gs", [
    "-q", "-dPDFA=2", "-dBATCH", "-dNOPAUSE", "-dNOSAFER", "-sColorConversionStrategy=RGB", "-sDEVICE=pdfwrite",
    "-dPDFACompatibilityPolicy=1", `-sOutputFile=${path.join(dir, "pdfa.pdf")}`, path.join(dir, "def.ps"),
    path.join(dir, "in.ps"),
  ], { stdio: "pipe" });
}

export default async function (ctx) {
  const { bridge, page, work, step, check, ribbonTab, ribbonButton, queueDialog, openCopy, actAndToast, qpdf, shot, closeTab, kTimeout } = ctx;
  const dir = path.join(work, "optimize");
  mkdirSync(dir, { recursive: true });
  pdfaFile(dir);
  execFileSync("/usr/bin/python3", [fixtures, dir], { stdio: "pipe" });
  const tabsBefore = await page.getByRole("tab").count();

  step("optimize: Compress \"Balanced\" writes a checked copy");
  await openCopy(bridge, page, path.join(dir, "image.pdf"), "opt-image.pdf");
  await ribbonTab(page, "Convert");
  await ribbonButton(page, "Compress PDF").click();
  const compress = page.getByRole("dialog", { name: "Compress PDF" });
  await compress.waitFor({ timeout: kTimeout });
  check(await compress.getByRole("radio", { name: /Balanced/ }).isChecked(), "Balanced is not the default preset");
  const out = path.join(work, "opt-image-compressed.pdf");
  await queueDialog(bridge, out);
  await actAndToast(page, () => compress.getByRole("button", { name: "Compress & Save…" }).click(), /^Compressed: .+ → .+ \(\d+% smaller\)$/);
  qpdf(["--check", out]);
  check(!(await compress.count()), "the Compress dialog stayed open");

  step("optimize: Optimize at 150 DPI, then undo");
  await ribbonButton(page, "Optimize").click();
  const optimize = page.getByRole("dialog", { name: "Optimize PDF" });
  await optimize.getByRole("radio", { name: "150 DPI — eBook / Email" }).check();
  await actAndToast(page, () => optimize.getByRole("button", { name: "Optimize", exact: true }).click(), /^Optimized: .+ images downsampled\.$/);
  await shot(page, "41-optimized");
  await ribbonTab(page, "Home");
  await ctx.ribbonButtonEnabled(page, "Undo", true, "Optimize left nothing to undo");
  const undos = ctx.ipcCount("undo");
  await ribbonButton(page, "Undo").click();
  await ctx.ipcAnswer("undo", undos + 1);
  await ctx.ribbonButtonEnabled(page, "Undo", false, "one undo did not bring back the document as opened");
  await ctx.ribbonButtonEnabled(page, "Redo", true, "undo left nothing to redo");
  await closeTab(page);

  step("optimize: the ghostscript PDF/A-2 file is conformant at PDF/A-2b");
  await openCopy(bridge, page, path.join(dir, "pdfa.pdf"), "opt-pdfa.pdf");
  await ribbonTab(page, "Convert");
  await ribbonButton(page, "Check PDF/A").click();
  const pdfa = page.getByRole("dialog", { name: "PDF/A Compliance" });
  await pdfa.getByRole("button", { name: "Validate" }).click();
  await pdfa.getByText("✓ Document is Conformant").waitFor({ timeout: kTimeout });
  await shot(page, "41-pdfa");
  await page.keyboard.press("Escape");
  await pdfa.waitFor({ state: "detached", timeout: kTimeout });
  await closeTab(page);

  step("optimize: the accessibility check lists the three document warnings");
  await openCopy(bridge, page, path.join(dir, "plain.pdf"), "opt-plain.pdf");
  await ribbonTab(page, "Review");
  await ribbonButton(page, "Accessibility").click();
  const a11y = page.getByRole("dialog", { name: "Accessibility Check" });
  await a11y.getByText("3 warnings").waitFor({ timeout: kTimeout });
  for (const code of ["NOT_TAGGED", "NO_LANG", "NO_TITLE"]) {
    check((await a11y.getByText(code, { exact: true }).count()) === 1, `the accessibility list misses ${code}`);
  }
  await shot(page, "41-accessibility");
  await a11y.getByRole("button", { name: "Close", exact: true }).last().click();
  check(!(await a11y.count()), "the accessibility dialog stayed open");
  await closeTab(page);
  check((await page.getByRole("tab").count()) === tabsBefore, "the optimisation steps left a tab open");
}

// Combine Files, Batch Convert and Save webpage as PDF from the ribbon,
// with file dialogs answered by the test hooks and the web capture done by
// the stand-in browser that tests/tools/ui_e2e.sh hands the back end.
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

export default async function (ctx) {
  const { bridge, page, work, step, check, ribbonTab, ribbonButton, queueDialog, openCopy, actAndToast, expectToastAfter, toastMark, makePdf, pdfPages, qpdf, shot, kTimeout } = ctx;
  const dir = path.join(work, "convert");
  mkdirSync(dir, { recursive: true });
  const spec = (n, label) =>
    Array.from({ length: n }, (_, i) => ({ w: 612, h: 792, color: "0.2 0.4 0.8", rect: "100 300 200 200", label: `${label}${i + 1}` }));
  const three = makePdf("convert-three", spec(3, "Three"));
  const two = makePdf("convert-two", spec(2, "Two"));
  const tabsBefore = await page.getByRole("tab").count();

  // What the front end asks the shell's dialogs, to check proposed names.
  const dialogRequests = [];
  const onRequest = (r) => {
    const cmd = new URL(r.url()).pathname.replace(/^\/ipc\//, "");
    if (cmd.startsWith("shell:")) dialogRequests.push({ cmd, args: JSON.parse(r.postData() || "{}") });
  };
  page.on("request", onRequest);

  step("convert: Combine a 3-page and a 2-page file, then open the result");
  await openCopy(bridge, page, three, "convert-base.pdf");
  await ribbonTab(page, "Home");
  await ribbonButton(page, "Combine").click();
  const combine = page.getByRole("dialog", { name: "Combine Files" });
  await combine.waitFor({ timeout: kTimeout });
  check(await combine.getByRole("button", { name: "Create" }).isDisabled(), "Create is enabled with no files");
  await queueDialog(bridge, [three, two, three]);
  await combine.getByRole("button", { name: "Add Files…" }).click();
  await combine.getByTestId("combine-row").nth(1).waitFor({ timeout: kTimeout });
  check((await combine.getByTestId("combine-row").count()) === 2, "a path added twice made two rows");
  const combined = path.join(path.dirname(three), "Combined.pdf");
  await queueDialog(bridge, combined);
  await actAndToast(page, () => combine.getByRole("button", { name: "Create" }).click(), "Combined 2 files (5 pages) → Combined.pdf");
  const save = dialogRequests.filter((d) => d.cmd === "shell:save_dialog").pop();
  check(save && save.args.defaultPath === combined, `Combine proposed ${JSON.stringify(save?.args)} instead of ${combined}`);
  check(pdfPages(combined) === 5, "the combined file does not have 5 pages");
  qpdf(["--check", combined]);
  await page.getByRole("tab", { name: /Combined\.pdf/ }).first().waitFor({ timeout: kTimeout });
  check(!(await combine.count()), "the Combine dialog stayed open");

  step("convert: an export proposes the document's own name");
  await page.getByRole("tab", { name: /Combined\.pdf/ }).first().click();
  await ribbonTab(page, "Home");
  // A folder that does not exist: the export fails at once, after the dialog.
  await queueDialog(bridge, path.join(dir, "no-such-folder", "Combined.docx"));
  await actAndToast(page, () => ribbonButton(page, "To Word").click(), "Export failed: Combined.docx — No such file or directory");
  const exported = dialogRequests.filter((d) => d.cmd === "shell:save_dialog").pop();
  check(exported?.args.defaultPath === "Combined.docx", `To Word proposed ${JSON.stringify(exported?.args)}, not Combined.docx`);

  step("convert: Batch to Excel with one broken file, then the target switch");
  const inputs = [path.join(dir, "one.pdf"), path.join(dir, "bad.pdf"), path.join(dir, "two.pdf")];
  copyFileSync(three, inputs[0]);
  writeFileSync(inputs[1], "this is not a PDF");
  copyFileSync(two, inputs[2]);
  await ribbonTab(page, "Convert");
  await ribbonButton(page, "Batch Convert").click();
  const batch = page.getByRole("dialog", { name: "Batch Convert" });
  await batch.waitFor({ timeout: kTimeout });
  await batch.getByRole("button", { name: /^To Excel/ }).click();
  await queueDialog(bridge, inputs);
  await batch.getByRole("button", { name: "Add Files…" }).click();
  await batch.getByRole("button", { name: "Convert 3 Files" }).waitFor({ timeout: kTimeout });
  await actAndToast(page, () => batch.getByRole("button", { name: "Convert 3 Files" }).click(), /^Converted 2, failed 1\. bad\.pdf: Failed to open: /);
  // The rows follow the run's progress events, which travel apart from the
  // answer that brought the toast: wait for them to settle.
  let statuses = [];
  await ctx.pollUntil(
    async () => {
      statuses = await batch.getByTestId("batch-status").allInnerTexts();
      return !statuses.some((s) => s === "Pending");
    },
    () => `rows still pending after the run: ${statuses.join(" | ")}`,
  );
  check(statuses.filter((s) => s === "✓ Done").length === 2, `rows after the run: ${statuses.join(" | ")}`);
  check(statuses.filter((s) => s.startsWith("✗ Failed to open")).length === 1, `rows after the run: ${statuses.join(" | ")}`);
  check(!(await batch.getByTestId("batch-progress").count()), "the progress bar stayed after the run");
  await shot(page, "53-batch-done");
  await batch.getByRole("button", { name: /^To Word/ }).click();
  check((await batch.getByTestId("batch-row").count()) === 3, "switching Excel to Word emptied the list");
  await batch.getByRole("button", { name: /^To PDF/ }).click();
  check((await batch.getByTestId("batch-row").count()) === 0, "switching Word to PDF kept the list");
  await batch.getByRole("button", { name: "Close", exact: true }).last().click();
  check(!(await batch.count()), "the Batch Convert dialog stayed open");

  step("convert: Save webpage refuses a bare scheme, then a capture opens");
  await ribbonButton(page, "From Webpage").first().click();
  const web = page.getByRole("dialog", { name: "Save webpage as PDF" });
  await web.waitFor({ timeout: kTimeout });
  await actAndToast(page, () => web.getByRole("button", { name: "Save & Open" }).click(), "Enter a webpage URL");
  await web.getByLabel("URL").fill("https://example.test/docs/intro.html");
  const mark = await toastMark(page);
  await web.getByLabel("URL").press("Enter");
  await expectToastAfter(page, "Webpage saved as PDF", mark);
  await page.getByRole("tab", { name: /example-test-intro\.pdf/ }).first().waitFor({ timeout: kTimeout });
  check(!(await web.count()), "the Save webpage dialog stayed open");

  page.off("request", onRequest);
  // Back to the tabs the step found.
  while ((await page.getByRole("tab").count()) > tabsBefore) await ctx.closeTab(page);
}

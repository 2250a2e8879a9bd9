// Save over a file another program replaced while it was open: the window
// asks before anything is overwritten; Cancel leaves the other program's
// file, Save As... writes the document under a new name, and Overwrite
// writes it over the changed file.
import { readFileSync, renameSync, writeFileSync } from "node:fs";
import path from "node:path";

export default async function (ctx) {
  const { page, bridge, work, step, check, actAndToast, ribbonTab, ribbonButton, openCopy, makePdf, fivePages } = ctx;
  const { queueDialog, pdfPages, closeTab, kTimeout } = ctx;
  const five = fivePages("changed-five");
  const one = makePdf("changed-one", [{ w: 612, h: 792, color: "0.1 0.7 0.2", rect: "100 100 200 200", label: "Other" }]);
  const question = page.getByRole("dialog", { name: "The file changed on disk" });
  // Another program puts `source` in the place of `file`, as editors and
  // sync clients do: a new file renamed over the old one.
  const replace = (file, source) => {
    const incoming = path.join(work, "incoming.pdf");
    writeFileSync(incoming, readFileSync(source));
    renameSync(incoming, file);
  };
  const rotate = () => actAndToast(page, () => ribbonButton(page, "Rotate").click(), "Page rotated 90°");
  const askedOnSave = async () => {
    await page.keyboard.press("Control+s");
    await question.waitFor({ timeout: kTimeout });
    const text = await question.textContent();
    check(/was changed by another program since you opened it\. Overwrite it\?/.test(text ?? ""), `the question reads: ${text}`);
  };

  step("save changed: a file replaced while open is not overwritten on Cancel");
  const file = await openCopy(bridge, page, five, "changed.pdf");
  const pages = pdfPages(file);
  await ribbonTab(page, "Home");
  await rotate();
  replace(file, one);
  await askedOnSave();
  await question.getByRole("button", { name: "Cancel" }).click();
  await question.waitFor({ state: "detached", timeout: kTimeout });
  check(readFileSync(file).equals(readFileSync(one)), "Cancel overwrote the other program's file");

  step("save changed: Save As... writes the document under another name");
  const other = path.join(work, "changed-copy.pdf");
  await askedOnSave();
  await queueDialog(bridge, other);
  await actAndToast(page, () => question.getByRole("button", { name: "Save As…" }).click(), "Saved");
  check(pdfPages(other) === pages, `the Save As copy has ${pdfPages(other)} pages, not ${pages}`);
  check(readFileSync(file).equals(readFileSync(one)), "Save As overwrote the other program's file");

  step("save changed: Overwrite writes over the changed file");
  await rotate();
  replace(other, one);
  await askedOnSave();
  await actAndToast(page, () => question.getByRole("button", { name: "Overwrite" }).click(), "Saved");
  check(pdfPages(other) === pages, `the overwritten file has ${pdfPages(other)} pages, not ${pages}`);
  // Saved by us, the file is the tab's own again: the next save asks nothing.
  await rotate();
  await actAndToast(page, () => page.keyboard.press("Control+s"), "Saved");
  check(!(await question.isVisible()), "a save after our own save asked about the file");
  await closeTab(page);
}

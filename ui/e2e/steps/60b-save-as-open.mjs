// Save As never gives two tabs of one file: onto a file another tab holds
// (by its path or a link to it) it is refused with a toast that names the
// file and nothing is written; onto the tab's own file, by a link, it is a
// plain save of that file, and the link stays a link. Saving a new
// document as it is closed refuses another tab's file the same way.
import { execFileSync } from "node:child_process";
import { lstatSync, readFileSync, symlinkSync } from "node:fs";
import path from "node:path";

// The rotation pdfinfo reads for page 1 of `file`.
function firstPageRotation(file) {
  const info = execFileSync("pdfinfo", ["-f", "1", "-l", "1", file]).toString();
  return Number(/Page\s+1 rot:\s+(\d+)/.exec(info)?.[1]);
}

export default async function (ctx) {
  const { bridge, page, work, step, check, shot, actAndToast, ribbonTab, ribbonButton, openCopy, makePdf, queueDialog } = ctx;
  const { bridgePost, closeTab, kTimeout } = ctx;
  const tabs = async () => JSON.parse((await bridgePost(bridge, "/ipc/get_tabs", {})).text);
  const saveAs = async (target, toast) => {
    await queueDialog(bridge, target);
    await ribbonTab(page, "File");
    await actAndToast(page, () => ribbonButton(page, "Save As").click(), toast);
  };

  const sheet = (label) => [{ w: 612, h: 792, color: "0.1 0.6 0.3", rect: "156 246 300 300", label }];
  const held = await openCopy(bridge, page, makePdf("save-as-held", sheet("Held")), "save-as-held.pdf");
  const mine = await openCopy(bridge, page, makePdf("save-as-mine", sheet("Mine")), "save-as-mine.pdf");
  const heldLink = path.join(work, "save-as-held-link.pdf");
  const mineLink = path.join(work, "save-as-mine-link.pdf");
  symlinkSync(held, heldLink);
  symlinkSync(mine, mineLink);
  const heldBytes = readFileSync(held);

  step("save as: onto a file another tab holds is refused, naming it, and nothing is written");
  await ribbonTab(page, "Home");
  await actAndToast(page, () => ribbonButton(page, "Rotate").click(), "Page rotated 90°");
  const before = await tabs();
  const refusals = [
    [held, "Save failed: save-as-held.pdf is open in another tab; close it first or choose another name."],
    [heldLink, "Save failed: save-as-held-link.pdf is open in another tab as save-as-held.pdf; close it first or choose another name."],
  ];
  for (const [target, toast] of refusals) {
    await saveAs(target, toast);
    check(readFileSync(held).equals(heldBytes), `Save As onto ${path.basename(target)} wrote the other tab's file`);
    check(lstatSync(heldLink).isSymbolicLink(), `Save As onto ${path.basename(target)} replaced the link`);
    const now = await tabs();
    const active = now.find((t) => t.is_active);
    check(now.length === before.length, `Save As onto ${path.basename(target)} changed the tabs: ${JSON.stringify(now)}`);
    check(active?.file_path === mine && active.dirty, `the tab lost its file or its changes: ${JSON.stringify(active)}`);
  }
  await page.getByTestId("status-file").filter({ hasText: "save-as-mine.pdf" }).waitFor({ timeout: kTimeout });
  await shot(page, "60b-save-as-refused");

  step("save as: onto the tab's own file by a link saves that file and keeps the link");
  await saveAs(mineLink, "Saved");
  const after = (await tabs()).find((t) => t.is_active);
  check(after?.file_path === mine && !after.dirty, `the tab after saving onto its own file: ${JSON.stringify(after)}`);
  check(lstatSync(mineLink).isSymbolicLink(), "saving onto the tab's own file replaced the link by a file");
  check(firstPageRotation(mine) === 90, `the tab's own file was not saved (page 1 turned ${firstPageRotation(mine)}°)`);
  await page.getByTestId("status-file").filter({ hasText: "save-as-mine.pdf" }).waitFor({ timeout: kTimeout });

  step("save as: a new document saved on closing onto another tab's file is refused, and stays open");
  await ribbonTab(page, "File");
  await actAndToast(page, () => ribbonButton(page, "New").click(), "New document created");
  await ribbonTab(page, "Home");
  await actAndToast(page, () => ribbonButton(page, "Rotate").click(), "Page rotated 90°");
  const open = (await tabs()).length;
  await page.getByRole("tab", { selected: true }).getByRole("button", { name: "Close tab" }).click();
  const prompt = page.getByRole("dialog", { name: "Unsaved Changes" });
  await prompt.waitFor({ timeout: kTimeout });
  await queueDialog(bridge, held);
  await actAndToast(page, () => prompt.getByRole("button", { name: "Save", exact: true }).click(),
    "Save failed: save-as-held.pdf is open in another tab; close it first or choose another name.");
  check(readFileSync(held).equals(heldBytes), "saving the new document on closing wrote the other tab's file");
  const kept = await tabs();
  check(kept.length === open && kept.find((t) => t.is_active)?.dirty, `the new document did not stay open with its changes: ${JSON.stringify(kept)}`);

  for (let i = 0; i < 3; i++) await closeTab(page);
}

// Passwords that cannot lock anyone out, and Escape on every dialog.
// Encrypt asks for each password twice and, when the two differ, says so
// and writes nothing; a wrong password at open asks again and the right one
// then opens the file; Decrypt says it takes the owner password and asks
// for it over the dialog; and every dialog of the window closes on Escape,
// the topmost one only when one asks a question over another.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";

// The dialogs of the ribbon, as [ribbon tab, button, dialog]; `focus` is a
// field to type into first, since Escape must close the dialog from inside
// its fields too. The window's run walks them too.
export const kEscapeDialogs = [
  ["File", "Webpage", "Save webpage as PDF"],
  ["File", "Print", "Print"],
  ["File", "Metadata", "Document Properties"],
  ["File", "Security", "Encryption & Permissions", "Required to open"],
  ["File", "Settings", "Settings"],
  ["File", "Check for Updates", "Software Update"],
  ["Home", "Find", "Find & Replace"],
  ["Home", "Open Drive", "Open from Google Drive"],
  ["Home", "Batch", "Batch Convert"],
  ["Home", "Combine", "Combine Files"],
  ["Home", "Compress", "Compress PDF"],
  ["Convert", "Optimize", "Optimize PDF"],
  ["Convert", "Check PDF/A", "PDF/A Compliance"],
  ["Review", "Bookmarks", "Bookmarks", "Bookmark title..."],
  ["Review", "OCR", "Optical Character Recognition (OCR)"],
  ["Review", "Batch OCR", "Batch OCR"],
  ["Review", "Accessibility", "Accessibility Check"],
  ["Page Layout", "Organize", "Organize Pages"],
  ["Page Layout", "Split", "Split PDF"],
  ["Page Layout", "Insert", "Insert Pages"],
  ["Page Layout", "Extract", "Extract Pages"],
  ["Page Layout", "Header & Footer", "Header & Footer"],
  ["Page Layout", "Watermark", "Add Text Watermark"],
  ["Page Layout", "Bates Numbers", "Bates Numbering"],
  ["Page Layout", "Page Labels", "Page Labels"],
  ["Forms", "Fields", "Interactive Form Fields"],
  ["Forms", "Signature Wizard", "Signature Wizard"],
  ["Forms", "View Signatures", "Digital Signatures"],
  ["Forms", "Sign & Send", "Sign & Send"],
  ["Protect", "Audit Log", "Audit Trail"],
  ["AI", "AI Assistant", "AI Assistant"],
];

export default async function passwordsAndDialogs(ctx) {
  const { bridge, page, step, check, ribbonTab, ribbonButton, openCopy, queueDialog, actAndToast, ipcCount, pageTurn, shot, kTimeout } = ctx;
  const source = ctx.makePdf("pw-src", [
    { w: 612, h: 792, color: "0.9 0.1 0.1", rect: "156 246 300 300", label: "Locked one" },
    { w: 612, h: 792, color: "0.1 0.7 0.2", rect: "156 246 300 300", label: "Locked two" },
  ]);
  const security = page.getByRole("dialog", { name: "Encryption & Permissions" });
  const prompt = page.getByRole("dialog", { name: "Password Required" });
  const openSecurity = async () => {
    await ribbonTab(page, "Protect");
    await ribbonButton(page, "Security Setup").click();
    await security.waitFor({ timeout: kTimeout });
  };
  const typePasswords = async (user, userAgain, owner, ownerAgain) => {
    await security.getByLabel("User Password", { exact: true }).fill(user);
    await security.getByLabel("Confirm User Password").fill(userAgain);
    await security.getByLabel("Owner Password", { exact: true }).fill(owner);
    await security.getByLabel("Confirm Owner Password").fill(ownerAgain);
  };

  step("passwords: Encrypt refuses passwords typed differently and writes nothing");
  const file = await openCopy(bridge, page, source, "pw-locked.pdf");
  const original = readFileSync(file);
  await openSecurity();
  const refusals = [
    { typed: ["u1", "u2", "O1", "O1"], says: "The user passwords do not match." },
    { typed: ["u1", "u1", "O1", "o1"], says: "The owner passwords do not match." },
    { typed: ["u1", "", "", ""], says: "The user passwords do not match." },
  ];
  for (const { typed, says } of refusals) {
    await typePasswords(...typed);
    const before = ipcCount("encrypt_with_permissions");
    await security.getByRole("button", { name: "Encrypt" }).click();
    await security.getByRole("alert").filter({ hasText: says }).waitFor({ timeout: kTimeout });
    await pageTurn(page);
    check(ipcCount("encrypt_with_permissions") === before, `Encrypt with ${JSON.stringify(typed)} was sent to the back end`);
    check(readFileSync(file).equals(original), `Encrypt with ${JSON.stringify(typed)} changed the file`);
  }
  await shot(page, "61-password-mismatch");
  // Typing again takes the refusal away; matching passwords encrypt.
  await typePasswords("u1", "u1", "O1", "O1");
  check((await security.getByRole("alert").count()) === 0, "the refusal stays after the passwords were typed again");
  await actAndToast(page, () => security.getByRole("button", { name: "Encrypt" }).click(), "Document encrypted and saved");
  await security.waitFor({ state: "detached", timeout: kTimeout });
  const shown = ctx.qpdfOut(["--show-encryption", "--password=O1", file]);
  check(/R = 6/.test(shown) && /Supplied password is owner password/.test(shown), `the encrypted file: ${shown}`);
  execFileSync("pdfinfo", ["-upw", "u1", file], { stdio: "pipe" });

  step("passwords: a wrong password asks again, and the right one opens the file");
  await ctx.closeTab(page);
  const tries = ipcCount("open_pdf_with_password");
  await queueDialog(bridge, file);
  await page.keyboard.press("Control+o");
  await prompt.waitFor({ timeout: kTimeout });
  await prompt.getByPlaceholder("Enter password").fill("u2");
  await page.keyboard.press("Enter");
  await prompt.getByText("Wrong password, try again (2 tries left). Enter password:").waitFor({ timeout: kTimeout });
  await shot(page, "61-wrong-password-again");
  await prompt.getByPlaceholder("Enter password").fill("u1");
  await actAndToast(page, () => prompt.getByRole("button", { name: "OK" }).click(), "Opened: pw-locked.pdf");
  await page.getByTestId("page-image").waitFor({ timeout: kTimeout });
  check(ipcCount("open_pdf_with_password") === tries + 2, `the open sent ${ipcCount("open_pdf_with_password") - tries} passwords, not 2`);

  step("passwords: Decrypt takes the owner password and asks for it over the dialog");
  await openSecurity();
  await security.getByText("Decrypt takes the owner password").waitFor({ timeout: kTimeout });
  // With the owner field empty the prompt asks, drawn over the dialog:
  // Escape closes the prompt and leaves the dialog open.
  await security.getByRole("button", { name: "Decrypt" }).click();
  await prompt.getByText("Enter the owner password to remove the encryption:").waitFor({ timeout: kTimeout });
  await page.keyboard.press("Escape");
  await prompt.waitFor({ state: "detached", timeout: kTimeout });
  await ctx.expectToastAfter(page, /^Decrypt failed: /);
  check(await security.isVisible(), "Escape on the password prompt closed the dialog under it too");
  // The user password is not enough; the prompt's OK is reachable (a click
  // on it fails when the dialog covers it).
  await security.getByRole("button", { name: "Decrypt" }).click();
  await prompt.getByPlaceholder("Enter password").fill("u1");
  await actAndToast(
    page,
    () => prompt.getByRole("button", { name: "OK" }).click(),
    "Decrypt failed: The owner password is required to remove the encryption",
  );
  await security.getByLabel("Owner Password", { exact: true }).fill("O1");
  await actAndToast(page, () => security.getByRole("button", { name: "Decrypt" }).click(), "Document decrypted");
  await ctx.saveNow(page);
  check(/File is not encrypted/.test(ctx.qpdfOut(["--show-encryption", file])), "the file saved after Decrypt is still encrypted");
  await ctx.closeTab(page);

  step("dialogs: Escape closes every dialog");
  await openCopy(bridge, page, ctx.fivePages("escape-five"), "escape-five.pdf");
  await page.getByTestId("page-image").waitFor({ timeout: kTimeout });
  const stayed = [];
  const closeWithEscape = async (name, focus) => {
    const d = page.getByRole("dialog", { name, exact: true });
    await d.waitFor({ timeout: kTimeout });
    if (focus) await d.getByPlaceholder(focus).click();
    await page.keyboard.press("Escape");
    const gone = await d.waitFor({ state: "detached", timeout: 5000 }).then(() => true, () => false);
    if (!gone) {
      stayed.push(name);
      // Out of the way of the next one, as a user would.
      await d.getByRole("button", { name: "Close" }).first().click();
      await d.waitFor({ state: "detached", timeout: kTimeout });
    }
  };
  for (const [tab, button, name, focus] of kEscapeDialogs) {
    await ribbonTab(page, tab);
    await ribbonButton(page, button).click();
    await closeWithEscape(name, focus);
  }
  // The form-field dialog comes after a drag on the page.
  await ribbonTab(page, "Forms");
  await ribbonButton(page, "Add Field").click();
  const box = await page.getByTestId("page-image").boundingBox();
  await page.mouse.move(box.x + box.width * 0.2, box.y + box.height * 0.2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.24, { steps: 6 });
  await page.mouse.up();
  await closeWithEscape("Add Form Field");
  // The command palette, from its search field.
  await page.keyboard.press("Control+Shift+p");
  await closeWithEscape("Command palette");
  check(stayed.length === 0, `Escape did not close: ${stayed.join(", ")}`);
  await ctx.closeTab(page);
}

// Forms: a text field and a check box placed with the form-field tool,
// filled on the page, then through Interactive Form Fields as one undo
// step, and the document flattened.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";

// Drags on the page image from one fraction of its size to another.
async function dragOnPage(page, from, to) {
  const box = await page.getByTestId("page-image").boundingBox();
  await page.mouse.move(box.x + box.width * from[0], box.y + box.height * from[1]);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * ((from[0] + to[0]) / 2), box.y + box.height * ((from[1] + to[1]) / 2), { steps: 4 });
  await page.mouse.move(box.x + box.width * to[0], box.y + box.height * to[1], { steps: 4 });
  await page.mouse.up();
}

function fields(ctx, file) {
  const json = JSON.parse(ctx.qpdfOut(["--json", "--json-key=acroform", file]));
  // A radio button's widget has no name of its own: its group's full name.
  return Object.fromEntries(json.acroform.fields.map((f) => [f.partialname || f.fullname, f.value]));
}

export default async function (ctx) {
  const { bridge, page, work, step, check, ribbonTab, ribbonButton, openCopy, actAndToast, expectToastAfter, toastMark, saveNow, shot, makePdf, ipcCount, ipcAnswer, closeTab, kTimeout } = ctx;
  const source = makePdf("form-src", [{ w: 612, h: 792, color: "0.9 0.9 0.9", rect: "72 600 100 20", label: "Application" }]);
  const file = await openCopy(bridge, page, source, "form-e2e.pdf");

  step("forms: place and name a text field and a check box with the form-field tool");
  await ribbonTab(page, "Forms");
  const add = page.getByRole("dialog", { name: "Add Form Field" });
  // Escape closes the dialog without a field (the saved file has two).
  await actAndToast(page, () => ribbonButton(page, "Add Field").click(), "Drag on the page to place the form field");
  await dragOnPage(page, [0.2, 0.2], [0.6, 0.24]);
  await add.waitFor({ timeout: kTimeout });
  await page.keyboard.press("Escape");
  await add.waitFor({ state: "detached", timeout: kTimeout });
  await actAndToast(page, () => ribbonButton(page, "Add Field").click(), "Drag on the page to place the form field");
  await dragOnPage(page, [0.2, 0.2], [0.6, 0.24]);
  await add.waitFor({ timeout: kTimeout });
  await add.getByText("Adds a form field on page 1 at the position you selected.").waitFor();
  await add.getByLabel("Field name").fill("   ");
  check(await add.getByRole("button", { name: "Add Field" }).isDisabled(), "a blank name leaves Add Field enabled");
  await add.getByLabel("Field name").fill("Name");
  check(await add.getByRole("button", { name: "Cancel" }).isEnabled(), "the Add Form Field dialog has no Cancel");
  await shot(page, "39-add-form-field");
  await actAndToast(page, () => add.getByRole("button", { name: "Add Field" }).click(), 'Added text field "Name"');
  await add.waitFor({ state: "detached" });

  await actAndToast(page, () => ribbonButton(page, "Add Field").click(), "Drag on the page to place the form field");
  await dragOnPage(page, [0.2, 0.3], [0.24, 0.33]);
  await add.waitFor({ timeout: kTimeout });
  await add.getByLabel("Field name").fill("Agree");
  await add.getByLabel("Type").selectOption("checkbox");
  await actAndToast(page, () => add.getByRole("button", { name: "Add Field" }).click(), 'Added checkbox field "Agree"');

  step("forms: fill the text field on the page and save");
  await actAndToast(page, () => ribbonButton(page, "Fill Forms").click(), "2 form fields found. Click fields on the page to fill them.");
  const input = page.locator('input[data-field="Name"]');
  await input.waitFor({ timeout: kTimeout });
  const sets = ipcCount("set_field_value");
  const renders = ipcCount("render_page");
  await input.fill("Zoë");
  await input.press("Enter");
  // The value is in the document once its command is answered; the viewer
  // then draws the page again with it.
  const set = await ipcAnswer("set_field_value", sets + 1);
  check(set.status === 200, `set_field_value answered ${set.status}: ${set.text}`);
  await ipcAnswer("render_page", renders + 1);
  await page.waitForFunction(() => document.querySelector('[data-testid="page-image"]')?.complete, null, { timeout: kTimeout });
  await ctx.pageTurn(page);
  check(ipcCount("set_field_value") === sets + 1, `Enter sent the value ${ipcCount("set_field_value") - sets} times`);
  await shot(page, "39-fill-forms");
  await saveNow(page);
  let values = fields(ctx, file);
  check(values.Name === "u:Zoë", `the saved value is ${JSON.stringify(values)}`);
  check(Object.keys(values).length === 2, `the file has other fields than Name and Agree: ${JSON.stringify(values)}`);
  check(execFileSync("pdftotext", [file, "-"]).toString().includes("Zoë"), "pdftotext does not show the filled value");

  step("forms: Fill Forms is a switch of each tab");
  const fillPressed = async () => (await ribbonButton(page, "Fill Forms").getAttribute("aria-pressed")) === "true";
  check(await fillPressed(), "Fill Forms does not show as on");
  await openCopy(bridge, page, source, "form-e2e-other.pdf");
  await ribbonTab(page, "Forms");
  check(!(await fillPressed()), "Fill Forms is on in a tab where it was never turned on");
  check((await page.locator('input[data-field="Name"]').count()) === 0, "a field input shows in the other tab");
  await closeTab(page);
  await page.getByRole("tab", { name: /form-e2e\.pdf/ }).click();
  await input.waitFor({ timeout: kTimeout });
  await ribbonTab(page, "Forms");
  check(await fillPressed(), "Fill Forms is no longer on in its own tab");
  await actAndToast(page, () => ribbonButton(page, "Fill Forms").click(), "Form fill mode off");

  step("forms: Interactive Form Fields writes every value as one undo step");
  await ribbonButton(page, "Fields").click();
  const dlg = page.getByRole("dialog", { name: "Interactive Form Fields" });
  await dlg.getByText("Name (Text)").waitFor({ timeout: kTimeout });
  await dlg.getByText("Agree (CheckBox)").waitFor();
  check((await dlg.getByLabel("Name (Text)").inputValue()) === "Zoë", "the dialog does not show the filled value");
  await dlg.getByLabel("Name (Text)").fill("Ada");
  await dlg.getByLabel("Agree (CheckBox)").check();
  await shot(page, "39-form-fields-dialog");
  await actAndToast(page, () => dlg.getByRole("button", { name: "Save Form Data" }).click(), "2 fields updated");
  await dlg.waitFor({ state: "detached" });
  await saveNow(page);
  values = fields(ctx, file);
  check(values.Name === "u:Ada" && values.Agree === "/Yes", `Save Form Data wrote ${JSON.stringify(values)}`);
  await page.keyboard.press("Control+z");
  await page.getByText("• Unsaved changes").waitFor({ timeout: kTimeout });
  await saveNow(page);
  values = fields(ctx, file);
  check(values.Name === "u:Zoë" && values.Agree !== "/Yes", `one undo did not revert both values: ${JSON.stringify(values)}`);

  step("forms: Flatten PDF toasts the counts and leaves no form");
  await ribbonTab(page, "Protect");
  const mark = await toastMark(page);
  await ribbonButton(page, "Flatten PDF").click();
  const text = await expectToastAfter(page, /^Flattened \d+ annotation\(s\) and \d+ form field\(s\)$/, mark);
  // Both fields carry the appearance they were made or filled with.
  check(text === "Flattened 0 annotation(s) and 2 form field(s)", `flatten toast: ${text}`);
  await saveNow(page);
  check(/Form:\s+none/.test(execFileSync("pdfinfo", [file]).toString()), "the flattened file still has a form");
  check(execFileSync("pdftotext", [file, "-"]).toString().includes("Zoë"), "the flattened value is not on the page");
  await closeTab(page);

  await fillCorpusForms(ctx);
}

// The office and pdfTeX forms of the public corpus fill on the page: every
// field gets its input, radio buttons as radio buttons, check boxes as
// check boxes, and what is chosen is what other readers see.
async function fillCorpusForms(ctx) {
  const { bridge, page, step, check, ribbonTab, ribbonButton, openCopy, actAndToast, saveNow, shot, ipcCount, ipcAnswer, closeTab, pollUntil, kTimeout } = ctx;
  const corpus = process.env.PARVELA_CORPUS_DIR || path.join(process.env.PARVELA_SOURCE_DIR || "", "../shared/corpus");
  const office = path.join(corpus, "sample-files/012-libreoffice-form_libreoffice-form.pdf");
  const tex = path.join(corpus, "sample-files/010-pdflatex-forms_pdflatex-forms.pdf");
  if (!existsSync(office) || !existsSync(tex)) {
    step(`forms: skipped: the corpus forms are not at ${corpus} (PARVELA_CORPUS_DIR)`);
    return;
  }
  // Clicking a field scrolls the viewer to it; the viewer keeps its scroll
  // for the next document, whose steps click at fixed places on the page.
  const scrollBack = () =>
    page.getByTestId("page-image").evaluate((el) => {
      for (let n = el.parentElement; n; n = n.parentElement) n.scrollTop = 0;
    });
  const answered = async (command, before) => {
    const a = await ipcAnswer(command, before + 1);
    check(a.status === 200, `${command} answered ${a.status}: ${a.text}`);
  };

  step("forms: the office form fills on the page, its gender as two radio buttons");
  let file = await openCopy(bridge, page, office, "office-form.pdf");
  await ribbonTab(page, "Forms");
  await actAndToast(page, () => ribbonButton(page, "Fill Forms").click(), "9 form fields found. Click fields on the page to fill them.");
  await page.locator('input[data-field="First Name"]').waitFor({ timeout: kTimeout });
  check((await page.locator('input[data-field="First Name"]').inputValue()) === "Alice", "First Name does not show Alice");
  const radios = page.locator('input[type="radio"][data-field="female"]');
  check((await radios.count()) === 2, `the gender shows ${await radios.count()} radio buttons`);
  check((await page.locator('input[type="text"][data-field="female"], input:not([type])[data-field="female"]').count()) === 0,
    "a radio button shows as a text box");
  let sets = ipcCount("set_field_value");
  // The inputs show the document's value: they change once it is answered.
  await page.locator('input[type="radio"][data-field="female"][data-state="2"]').click();
  await answered("set_field_value", sets);
  await pollUntil(() => page.locator('input[type="radio"][data-field="female"][data-state="2"]').isChecked(),
    "the chosen radio button is not on");
  check(!(await page.locator('input[type="radio"][data-field="female"][data-state="1"]').isChecked()), "both radio buttons are on");
  sets = ipcCount("set_field_value");
  await page.locator('input[type="checkbox"][data-field="gdpr"]').click();
  await answered("set_field_value", sets);
  await pollUntil(() => page.locator('input[type="checkbox"][data-field="gdpr"]').isChecked(), "the gdpr box is not ticked");
  await shot(page, "39-office-form");
  await saveNow(page);
  let values = fields(ctx, file);
  check(values.female === "/2" && values.gdpr !== "/Off", `the office form saved ${JSON.stringify(values)}`);
  await actAndToast(page, () => ribbonButton(page, "Fill Forms").click(), "Form fill mode off");
  await scrollBack();
  await closeTab(page);

  step("forms: the pdfTeX form (widgets without /P) fills on the page");
  file = await openCopy(bridge, page, tex, "tex-form.pdf");
  await ribbonTab(page, "Forms");
  await actAndToast(page, () => ribbonButton(page, "Fill Forms").click(), "3 form fields found. Click fields on the page to fill them.");
  const name = page.locator('input[data-field="Name"]');
  await name.waitFor({ timeout: kTimeout });
  check((await page.locator('input[data-field="Submit"]').count()) === 0, "the push button shows as an input");
  sets = ipcCount("set_field_value");
  await name.fill("Knuth");
  await name.press("Enter");
  await answered("set_field_value", sets);
  sets = ipcCount("set_field_value");
  await page.locator('input[type="checkbox"][data-field="Check"]').click();
  await answered("set_field_value", sets);
  await pollUntil(() => page.locator('input[type="checkbox"][data-field="Check"]').isChecked(), "the pdfTeX box is not ticked");
  await shot(page, "39-tex-form");
  await saveNow(page);
  values = fields(ctx, file);
  check(values.Name === "u:Knuth" && values.Check === "/Yes", `the pdfTeX form saved ${JSON.stringify(values)}`);
  check(execFileSync("pdftotext", [file, "-"]).toString().includes("Knuth"), "pdftotext does not show the filled pdfTeX field");
  await actAndToast(page, () => ribbonButton(page, "Fill Forms").click(), "Form fill mode off");
  await scrollBack();
  await closeTab(page);
}

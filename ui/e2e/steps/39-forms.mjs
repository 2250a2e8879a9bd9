// Forms: a text field and a check box placed with the form-field tool,
// filled on the page, then through Interactive Form Fields as one undo
// step, and the document flattened.
import { execFileSync } from "node:child_process";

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
  return Object.fromEntries(json.acroform.fields.map((f) => [f.partialname, f.value]));
}

export default async function (ctx) {
  const { bridge, page, work, step, check, ribbonTab, ribbonButton, openCopy, actAndToast, expectToastAfter, toastMark, saveNow, shot, makePdf, ipcCount, ipcAnswer, closeTab, kTimeout } = ctx;
  const source = makePdf("form-src", [{ w: 612, h: 792, color: "0.9 0.9 0.9", rect: "72 600 100 20", label: "Application" }]);
  const file = await openCopy(bridge, page, source, "form-e2e.pdf");

  step("forms: place and name a text field and a check box with the form-field tool");
  await ribbonTab(page, "Forms");
  await actAndToast(page, () => ribbonButton(page, "Add Field").click(), "Drag on the page to place the form field");
  await dragOnPage(page, [0.2, 0.2], [0.6, 0.24]);
  const add = page.getByRole("dialog", { name: "Add Form Field" });
  await add.waitFor({ timeout: kTimeout });
  await add.getByText("Adds a form field on page 1 at the position you selected.").waitFor();
  await add.getByLabel("Field name").fill("   ");
  check(await add.getByRole("button", { name: "Add Field" }).isDisabled(), "a blank name leaves Add Field enabled");
  await add.getByLabel("Field name").fill("Name");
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
  check(execFileSync("pdftotext", [file, "-"]).toString().includes("Zoë"), "pdftotext does not show the filled value");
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
  check(text === "Flattened 1 annotation(s) and 0 form field(s)", `flatten toast: ${text}`);
  await saveNow(page);
  check(/Form:\s+none/.test(execFileSync("pdfinfo", [file]).toString()), "the flattened file still has a form");
  check(execFileSync("pdftotext", [file, "-"]).toString().includes("Zoë"), "the flattened value is not on the page");
  await closeTab(page);
}

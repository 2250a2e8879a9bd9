// The text tools: a span edited in place, a paragraph in Fit and Reflow, a
// staged line edit committed by a save, a drag, Type Text, and Find &
// Replace with its highlights.
import { helveticaPagePdf } from "../pdf-words.mjs";

function textPdf(work, qpdf) {
  const lines = [
    [72, 700, "Hello world"],
    [72, 680, "Second line here"],
    [72, 600, "The quick brown fox jumps"],
    [72, 586, "over the lazy dog and"],
    [72, 572, "runs into the forest."],
    [72, 500, "Another paragraph to edit"],
    [72, 486, "with a second line"],
    [72, 300, "Footer stays put"],
  ];
  const content = lines.map(([x, y, t]) => `BT /F1 12 Tf 1 0 0 1 ${x} ${y} Tm (${t}) Tj ET`).join("\n");
  return helveticaPagePdf(work, "text-edit-source", content, qpdf);
}

// Presses the mouse on a span box until the layer shows it held. The page
// is redrawn after a save and its boxes are listed anew, so a box measured
// a moment before may be gone when the button goes down, or the list may be
// replaced while the button is down; a press that did not hold is released
// in place, which only selects, and the next try waits for the box to be
// listed again. A selected box's title no longer names its text, so the
// box is then found as the selected one. The press goes down only where the
// page shows a span box: a box measured before the view moved could put it
// on the ribbon, whose release would pick another tool (`reselect` puts the
// Select tool back after a press that did not hold).
async function grabSpan(page, box, timeout, reselect) {
  const end = Date.now() + timeout;
  const held = page.locator('[data-testid="text-span-box"].border-green-600');
  const target = box.or(page.locator('[data-testid="text-span-box"][title^="Selected"]'));
  while (Date.now() < end) {
    await target.waitFor({ timeout: Math.max(1, end - Date.now()) });
    await target.scrollIntoViewIfNeeded();
    const at = await target.boundingBox();
    const onBox = at
      ? await page.evaluate(
          ([x, y]) => document.elementFromPoint(x, y)?.getAttribute("data-testid") === "text-span-box",
          [at.x + 5, at.y + 5],
        )
      : false;
    if (!onBox) {
      await page.waitForTimeout(200);
      continue;
    }
    await page.mouse.move(at.x + 5, at.y + 5);
    await page.mouse.down();
    if (await held.first().waitFor({ timeout: 15000 }).then(() => true, () => false)) return at;
    await page.mouse.up();
    await reselect();
  }
  throw new Error("the span box never took the press");
}

export default async function (ctx) {
  const { page, bridge, work, step, check, shot, actAndToast, ribbonTab, ribbonButton, pdfText, openCopy, saveNow, qpdf } = ctx;
  const file = await openCopy(bridge, page, textPdf(work, qpdf), "text-edit.pdf");
  await ribbonTab(page, "Home");

  step("text edit: a span edited in place with the select tool");
  await ribbonButton(page, "Select").click();
  const hello = page.locator('[data-testid="text-span-box"][title*="Hello world"]');
  await hello.waitFor({ timeout: ctx.kTimeout });
  await hello.dblclick();
  const spanEditor = page.getByTestId("span-editor");
  await spanEditor.fill("Howdy world");
  await actAndToast(page, () => spanEditor.press("Enter"), "Text updated");
  await shot(page, "36-span-edited");

  step("text edit: a paragraph in Fit, then one in Reflow");
  await ribbonButton(page, "Edit Object").click();
  const block = page.locator('[data-testid="text-block-box"][title*="The quick brown"]');
  await block.waitFor({ timeout: ctx.kTimeout });
  await page.getByTitle(/^Fit: keep surrounding/).click();
  await block.dblclick();
  const blockEditor = page.getByTestId("block-editor");
  await blockEditor.fill("The quick brown fox jumps\nover the sleepy cat and\nruns into the forest.");
  await actAndToast(page, () => blockEditor.press("Control+Enter"), "Paragraph updated");
  await page.getByTitle(/^Reflow: wrap text/).click();
  const other = page.locator('[data-testid="text-block-box"][title*="Another paragraph"]');
  await other.waitFor({ timeout: ctx.kTimeout });
  await other.dblclick();
  await page.getByTestId("block-editor").fill("Another paragraph, now edited and reflowed with a second line");
  await actAndToast(page, () => page.getByTestId("block-editor").press("Control+Enter"), "Paragraph updated");
  await shot(page, "36-paragraphs");

  step("text edit: a staged line edit is committed by the save");
  await page.getByTitle("Double-click a line to edit it in place").click();
  const line = page.locator('[data-testid="text-line-box"][title*="Second line here"]');
  await line.waitFor({ timeout: ctx.kTimeout });
  await line.dblclick();
  const lineEditor = page.getByTestId("line-editor");
  await lineEditor.fill("Second line staged");
  await actAndToast(page, () => lineEditor.press("Enter"), "Edit staged — will commit on save or page change");
  await page.getByTestId("staged-line").first().waitFor({ timeout: ctx.kTimeout });
  await page.getByText("1 pending", { exact: true }).waitFor({ timeout: ctx.kTimeout });
  await shot(page, "36-staged");
  await saveNow(page);
  const saved = pdfText(file, 1);
  check(saved.includes("Second line staged") && !saved.includes("Second line here"), `staged edit not saved: ${saved}`);
  check(saved.includes("Howdy world") && saved.includes("sleepy cat"), `earlier edits not saved: ${saved}`);

  step("text edit: a span dragged to another place");
  await ribbonButton(page, "Select").click();
  const footer = page.locator('[data-testid="text-span-box"][title*="Footer stays put"]');
  await footer.waitFor({ timeout: ctx.kTimeout });
  await actAndToast(
    page,
    async () => {
      const box = await grabSpan(page, footer, ctx.kTimeout, () => ribbonButton(page, "Select").click());
      await page.mouse.move(box.x + 60, box.y - 40, { steps: 5 });
      await page.mouse.move(box.x + 125, box.y - 85, { steps: 5 });
      await page.mouse.up();
    },
    "Text moved",
  );
  await shot(page, "36-moved");

  step("text edit: Type Text places new text");
  await ribbonButton(page, "Type Text").click();
  const surface = page.getByTestId("type-text-surface");
  const area = await surface.boundingBox();
  await surface.click({ position: { x: area.width * 0.55, y: area.height * 0.3 } });
  const typed = page.getByTestId("type-text-box");
  await typed.waitFor({ timeout: ctx.kTimeout });
  await typed.type("Typed note");
  await actAndToast(page, () => typed.press("Control+Enter"), "Text placed");

  step("text edit: Find highlights the matches, Replace All changes them");
  await ribbonButton(page, "Select").click();
  await page.keyboard.press("Control+f");
  const find = page.getByPlaceholder("Find...");
  await find.fill("stays");
  await find.press("Enter");
  await page.getByText("1 Result Found").waitFor({ timeout: ctx.kTimeout });
  await page.getByTestId("search-hit-current").waitFor({ timeout: ctx.kTimeout });
  await shot(page, "36-find");
  await page.getByPlaceholder("Replace with...").fill("remains");
  await actAndToast(page, () => page.getByRole("button", { name: "Replace All", exact: true }).click(), "Replaced 1 occurrence");
  await page.keyboard.press("Escape");
  await saveNow(page);
  const final = pdfText(file, 1);
  check(final.includes("Footer remains put") && final.includes("Typed note"), `replace or typed text not saved: ${final}`);
  check(final.includes("Second line staged") && !final.includes("Second line here"), `line edit lost: ${final}`);
  await shot(page, "36-final");
  await ctx.closeTab(page, "keys");
}

// The text tools on a real two-column paper whose fonts have no space
// glyph (its words are spaced by TJ adjustments): a span edited with its
// spaces kept, an affiliation rewritten as a paragraph and as a line with
// nothing of the old text left, the editors at the text's size with their
// controls in view, Type Text growing with its lines, and Find stepping
// through word-sized hits in reading order beside the page.
import { existsSync } from "node:fs";
import path from "node:path";
import { pdfWords } from "../pdf-words.mjs";

// The words on the baseline of `anchor` (one of `words`) between x0 and x1.
function wordsAlong(words, anchor, x0, x1) {
  return words
    .filter((w) => Math.abs(w.y1 - anchor.y1) < 0.5 && w.x0 >= x0 - 0.5 && w.x0 < x1)
    .sort((a, b) => a.x0 - b.x0);
}

// The place of the words `texts` that follow one another on one line.
function findRun(words, texts) {
  for (let i = 0; i + texts.length <= words.length; i++) {
    if (texts.every((t, k) => words[i + k].text === t && Math.abs(words[i + k].y1 - words[i].y1) < 0.5)) {
      return { first: words[i], last: words[i + texts.length - 1] };
    }
  }
  return null;
}

// Checks that the line at `before` (the run of `oldTexts` in the file as it
// was) now shows exactly `newTexts`, at about the old size, with word gaps
// of an ordinary space.
function checkLine(check, beforeWords, file, oldTexts, newTexts, what) {
  const old = findRun(beforeWords, oldTexts);
  check(old, `${what}: "${oldTexts.join(" ")}" is not in the original`);
  const after = pdfWords(file, 1);
  const anchor = after.find((w) => w.text === newTexts[0] && Math.abs(w.y1 - old.first.y1) < 1 && Math.abs(w.x0 - old.first.x0) < 2);
  check(anchor, `${what}: no "${newTexts[0]}" where "${oldTexts[0]}" stood; line: ${JSON.stringify(wordsAlong(after, old.first, old.first.x0 - 50, old.last.x1 + 50).map((w) => w.text))}`);
  const line = wordsAlong(after, anchor, old.first.x0, Math.max(old.last.x1, old.first.x0 + 200));
  check(
    JSON.stringify(line.map((w) => w.text)) === JSON.stringify(newTexts),
    `${what}: the line reads ${JSON.stringify(line.map((w) => w.text))}, not ${JSON.stringify(newTexts)}`,
  );
  const oldHeight = old.first.y1 - old.first.y0;
  for (const w of line) {
    check(Math.abs(w.y1 - w.y0 - oldHeight) < 0.15 * oldHeight, `${what}: "${w.text}" is ${(w.y1 - w.y0).toFixed(1)} pt high, the old text ${oldHeight.toFixed(1)}`);
  }
  for (let i = 1; i < line.length; i++) {
    const gap = line[i].x0 - line[i - 1].x1;
    check(gap > 0.1 * oldHeight && gap < 0.6 * oldHeight, `${what}: the gap before "${line[i].text}" is ${gap.toFixed(1)} pt`);
  }
  // Nothing of the old words is left anywhere on the page.
  for (const t of oldTexts.filter((t) => !newTexts.includes(t))) {
    const left = after.filter((w) => w.text === t && Math.abs(w.y1 - old.first.y1) < 3);
    check(left.length === 0, `${what}: "${t}" is still on the line`);
  }
}

// The font size, in page points, an editor box shows its text at.
async function editorPoints(locator, scale) {
  const px = await locator.evaluate((el) => parseFloat(getComputedStyle(el).fontSize));
  return px / scale;
}

export default async function (ctx) {
  const { page, bridge, step, check, shot, actAndToast, ribbonTab, ribbonButton, openCopy, saveNow, kTimeout } = ctx;
  const ipc = async (cmd, args = {}) => {
    const res = await ctx.bridgePost(bridge, `/ipc/${cmd}`, args);
    check(res.ok, `${cmd} answered ${res.status}: ${res.text}`);
    return JSON.parse(res.text);
  };
  const corpus = process.env.PARVELA_CORPUS_DIR || path.join(process.env.PARVELA_SOURCE_DIR || "", "../shared/corpus");
  const paper = path.join(corpus, "pdfjs/tracemonkey_annotation_on_page_8.pdf");
  if (!existsSync(paper)) {
    step(`text edit on a paper: skipped: the paper is not at ${paper} (PARVELA_CORPUS_DIR)`);
    return;
  }
  const original = pdfWords(paper, 1);
  const file = await openCopy(bridge, page, paper, "paper.pdf");
  // Pixels per point at 100 %.
  const scale = 150 / 72;
  await ribbonTab(page, "Home");

  // Double-clicks the box of `kind` ("span", "block", "line") whose title
  // holds `oldTexts`, checks its editor shows the text at its own size
  // (8.97 pt), types `newTexts` and applies it with `key`, saves, and
  // checks the line on the page.
  const editInPlace = async (kind, oldTexts, newTexts, key, toast) => {
    const box = page.locator(`[data-testid="text-${kind}-box"][title*="${oldTexts.join(" ")}"]`);
    await box.waitFor({ timeout: kTimeout });
    await box.dblclick();
    const editor = page.getByTestId(`${kind}-editor`);
    const points = await editorPoints(editor, scale);
    check(Math.abs(points - 8.97) < 0.3, `the ${kind} editor shows ${points.toFixed(2)} pt text, not 8.97`);
    const opened = await editor.inputValue();
    check(opened.startsWith(oldTexts.join(" ")), `the ${kind} editor opens with ${JSON.stringify(opened)}`);
    await shot(page, `36-paper-${kind}-editor`);
    await editor.fill(newTexts.join(" "));
    await actAndToast(page, () => editor.press(key), toast);
    await saveNow(page);
    checkLine(check, original, file, oldTexts, newTexts, `${kind} edit`);
  };

  step("text edit on a paper: a span keeps its spaces where the font has no space glyph");
  await ribbonButton(page, "Select").click();
  await editInPlace("span", ["Intel", "Corporation"], ["Intel", "Corp.", "edited"], "Enter", "Text updated");

  step("text edit on a paper: a paragraph is replaced whole at its own size, the controls in view");
  await ribbonButton(page, "Edit Object").click();
  const controls = page.getByTestId("text-edit-controls");
  await controls.waitFor({ timeout: kTimeout });
  const bar = await controls.boundingBox();
  const view = page.viewportSize();
  check(bar && bar.x >= 0 && bar.y >= 0 && bar.x + bar.width <= view.width && bar.y + bar.height <= view.height,
    `the Line/Fit/Reflow controls are outside the window: ${JSON.stringify(bar)}`);
  await editInPlace("block", ["Adobe", "Corporation"], ["Adobe", "Systems", "Inc."], "Control+Enter", "Paragraph updated");

  step("text edit on a paper: a line is replaced whole");
  await page.getByTitle("Double-click a line to edit it in place").click();
  await editInPlace("line", ["Mozilla", "Corporation"], ["Mozilla", "Foundation"], "Enter",
    "Edit staged — will commit on save or page change");
  await page.getByTitle("Click a paragraph to edit and reflow the whole block").click();

  step("text edit on a paper: Type Text grows with its lines and previews the placed size");
  await ribbonButton(page, "Type Text").click();
  // Below the last lines of the page, brought into view first.
  const viewer = page.getByTestId("page-viewer");
  await viewer.evaluate((el) => (el.scrollTop = el.scrollHeight));
  const surface = page.getByTestId("type-text-surface");
  const area = await surface.boundingBox();
  await page.mouse.click(area.x + area.width * 0.3, area.y + area.height * 0.93);
  const typed = page.getByTestId("type-text-box");
  await typed.waitFor({ timeout: kTimeout });
  const hint = await page.getByTestId("type-text-hint").textContent();
  check(hint.includes("Ctrl+Enter"), `the Type Text box does not say how to place it: ${hint}`);
  const oneLine = (await typed.boundingBox()).height;
  await typed.type("Typed first line");
  await typed.press("Enter");
  await typed.type("Typed second line");
  const grown = await typed.evaluate((el) => ({ height: el.clientHeight, content: el.scrollHeight }));
  check(grown.height >= 1.8 * oneLine && grown.content <= grown.height + 1,
    `the Type Text box did not grow with its second line: ${JSON.stringify(grown)} (one line ${oneLine})`);
  const previewPoints = await editorPoints(typed, scale);
  await shot(page, "36-paper-type-text");
  await actAndToast(page, () => typed.press("Control+Enter"), "Text placed");
  const spans = await ipc("get_text_spans", { pageIndex: 0 });
  const placed = spans.filter((s) => s.text.includes("Typed first line") || s.text.includes("Typed second line"));
  check(placed.length === 2, `the two typed lines are not on the page: ${JSON.stringify(placed.map((s) => s.text))}`);
  for (const s of placed) {
    check(Math.abs(s.font_size - previewPoints) < 0.05 * previewPoints,
      `"${s.text}" was placed at ${s.font_size} pt, the box showed ${previewPoints.toFixed(2)} pt`);
  }

  await viewer.evaluate((el) => (el.scrollTop = 0));

  step("text edit on a paper: Find marks words in reading order, steps through them beside the page");
  await ribbonButton(page, "Select").click();
  await page.keyboard.press("Control+f");
  const dialog = page.getByRole("dialog", { name: "Find & Replace" });
  await dialog.waitFor({ timeout: kTimeout });
  const find = page.getByPlaceholder("Find...");
  await find.fill("fluid user");
  await find.press("Enter");
  await page.getByText("1 Result Found").waitFor({ timeout: kTimeout });
  const fluid = await page.getByTestId("find-result").first().textContent();
  check(!fluid.includes("statically") && !fluid.includes("com-") && fluid.includes("provide a fluid user"),
    `the snippet mixes the columns: ${fluid}`);
  const current = page.getByTestId("search-hit-current");
  await current.waitFor({ timeout: kTimeout });
  const hitBox = await current.boundingBox();
  check(hitBox.width < 60 * scale, `the hit for "fluid user" is ${hitBox.width.toFixed(0)} px wide: a line, not two words`);
  // The page stays in sight: no backdrop over it, the hit not under the
  // panel. The panel moves aside once the hit's page is drawn, so the
  // check looks again for a few seconds before it fails.
  let panel;
  let inSight = false;
  for (const deadline = Date.now() + 5000; !inSight && Date.now() < deadline; ) {
    const box = await current.boundingBox();
    panel = await dialog.boundingBox();
    const covered = box.x < panel.x + panel.width && panel.x < box.x + box.width && box.y < panel.y + panel.height && panel.y < box.y + box.height;
    const onTop = await page.evaluate(([x, y]) => !!document.elementFromPoint(x, y)?.closest('[data-testid="page-container"]'), [box.x + 2, box.y + 2]);
    inSight = !covered && onTop;
    if (!inSight) await page.waitForTimeout(100);
  }
  check(inSight, `the Find panel hides the current hit: panel ${JSON.stringify(panel)}, hit ${JSON.stringify(await current.boundingBox())}`);
  await shot(page, "36-paper-find");

  await find.fill("trace");
  await find.press("Enter");
  await page.getByText(/^\d+ Results Found$/).waitFor({ timeout: kTimeout });
  const hits = await ipc("search_text", { query: "trace" });
  check(hits.length > 10, `only ${hits.length} hits for "trace"`);
  check(hits.every((h) => h.width < 80), `a hit for "trace" is a line wide: ${JSON.stringify(hits.find((h) => h.width >= 80))}`);
  // Page 1 reads its left column whole before its right one.
  const first = hits.filter((h) => h.page_index === 0 && h.y < 680); // the title aside
  const right = first.findIndex((h) => h.x > 306);
  check(right > 0 && first.slice(right).every((h) => h.x > 306), `page 1's hits mix the columns: ${JSON.stringify(first.map((h) => Math.round(h.x)))}`);
  const position = page.getByTestId("find-position");
  check((await position.textContent()) === `1 of ${hits.length}`, `the first hit is not current: ${await position.textContent()}`);
  await dialog.getByRole("button", { name: "Next", exact: true }).click();
  await page.getByTestId("find-position").getByText(`2 of ${hits.length}`).waitFor({ timeout: kTimeout });
  await dialog.getByRole("button", { name: "Previous", exact: true }).click();
  await page.getByTestId("find-position").getByText(`1 of ${hits.length}`).waitFor({ timeout: kTimeout });
  // Previous from the first goes round to the last hit, on its own page.
  await dialog.getByRole("button", { name: "Previous", exact: true }).click();
  await page.getByTestId("find-position").getByText(`${hits.length} of ${hits.length}`).waitFor({ timeout: kTimeout });
  const lastPage = String(hits[hits.length - 1].page_index + 1);
  await ctx.pollUntil(async () => (await ctx.pageNumber(page)) === lastPage, `Previous did not turn to page ${lastPage}`);
  await page.getByTestId("search-hit-current").waitFor({ timeout: kTimeout });
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached", timeout: kTimeout });
  await ctx.closeTab(page, "keys");
}

// A span edited on the two-column paper carries the rest of its line: the
// footnote mark after an affiliation (a raised run in another font) moves
// to the end of a longer name instead of being printed over it, and comes
// back to the end of a shorter one; nothing else on the page moves.
import { existsSync } from "node:fs";
import path from "node:path";
import { pdfWords } from "../pdf-words.mjs";

// The words `texts` following one another on one baseline.
function findRun(words, texts) {
  for (let i = 0; i + texts.length <= words.length; i++) {
    if (texts.every((t, k) => words[i + k].text === t && Math.abs(words[i + k].y1 - words[i].y1) < 0.5)) {
      return { first: words[i], last: words[i + texts.length - 1] };
    }
  }
  return null;
}

// The words whose boxes share height with the band [y0, y1].
function wordsInBand(words, y0, y1) {
  return words.filter((w) => w.y0 < y1 && w.y1 > y0).sort((a, b) => a.x0 - b.x0);
}

const show = (w) => `"${w.text}" ${w.x0.toFixed(2)}–${w.x1.toFixed(2)}`;

export default async function (ctx) {
  const { page, bridge, step, check, shot, actAndToast, ribbonTab, ribbonButton, openCopy, saveNow, kTimeout } = ctx;
  const corpus = process.env.PARVELA_CORPUS_DIR || path.join(process.env.PARVELA_SOURCE_DIR || "", "../shared/corpus");
  const paper = path.join(corpus, "pdfjs/tracemonkey_annotation_on_page_8.pdf");
  if (!existsSync(paper)) {
    step(`span edit with marks: skipped: the paper is not at ${paper} (PARVELA_CORPUS_DIR)`);
    return;
  }
  const original = pdfWords(paper, 1);
  const file = await openCopy(bridge, page, paper, "paper-marks.pdf");
  await ribbonTab(page, "Home");
  await ribbonButton(page, "Select").click();

  // Edits the span holding `oldTexts` in the span editor, saves, and checks
  // that `mark` (raised after the old text) now starts where `newTexts`
  // ends, that no two words of the line overlap, and that every word of
  // the page off the line is where it was.
  const editedLines = [];
  const editSpan = async (oldTexts, newTexts, mark) => {
    const old = findRun(original, oldTexts);
    check(old, `"${oldTexts.join(" ")}" is not in the original`);
    const oldMark = original.find((w) => w.text === mark && Math.abs(w.x0 - old.last.x1) < 1 && w.y1 < old.last.y1);
    check(oldMark, `no "${mark}" after "${oldTexts.join(" ")}" in the original`);
    const band = [Math.min(old.first.y0, oldMark.y0), old.first.y1];
    editedLines.push(band);

    const box = page.locator(`[data-testid="text-span-box"][title*="${oldTexts.join(" ")}"]`);
    await box.waitFor({ timeout: kTimeout });
    await box.dblclick();
    const editor = page.getByTestId("span-editor");
    const opened = await editor.inputValue();
    check(opened.startsWith(oldTexts.join(" ")), `the span editor opens with ${JSON.stringify(opened)}`);
    await editor.fill(newTexts.join(" "));
    await actAndToast(page, () => editor.press("Enter"), "Text updated");
    await saveNow(page);

    const after = pdfWords(file, 1);
    const line = wordsInBand(after, band[0], band[1]);
    const run = findRun(line, newTexts);
    check(run && Math.abs(run.first.x0 - old.first.x0) < 1,
      `the line reads ${line.map(show).join(", ")}, not "${newTexts.join(" ")}" from ${old.first.x0.toFixed(2)}`);
    const moved = line.find((w) => w.text === mark);
    check(moved, `"${mark}" is gone from the line: ${line.map(show).join(", ")}`);
    check(Math.abs(moved.x0 - run.last.x1) <= 1,
      `"${mark}" starts at ${moved.x0.toFixed(2)}, the new text ends at ${run.last.x1.toFixed(2)}`);
    check(Math.abs(moved.y0 - oldMark.y0) < 0.1, `"${mark}" moved off its height: ${moved.y0} for ${oldMark.y0}`);
    for (let i = 1; i < line.length; i++) {
      check(line[i].x0 >= line[i - 1].x1 - 0.1, `${show(line[i - 1])} and ${show(line[i])} overlap`);
    }
    return after;
  };

  step("span edit with marks: a longer affiliation pushes its footnote mark along");
  await editSpan(["Mozilla", "Corporation"], ["Mozilla", "Foundation", "and", "Friends"], "∗");
  await shot(page, "36d-span-mark-longer");

  step("span edit with marks: a shorter one draws its mark back, the rest of the page stays");
  const after = await editSpan(["Adobe", "Corporation"], ["Adobe"], "#");
  const onEdited = (w) => editedLines.some(([y0, y1]) => w.y0 < y1 && w.y1 > y0);
  for (const w of original.filter((w) => !onEdited(w))) {
    const still = after.find((a) => a.text === w.text && Math.abs(a.x0 - w.x0) < 0.5 && Math.abs(a.y0 - w.y0) < 0.5);
    check(still, `${show(w)} at ${w.y0.toFixed(2)} moved or went away`);
  }
  await ctx.closeTab(page, "keys");
}

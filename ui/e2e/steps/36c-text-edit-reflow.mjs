// Reflow on a real two-column paper: the abstract's paragraph opens as one
// text (its broken words whole), words put into its first line make it
// wrap again inside the left column, read whole and unhyphenated, while
// every word of the right column stays where it was.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { pdfWords } from "../pdf-words.mjs";

// The left column's text of the paragraph that starts with `start`, as
// pdftotext -layout lays the page out: the part of each row before the
// wide gap to the right column, rows joined by a blank, up to the first
// row with no left-column text.
function layoutParagraph(file, start) {
  const rows = execFileSync("pdftotext", ["-f", "1", "-l", "1", "-layout", file, "-"]).toString().split("\n");
  const first = rows.findIndex((r) => r.startsWith(start));
  if (first < 0) return { text: null, rows: [] };
  const left = [];
  for (let i = first; i < rows.length && /^\S/.test(rows[i]); i++) left.push(rows[i].split(/\s{3,}/)[0].trim());
  return { text: left.join(" "), rows: left };
}

const kColumnGap = 306; // between the paper's columns
const kOpening = "Dynamic languages such as JavaScript are more difficult";

export default async function (ctx) {
  const { page, bridge, step, check, shot, actAndToast, ribbonTab, ribbonButton, openCopy, saveNow, kTimeout } = ctx;
  const corpus = process.env.PARVELA_CORPUS_DIR || path.join(process.env.PARVELA_SOURCE_DIR || "", "../shared/corpus");
  const paper = path.join(corpus, "pdfjs/tracemonkey_annotation_on_page_8.pdf");
  if (!existsSync(paper)) {
    step(`text reflow on a paper: skipped: the paper is not at ${paper} (PARVELA_CORPUS_DIR)`);
    return;
  }
  const before = pdfWords(paper);
  const file = await openCopy(bridge, page, paper, "paper-reflow.pdf");
  await ribbonTab(page, "Home");

  step("text reflow on a paper: the abstract opens as one paragraph, its broken words whole");
  await ribbonButton(page, "Edit Object").click();
  await page.getByTestId("text-edit-controls").waitFor({ timeout: kTimeout });
  await page.getByTitle("Click a paragraph to edit and reflow the whole block").click();
  await page.getByTitle(/^Reflow: wrap text/).click();
  const box = page.locator(`[data-testid="text-block-box"][title*="${kOpening}"]`);
  await box.waitFor({ timeout: kTimeout });
  await box.dblclick();
  const editor = page.getByTestId("block-editor");
  const opened = await editor.inputValue();
  check(!opened.includes("\n"), `the paragraph opens with its line breaks: ${JSON.stringify(opened.slice(0, 160))}`);
  check(opened.startsWith("Dynamic languages such as JavaScript are more difficult to compile than statically typed ones."),
    `the paragraph opens with its broken word: ${JSON.stringify(opened.slice(0, 120))}`);
  check(opened.endsWith("for certain benchmark programs."), `the paragraph opens cut short: ${JSON.stringify(opened.slice(-80))}`);

  step("text reflow on a paper: words put into line 1 wrap inside the left column, the right column stays");
  const edited = opened.replace("more difficult to compile", "more difficult, slower and costlier to compile");
  check(edited !== opened, "the words to insert were not placed");
  await editor.fill(edited);
  await shot(page, "36c-reflow-editor");
  const listsBefore = ctx.ipcCount("get_text_blocks");
  await actAndToast(page, () => editor.press("Control+Enter"), "Paragraph updated");
  // The page reads its text again after the edit; the next edit starts
  // from the boxes it read then, as a user's would.
  await ctx.ipcAnswer("get_text_blocks", listsBefore + 1);
  await ctx.pageTurn(page);
  await saveNow(page);
  await shot(page, "36c-reflowed");

  const laid = layoutParagraph(file, "Dynamic languages such as JavaScript are more difficult");
  check(laid.text === edited,
    `pdftotext -layout reads the left column's paragraph as ${JSON.stringify(laid.rows)}, not ${JSON.stringify(edited)}`);
  check(laid.rows.every((r) => !/[A-Za-z]-$/.test(r)), `a line of the new paragraph ends in a broken word: ${JSON.stringify(laid.rows)}`);

  const after = pdfWords(file);
  // The abstract is the highest paragraph of the left column to open so.
  const abstractTop = Math.min(...before.filter((w) => w.text === "Dynamic" && w.x0 < kColumnGap).map((w) => w.y0));
  const lower = before.find((w) => w.text === "Categories");
  const left = after.filter((w) => w.x0 < kColumnGap && w.y0 >= abstractTop - 1 && w.y1 < lower.y0 + 40);
  const over = left.filter((w) => w.x1 > kColumnGap - 12);
  check(over.length === 0, `words of the left column reach into the gutter: ${JSON.stringify(over)}`);

  const right = (words) => words.filter((w) => w.x0 > kColumnGap);
  const r0 = right(before), r1 = right(after);
  check(r0.length === r1.length, `the right column had ${r0.length} words and has ${r1.length}`);
  const moved = r0.filter((w, i) => {
    const v = r1[i];
    return !v || v.text !== w.text || ["x0", "y0", "x1", "y1"].some((k) => Math.abs(v[k] - w[k]) > 0.5);
  });
  check(moved.length === 0, `words of the right column changed or moved: ${JSON.stringify(moved.slice(0, 5))}`);

  // What follows the paragraph in the left column went down by whole lines.
  const categories = after.find((w) => w.text === "Categories");
  const drop = categories.y0 - lower.y0;
  const leading = 9.96;
  check(drop > -0.5 && Math.abs(drop / leading - Math.round(drop / leading)) < 0.05,
    `the left column below the paragraph moved by ${drop.toFixed(2)} pt, not whole lines of ${leading}`);

  step("text reflow on a paper: a paragraph that would grow off the page is refused with a message");
  const footnote = page.locator('[data-testid="text-block-box"][title*="Permission to make digital or hard copies"]');
  await footnote.waitFor({ timeout: kTimeout });
  await footnote.dblclick();
  const grown = (await editor.inputValue()) + " And many more words, sentence after sentence,".repeat(30);
  await editor.fill(grown);
  await actAndToast(page, () => editor.press("Control+Enter"),
    /^Edit failed: Reflow would push text below the bottom of the page; nothing was changed/);
  await shot(page, "36c-reflow-refused");
  await editor.press("Escape");
  await editor.waitFor({ state: "detached", timeout: kTimeout });
  await ctx.closeTab(page, "keys");
}

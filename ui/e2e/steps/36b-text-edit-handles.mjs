// Edits that name their text by the handle the page's span list gave it:
// two edits in a row of one run on the two-column paper, and an edit of
// text drawn twice at almost the same place (fake bold), each checked with
// pdftotext -bbox: only the words of the run chosen differ, every other
// word stays where it was.
import { existsSync, mkdtempSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { helveticaPagePdf, pdfWords } from "../pdf-words.mjs";

const same = (a, b) =>
  a.text === b.text && Math.abs(a.x0 - b.x0) < 0.5 && Math.abs(a.y0 - b.y0) < 0.5 && Math.abs(a.x1 - b.x1) < 0.5 && Math.abs(a.y1 - b.y1) < 0.5;

// The words of `before` that `after` no longer has as they were, and the
// words of `after` that are new, each list by its texts.
function wordDiff(before, after) {
  const gone = before.filter((w) => !after.some((v) => same(w, v)));
  const added = after.filter((w) => !before.some((v) => same(w, v)));
  return { gone, added };
}

const texts = (words) => JSON.stringify(words.map((w) => w.text));

// A page showing "Bold" twice, 0.3 pt apart as fake bold is drawn, beside
// another word and above a line; qpdf writes the cross-reference table.
function fakeBoldPdf(dir, qpdf) {
  const content =
    "BT /F1 24 Tf 72 700 Td (Bold) Tj ET BT /F1 24 Tf 72.3 700 Td (Bold) Tj ET " +
    "BT /F1 24 Tf 300 700 Td (Other) Tj ET BT /F1 12 Tf 72 640 Td (A line below the twins) Tj ET";
  return helveticaPagePdf(dir, "fake-bold", content, qpdf);
}

export default async function (ctx) {
  const { page, bridge, step, check, actAndToast, ribbonTab, ribbonButton, openCopy, saveNow, kTimeout } = ctx;
  const ipc = async (cmd, args = {}) => {
    const res = await ctx.bridgePost(bridge, `/ipc/${cmd}`, args);
    return { ok: res.ok, value: res.ok ? JSON.parse(res.text) : null, text: res.text };
  };
  // The arguments of the page's edit_text calls, as sent.
  const edits = [];
  const onRequest = (request) => {
    if (request.url().endsWith("/ipc/edit_text")) edits.push(JSON.parse(request.postData() ?? "{}"));
  };
  page.on("request", onRequest);

  // Double-clicks the span box of `oldText` (by its title), types
  // `newText` and applies it. The edited box stays selected, and a selected
  // box's title names no text: the tool is put down and taken up again
  // after the edit, which reads the page's spans anew too.
  const editSpan = async (oldText, newText) => {
    const box = page.locator(`[data-testid="text-span-box"][title$=': "${oldText}"']`);
    await box.waitFor({ timeout: kTimeout });
    await box.dblclick();
    const editor = page.getByTestId("span-editor");
    const opened = await editor.inputValue();
    check(opened === oldText, `the span editor opened with ${JSON.stringify(opened)}, not ${JSON.stringify(oldText)}`);
    await editor.fill(newText);
    await actAndToast(page, () => editor.press("Enter"), "Text updated");
    await ribbonButton(page, "Edit Object").click();
    await ribbonButton(page, "Select").click();
  };

  const corpus = process.env.PARVELA_CORPUS_DIR || path.join(process.env.PARVELA_SOURCE_DIR || "", "../shared/corpus");
  const paper = path.join(corpus, "pdfjs/tracemonkey_annotation_on_page_8.pdf");
  if (!existsSync(paper)) {
    step(`text handles: skipped: the paper is not at ${paper} (PARVELA_CORPUS_DIR)`);
  } else {
    step("text handles: two edits in a row of one run on the paper change that run only");
    const original = pdfWords(paper);
    const file = await openCopy(bridge, page, paper, "paper-handles.pdf");
    await ribbonTab(page, "Home");
    await ribbonButton(page, "Select").click();
    // The second line of the title: one run, nothing after it on its line.
    const line = original.find((w) => w.text === "Languages");
    check(line, "the paper's title has no \"Languages\"");
    await editSpan("Languages", "Typed Languages");
    await editSpan("Typed Languages", "Static Languages");
    await saveNow(page);
    check(edits.length === 2 && edits.every((a) => typeof a.spanId === "string" && a.spanId.length > 0),
      `the span edits did not name their span: ${JSON.stringify(edits.map((a) => a.spanId))}`);
    check(edits[0].spanId !== edits[1].spanId, "the second edit sent the first edit's handle again");
    const { gone, added } = wordDiff(original, pdfWords(file));
    check(texts(gone) === texts([line]), `words that moved or went: ${texts(gone)}`);
    check(texts(added) === JSON.stringify(["Static", "Languages"]) && added.every((w) => Math.abs(w.y1 - line.y1) < 1),
      `new words: ${JSON.stringify(added)}`);
    await ctx.closeTab(page, "keys");
  }

  step("text handles: an edit of fake-bold text changes the twin chosen only");
  const dir = mkdtempSync(path.join(os.tmpdir(), "parvela-handles-"));
  const twins = fakeBoldPdf(dir, ctx.qpdf);
  const before = pdfWords(twins);
  const file = await openCopy(bridge, page, twins, "fake-bold.pdf");
  await ribbonTab(page, "Home");
  await ribbonButton(page, "Select").click();
  const spans = (await ipc("get_text_spans", { pageIndex: 0 })).value;
  const bold = spans.filter((s) => s.text === "Bold").sort((a, b) => a.raw_x - b.raw_x);
  check(bold.length === 2 && bold[1].raw_x - bold[0].raw_x > 0.2, `the twins are not two spans: ${JSON.stringify(spans.map((s) => [s.text, s.raw_x]))}`);
  // The edit names the first twin by its handle and describes the second:
  // the handle decides.
  const [first, second] = bold;
  const edited = await ipc("edit_text", {
    pageIndex: 0,
    oldText: "Bold",
    newText: "Thin",
    spanX: second.x,
    spanY: second.y,
    spanWidth: second.width,
    spanHeight: second.height,
    spanFontSize: second.font_size,
    spanFontName: second.font_name,
    spanColor: null,
    spanRawX: second.raw_x,
    spanRawY: second.raw_y,
    spanRawFontSize: second.raw_font_size,
    spanId: first.id,
  });
  check(edited.ok && edited.value === 1, `edit_text answered ${edited.text}`);
  // The same handle again: the page changed since it was read.
  const stale = await ipc("edit_text", { pageIndex: 0, oldText: "Bold", newText: "Thick", spanId: first.id });
  check(!stale.ok && stale.text.includes("changed since it was read"), `a stale handle was not refused: ${stale.text}`);
  await saveNow(page);
  const after = pdfWords(file);
  const thin = after.filter((w) => w.text === "Thin");
  const kept = after.filter((w) => w.text === "Bold");
  check(thin.length === 1 && Math.abs(thin[0].x0 - 72) < 0.15, `"Thin" is not where the first twin was: ${JSON.stringify(thin)}`);
  check(kept.length === 1 && Math.abs(kept[0].x0 - 72.3) < 0.15, `the second twin did not stay: ${JSON.stringify(kept)}`);
  const others = (words) => words.filter((w) => w.text !== "Bold" && w.text !== "Thin");
  const { gone, added } = wordDiff(others(before), others(after));
  check(gone.length === 0 && added.length === 0, `other words changed: ${texts(gone)} → ${texts(added)}`);

  step("text handles: a staged line edit still lands after another edit changed the page");
  await ribbonButton(page, "Edit Object").click();
  await page.getByTitle("Double-click a line to edit it in place").click();
  const lineBox = page.locator('[data-testid="text-line-box"][title*="A line below the twins"]');
  await lineBox.waitFor({ timeout: kTimeout });
  await lineBox.dblclick();
  const lineEditor = page.getByTestId("line-editor");
  await lineEditor.fill("A line edited below");
  await actAndToast(page, () => lineEditor.press("Enter"), "Edit staged — will commit on save or page change");
  // Another edit while the line waits: the handle the line was staged with
  // names a page that is no more.
  const now = (await ipc("get_text_spans", { pageIndex: 0 })).value;
  const otherSpan = now.find((sp) => sp.text === "Other");
  const other = await ipc("edit_text", { pageIndex: 0, oldText: "Other", newText: "Another", spanId: otherSpan.id });
  check(other.ok, `edit_text answered ${other.text}`);
  const commits = [];
  const onCommit = async (response) => {
    if (response.url().endsWith("/ipc/commit_line_edits")) commits.push(response.status());
  };
  page.on("response", onCommit);
  await saveNow(page);
  page.off("response", onCommit);
  await page.getByTitle("Click a paragraph to edit and reflow the whole block").click();
  const lined = pdfWords(file);
  const lineWords = lined.filter((w) => Math.abs(w.y1 - before.find((b) => b.text === "line").y1) < 1).map((w) => w.text);
  check(JSON.stringify(lineWords) === JSON.stringify(["A", "line", "edited", "below"]),
    `the staged line reads ${JSON.stringify(lineWords)} after the commit (commit answers ${JSON.stringify(commits)})`);
  check(lined.some((w) => w.text === "Another"), "the edit between staging and commit is gone");
  // The first commit named the line by the handle it was staged with and
  // was refused; the second by the line's handle of now.
  check(commits.length === 2, `commit_line_edits was called ${commits.length} times: ${JSON.stringify(commits)}`);
  page.off("request", onRequest);
  await ctx.closeTab(page, "keys");
}

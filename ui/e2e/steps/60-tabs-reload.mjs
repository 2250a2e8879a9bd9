// Nothing lost on reload, one tab per file, repairs said, errors that name
// their file: a reload with unsaved changes raises the browser's leave
// prompt and the page comes back with the back end's tabs listed; opening
// a file that is open (by the dialog, by a link to it, by a second launch)
// shows its tab again; a truncated copy of a real paper opens with the
// repair notice; an empty file and a picture named .pdf fail naming the file.
import { existsSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";

// A 1 x 1 PNG picture.
const kPng = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
const kRepaired = "This file was damaged and has been repaired; some content may be missing.";

export default async function (ctx) {
  const { page, bridge, work, step, check, shot, toastMark, expectToastAfter, actAndToast, ribbonTab, ribbonButton } = ctx;
  const { openCopy, makePdf, queueDialog, runSecondLaunch, closeTab, kTimeout } = ctx;
  const ipc = async (cmd, args = {}) => {
    const res = await ctx.bridgePost(bridge, `/ipc/${cmd}`, args);
    check(res.ok, `${cmd} answered ${res.status}: ${res.text}`);
    return JSON.parse(res.text);
  };
  // Opens `file` through the open dialog and waits for `toast`.
  const openByDialog = async (file, toast) => {
    await queueDialog(bridge, file);
    return actAndToast(page, () => page.keyboard.press("Control+o"), toast);
  };
  const shownTabs = () => page.getByRole("tab").count();

  const one = makePdf("reload-one", [{ w: 612, h: 792, color: "0.9 0.1 0.1", rect: "156 246 300 300", label: "One" }]);
  const two = makePdf("reload-two", [{ w: 612, h: 792, color: "0.1 0.2 0.9", rect: "156 246 300 300", label: "Two" }]);

  // The reload runs on a page of its own, served by a back end of its own,
  // so that no tab of another step is dirty: the prompt must be unset while
  // nothing is unsaved, and a reload must not trouble the main page.
  step("tabs: a clean page sets no leave prompt, a dirty tab raises it on reload");
  const lone = await ctx.startBackend([], { name: "tabs-reload" });
  const other = await page.context().newPage();
  const prompts = [];
  other.on("dialog", (d) => {
    prompts.push(d.type());
    void d.accept();
  });
  const opensAsked = [];
  other.on("request", (r) => {
    if (new URL(r.url()).pathname === "/ipc/open_pdf_progressive") opensAsked.push(r);
  });
  try {
    await other.goto(lone.url);
    await other.getByRole("heading", { name: "Recent Documents" }).waitFor({ timeout: kTimeout });
    const loneOne = await openCopy(lone, other, one, "reload-one.pdf");
    await openCopy(lone, other, two, "reload-two.pdf");
    check(await other.evaluate(() => window.onbeforeunload === null), "the leave prompt is set while no tab has unsaved changes");
    await other.getByRole("tab", { name: /reload-one\.pdf/ }).click();
    await other.getByTestId("status-file").filter({ hasText: "reload-one.pdf" }).waitFor({ timeout: kTimeout });
    await ribbonTab(other, "Home");
    await actAndToast(other, () => ribbonButton(other, "Rotate").click(), "Page rotated 90°");
    await other.waitForFunction(() => typeof window.onbeforeunload === "function", null, { timeout: kTimeout });
    const loneTabs = JSON.parse((await ctx.bridgePost(lone, "/ipc/get_tabs", {})).text);
    const dirty = loneTabs.find((t) => t.is_active);
    check(loneTabs.length === 2 && dirty?.dirty && dirty.file_path === loneOne, `reload-one.pdf is not the dirty active tab: ${JSON.stringify(loneTabs)}`);
    const opens = opensAsked.length;
    await other.reload();
    check(prompts.includes("beforeunload"), `the reload raised no leave prompt (dialogs: ${JSON.stringify(prompts)})`);

    step("tabs: after the reload the back end's tabs are listed at once, the dirty one in view");
    await other.waitForFunction(() => document.querySelectorAll('[role="tab"]').length === 2, null, { timeout: kTimeout });
    check(!(await other.getByRole("heading", { name: "Recent Documents" }).count()), "the start screen hides the open tabs");
    const active = (await other.getByRole("tab", { selected: true }).textContent()) ?? "";
    check(active.includes("reload-one.pdf"), `the active tab after the reload is ${active}`);
    await other.getByText("• Unsaved changes").waitFor({ timeout: kTimeout });
    check(await other.evaluate(() => typeof window.onbeforeunload === "function"), "the reloaded page sets no leave prompt for the dirty tab");
    check(opensAsked.length === opens, "the reload opened a file again");
    await other.screenshot({ path: path.join(ctx.shots, "60-tabs-after-reload.png") });
    // Nothing unsaved, no prompt.
    await actAndToast(other, () => other.keyboard.press("Control+s"), "Saved");
    await other.waitForFunction(() => window.onbeforeunload === null, null, { timeout: kTimeout });
  } finally {
    await other.close();
    lone.child.kill("SIGTERM");
    await page.bringToFront();
  }

  step("tabs: a file that is open already shows its tab, by its path, a link and a second launch");
  const held = (await ipc("get_tabs")).length;
  const fileOne = await openCopy(bridge, page, one, "reopen-one.pdf");
  await openCopy(bridge, page, two, "reopen-two.pdf");
  await ribbonTab(page, "Home");
  await page.getByRole("tab", { name: /reopen-one\.pdf/ }).click();
  await page.getByTestId("status-file").filter({ hasText: "reopen-one.pdf" }).waitFor({ timeout: kTimeout });
  await actAndToast(page, () => ribbonButton(page, "Rotate").click(), "Page rotated 90°");
  const before = await ipc("get_tabs");
  const activeBefore = before.find((t) => t.is_active);
  check(activeBefore?.file_path === fileOne && activeBefore.dirty, `reopen-one.pdf is not the dirty active tab: ${JSON.stringify(before)}`);
  const link = path.join(work, "reopen-one-link.pdf");
  symlinkSync(fileOne, link);
  await page.getByRole("tab", { name: /reopen-two\.pdf/ }).click();
  await page.getByTestId("status-file").filter({ hasText: "reopen-two.pdf" }).waitFor({ timeout: kTimeout });
  const again = async (how, act) => {
    const mark = await toastMark(page);
    await act();
    // The toast names the file as it was asked for.
    await expectToastAfter(page, "Already open: " + path.basename(how), mark);
    const tabs = await ipc("get_tabs");
    check(tabs.length === before.length, `${how} added a tab: ${JSON.stringify(tabs)}`);
    const active = tabs.find((t) => t.is_active);
    check(active?.id === activeBefore.id && active.dirty, `${how} did not show the dirty tab ${activeBefore.id}: ${JSON.stringify(active)}`);
    await page.getByTestId("status-file").filter({ hasText: "reopen-one.pdf" }).waitFor({ timeout: kTimeout });
    check((await shownTabs()) === before.length, `the tab bar shows ${await shownTabs()} tabs after ${how}`);
    await page.getByRole("tab", { name: /reopen-two\.pdf/ }).click();
    await page.getByTestId("status-file").filter({ hasText: "reopen-two.pdf" }).waitFor({ timeout: kTimeout });
  };
  await again(fileOne, async () => {
    await queueDialog(bridge, fileOne);
    await page.keyboard.press("Control+o");
  });
  await again(link, async () => {
    await queueDialog(bridge, link);
    await page.keyboard.press("Control+o");
  });
  await again(fileOne, () => runSecondLaunch([fileOne]));
  await shot(page, "60-tabs-already-open");

  const corpus = process.env.PARVELA_CORPUS_DIR || path.join(process.env.PARVELA_SOURCE_DIR || "", "../shared/corpus");
  const paper = path.join(corpus, "pdfjs/tracemonkey_annotation_on_page_8.pdf");
  let opened = 2;
  if (!existsSync(paper)) {
    step(`tabs: a truncated paper: skipped: the paper is not at ${paper} (PARVELA_CORPUS_DIR)`);
  } else {
    step("tabs: a truncated 14-page paper opens with the repair notice and the pages it kept");
    const bytes = readFileSync(paper);
    const truncated = path.join(work, "truncated.pdf");
    writeFileSync(truncated, bytes.subarray(0, bytes.length >> 1));
    const mark = await toastMark(page);
    await openByDialog(truncated, "Opened: truncated.pdf");
    await expectToastAfter(page, kRepaired, mark);
    opened++;
    const count = await ipc("get_page_count");
    check(count === 11, `the truncated paper has ${count} pages, not 11`);
    await page.getByTestId("page-count").filter({ hasText: "of 11" }).waitFor({ timeout: kTimeout });
    await shot(page, "60-tabs-repaired");
    // A whole file says nothing of repairs.
    const quiet = await toastMark(page);
    await openCopy(bridge, page, paper, "whole-paper.pdf");
    const said = await page.evaluate((m) => window.__toasts.slice(m), quiet);
    check(!said.includes(kRepaired), `the whole paper was said to be repaired: ${JSON.stringify(said)}`);
    opened++;
  }

  step("tabs: an empty file and a picture named .pdf fail with toasts naming the file");
  const empty = path.join(work, "empty.pdf");
  writeFileSync(empty, "");
  const picture = path.join(work, "picture.pdf");
  writeFileSync(picture, Buffer.from(kPng, "base64"));
  const tabsBefore = (await ipc("get_tabs")).length;
  const failures = [
    [empty, /^Failed to open: empty\.pdf — Failed to parse PDF: /],
    [picture, /^Failed to open: picture\.pdf — Failed to parse PDF: Invalid PDF header/],
  ];
  for (const [file, toast] of failures) await openByDialog(file, toast);
  await shot(page, "60-tabs-bad-input");
  const mark = await toastMark(page);
  await runSecondLaunch([picture]);
  await expectToastAfter(page, /^Failed to open: picture\.pdf — Failed to parse PDF: Invalid PDF header/, mark);
  check((await ipc("get_tabs")).length === tabsBefore, "a file that failed to open added a tab");

  for (let i = 0; i < opened; i++) await closeTab(page);
  check((await ipc("get_tabs")).length === held, "the step left tabs open");
}

// The ribbon at 1280 × 800: every tab shows all its groups inside the row,
// with no scrollbar, nothing clipped and no glyph box; narrower, groups
// fold into menus that open, list their buttons and close with Escape.
// Without a Drive client the cloud group and the cloud dialog say so once.
// The words of the main screens and of the Split, Insert, compare and
// Flatten results carry none of the old slips, nor does the batch usage.
// Every failure about a bad file (an empty file, a picture named .pdf, by
// the dialog and by a second launch, for opening, comparing, inserting and
// the cloud) names that file. Find's boxes wait for the page they belong
// to, and an annotation's menu goes with a change of tool.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { shownText } from "../linux-words.mjs";
import { glyphBoxes } from "./30-glyphs.mjs";

export const kTabs = ["File", "Home", "Convert", "Review", "Page Layout", "Forms", "Protect", "AI"];
// What the window once said and must not say again.
const kSlips = [
  /Keep pages 1–N in this document/,
  /stay in this document/,
  /the to insert/,
  /\b1 pages differ/,
  /parvela-desktop/,
  /not available in this build/,
];
const kNotConfigured = "Google Drive sign-in is not configured in this build.";
// A 1 x 1 PNG picture.
const kPng = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

function expectNoSlips(ctx, text, what) {
  for (const slip of kSlips) {
    const hit = slip.exec(text);
    ctx.check(!hit, `${what} says "${hit?.[0]}": …${text.slice(Math.max(0, (hit?.index ?? 0) - 80), (hit?.index ?? 0) + 80)}…`);
  }
}

// Where the ribbon's row and its groups stand: each group outside the row,
// each control whose content overflows its box or that leaves its group,
// the row's scroll and client widths, and the groups folded into menus.
// Runs in the page, given the row; the window's run measures it too.
export function ribbonRowFit(row) {
  const r = row.getBoundingClientRect();
  const faults = [];
  const groups = [...row.querySelectorAll(':scope > [role="group"]')];
  for (const g of groups) {
    const name = g.getAttribute("aria-label");
    const b = g.getBoundingClientRect();
    if (b.left < r.left - 0.5 || b.right > r.right + 0.5 || b.width < 1) faults.push(`group ${name} at ${b.left}–${b.right}`);
    for (const el of g.querySelectorAll("button, select, :scope > div")) {
      const e = el.getBoundingClientRect();
      const label = `${name} / ${el.getAttribute("aria-label") ?? el.textContent.trim()}`;
      if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1)
        faults.push(`${label} overflows its box (${el.scrollWidth}×${el.scrollHeight} in ${el.clientWidth}×${el.clientHeight})`);
      if (e.left < b.left - 0.5 || e.right > b.right + 0.5 || e.top < b.top - 0.5 || e.bottom > b.bottom + 0.5)
        faults.push(`${label} leaves its group`);
    }
  }
  return {
    scroll: row.scrollWidth,
    client: row.clientWidth,
    groups: groups.length,
    menus: row.querySelectorAll('[aria-haspopup="menu"]').length,
    folds: groups.map((g) => `${g.getAttribute("aria-label")}:${g.dataset.fold}`).join(" "),
    faults,
  };
}

function ribbonFit(page) {
  return page.getByTestId("ribbon-row").evaluate(ribbonRowFit);
}

async function checkRibbonTabs(ctx, width) {
  const { page, check, shot, ribbonTab, pageTurn } = ctx;
  await page.setViewportSize({ width, height: 800 });
  for (const tab of kTabs) {
    await ribbonTab(page, tab);
    await pageTurn(page);
    const fit = await ribbonFit(page);
    const at = `the ${tab} tab at ${width} × 800 (${fit.folds})`;
    check(fit.groups > 0, `${at} shows no group`);
    check(fit.scroll <= fit.client, `${at} scrolls: ${fit.scroll} px in ${fit.client}`);
    check(fit.faults.length === 0, `${at}: ${fit.faults.join("; ")}`);
    const boxes = await glyphBoxes(page, '[data-testid="ribbon-row"]');
    check(boxes.length === 0, `${at} shows glyph boxes: ${boxes.join("; ")}`);
    await shot(page, `62-ribbon-${width}-${tab.toLowerCase().replace(" ", "-")}`);
    if (width === 1280) check(fit.menus === 0, `${at} folds groups into menus`);
  }
}

function batchUsage() {
  const dir = process.env.PARVELA_BINARY_DIR;
  const bin = [path.join(dir, "app", "parvela"), path.join(dir, "parvela")].find((p) => existsSync(p));
  return spawnSync(bin, ["--batch-help"], { encoding: "utf8" }).stderr;
}

// The failures a bad file brings, each one a toast that must name the file:
// opening it (by the dialog and by a second launch), comparing with it and
// inserting its pages; with the Drive stand-in, a Drive file that is not a
// PDF and an upload the Drive refuses.
async function badInputToasts(ctx) {
  const { bridge, page, work, step, check, fail, openCopy, fivePages, ribbonTab, ribbonButton, actAndToast, queueDialog } = ctx;
  const { closeTab, runSecondLaunch, toastMark, expectToastAfter, shot, kTimeout } = ctx;
  const empty = path.join(work, "words-empty.pdf");
  writeFileSync(empty, "");
  const picture = path.join(work, "words-picture.pdf");
  writeFileSync(picture, Buffer.from(kPng, "base64"));
  const said = [];
  // Runs `act`; the toast it brings must match `toast`, which names `name`.
  const failsNaming = async (name, toast, act) => {
    const text = await actAndToast(page, act, toast);
    check(text.includes(name), `the toast does not name ${name}: ${text}`);
    said.push(text);
  };
  const byDialog = (file) => async () => {
    await queueDialog(bridge, file);
    await page.keyboard.press("Control+o");
  };

  step("words: each failure about a bad file names the file");
  await failsNaming("words-empty.pdf", /^Failed to open: words-empty\.pdf — /, byDialog(empty));
  await failsNaming("words-picture.pdf", /^Failed to open: words-picture\.pdf — /, byDialog(picture));
  {
    const mark = await toastMark(page);
    await runSecondLaunch([picture]);
    said.push(await expectToastAfter(page, /^Failed to open: words-picture\.pdf — /, mark));
  }
  await openCopy(bridge, page, fivePages("words-bad-input"), "words-bad-input.pdf");
  await ribbonTab(page, "Review");
  await failsNaming("words-picture.pdf", /^Failed to open comparison: words-picture\.pdf — /, async () => {
    await queueDialog(bridge, picture);
    await ribbonButton(page, "Compare").click();
  });
  await ribbonTab(page, "Page Layout");
  await ribbonButton(page, "Insert").click();
  const insert = page.getByRole("dialog", { name: "Insert Pages" });
  await insert.waitFor({ timeout: kTimeout });
  await insert.getByLabel("From File...").check();
  await queueDialog(bridge, empty);
  await insert.getByRole("button", { name: "Browse..." }).click();
  await page.waitForFunction((want) => [...document.querySelectorAll('[role="dialog"] input')].some((i) => i.value === want), empty, {
    timeout: kTimeout,
  });
  await failsNaming("words-empty.pdf", /^Error inserting pages: words-empty\.pdf — /, () =>
    insert.getByRole("button", { name: "Insert", exact: true }).click(),
  );
  await insert.getByRole("button", { name: "Cancel" }).click();
  await insert.waitFor({ state: "detached", timeout: kTimeout });
  await shot(page, "62-bad-input");

  const standin = process.env.PARVELA_CLOUD_STANDIN_DIR;
  if (!standin || !existsSync(path.join(standin, "port"))) {
    step("words: the Drive's bad files: skipped: the cloud stand-in is not running (ui_e2e.sh starts it)");
  } else {
    step("words: a Drive file that is not a PDF and a refused upload name the Drive file");
    const dialog = page.getByRole("dialog", { name: "Open from Google Drive" });
    const openDrive = async () => {
      await ribbonTab(page, "Home");
      await ribbonButton(page, "Open Drive").click();
      await dialog.waitFor({ timeout: kTimeout });
    };
    await openDrive();
    await actAndToast(page, () => dialog.getByRole("button", { name: "Sign in with Google Drive" }).click(), "Signed in to Google Drive.");
    const file = dialog.getByRole("list", { name: "Drive files" }).getByRole("button", { name: /x\.pdf/ });
    await file.waitFor({ timeout: kTimeout });
    // The stand-in serves the picture for x.pdf while this file is there.
    const served = path.join(standin, "files", "f1");
    mkdirSync(path.dirname(served), { recursive: true });
    writeFileSync(served, Buffer.from(kPng, "base64"));
    try {
      await failsNaming("x.pdf", /^Failed to open from cloud: x\.pdf — /, () => file.click());
    } finally {
      rmSync(served, { force: true });
    }
    // The dialog closes as a file is chosen.
    await dialog.waitFor({ state: "detached", timeout: kTimeout });
    await openDrive();
    await actAndToast(page, () => file.click(), "Opened from cloud: x.pdf");
    await dialog.waitFor({ state: "detached", timeout: kTimeout });
    const refused = path.join(standin, "upload_error");
    writeFileSync(refused, JSON.stringify({ status: 500, body: '{"error":{"message":"backend error"}}' }));
    try {
      const save = ribbonButton(page, "Save to Cloud");
      await page.waitForFunction(
        () => {
          const b = [...document.querySelectorAll('[data-testid="ribbon-row"] button')].find((e) => e.textContent?.includes("Save to Cloud"));
          return b && !b.disabled;
        },
        null,
        { timeout: kTimeout },
      );
      await failsNaming("x.pdf", /^Cloud upload failed: x\.pdf — /, () => save.click());
    } finally {
      rmSync(refused, { force: true });
    }
    await closeTab(page);
    await openDrive();
    await actAndToast(page, () => dialog.getByRole("button", { name: "Sign out" }).click(), "Signed out of Google Drive.");
    await dialog.getByRole("button", { name: "Close" }).last().click();
    await dialog.waitFor({ state: "detached", timeout: kTimeout });
  }
  // None of them carries a slip either.
  expectNoSlips(ctx, said.join("\n"), "the failures about bad files");
  await closeTab(page);
  if (!said.length) fail("no failure was said");
}

export default async function (ctx) {
  const { bridge, page, step, check, fail, openCopy, fivePages, makePdf, ribbonTab, ribbonButton, actAndToast, queueDialog } = ctx;
  const { bridgePost, closeTab, confirmTexts, startBackend, pageTurn, shot, kTimeout } = ctx;
  const ipc = async (cmd, args = {}) => {
    const res = await bridgePost(bridge, `/ipc/${cmd}`, args);
    check(res.ok, `${cmd} answered ${res.status}: ${res.text}`);
    return JSON.parse(res.text || "null");
  };
  const file = await openCopy(bridge, page, fivePages("ribbon-words"), "ribbon-words.pdf");

  step("ribbon: every tab at 1280 × 800 shows all its groups, whole, with no scrollbar");
  await checkRibbonTabs(ctx, 1280);
  // The Font group shows with Select; Hand takes it away and the row fits again.
  await ribbonTab(page, "Home");
  await ribbonButton(page, "Hand").click();
  await pageTurn(page);
  const hand = await ribbonFit(page);
  check(hand.scroll <= hand.client && hand.faults.length === 0, `the Home tab with Hand: ${JSON.stringify(hand)}`);
  await ribbonButton(page, "Select").click();

  step("ribbon: narrower, groups fold into menus that list their buttons and close with Escape");
  await checkRibbonTabs(ctx, 640);
  await ribbonTab(page, "Home");
  await pageTurn(page);
  const more = page.getByTestId("ribbon-row").locator('[aria-haspopup="menu"]');
  check((await more.count()) > 0, "the Home tab at 640 px folds no group into a menu");
  const last = more.last();
  const caption = (await last.getAttribute("aria-label")).replace(/^More: /, "");
  await last.click();
  const menu = page.getByRole("menu", { name: caption });
  await menu.waitFor({ timeout: kTimeout });
  const items = await menu.getByRole("menuitem").allTextContents();
  const listed = (await last.getAttribute("title")).replace(`${caption}: `, "").split(", ");
  check(items.length > 0 && JSON.stringify(items.map((t) => t.trim())) === JSON.stringify(listed), `the ${caption} menu lists ${JSON.stringify(items)}, not ${JSON.stringify(listed)}`);
  await shot(page, "62-ribbon-menu");
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached", timeout: kTimeout });
  // A command run from a menu: Tools' Find opens its dialog.
  const tools = page.getByTestId("ribbon-row").getByRole("button", { name: "More: Tools" });
  if (await tools.count()) {
    await tools.click();
    await page.getByRole("menu", { name: "Tools" }).getByRole("menuitem", { name: "Find" }).click();
    const find = page.getByRole("dialog", { name: "Find & Replace" });
    await find.waitFor({ timeout: kTimeout });
    await page.keyboard.press("Escape");
    await find.waitFor({ state: "detached", timeout: kTimeout });
  }
  await page.setViewportSize({ width: 1280, height: 800 });

  step("words: the main screens and Split, Insert and Flatten say what they do");
  for (const tab of kTabs) {
    await ribbonTab(page, tab);
    expectNoSlips(ctx, await shownText(page.locator("body")), `the window with the ${tab} tab`);
  }
  await ribbonTab(page, "Page Layout");
  await ribbonButton(page, "Split").click();
  const split = page.getByRole("dialog", { name: "Split PDF" });
  await split.waitFor({ timeout: kTimeout });
  const splitText = await shownText(split);
  expectNoSlips(ctx, splitText, "the Split dialog");
  check(splitText.includes("This document keeps all 5 pages"), `the Split dialog does not say the document keeps its pages: ${splitText}`);
  await split.getByRole("button", { name: "Cancel" }).click();
  await split.waitFor({ state: "detached", timeout: kTimeout });

  await ribbonButton(page, "Insert").click();
  const insert = page.getByRole("dialog", { name: "Insert Pages" });
  await insert.waitFor({ timeout: kTimeout });
  await insert.getByLabel("From File...").check();
  const asked = confirmTexts.length;
  await actAndToast(page, () => insert.getByRole("button", { name: "Insert", exact: true }).click(), "Choose the PDF file to insert pages from.");
  check(confirmTexts.length === asked, `Insert without a file raised a browser box: ${confirmTexts.slice(asked).join("; ")}`);
  expectNoSlips(ctx, await shownText(page.locator("body")), "the Insert dialog with its toast");
  await insert.getByRole("button", { name: "Cancel" }).click();
  await insert.waitFor({ state: "detached", timeout: kTimeout });

  // A form of three fields flattens as three fields, not as annotations.
  for (const [fieldType, name, y] of [["text", "Name", 600], ["checkbox", "Agree", 550], ["text", "City", 500]]) {
    await ipc("add_form_field", { fieldType, name, pageIndex: 0, x1: 100, y1: y, x2: 250, y2: y + 20, options: [] });
  }
  await ribbonTab(page, "Protect");
  await actAndToast(page, () => ribbonButton(page, "Flatten PDF").click(), "Flattened 0 annotation(s) and 3 form field(s)");
  await closeTab(page, "keys");

  step("words: one differing page is one page, and the batch usage names parvela");
  const sheet = (label) => ({ w: 595, h: 842, color: "0.1 0.2 0.9", rect: "150 300 300 300", label });
  const older = makePdf("words-old", [sheet("Same"), sheet("old")]);
  const newer = makePdf("words-new", [sheet("Same"), sheet("new")]);
  await openCopy(bridge, page, older, "words-old.pdf");
  await queueDialog(bridge, newer);
  await ribbonTab(page, "Review");
  await actAndToast(page, () => ribbonButton(page, "Compare").click(), "Comparison document opened");
  const panel = page.getByTestId("text-diff-panel");
  await panel.getByText("(1 page differs)", { exact: true }).waitFor({ timeout: kTimeout });
  expectNoSlips(ctx, await shownText(panel), "the text differences panel");
  await page.getByTestId("compare-header").getByRole("button", { name: "Close" }).click();
  await page.getByTestId("compare-header").waitFor({ state: "detached", timeout: kTimeout });
  await closeTab(page, "keys");
  const usage = batchUsage();
  expectNoSlips(ctx, usage, "--batch-help");
  check(usage.includes("parvela --batch-ocr"), `--batch-help does not show the program's name: ${usage}`);

  await badInputToasts(ctx);

  step("cloud: without a Drive client the group and the dialog say so once");
  const plain = await startBackend([], { name: "ribbon-no-cloud", env: { TAMSEL_GOOGLE_CLIENT_ID: "" } });
  const other = await page.context().newPage();
  try {
    await other.goto(plain.url);
    await other.getByRole("heading", { name: "Recent Documents" }).waitFor({ timeout: kTimeout });
    await queueDialog(plain, file);
    await other.getByRole("button", { name: "Open Computer" }).click();
    await other.getByTestId("ribbon-row").waitFor({ timeout: kTimeout });
    await other
      .waitForFunction(
        (text) => document.querySelector('[data-testid="ribbon-row"] button[aria-label="Save to Cloud"]')?.title === text,
        kNotConfigured,
        { timeout: kTimeout },
      )
      .catch(() => fail("Save to Cloud does not say Drive is not configured"));
    const save = ribbonButton(other, "Save to Cloud");
    check(await save.isDisabled(), "Save to Cloud is enabled without a Drive client");
    check((await ribbonButton(other, "Open Drive").getAttribute("title")).includes(kNotConfigured), "Open Drive does not say Drive is not configured");
    await ribbonButton(other, "Open Drive").click();
    const dialog = other.getByRole("dialog", { name: "Open from Google Drive" });
    await dialog.getByText(kNotConfigured).waitFor({ timeout: kTimeout });
    const said = await shownText(dialog);
    check(said.split(kNotConfigured).length === 2, `the cloud dialog says it ${said.split(kNotConfigured).length - 1} times: ${said}`);
    expectNoSlips(ctx, said, "the cloud dialog");
    await shot(other, "62-cloud-not-configured");
  } finally {
    await other.close();
    plain.child.kill("SIGTERM");
    await page.bringToFront();
  }

  step("find: the boxes of a page wait for its image");
  const corpus = process.env.PARVELA_CORPUS_DIR || path.join(process.env.PARVELA_SOURCE_DIR || "", "../shared/corpus");
  const paper = path.join(corpus, "pdfjs/tracemonkey_annotation_on_page_8.pdf");
  if (!existsSync(paper)) {
    step(`find: skipped: the paper is not at ${paper} (PARVELA_CORPUS_DIR)`);
  } else {
    await openCopy(bridge, page, paper, "ribbon-find.pdf");
    await page.keyboard.press("Control+f");
    const find = page.getByRole("dialog", { name: "Find & Replace" });
    await find.getByPlaceholder("Find...").fill("trace");
    await find.getByPlaceholder("Find...").press("Enter");
    await page.getByTestId("search-hit-current").waitFor({ timeout: kTimeout });
    // Page 5 is far from the pages fetched ahead: its image comes when the
    // route lets it, and until then page 1 is on view.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const hold = async (route) => {
      const url = new URL(route.request().url());
      if (url.searchParams.get("page") === "4" && url.searchParams.get("kind") !== "thumbnail") await held;
      await route.continue();
    };
    const images = (url) => url.pathname === "/page-image";
    await page.route(images, hold);
    try {
      await page.getByTestId("page-number").click();
      await page.getByLabel("Page number").fill("5");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.querySelector('[data-testid="page-number"]')?.textContent?.trim() === "5");
      for (let i = 0; i < 5; i++) {
        await pageTurn(page);
        const shown = await page.locator('[data-testid="search-hit"], [data-testid="search-hit-current"]').count();
        check(shown === 0, `${shown} find boxes are drawn over page 1 while page 5 is drawn`);
      }
    } finally {
      release();
    }
    await page.locator('[data-testid="search-hit"]').first().waitFor({ timeout: kTimeout });
    await page.unroute(images, hold);
    await page.keyboard.press("Escape");
    await find.waitFor({ state: "detached", timeout: kTimeout });
    await closeTab(page, "keys");
  }

  step("annotations: the Delete Annotation menu goes with a change of tool");
  await openCopy(bridge, page, fivePages("ribbon-menu"), "ribbon-menu.pdf");
  await ipc("add_note", { pageIndex: 0, x: 100, y: 700, text: "A note" });
  const note = page.locator('[data-annot="Text"]').first();
  await note.waitFor({ timeout: kTimeout });
  await note.click({ button: "right" });
  const remove = page.getByRole("menuitem", { name: "Delete Annotation" });
  await remove.waitFor({ timeout: kTimeout });
  // The keys change the tool with the pointer still on the menu, which a
  // pointer leaving it would close.
  await actAndToast(page, () => page.keyboard.press("Control+Shift+m"), "Click two points to measure distance");
  await remove.waitFor({ state: "detached", timeout: kTimeout }).catch(() => fail("the Delete Annotation menu stays after switching to Distance"));
  await page.keyboard.press("Escape");
  await closeTab(page, "keys");
}

// No glyph boxes: every character the window shows has a glyph in some
// installed font. Each character on screen is drawn on a canvas in its
// element's font and compared with the same font's drawing of a code point
// no font has (the missing-glyph box); a match is a box on screen. States:
// a toast of each kind over the status bar, the Header & Footer dialog and
// every tab of the AI Assistant, each kept as a screenshot.
// The characters under `root` (a selector) drawn as the missing-glyph box.
export function glyphBoxes(page, root = "body") {
  return page.evaluate((selector) => {
    const canvas = document.createElement("canvas");
    canvas.width = 64;
    canvas.height = 64;
    const g = canvas.getContext("2d", { willReadFrequently: true });
    const draw = (font, text) => {
      g.clearRect(0, 0, 64, 64);
      g.font = font;
      g.fillStyle = "#000";
      g.textBaseline = "middle";
      g.fillText(text, 8, 32);
      return g.getImageData(0, 0, 64, 64).data;
    };
    const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
    const boxes = new Map();
    const seen = new Set();
    const missing = new Map();
    const scope = document.querySelector(selector) ?? document.body;
    const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!el || el.getClientRects().length === 0) continue;
      const style = getComputedStyle(el);
      if (style.visibility === "hidden") continue;
      const font = `${style.fontStyle} ${style.fontWeight} 40px ${style.fontFamily}`;
      for (const ch of node.data) {
        const cp = ch.codePointAt(0);
        // ASCII, spaces and the joiners and selectors that draw nothing alone.
        if (cp < 0x80 || /\s/u.test(ch) || cp === 0x200d || (cp >= 0xfe00 && cp <= 0xfe0f)) continue;
        if (seen.has(font + ch)) continue;
        seen.add(font + ch);
        if (!missing.has(font)) missing.set(font, draw(font, "\u{10FFFD}"));
        if (same(draw(font, ch), missing.get(font)))
          boxes.set(ch, `${ch} U+${cp.toString(16).toUpperCase().padStart(4, "0")} in "${node.data.trim().slice(0, 40)}"`);
      }
    }
    return [...boxes.values()];
  }, root);
}

export default async function (ctx) {
  const { bridge, page, step, check, shot, ribbonTab, ribbonButton, openCopy, actAndToast, fivePages, kTimeout } = ctx;
  const expectNoBoxes = async (what) => {
    const boxes = await glyphBoxes(page);
    check(boxes.length === 0, `${what} shows glyph boxes: ${boxes.join("; ")}`);
  };

  step("glyphs: the check sees a box where no font has the character");
  await page.evaluate(() => {
    const probe = document.createElement("span");
    probe.id = "pv-glyph-probe";
    probe.textContent = "\u{1F4DD}";
    document.body.appendChild(probe);
  });
  const probe = await glyphBoxes(page, "#pv-glyph-probe");
  await page.evaluate(() => document.getElementById("pv-glyph-probe")?.remove());
  check(probe.length === 1, `a character no installed font has was not seen as a box (${probe.join("; ")})`);

  step("glyphs: toasts of each kind and the status bar");
  await openCopy(bridge, page, fivePages("glyphs"), "glyphs.pdf");
  await expectNoBoxes("the success toast or the status bar");
  await actAndToast(page, () => page.keyboard.press("Control+Shift+m"), "Click two points to measure distance");
  await expectNoBoxes("the info toast");
  await page.keyboard.press("Escape");
  await ribbonTab(page, "AI");
  const dialog = page.getByRole("dialog", { name: "AI Assistant" });
  await ribbonButton(page, "AI Assistant").click();
  await dialog.waitFor({ timeout: kTimeout });
  await actAndToast(
    page,
    () => dialog.getByRole("button", { name: "Generate Summary" }).click(),
    "Please set your API key in Settings tab first.",
  );
  await expectNoBoxes("the error toast");
  await shot(page, "30-glyphs-toasts");

  step("glyphs: every tab of the AI Assistant");
  // Summarizer last: the dialog opens again on the tab it was left on.
  for (const name of ["Chat", "Image Gen", "Podcast", "Settings", "Summarizer"]) {
    await dialog.getByRole("tab", { name }).click();
    await expectNoBoxes(`the AI Assistant's ${name} tab`);
  }
  await shot(page, "30-glyphs-ai");
  await dialog.getByRole("button", { name: "Close" }).click();
  await dialog.waitFor({ state: "detached", timeout: kTimeout });

  step("glyphs: the Header & Footer dialog");
  await ribbonTab(page, "Page Layout");
  await ribbonButton(page, "Header & Footer").click();
  const hf = page.getByRole("dialog", { name: "Header & Footer" });
  await hf.waitFor({ timeout: kTimeout });
  // Content last: the dialog opens again on the tab it was left on.
  for (const name of ["Layout", "Pages", "Content"]) {
    await hf.getByRole("button", { name, exact: true }).click();
    await expectNoBoxes(`the Header & Footer dialog's ${name} tab`);
  }
  await shot(page, "30-glyphs-header-footer");
  await hf.getByRole("button", { name: "Close" }).click();
  await hf.waitFor({ state: "detached", timeout: kTimeout });
}

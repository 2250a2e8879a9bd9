// Comparing the open document with a second PDF: the split view with both
// headers and the comparison's page, the text differences with stepping,
// the overlay view and back, closing, and the comparison closing with its
// tab.
import path from "node:path";

export default async function (ctx) {
  const { bridge, page, step, check, shot, makePdf, openCopy, queueDialog, actAndToast, pageNumber, kTimeout } = ctx;
  const pages = (labels) =>
    labels.map((label, i) => ({ w: 595, h: 842, color: ["0.9 0.1 0.1", "0.1 0.7 0.2", "0.1 0.2 0.9"][i], rect: "150 300 300 300", label }));
  const older = makePdf("compare-old", pages(["Same", "old", "Outlook"]));
  const newer = makePdf("compare-new", pages(["Same", "new", "Appendix"]));

  step("the palette opens a comparison beside the document");
  await openCopy(bridge, page, older, "compare-old.pdf");
  await queueDialog(bridge, newer);
  await actAndToast(
    page,
    async () => {
      await page.keyboard.press("Control+Shift+p");
      await page.getByPlaceholder("Type a command…").fill("Compare Documents");
      await page.keyboard.press("Enter");
    },
    "Comparison document opened",
  );
  const current = page.getByTestId("compare-current-header");
  const header = page.getByTestId("compare-header");
  await header.waitFor({ timeout: kTimeout });
  check((await current.textContent()).includes("Current Document"), "no header over the document");
  check((await current.textContent()).includes("compare-old.pdf"), "the document's header does not name its file");
  check((await header.textContent()).startsWith("Compare"), "no header over the comparison");
  check((await header.textContent()).includes(path.basename(newer)), "the comparison's header does not name its file");
  // The comparison's page arrives as an A4 image at 150 dpi, not blank.
  const image = await page.waitForFunction(
    () => {
      const img = document.querySelector('[data-testid="compare-image"]');
      if (!img || !img.complete || img.naturalWidth === 0) return null;
      const c = document.createElement("canvas");
      c.width = 200;
      c.height = Math.round((200 * img.naturalHeight) / img.naturalWidth);
      const g = c.getContext("2d");
      g.drawImage(img, 0, 0, c.width, c.height);
      const d = g.getImageData(0, 0, c.width, c.height).data;
      let ink = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] < 200 || d[i + 1] < 200 || d[i + 2] < 200) ink++;
      return { w: img.naturalWidth, h: img.naturalHeight, ink };
    },
    null,
    { timeout: kTimeout, polling: 100 },
  );
  const shown = await image.jsonValue();
  check(Math.abs(shown.w - 1240) <= 1 && Math.abs(shown.h - 1754) <= 1, `comparison image is ${shown.w} x ${shown.h}`);
  check(shown.ink > 100, "the comparison image is blank");

  step("the text panel counts the differing pages and steps between them");
  const panel = page.getByTestId("text-diff-panel");
  await panel.getByText("(2 pages differ)").waitFor({ timeout: kTimeout });
  await panel.getByText("No differences").waitFor({ timeout: kTimeout });
  await panel.getByRole("button", { name: "Next diff →" }).click();
  await panel.getByText("~ old → new", { exact: true }).waitFor({ timeout: kTimeout });
  check((await pageNumber(page)) === "2", `the document did not follow to page 2: ${await pageNumber(page)}`);
  check((await header.textContent()).includes("Page 2 / 3"), "the comparison did not turn to page 2");
  await shot(page, "37-compare-split");
  await panel.getByRole("button", { name: "Next diff →" }).click();
  await panel.getByText("~ Outlook → Appendix", { exact: true }).waitFor({ timeout: kTimeout });
  await panel.getByRole("button", { name: "Next diff →" }).click();
  await panel.getByText("~ old → new", { exact: true }).waitFor({ timeout: kTimeout });

  step("the overlay view stacks both renderings, and side by side comes back");
  await header.getByRole("button", { name: "Overlay" }).click();
  const overlay = page.getByTestId("overlay-view");
  await overlay.waitFor({ timeout: kTimeout });
  check((await header.textContent()).includes("Compare — Overlay"), "no overlay header");
  check(!(await page.getByTestId("page-viewer").isVisible()), "the viewer stays beside the overlay");
  await page.waitForFunction(
    () =>
      ["Current", "Compare"].every((alt) => {
        const img = document.querySelector(`[data-testid="overlay-view"] img[alt="${alt}"]`);
        return img && img.complete && img.naturalWidth > 0;
      }),
    null,
    { timeout: kTimeout },
  );
  const blend = await overlay.getByRole("img", { name: "Compare" }).evaluate((el) => getComputedStyle(el).mixBlendMode);
  check(blend === "difference", `the comparison is blended as ${blend}`);
  await page.getByTestId("text-diff-panel").getByText("~ old → new", { exact: true }).waitFor({ timeout: kTimeout });
  await shot(page, "37-compare-overlay");
  await header.getByRole("button", { name: "Side by side" }).click();
  await page.getByTestId("compare-pane").waitFor({ timeout: kTimeout });
  check(await page.getByTestId("page-viewer").isVisible(), "the viewer did not come back");

  step("Close ends the comparison; so does closing its tab");
  await header.getByRole("button", { name: "Close" }).click();
  await header.waitFor({ state: "detached", timeout: kTimeout });
  check((await page.getByTestId("compare-current-header").count()) === 0, "the document's header stays");
  await queueDialog(bridge, newer);
  await actAndToast(page, async () => {
    await page.keyboard.press("Control+Shift+p");
    await page.getByPlaceholder("Type a command…").fill("Compare Documents");
    await page.keyboard.press("Enter");
  }, "Comparison document opened");
  await header.waitFor({ timeout: kTimeout });
  await page.getByRole("tab", { selected: true }).getByRole("button", { name: "Close tab" }).click();
  await header.waitFor({ state: "detached", timeout: kTimeout });
  await shot(page, "37-compare-closed");
}

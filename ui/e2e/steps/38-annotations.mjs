// The viewer's annotation tools: each gives its toast and overlay and, after
// a save, its annotation is in the file; the redaction question; deleting
// an annotation from its menu; dragging a stamp.
import { execFileSync } from "node:child_process";

export default async function (ctx) {
  const { bridge, page, step, check, makePdf, openCopy, actAndToast, ribbonTab, ribbonButton, dragMiddleBy, saveNow, setConfirmAnswer } = ctx;
  step("annotations: tools, menu, stamp drag");
  const source = makePdf("annots", [{ w: 612, h: 792, color: "0.95 0.95 0.95", rect: "0 0 612 792", label: "Hello" }]);
  const file = await openCopy(bridge, page, source, "annots-e2e.pdf");
  await page.getByTestId("page-image").waitFor({ timeout: ctx.kTimeout });

  const container = page.getByTestId("page-container");
  // The dialogs scroll the viewer to their field; every action starts from
  // the top of the page.
  const origin = async () => {
    await page.getByTestId("page-viewer").evaluate((el) => el.scrollTo(0, 0));
    const b = await container.boundingBox();
    return { x: b.x, y: b.y };
  };
  // A press-drag-release in image pixels of the page.
  const drag = async (x1, y1, x2, y2) => {
    const o = await origin();
    await page.mouse.move(o.x + x1, o.y + y1);
    await page.mouse.down();
    await page.mouse.move(o.x + (x1 + x2) / 2, o.y + (y1 + y2) / 2, { steps: 3 });
    await page.mouse.move(o.x + x2, o.y + y2, { steps: 3 });
    await page.mouse.up();
  };
  const click = async (x, y) => {
    const o = await origin();
    await page.mouse.click(o.x + x, o.y + y);
  };
  // Toasts gather at the bottom right: every action stays left of them.
  const chooseTool = async (tab, label) => {
    await ribbonTab(page, tab);
    await ribbonButton(page, label).click();
  };
  const overlay = (type) => page.locator(`[data-annot="${type}"]`);
  const expectOverlay = async (type) => {
    await overlay(type).first().waitFor({ timeout: ctx.kTimeout });
  };

  await chooseTool("Review", "Highlight");
  await actAndToast(page, () => drag(200, 40, 500, 70), "Highlight added");
  await expectOverlay("Highlight");
  await chooseTool("Review", "Underline");
  await actAndToast(page, () => drag(200, 90, 500, 115), "Underline added");
  await expectOverlay("Underline");
  await chooseTool("Review", "Strikeout");
  await actAndToast(page, () => drag(200, 135, 500, 160), "Strikethrough added");
  await expectOverlay("StrikeOut");

  await chooseTool("Review", "Add Note");
  await click(600, 40);
  await page.getByRole("dialog", { name: "Add Note" }).getByPlaceholder("Note text...").fill("Check this");
  // The dialog sits in the window, its buttons above the status bar.
  const note = await page.getByRole("dialog", { name: "Add Note" }).boundingBox();
  const nav = await page.getByTestId("page-nav").boundingBox();
  check(note.y >= 0 && note.y + note.height <= nav.y, `the Add Note dialog spans ${note.y}-${note.y + note.height}, the status bar starts at ${nav.y}`);
  await actAndToast(page, () => page.getByRole("button", { name: "Add", exact: true }).click(), "Note added");
  await expectOverlay("Text");

  await chooseTool("Home", "Add Link");
  await drag(200, 180, 500, 205);
  const url = page.getByRole("dialog", { name: "Add Hyperlink" }).getByLabel("URL");
  await url.fill("  example.org/docs ");
  await actAndToast(page, () => url.press("Enter"), "Link added");
  await expectOverlay("Link");

  await chooseTool("Review", "Stamp");
  await page.getByTestId("stamp-palette").waitFor({ timeout: ctx.kTimeout });
  await page.getByTestId("stamp-FINAL").click();
  await actAndToast(page, () => click(300, 420), "Stamp applied");
  await expectOverlay("Stamp");

  await chooseTool("Review", "Area");
  await actAndToast(page, () => drag(200, 230, 344, 374), /^Area: \d+ sq pt/);
  await chooseTool("Review", "Distance");
  await click(200, 400);
  await actAndToast(page, () => click(400, 400), /^Distance: \d+\.\d pt/);

  // The redaction question: Cancel keeps the mark pending, OK applies it.
  await chooseTool("Protect", "Mark Redaction");
  setConfirmAnswer(false);
  await actAndToast(page, () => drag(20, 250, 180, 290), "Redaction marked (will be applied on save)");
  setConfirmAnswer(true);
  await actAndToast(page, () => drag(20, 480, 180, 560), /^Redacted/);
  check(ctx.confirmTexts.at(-1).startsWith("Apply redaction now?"), `asked ${ctx.confirmTexts.at(-1)}`);
  const dark = await page.waitForFunction(
    () => {
      const img = document.querySelector('[data-testid="page-image"]');
      if (!img || !img.complete) return null;
      const c = document.createElement("canvas");
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const g = c.getContext("2d");
      g.drawImage(img, 0, 0);
      const [r, gg, b] = g.getImageData(100, 520, 1, 1).data;
      return r + gg + b < 60 ? [r, gg, b] : null;
    },
    null,
    { timeout: ctx.kTimeout },
  );
  check((await dark.jsonValue()) !== null, "the applied redaction is not black on the page");

  // Dragging the stamp and deleting the note from its menu.
  await ribbonTab(page, "Home");
  const stamp = page.getByTestId("stamp-box").first();
  await page.getByTestId("page-viewer").evaluate((el) => el.scrollTo(0, 0));
  const box = await stamp.boundingBox();
  await actAndToast(
    page,
    () => dragMiddleBy(page, box, 80, 40),
    "Stamp moved",
  );
  await page.getByTestId("page-viewer").evaluate((el) => el.scrollTo(0, 0));
  await overlay("Text").first().click({ button: "right" });
  await actAndToast(page, () => page.getByRole("menuitem", { name: "Delete Annotation" }).click(), "Annotation deleted");
  await overlay("Text")
    .first()
    .waitFor({ state: "detached", timeout: ctx.kTimeout })
    .catch(() => ctx.fail("the deleted note is still shown"));

  await saveNow(page);
  const json = JSON.parse(execFileSync("qpdf", ["--json", "--json-stream-data=none", file]).toString());
  const subtypes = Object.values(json.qpdf[1])
    .map((o) => o?.value?.["/Subtype"])
    .filter(Boolean);
  for (const want of ["/Highlight", "/Underline", "/StrikeOut", "/Link", "/Stamp", "/Square", "/Line"]) {
    check(subtypes.includes(want), `${want} missing from the saved file (${subtypes.join(" ")})`);
  }
  check(!subtypes.includes("/Text"), "the deleted note is still in the file");
  check(!subtypes.includes("/Redact"), "a redaction mark survived the save");
  const link = Object.values(json.qpdf[1]).find((o) => o?.value?.["/Subtype"] === "/Link");
  const uri = json.qpdf[1][`obj:${link.value["/A"]}`]?.value?.["/URI"] ?? link.value["/A"]?.["/URI"];
  check(uri === "u:https://example.org/docs", `link address ${uri}`);

  await ctx.closeTab(page);
}

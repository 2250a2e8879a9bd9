// A press picks what lies on top: on the two-column paper, a stamp over the
// body text is dragged with Select (the stamp moves, no text does) and its
// right-click offers Delete; Edit Object picks the stamp too; a rectangle
// over text takes presses on its outline only; text under no annotation is
// picked as before.
import { existsSync } from "node:fs";
import path from "node:path";
import { pdfWords } from "../pdf-words.mjs";

const key = (w) => `${w.text}@${w.x0.toFixed(0)},${w.y0.toFixed(0)}`;

// Every word of `before` is in `after` where it was (within 0.5 pt), and
// `after` has no word but those and the ones inside `extra` (page points
// from the top left): what the stamp itself writes.
function sameText(check, before, after, extra, what) {
  const near = (a, b) => a.text === b.text && Math.abs(a.x0 - b.x0) < 0.5 && Math.abs(a.y0 - b.y0) < 0.5 &&
    Math.abs(a.x1 - b.x1) < 0.5 && Math.abs(a.y1 - b.y1) < 0.5;
  const gone = before.filter((w) => !after.some((v) => near(w, v)));
  check(gone.length === 0, `${what}: ${gone.length} words moved or went, e.g. ${gone.slice(0, 5).map(key).join(" ")}`);
  const inside = (w) => w.x0 >= extra.x0 - 1 && w.x1 <= extra.x1 + 1 && w.y0 >= extra.y0 - 1 && w.y1 <= extra.y1 + 1;
  const added = after.filter((v) => !before.some((w) => near(w, v)) && !inside(v));
  check(added.length === 0, `${what}: ${added.length} words appeared outside the stamp, e.g. ${added.slice(0, 5).map(key).join(" ")}`);
}

export default async function (ctx) {
  const { page, bridge, step, check, actAndToast, ribbonTab, ribbonButton, openCopy, saveNow, dragMiddleBy, kTimeout } = ctx;
  const corpus = process.env.PARVELA_CORPUS_DIR || path.join(process.env.PARVELA_SOURCE_DIR || "", "../shared/corpus");
  const paper = path.join(corpus, "pdfjs/tracemonkey_annotation_on_page_8.pdf");
  if (!existsSync(paper)) {
    step(`annotations over text: skipped: the paper is not at ${paper} (PARVELA_CORPUS_DIR)`);
    return;
  }
  step("annotations over text: a stamp on the body text is dragged and deleted, the text stays");
  const ipc = async (cmd, args = {}) => {
    const res = await ctx.bridgePost(bridge, `/ipc/${cmd}`, args);
    check(res.ok, `${cmd} answered ${res.status}: ${res.text}`);
    return JSON.parse(res.text);
  };
  const stamps = async () => (await ipc("get_annotations", { pageIndex: 0 })).filter((a) => a.annot_type === "Stamp");
  const file = await openCopy(bridge, page, paper, "pick-paper.pdf");
  await page.getByTestId("page-image").waitFor({ timeout: kTimeout });
  const info = await ipc("get_page_info", { pageIndex: 0 });
  const container = page.getByTestId("page-container");
  const viewer = page.getByTestId("page-viewer");
  const scale = (await container.boundingBox()).width / info.width;

  // The window point of a page point (from the top left), scrolled into view.
  const pointAt = async (x, y) => {
    await viewer.evaluate((el, top) => el.scrollTo(0, top), Math.max(0, y * scale - 250));
    const b = await container.boundingBox();
    return { x: b.x + x * scale, y: b.y + y * scale };
  };
  // What a press at a page point lands on: "stamp", "span", "line",
  // "block", an annotation type, or the element's test id or tag.
  const pickedAt = async (x, y) => {
    const p = await pointAt(x, y);
    return page.evaluate(([px, py]) => {
      const el = document.elementFromPoint(px, py);
      const box = el?.closest("[data-testid], [data-annot]");
      const id = box?.getAttribute("data-testid") ?? "";
      if (id === "stamp-box") return "stamp";
      const m = /^text-(span|line|block)-box$/.exec(id);
      if (m) return m[1];
      return box?.getAttribute("data-annot") ?? (id || el?.tagName || "nothing");
    }, [p.x, p.y]);
  };
  const toastsSince = (mark) => page.evaluate((m) => window.__toasts.slice(m), mark);

  // A stamp whose top left lies on "than" of the abstract's second line: it
  // covers most of two lines of the left column.
  const words = pdfWords(file);
  const than = words.find((w) => w.text === "than" && w.x0 < 100 && w.y0 > 300 && w.y0 < 400);
  check(than, "the paper's abstract has no \"than\" where it is expected");
  await ribbonTab(page, "Review");
  await ribbonButton(page, "Stamp").click();
  await page.getByTestId("stamp-FINAL").click();
  const press = await pointAt(than.x0 + 2, than.y0 + 1);
  await actAndToast(page, () => page.mouse.click(press.x, press.y), "Stamp applied");
  const [placed] = await stamps();
  check(placed, "no stamp on the page after the click");
  // From the top left, in points.
  const stampBox = (a) => ({ x0: a.x1, x1: a.x2, y0: info.height - a.y2, y1: info.height - a.y1 });
  const at = stampBox(placed);
  const middle = { x: (at.x0 + at.x1) / 2, y: (at.y0 + at.y1) / 2 };
  const under = words.filter((w) => w.x0 < at.x1 && w.x1 > at.x0 && w.y0 < at.y1 && w.y1 > at.y0);
  check(under.length >= 4, `the stamp covers only ${under.length} words`);

  // Select: the stamp is on top of the span under its middle; a word out
  // of its way is still a span.
  await ribbonTab(page, "Home");
  await ribbonButton(page, "Select").click();
  await page.getByTestId("text-span-box").first().waitFor({ timeout: kTimeout });
  const spansUnder = await ipc("get_text_spans", { pageIndex: 0 });
  const spanAt = (spans, p) => spans.some((s) => s.x <= p.x && p.x <= s.x + s.width &&
    info.height - (s.y + s.height) <= p.y && p.y <= info.height - s.y);
  check(spanAt(spansUnder, middle), "no text span lies under the stamp's middle: the check would prove nothing");
  const picked = await pickedAt(middle.x, middle.y);
  check(picked === "stamp", `with Select, a press on the stamp lands on ${picked}`);
  const free = words.find((w) => w.text === "Abstract");
  const pickedFree = await pickedAt((free.x0 + free.x1) / 2, (free.y0 + free.y1) / 2);
  check(pickedFree === "span", `with Select, a press on "Abstract" lands on ${pickedFree}`);

  // The drag moves the stamp by what the pointer moved, and no text.
  const dx = 96;
  const dy = 120;
  const stampBoxEl = page.getByTestId("stamp-box").first();
  await pointAt(middle.x, middle.y);
  const mark = await ctx.toastMark(page);
  await actAndToast(page, async () => dragMiddleBy(page, await stampBoxEl.boundingBox(), dx, dy), "Stamp moved");
  const [moved] = await stamps();
  const want = { x: dx / scale, y: -dy / scale };
  const got = { x: moved.x1 - placed.x1, y: moved.y1 - placed.y1 };
  check(Math.abs(got.x - want.x) < 1 && Math.abs(got.y - want.y) < 1 &&
    Math.abs(moved.x2 - moved.x1 - (placed.x2 - placed.x1)) < 0.01 && Math.abs(moved.y2 - moved.y1 - (placed.y2 - placed.y1)) < 0.01,
    `the stamp moved by ${JSON.stringify(got)} pt, the drag by ${JSON.stringify(want)}`);
  const seen = await toastsSince(mark);
  check(!seen.includes("Text moved"), `the drag also moved text: ${JSON.stringify(seen)}`);
  await saveNow(page);
  sameText(check, words, pdfWords(file), stampBox(moved), "after the stamp's drag");

  // Edit Object picks the stamp over its lines and paragraphs as well.
  const now = stampBox(moved);
  const nowMiddle = { x: (now.x0 + now.x1) / 2, y: (now.y0 + now.y1) / 2 };
  await ribbonButton(page, "Edit Object").click();
  const modes = [
    ["Click a paragraph to edit and reflow the whole block", "block"],
    ["Double-click a line to edit it in place", "line"],
  ];
  for (const [title, kind] of modes) {
    await page.getByTitle(title).click();
    await page.getByTestId(`text-${kind}-box`).first().waitFor({ state: "attached", timeout: kTimeout });
    const pickedEdit = await pickedAt(nowMiddle.x, nowMiddle.y);
    check(pickedEdit === "stamp", `with Edit Object on ${kind}s, a press on the stamp lands on ${pickedEdit}`);
  }

  // Right-click with Select: the annotation's menu, not a copy of the text.
  await ribbonButton(page, "Select").click();
  await page.getByTestId("text-span-box").first().waitFor({ timeout: kTimeout });
  const spot = await pointAt(nowMiddle.x, nowMiddle.y);
  const menuMark = await ctx.toastMark(page);
  await page.mouse.click(spot.x, spot.y, { button: "right" });
  const del = page.getByRole("menuitem", { name: "Delete Annotation" });
  await del.waitFor({ timeout: kTimeout }).catch(() => ctx.fail("right-click on the stamp offers no Delete"));
  const copied = await toastsSince(menuMark);
  check(!copied.includes("Text copied"), `right-click on the stamp copied text: ${JSON.stringify(copied)}`);
  await actAndToast(page, () => del.click(), "Annotation deleted");
  check((await stamps()).length === 0, "the stamp is still on the page after Delete");

  step("annotations over text: a rectangle takes presses on its outline, the text inside stays in reach");
  // From the middle of the abstract's third line down over two more: the
  // top edge crosses that line's words, the inside holds the next lines'.
  const is = words.find((w) => w.text === "is" && w.x0 < 60 && w.y0 > 365 && w.y0 < 380);
  check(is, "the paper's abstract has no \"is\" where it is expected");
  const mid = (is.y0 + is.y1) / 2;
  const area = { x0: 50, y0: mid - 1.5, x1: 240, y1: mid + 25 };
  await ribbonTab(page, "Review");
  await ribbonButton(page, "Area").click();
  const a0 = await pointAt(area.x0, area.y0);
  const a1 = { x: a0.x + (area.x1 - area.x0) * scale, y: a0.y + (area.y1 - area.y0) * scale };
  await actAndToast(page, async () => {
    await page.mouse.move(a0.x, a0.y);
    await page.mouse.down();
    await page.mouse.move((a0.x + a1.x) / 2, (a0.y + a1.y) / 2, { steps: 3 });
    await page.mouse.move(a1.x, a1.y, { steps: 3 });
    await page.mouse.up();
  }, /^Area: /);
  await ribbonTab(page, "Home");
  await ribbonButton(page, "Select").click();
  await page.getByTestId("text-span-box").first().waitFor({ timeout: kTimeout });
  const crossed = words.find((w) => w.text === "traditional" && Math.abs(w.y0 - is.y0) < 1);
  const edge = { x: (crossed.x0 + crossed.x1) / 2, y: mid };
  check(spanAt(spansUnder, edge), "no text span lies under the rectangle's top edge: the check would prove nothing");
  const onEdge = await pickedAt(edge.x, edge.y);
  check(onEdge === "Square", `with Select, a press on the rectangle's outline lands on ${onEdge}`);
  const inner = words.find((w) => w.text === "possible" && w.y0 > is.y1 && w.y0 < is.y1 + 8);
  const inside = await pickedAt((inner.x0 + inner.x1) / 2, (inner.y0 + inner.y1) / 2);
  check(inside === "span", `with Select, a press inside the rectangle lands on ${inside}`);
  const edgeAt = await pointAt(edge.x, edge.y);
  await page.mouse.click(edgeAt.x, edgeAt.y, { button: "right" });
  await actAndToast(page, () => del.click(), "Annotation deleted");
  const left = (await ipc("get_annotations", { pageIndex: 0 })).filter((a) => a.annot_type === "Square");
  check(left.length === 0, "the rectangle is still on the page after Delete");
  await saveNow(page);
  sameText(check, words, pdfWords(file), { x0: 0, y0: 0, x1: 0, y1: 0 }, "after the deletes");
  // The next steps press on the page from its top.
  await viewer.evaluate((el) => el.scrollTo(0, 0));
  await ctx.closeTab(page);
}

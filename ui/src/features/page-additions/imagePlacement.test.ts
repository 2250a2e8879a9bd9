import { describe, expect, it } from "vitest";
import type { PlacedImage } from "../../ipc/pageAdditions";
import type { PageInfo } from "../../ipc/types";
import type { RectToolResult } from "../annotations/useRectTool";
import { dragRect, placementBox, type Handle } from "./imageBoxes";
import { keepsFormat } from "./imageFiles";
import { kNoPlacedImages, placedImagesReducer, type ImageDrag } from "./placedImagesState";

const letter: PageInfo = {
  width: 612,
  height: 792,
  rotation: 0,
  visual_width: 612,
  visual_height: 792,
  crop_x: 0,
  crop_y: 0,
  crop_width: 612,
  crop_height: 792,
};

function picture(index: number): PlacedImage {
  return { index, name: `Im${index}`, pixel_width: 10, pixel_height: 5, x: 0, y: 0, width: 100, height: 50 };
}

describe("moving and resizing a picture", () => {
  // A 100 x 50 picture at (0, 0); corners keep its 2:1 shape unless free.
  const o = { left: 0, top: 0, width: 100, height: 50 };
  it.each<[string, "move" | "resize", Handle | null, number, number, boolean, [number, number, number, number]]>([
    ["a move keeps the size", "move", null, 10, 5, false, [10, 5, 100, 50]],
    ["a side handle stretches one way", "resize", "e", 20, 30, false, [0, 0, 120, 50]],
    ["a corner keeps the shape", "resize", "se", 50, 0, false, [0, 0, 150, 75]],
    ["the mostly vertical corner drag leads", "resize", "se", 0, 25, false, [0, 0, 150, 75]],
    ["Shift frees a corner", "resize", "se", 50, 0, true, [0, 0, 150, 50]],
    ["the north-west corner keeps the far corner in place", "resize", "nw", -20, -5, false, [-20, -10, 120, 60]],
    ["a west edge stops at the least width, right edge fixed", "resize", "w", 200, 0, false, [88, 0, 12, 50]],
    ["a north edge stops at the least height, bottom edge fixed", "resize", "n", 0, 100, false, [0, 38, 100, 12]],
    ["a resize without a handle is the south-east corner", "resize", null, 50, 0, false, [0, 0, 150, 75]],
  ])("%s", (_, mode, handle, dx, dy, free, [left, top, width, height]) => {
    const r = dragRect({ mode, handle, origRect: o }, dx, dy, free);
    expect(r.left).toBeCloseTo(left, 9);
    expect(r.top).toBeCloseTo(top, 9);
    expect(r.width).toBeCloseTo(width, 9);
    expect(r.height).toBeCloseTo(height, 9);
  });
});

describe("where a picked picture goes", () => {
  const rect = (kind: "click" | "drag"): RectToolResult => ({
    tool: "insertImage",
    pageIndex: 0,
    kind,
    pixels: { left: 0, top: 0, width: 0, height: 0 },
    point: { x: 306, y: 500 },
    pdfRect: { x1: 100, y1: 100, x2: 300, y2: 400 },
    scale: 150 / 72,
  });

  it("a click hangs the picture at its own size from the point, a drag fits or fills the rectangle", () => {
    expect(placementBox(letter, rect("click"), 120, 60, false)).toEqual({ x: 246, y: 440, w: 120, h: 60 });
    expect(placementBox(letter, rect("drag"), 120, 60, false)).toEqual({ x: 100, y: 200, w: 200, h: 100 });
    expect(placementBox(letter, rect("drag"), 120, 60, true)).toEqual({ x: 100, y: 100, w: 200, h: 300 });
  });

  it("keeps PNG and JPEG bytes and converts the rest", () => {
    expect(keepsFormat(new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]))).toBe(true);
    expect(keepsFormat(new Uint8Array([255, 216, 255, 224]))).toBe(true);
    expect(keepsFormat(new Uint8Array([71, 73, 70, 56, 57, 97]))).toBe(false);
    expect(keepsFormat(new Uint8Array([137, 80, 78, 71]))).toBe(false);
  });
});

describe("the page's pictures", () => {
  it("follows a drag from its start and forgets all of a picture it deletes", () => {
    let s = placedImagesReducer(kNoPlacedImages, { type: "listed", images: [picture(0), picture(1)] });
    s = placedImagesReducer(s, { type: "openMenu", menu: { x: 5, y: 5, img: picture(0) } });
    expect([s.selected, s.menu?.img.index]).toEqual([0, 0]);
    const rect = { left: 10, top: 10, width: 100, height: 50 };
    const drag: ImageDrag = { mode: "move", handle: null, img: picture(1), origRect: rect, curRect: rect, startX: 200, startY: 300 };
    s = placedImagesReducer(s, { type: "dragStart", drag });
    expect([s.selected, s.menu]).toEqual([1, null]);
    s = placedImagesReducer(s, { type: "dragMove", x: 230, y: 290, free: false });
    s = placedImagesReducer(s, { type: "dragMove", x: 240, y: 310, free: false });
    expect(s.drag?.curRect).toEqual({ left: 50, top: 20, width: 100, height: 50 });
    s = placedImagesReducer(s, { type: "removed", index: 1 });
    expect(s).toEqual({ images: [picture(0)], selected: null, menu: null, drag: null });
  });

  it("a placed picture replaces the one of its index and is selected; a move updates its box", () => {
    let s = placedImagesReducer(kNoPlacedImages, { type: "listed", images: [picture(0), picture(1)] });
    s = placedImagesReducer(s, { type: "placed", image: { ...picture(0), name: "new" } });
    expect(s.images.map((i) => `${i.index}:${i.name}`)).toEqual(["1:Im1", "0:new"]);
    expect(s.selected).toBe(0);
    s = placedImagesReducer(s, { type: "moved", index: 1, box: { x: 7, y: 8, width: 9, height: 10 } });
    expect(s.images[0]).toEqual({ ...picture(1), x: 7, y: 8, width: 9, height: 10 });
    expect(placedImagesReducer(s, { type: "dragMove", x: 1, y: 1, free: false })).toBe(s);
  });
});

import { describe, expect, it } from "vitest";
import type { PageInfo } from "../ipc/types";
import {
  clickPlacementRect,
  dragToPageRect,
  fitAspectInRect,
  pageDelta,
  pageRectToScreen,
  pageScale,
  screenToPage,
  visualSize,
} from "./geometry";

// A US Letter page as get_page_info reports it, turned by `rotation`.
function letter(rotation: number): PageInfo {
  const turned = rotation === 90 || rotation === 270;
  return {
    width: 612,
    height: 792,
    rotation,
    visual_width: turned ? 792 : 612,
    visual_height: turned ? 612 : 792,
    crop_x: 0,
    crop_y: 0,
    crop_width: 612,
    crop_height: 792,
  };
}

function close(a: { x: number; y: number }, b: { x: number; y: number }) {
  expect(a.x).toBeCloseTo(b.x, 9);
  expect(a.y).toBeCloseTo(b.y, 9);
}

describe("scale", () => {
  it("is 150/72 pixels per point at 100 percent and 1 without a page", () => {
    expect(pageScale(letter(0), 100)).toBeCloseTo(150 / 72, 12);
    expect(pageScale(letter(0), 25)).toBeCloseTo(150 / 72 / 4, 12);
    expect(pageScale(null, 300)).toBe(1);
  });

  it.each([
    [0, 1275, 1650],
    [90, 1650, 1275],
    [180, 1275, 1650],
    [270, 1650, 1275],
  ])("rotation %i gives an image of %i x %i pixels at 100 percent", (r, w, h) => {
    const info = letter(r);
    const s = pageScale(info, 100);
    expect(visualSize(info).width * s).toBeCloseTo(w, 9);
    expect(visualSize(info).height * s).toBeCloseTo(h, 9);
  });

  it("falls back to the media box when visual and crop sizes are missing", () => {
    const bare: PageInfo = { width: 300, height: 400 };
    expect(visualSize(bare)).toEqual({ width: 300, height: 400 });
    close(screenToPage(bare, 100, 0, 0), { x: 0, y: 400 });
  });
});

describe("screenToPage", () => {
  it.each([
    // rotation, pixel x, pixel y, point x, point y
    [0, 0, 0, 0, 792],
    [0, 1275, 1650, 612, 0],
    [90, 0, 0, 0, 0],
    [90, 1650, 0, 0, 792],
    [90, 0, 1275, 612, 0],
    [180, 0, 0, 612, 0],
    [180, 1275, 1650, 0, 792],
    [270, 0, 0, 612, 792],
    [270, 1650, 1275, 0, 0],
  ])("rotation %i maps (%f, %f) to (%f, %f)", (r, px, py, x, y) => {
    close(screenToPage(letter(r), 100, px, py), { x, y });
  });

  it("starts at the crop box corner", () => {
    const info: PageInfo = { ...letter(0), crop_x: 36, crop_y: 36, crop_width: 540, crop_height: 720, visual_width: 540, visual_height: 720 };
    close(screenToPage(info, 100, 0, 0), { x: 36, y: 756 });
  });

  it("gives the origin without page geometry", () => {
    expect(screenToPage(null, 100, 40, 50)).toEqual({ x: 0, y: 0 });
    expect(pageRectToScreen(null, 100, { x: 1, y: 2, width: 3, height: 4 })).toEqual({ left: 0, top: 0, width: 0, height: 0 });
  });
});

describe("rectangles", () => {
  const cropped = (r: number): PageInfo => ({ ...letter(r), crop_x: 20, crop_y: 30, crop_width: 500, crop_height: 700 });

  it.each([0, 90, 180, 270])("a dragged rectangle maps back onto itself at rotation %i", (r) => {
    for (const info of [letter(r), cropped(r)]) {
      for (const zoom of [25, 100, 175]) {
        const a = { x: 310, y: 90 };
        const b = { x: 120, y: 410 };
        const rect = dragToPageRect(info, zoom, a, b);
        expect(rect.x1).toBeLessThan(rect.x2);
        expect(rect.y1).toBeLessThan(rect.y2);
        const back = pageRectToScreen(info, zoom, { x: rect.x1, y: rect.y1, width: rect.x2 - rect.x1, height: rect.y2 - rect.y1 });
        expect(back.left).toBeCloseTo(120, 9);
        expect(back.top).toBeCloseTo(90, 9);
        expect(back.width).toBeCloseTo(190, 9);
        expect(back.height).toBeCloseTo(320, 9);
      }
    }
  });

  it("normalises a drag from bottom-right to top-left on a page turned by 270", () => {
    const rect = dragToPageRect(letter(270), 100, { x: 900, y: 700 }, { x: 100, y: 50 });
    expect(rect.x1).toBeLessThan(rect.x2);
    expect(rect.y1).toBeLessThan(rect.y2);
  });

  it.each([
    [0, 4.8, 0],
    [90, 0, 4.8],
    [180, -4.8, 0],
    [270, 0, -4.8],
  ])("10 pixels to the right at rotation %i move the page by (%f, %f)", (r, x, y) => {
    close(pageDelta(letter(r), 100, 10, 0), { x, y });
  });
});

describe("placement", () => {
  it.each([
    // rotation, click, w, h, expected
    [0, { x: 602, y: 400 }, 150, 40, { x: 462, y: 360, w: 150, h: 40 }],
    [0, { x: 10, y: 10 }, 150, 40, { x: 0, y: 0, w: 150, h: 40 }],
    [90, { x: 100, y: 300 }, 150, 40, { x: 100, y: 225, w: 40, h: 150 }],
    [180, { x: 300, y: 300 }, 150, 40, { x: 225, y: 300, w: 150, h: 40 }],
    [270, { x: 100, y: 300 }, 150, 40, { x: 60, y: 225, w: 40, h: 150 }],
    [0, { x: 300, y: 300 }, 1000, 40, { x: 0, y: 260, w: 1000, h: 40 }],
  ])("rotation %i places the object inside the page", (r, p, w, h, expected) => {
    expect(clickPlacementRect(letter(r), p, w, h)).toEqual(expected);
  });

  it("puts the top edge at the click without page geometry", () => {
    expect(clickPlacementRect(null, { x: 50, y: 60 }, 20, 10)).toEqual({ x: 50, y: 50, w: 20, h: 10 });
  });

  it.each([
    [0, { x: 0, y: 37.5, w: 100, h: 25 }],
    [90, { x: 37.5, y: 0, w: 25, h: 100 }],
    [180, { x: 0, y: 37.5, w: 100, h: 25 }],
    [-90, { x: 37.5, y: 0, w: 25, h: 100 }],
  ])("a wide image fits upright at rotation %i", (r, expected) => {
    expect(fitAspectInRect(r, { x1: 0, y1: 0, x2: 100, y2: 100 }, 400, 100)).toEqual(expected);
  });
});

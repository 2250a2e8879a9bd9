// Where a picture goes: its size when placed with a click, the box of a
// click or a drag, and the rectangle of a move or resize, on screen and on
// the page.
import type { PageInfo } from "../../ipc/types";
import { clickPlacementRect, fitAspectInRect, screenToPage, visualSize, type ScreenRect } from "../../lib/geometry";
import type { RectToolResult } from "../annotations/useRectTool";

const kMinSidePx = 12;

export type Handle = "nw" | "n" | "ne" | "w" | "e" | "sw" | "s" | "se";
export const kHandles: Handle[] = ["nw", "n", "ne", "w", "e", "sw", "s", "se"];
export const kHandleCursor: Record<Handle, string> = {
  nw: "nwse-resize",
  se: "nwse-resize",
  n: "ns-resize",
  s: "ns-resize",
  ne: "nesw-resize",
  sw: "nesw-resize",
  w: "ew-resize",
  e: "ew-resize",
};

// The picked image's size in points at 1 pixel a point, shrunk to fit 90 %
// of the page as shown.
export function defaultImageSize(info: PageInfo, width: number, height: number): { w: number; h: number } {
  const vs = visualSize(info);
  const g = Math.min(1, (0.9 * vs.width) / width, (0.9 * vs.height) / height);
  return { w: width * g, h: height * g };
}

// The box in page points a picture of `width` x `height` pixels goes in: a
// click centres it at its default size, a drag fits it in the rectangle
// keeping its shape, or fills the rectangle with Shift (`stretch`).
export function placementBox(
  info: PageInfo,
  r: RectToolResult,
  width: number,
  height: number,
  stretch: boolean,
): { x: number; y: number; w: number; h: number } {
  if (r.kind === "click") {
    const size = defaultImageSize(info, width, height);
    return clickPlacementRect(info, r.point, size.w, size.h);
  }
  if (stretch) return { x: r.pdfRect.x1, y: r.pdfRect.y1, w: r.pdfRect.x2 - r.pdfRect.x1, h: r.pdfRect.y2 - r.pdfRect.y1 };
  return fitAspectInRect(info.rotation, r.pdfRect, width, height);
}

// The rectangle of a move or resize after the pointer went (dx, dy).
export function dragRect(d: { mode: "move" | "resize"; handle: Handle | null; origRect: ScreenRect }, dx: number, dy: number, free: boolean): ScreenRect {
  const o = d.origRect;
  if (d.mode === "move") return { ...o, left: o.left + dx, top: o.top + dy };
  const h = d.handle ?? "se";
  const a = o.width / Math.max(o.height, 1);
  let width = o.width;
  let height = o.height;
  if (h.includes("e")) width = Math.max(kMinSidePx, o.width + dx);
  if (h.includes("w")) width = Math.max(kMinSidePx, o.width - dx);
  if (h.includes("s")) height = Math.max(kMinSidePx, o.height + dy);
  if (h.includes("n")) height = Math.max(kMinSidePx, o.height - dy);
  if (h.length === 2 && !free) {
    if (Math.abs(dx) >= Math.abs(dy)) {
      height = Math.max(kMinSidePx, width / a);
      width = height * a;
    } else {
      width = Math.max(kMinSidePx, height * a);
      height = width / a;
    }
  }
  const left = h.includes("w") ? o.left + o.width - width : o.left;
  const top = h.includes("n") ? o.top + o.height - height : o.top;
  return { left, top, width, height };
}

// How far apart two rectangles are, in pixels summed over their sides.
export const rectChange = (a: ScreenRect, b: ScreenRect) =>
  Math.abs(a.left - b.left) + Math.abs(a.top - b.top) + Math.abs(a.width - b.width) + Math.abs(a.height - b.height);

// A rectangle on the page image in page points, at least 4 points a side.
export function screenRectToPageBox(info: PageInfo | null, zoom: number, c: ScreenRect) {
  const a = screenToPage(info, zoom, c.left, c.top + c.height);
  const b = screenToPage(info, zoom, c.left + c.width, c.top);
  return {
    x: Math.min(a.x, b.x),
    y: Math.min(a.y, b.y),
    width: Math.max(4, Math.abs(b.x - a.x)),
    height: Math.max(4, Math.abs(b.y - a.y)),
  };
}

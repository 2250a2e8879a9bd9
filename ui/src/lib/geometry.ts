// Mapping between pixels of the rendered page image and PDF points of the
// page's unrotated user space (y upwards). The back end renders the crop
// box turned clockwise by the page's rotation at 150 dpi times the zoom.
import type { PageInfo } from "../ipc/types";

export interface Point {
  x: number;
  y: number;
}
export interface PageRect {
  x: number;
  y: number;
  width: number;
  height: number;
}
export interface ScreenRect {
  left: number;
  top: number;
  width: number;
  height: number;
}
export interface PdfRect {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

export const kRenderDpiAt100 = 150;

// Only the four right angles exist in a PDF; anything else reads as 0.
export function normalRotation(rotation: number | undefined): 0 | 90 | 180 | 270 {
  const r = ((Math.round(rotation ?? 0) % 360) + 360) % 360;
  return r === 90 || r === 180 || r === 270 ? r : 0;
}

interface Box {
  cx: number;
  cy: number;
  cw: number;
  ch: number;
  W: number;
  H: number;
  r: 0 | 90 | 180 | 270;
}

function orZero(v: number | undefined): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}
function orFallback(v: number | undefined, fallback: number): number {
  return typeof v === "number" && Number.isFinite(v) && v !== 0 ? v : fallback;
}

function box(info: PageInfo): Box {
  return {
    cx: orZero(info.crop_x),
    cy: orZero(info.crop_y),
    cw: orFallback(info.crop_width, info.width),
    ch: orFallback(info.crop_height, info.height),
    W: info.width,
    H: info.height,
    r: normalRotation(info.rotation),
  };
}

export function renderDpi(zoom: number): number {
  return (zoom / 100) * kRenderDpiAt100;
}

// Pixels per point.
export function pageScale(info: PageInfo | null, zoom: number): number {
  return info ? (zoom / 100) * (kRenderDpiAt100 / 72) : 1;
}

// Size of the rendered image in points, after rotation.
export function visualSize(info: PageInfo): { width: number; height: number } {
  return {
    width: orFallback(info.visual_width, info.width),
    height: orFallback(info.visual_height, info.height),
  };
}

export function screenToPage(info: PageInfo | null, zoom: number, px: number, py: number): Point {
  if (!info) return { x: 0, y: 0 };
  const s = pageScale(info, zoom);
  const { cx, cy, cw, ch, r } = box(info);
  switch (r) {
    case 90:
      return { x: cx + py / s, y: cy + px / s };
    case 180:
      return { x: cx + cw - px / s, y: cy + py / s };
    case 270:
      return { x: cx + cw - py / s, y: cy + ch - px / s };
    default:
      return { x: cx + px / s, y: cy + ch - py / s };
  }
}

export function pageRectToScreen(info: PageInfo | null, zoom: number, rect: PageRect): ScreenRect {
  if (!info) return { left: 0, top: 0, width: 0, height: 0 };
  const s = pageScale(info, zoom);
  const { cx, cy, cw, ch, r } = box(info);
  const dx = rect.x - cx;
  const dy = rect.y - cy;
  const w = rect.width;
  const h = rect.height;
  switch (r) {
    case 90:
      return { left: dy * s, top: dx * s, width: h * s, height: w * s };
    case 180:
      return { left: (cw - dx - w) * s, top: dy * s, width: w * s, height: h * s };
    case 270:
      return { left: (ch - dy - h) * s, top: (cw - dx - w) * s, width: h * s, height: w * s };
    default:
      return { left: dx * s, top: (ch - dy - h) * s, width: w * s, height: h * s };
  }
}

// A dragged pixel rectangle (any two corners) as a normalised page rectangle.
export function dragToPageRect(
  info: PageInfo | null,
  zoom: number,
  a: Point,
  b: Point,
): PdfRect {
  const left = Math.min(a.x, b.x);
  const right = Math.max(a.x, b.x);
  const top = Math.min(a.y, b.y);
  const bottom = Math.max(a.y, b.y);
  const p = screenToPage(info, zoom, left, bottom);
  const q = screenToPage(info, zoom, right, top);
  return { x1: Math.min(p.x, q.x), y1: Math.min(p.y, q.y), x2: Math.max(p.x, q.x), y2: Math.max(p.y, q.y) };
}

// Page-space distance of a pointer movement of (dx, dy) pixels.
export function pageDelta(info: PageInfo | null, zoom: number, dx: number, dy: number): Point {
  const a = screenToPage(info, zoom, dx, dy);
  const o = screenToPage(info, zoom, 0, 0);
  return { x: a.x - o.x, y: a.y - o.y };
}

function clamp(v: number, hi: number): number {
  return Math.max(0, Math.min(v, hi));
}

// Where an object w × h points (as seen upright) lands for a click at p:
// top edge at the click, centred across it, kept inside the media box.
export function clickPlacementRect(
  info: PageInfo | null,
  p: Point,
  w: number,
  h: number,
): { x: number; y: number; w: number; h: number } {
  if (!info) return { x: p.x, y: p.y - h, w, h };
  const W = info.width;
  const H = info.height;
  switch (normalRotation(info.rotation)) {
    case 90:
      return { x: clamp(p.x, W - h), y: clamp(p.y - w / 2, H - w), w: h, h: w };
    case 180:
      return { x: clamp(p.x - w / 2, W - w), y: clamp(p.y, H - h), w, h };
    case 270:
      return { x: clamp(p.x - h, W - h), y: clamp(p.y - w / 2, H - w), w: h, h: w };
    default:
      return { x: clamp(p.x - w / 2, W - w), y: clamp(p.y - h, H - h), w, h };
  }
}

// The largest rectangle of the image's aspect centred in `rect`, turned so
// the image looks upright on a rotated page.
export function fitAspectInRect(
  rotation: number | undefined,
  rect: PdfRect,
  imageWidth: number,
  imageHeight: number,
): { x: number; y: number; w: number; h: number } {
  const r = normalRotation(rotation);
  const a = r === 90 || r === 270 ? imageHeight / imageWidth : imageWidth / imageHeight;
  const rw = rect.x2 - rect.x1;
  const rh = rect.y2 - rect.y1;
  let w = rw;
  let h = rw / a;
  if (h > rh) {
    h = rh;
    w = rh * a;
  }
  return { x: rect.x1 + (rw - w) / 2, y: rect.y1 + (rh - h) / 2, w, h };
}

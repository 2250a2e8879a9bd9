// The viewer's press-drag-release rectangle: a tool that acts on an area of
// the page (or on a click) gets the rectangle in image pixels and in page
// points, and draws nothing itself beyond the rubber band while dragging.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import type { PageInfo } from "../../ipc/types";
import { dragToPageRect, screenToPage, type PdfRect, type Point, type ScreenRect } from "../../lib/geometry";
import { listenWindowDrag } from "../../lib/windowDrag";

// The tools that draw a rectangle.
export const RECT_TOOLS = [
  "highlight",
  "underline",
  "strikeout",
  "redact",
  "note",
  "insertImage",
  "signature",
  "link",
  "measureArea",
  "formField",
  "stamp",
] as const;

export function isRectTool(tool: string): boolean {
  return (RECT_TOOLS as readonly string[]).includes(tool);
}

// Below this size on both sides a release counts as a click.
export const kClickSlackPx = 4;

export interface RectToolResult {
  tool: string;
  pageIndex: number;
  // A click: `pixels` is the press point with no size, `point` its page point.
  kind: "click" | "drag";
  // Normalised rectangle in pixels of the page image.
  pixels: ScreenRect;
  // The top-left pixel corner in page points (the click point for a click).
  point: Point;
  // The rectangle in page points, x1 < x2 and y1 < y2 on any rotation.
  pdfRect: PdfRect;
  // Pixels per point at the zoom the rectangle was drawn at.
  scale: number;
}

interface Drag {
  startX: number;
  startY: number;
  endX: number;
  endY: number;
}

export interface RectToolOptions {
  tool: string;
  // False while the page is not shown or another layer has the pointer.
  enabled: boolean;
  // The element the page image fills; offsets are taken from its corner.
  pageRef: RefObject<HTMLElement>;
  pageIndex: number;
  pageInfo: PageInfo | null;
  zoom: number;
  scale: number;
  // Returns true when it takes the press itself (e.g. to open a picker).
  onPress?: (tool: string) => boolean;
  onResult: (result: RectToolResult) => void;
}

// Tailwind colour pairs (border, fill) of the rubber band per tool.
export function rectToolColors(tool: string): string {
  switch (tool) {
    case "redact":
      return "border-red-500 bg-red-500/20";
    case "measureArea":
      return "border-blue-500 bg-blue-500/15";
    case "highlight":
      return "border-yellow-400 bg-yellow-300/30";
    case "underline":
      return "border-green-400 bg-green-300/30";
    case "strikeout":
      return "border-red-400 bg-red-300/30";
    case "signature":
      return "border-indigo-400 bg-indigo-300/20";
    case "stamp":
      return "border-green-500 bg-green-500/15";
    default:
      return "border-blue-400 bg-blue-300/20";
  }
}

function normalise(d: Drag): ScreenRect {
  return {
    left: Math.min(d.startX, d.endX),
    top: Math.min(d.startY, d.endY),
    width: Math.abs(d.endX - d.startX),
    height: Math.abs(d.endY - d.startY),
  };
}

export function useRectTool(opts: RectToolOptions) {
  const [drag, setDrag] = useState<Drag | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const optsRef = useRef(opts);
  optsRef.current = opts;

  const offset = (clientX: number, clientY: number): Point | null => {
    const el = optsRef.current.pageRef.current;
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: clientX - r.left, y: clientY - r.top };
  };

  const onMouseDown = useCallback((e: React.MouseEvent) => {
    const o = optsRef.current;
    if (!o.enabled || e.button !== 0 || !isRectTool(o.tool)) return;
    if (o.onPress?.(o.tool)) return;
    const p = offset(e.clientX, e.clientY);
    if (!p) return;
    e.preventDefault();
    const d = { startX: p.x, startY: p.y, endX: p.x, endY: p.y };
    dragRef.current = d;
    setDrag(d);
  }, []);

  // While dragging, the window follows the pointer so a release outside the
  // page still ends the rectangle.
  const dragging = drag !== null;
  useEffect(() => {
    if (!dragging) return;
    const move = (e: MouseEvent) => {
      const cur = dragRef.current;
      const p = offset(e.clientX, e.clientY);
      if (!cur || !p) return;
      const d = { ...cur, endX: p.x, endY: p.y };
      dragRef.current = d;
      setDrag(d);
    };
    const up = (e: MouseEvent) => {
      const cur = dragRef.current;
      const p = offset(e.clientX, e.clientY);
      dragRef.current = null;
      setDrag(null);
      if (!cur) return;
      const d = p ? { ...cur, endX: p.x, endY: p.y } : cur;
      const o = optsRef.current;
      const px = normalise(d);
      const click = px.width < kClickSlackPx && px.height < kClickSlackPx;
      const point = screenToPage(o.pageInfo, o.zoom, px.left, px.top);
      const pdfRect = click
        ? { x1: point.x, y1: point.y, x2: point.x, y2: point.y }
        : dragToPageRect(o.pageInfo, o.zoom, { x: d.startX, y: d.startY }, { x: d.endX, y: d.endY });
      o.onResult({
        tool: o.tool,
        pageIndex: o.pageIndex,
        kind: click ? "click" : "drag",
        pixels: click ? { left: px.left, top: px.top, width: 0, height: 0 } : px,
        point,
        pdfRect,
        scale: o.scale,
      });
    };
    return listenWindowDrag(move, up);
  }, [dragging]);

  // A tool change drops a rectangle in progress.
  useEffect(() => {
    dragRef.current = null;
    setDrag(null);
  }, [opts.tool]);

  const band = drag ? normalise(drag) : null;
  const overlay = band ? (
    <div
      data-testid="rect-tool-band"
      className={`pointer-events-none absolute z-30 border-2 ${rectToolColors(opts.tool)}`}
      style={{ left: band.left, top: band.top, width: band.width, height: band.height }}
    />
  ) : null;

  return { onMouseDown, overlay, dragging };
}

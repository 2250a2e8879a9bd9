// The boxes the text tools draw over the page: one a span for "select",
// one a paragraph or line for "text"; the staged lines drawn with their
// new text; and the cover over text being dragged away.
import type { CSSProperties } from "react";
import type { PageInfo, TextSpan } from "../../ipc/types";
import { pageRectToScreen, pageScale } from "../../lib/geometry";
import { kTypeLineHeight } from "./TypeText";
import type { StagedLine } from "./textEditStore";
import { excerpt, overlayColor, overlayFamily } from "./textStyle";
import type { TextDrag, TextItemKind } from "./useTextDrag";

export type ScreenBox = { left: number; top: number; width: number; height: number };

// An item's box on screen, at least `minW` by `minH`.
export function boxOf(pageInfo: PageInfo, zoom: number, item: TextSpan, minW: number, minH: number): ScreenBox {
  const r = pageRectToScreen(pageInfo, zoom, item);
  return { left: r.left, top: r.top, width: Math.max(minW, r.width), height: Math.max(minH, r.height) };
}

// Text over the page in the look of the item it stands for.
export function overlayFont(item: TextSpan, pageInfo: PageInfo, zoom: number): CSSProperties {
  return {
    fontFamily: overlayFamily(item.base_font ?? item.font_name),
    fontSize: item.font_size * pageScale(pageInfo, zoom),
    color: overlayColor(item.color),
    lineHeight: kTypeLineHeight,
  };
}

interface BoxesProps {
  pageInfo: PageInfo;
  zoom: number;
  drag: TextDrag | null;
  selected: number | null;
  onPress: (e: React.MouseEvent, kind: TextItemKind, item: TextSpan, index: number) => void;
  onOpen: (kind: TextItemKind, item: TextSpan) => void;
}

export function SpanBoxes({ spans, pageInfo, zoom, drag, selected, onPress, onOpen, onCopy }: BoxesProps & {
  spans: TextSpan[];
  onCopy: (span: TextSpan) => void;
}) {
  return (
    <>
      {spans.map((span, i) => {
        const dragging = drag?.kind === "span" && drag.item === span;
        const r = boxOf(pageInfo, zoom, span, 4, 8);
        const isSel = selected === i;
        return (
          <div
            key={`s${i}`}
            data-testid="text-span-box"
            className={`absolute ${dragging ? "border-solid border-green-600" : isSel ? "border-solid border-blue-600 bg-blue-200/30" : "border-transparent hover:border-dashed hover:border-green-500"}`}
            style={{ ...r, borderWidth: 1.5, cursor: dragging ? "grabbing" : "grab", zIndex: dragging ? 40 : isSel ? 30 : 14,
              transform: dragging ? `translate(${drag.dx}px, ${drag.dy}px)` : undefined }}
            title={isSel ? "Selected — drag to move, double-click to edit, Ctrl+C to copy"
              : `Click to select, drag to move, double-click to edit, right-click to copy: "${excerpt(span.text, 50)}"`}
            onMouseDown={(e) => onPress(e, "span", span, i)}
            onDoubleClick={() => onOpen("span", span)}
            onContextMenu={(e) => {
              e.preventDefault();
              onCopy(span);
            }}
          />
        );
      })}
    </>
  );
}

export function LineBoxes({ items, kind, pageInfo, zoom, drag, selected, onPress, onOpen }: BoxesProps & {
  items: TextSpan[];
  kind: "block" | "line";
}) {
  return (
    <>
      {items.map((item, i) => {
        const dragging = drag?.kind === kind && drag.item === item;
        const r = kind === "block" ? boxOf(pageInfo, zoom, item, 8, 10) : boxOf(pageInfo, zoom, item, 4, 8);
        const isSel = selected === i;
        return (
          <div
            key={`t${i}`}
            data-testid={kind === "block" ? "text-block-box" : "text-line-box"}
            className={`absolute ${dragging ? "border-solid border-blue-600 bg-blue-200/30" : isSel ? "border-dashed border-blue-600" : "border-dashed border-slate-300 hover:border-blue-500 hover:bg-blue-100/20"}`}
            style={{ ...r, borderWidth: 1.5, cursor: dragging ? "grabbing" : isSel ? "move" : "text", zIndex: dragging ? 36 : isSel ? 22 : 15,
              transform: dragging && Math.hypot(drag.dx, drag.dy) >= 4 ? `translate(${drag.dx}px, ${drag.dy}px)` : undefined }}
            title={`Drag to move · Double-click to edit: "${excerpt(item.text.replace(/\n/g, " "), 60)}"`}
            onMouseDown={(e) => onPress(e, kind, item, i)}
            onDoubleClick={() => onOpen(kind, item)}
          />
        );
      })}
    </>
  );
}

// Hides the text where it was while it is dragged away.
export function DragCover({ drag, pageInfo, zoom }: { drag: TextDrag; pageInfo: PageInfo; zoom: number }) {
  if (Math.abs(drag.dx) < 3 && Math.abs(drag.dy) < 3) return null;
  const r = boxOf(pageInfo, zoom, drag.item, 0, 0);
  return (
    <div
      className="pointer-events-none absolute bg-white/90"
      style={{ left: r.left - 1, top: r.top - 1, width: r.width + 2, height: r.height + 2, zIndex: 32 }}
    />
  );
}

export function StagedLines({ staged, pageInfo, zoom }: { staged: StagedLine[]; pageInfo: PageInfo; zoom: number }) {
  return (
    <>
      {staged.map((e) => (
        <div
          key={`st${e.line.line_index}`}
          className="pointer-events-none absolute whitespace-pre-wrap bg-white/90"
          data-testid="staged-line"
          style={{ ...boxOf(pageInfo, zoom, e.line, 4, 8), ...overlayFont(e.line, pageInfo, zoom), borderLeft: "2px solid #f59e0b", zIndex: 20 }}
        >
          {e.newText}
        </div>
      ))}
    </>
  );
}

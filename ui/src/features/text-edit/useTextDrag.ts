// Dragging text to move it: a span with "select", a line or a paragraph
// with "text". A press without a move selects the span instead.
import { useEffect, useRef, useState } from "react";
import type { PageInfo, TextSpan } from "../../ipc/types";
import { errorText } from "../../lib/format";
import { pageDelta } from "../../lib/geometry";
import { listenWindowDrag } from "../../lib/windowDrag";
import { getTextSpans, moveTextOverlay, moveTextRegion } from "./textEditIpc";
import { isStaleHandle, withFreshHandle } from "./textHandles";

type Toast = (text: string, type?: "info" | "success" | "error") => void;

export type TextItemKind = "span" | "block" | "line";

export interface TextDrag {
  kind: TextItemKind;
  item: TextSpan;
  startX: number;
  startY: number;
  dx: number;
  dy: number;
}

export interface TextDragOptions {
  pageIndex: number;
  pageInfo: PageInfo | null;
  zoom: number;
  onToast: Toast;
  // A span pressed and let go where it was.
  onSelectSpan: (span: TextSpan) => void;
  // Runs before a line or paragraph moves: the staged edits of the page.
  commitPage: (page: number) => Promise<void>;
  // The move was refused because the page changed since its text was read.
  onStale: () => void;
}

export function useTextDrag(o: TextDragOptions) {
  const [drag, setDrag] = useState<TextDrag | null>(null);
  const dragRef = useRef<TextDrag | null>(null);
  const latest = useRef(o);
  latest.current = o;

  // The window sees the release wherever it happens.
  useEffect(() => {
    if (!drag) return;
    const move = (e: MouseEvent) => {
      const d = dragRef.current;
      if (!d) return;
      const next = { ...d, dx: e.clientX - d.startX, dy: e.clientY - d.startY };
      dragRef.current = next;
      setDrag(next);
    };
    // The release point decides the move, so a drag whose moves were not
    // all seen still lands where the pointer let go.
    const up = (e: MouseEvent) => {
      const d = dragRef.current;
      dragRef.current = null;
      setDrag(null);
      if (d) void release({ ...d, dx: e.clientX - d.startX, dy: e.clientY - d.startY });
    };
    return listenWindowDrag(move, up);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drag !== null]);

  const release = async (d: TextDrag) => {
    const { pageIndex, pageInfo, zoom, onToast, onSelectSpan, commitPage, onStale } = latest.current;
    const isSpan = d.kind === "span";
    const moved = isSpan ? Math.abs(d.dx) >= 3 || Math.abs(d.dy) >= 3 : Math.hypot(d.dx, d.dy) >= 4;
    if (!moved) {
      if (isSpan) onSelectSpan(d.item);
      return;
    }
    const delta = pageDelta(pageInfo, zoom, d.dx, d.dy);
    const span = d.item;
    // A span names itself by its handle; a line or paragraph moves by its
    // place, after the staged edits of the page have changed it.
    if (!isSpan) await commitPage(pageIndex);
    const region = (item: TextSpan, spanId: string | null) =>
      moveTextRegion({
        pageIndex,
        oldX: item.x,
        oldY: item.y,
        oldWidth: item.width,
        oldHeight: item.height,
        pdfDx: delta.x,
        pdfDy: delta.y,
        hintText: item.text,
        spanId,
      });
    const overlay = (item: TextSpan) =>
      moveTextOverlay({
        pageIndex,
        oldX: item.x,
        oldY: item.y,
        oldWidth: item.width,
        oldHeight: item.height,
        newPageX: item.x + delta.x,
        newPageY: item.y + delta.y,
        text: item.text,
        fontSize: item.font_size,
        fontName: item.font_name ?? null,
        color: item.color && item.color.length === 3 ? item.color : null,
        rawX: item.raw_x ?? null,
        rawY: item.raw_y ?? null,
        rawFontSize: item.raw_font_size ?? null,
        spanId: item.id ?? null,
      });
    try {
      if (!isSpan) {
        await region(span, null);
      } else {
        await withFreshHandle(
          span,
          async (item) => {
            try {
              await region(item, item.id ?? null);
            } catch (first) {
              if (isStaleHandle(first)) throw first;
              await overlay(item);
            }
          },
          () => getTextSpans(pageIndex),
        );
      }
      onToast("Text moved", "success");
    } catch (e) {
      if (isStaleHandle(e)) {
        onStale();
        onToast(errorText(e), "info");
        return;
      }
      onToast(`Failed to move text: ${errorText(e)}`, "error");
    }
  };

  // A left press on an item starts a drag.
  const start = (e: React.MouseEvent, kind: TextItemKind, item: TextSpan) => {
    if (e.button !== 0) return false;
    e.stopPropagation();
    e.preventDefault();
    const d = { kind, item, startX: e.clientX, startY: e.clientY, dx: 0, dy: 0 };
    dragRef.current = d;
    setDrag(d);
    return true;
  };

  return { drag, start };
}

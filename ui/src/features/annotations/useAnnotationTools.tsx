// What the viewer's annotation tools do with a rectangle or click: markup,
// notes and links (through a small dialog), stamps, area and distance
// measuring, redaction marks and form-field placement.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { createPortal } from "react-dom";
import * as ann from "../../ipc/annotations";
import type { PageInfo } from "../../ipc/types";
import { errorText, formatRedactionReport, withSignatureConsent } from "../../lib/format";
import { screenToPage, type PdfRect, type Point } from "../../lib/geometry";
import { formatArea, formatDistance } from "./measure";
import { stampDateText, type StampPreset } from "./stamps";
import type { RectToolResult } from "./useRectTool";

type Toast = (text: string, type?: "info" | "success" | "error") => void;

export const kRedactQuestion =
  "Apply redaction now? This permanently removes the text, graphics and image pixels under the mark.\n\n" +
  "Cancel keeps it as a pending mark; pending marks are applied automatically when the document is saved.";

// A clicked stamp is this many pixels on screen at the current zoom.
const kClickStampWidthPx = 160;
const kClickStampHeightPx = 44;

interface DialogState {
  type: "note" | "link";
  pdfRect: PdfRect;
  // Where a note is anchored: the click, or the drag's upper-left corner.
  anchor: Point;
}

interface MeasureStart {
  pdfX: number;
  pdfY: number;
  px: number;
  py: number;
}

export interface AnnotationToolOptions {
  tool: string;
  pageIndex: number;
  pageInfo: PageInfo | null;
  zoom: number;
  pageRef: RefObject<HTMLElement>;
  activeStampPreset: StampPreset;
  onToast: Toast;
  onPlaceFormField?: (rect: PdfRect) => void;
}

export function useAnnotationTools(o: AnnotationToolOptions) {
  const [dialog, setDialog] = useState<DialogState | null>(null);
  const [measure, setMeasure] = useState<MeasureStart | null>(null);
  const measureRef = useRef<MeasureStart | null>(null);
  const [pointer, setPointer] = useState<Point | null>(null);
  const optsRef = useRef(o);
  optsRef.current = o;

  useEffect(() => {
    measureRef.current = null;
    setMeasure(null);
    setPointer(null);
  }, [o.tool]);

  const run = useCallback(async (call: () => Promise<unknown>, success: string, failure = "Failed") => {
    const { onToast } = optsRef.current;
    try {
      await call();
      onToast(success, "success");
    } catch (e) {
      onToast(`${failure}: ${errorText(e)}`, "error");
    }
  }, []);

  const redact = useCallback(async (page: number, rect: PdfRect) => {
    const { onToast } = optsRef.current;
    try {
      await ann.addRedaction(page, rect);
    } catch (e) {
      onToast(`Failed: ${errorText(e)}`, "error");
      return;
    }
    if (!window.confirm(kRedactQuestion)) {
      onToast("Redaction marked (will be applied on save)", "info");
      return;
    }
    try {
      const report = await withSignatureConsent((consent) => ann.applyRedactions(page, consent));
      if (report === undefined) {
        onToast("Redaction marked (will be applied on save)", "info");
        return;
      }
      onToast(formatRedactionReport(report), "success");
    } catch (e) {
      onToast(`Failed: ${errorText(e)}`, "error");
    }
  }, []);

  // Takes the rectangle tools this module owns; false for any other.
  const handleRect = useCallback(
    (r: RectToolResult): boolean => {
      const { activeStampPreset: stamp, onPlaceFormField } = optsRef.current;
      const drag = r.kind === "drag";
      const page = r.pageIndex;
      const rect = r.pdfRect;
      switch (r.tool) {
        case "highlight":
          if (drag) void run(() => ann.addHighlight(page, rect), "Highlight added");
          return true;
        case "underline":
          if (drag) void run(() => ann.addUnderline(page, rect), "Underline added");
          return true;
        case "strikeout":
          if (drag) void run(() => ann.addStrikeout(page, rect), "Strikethrough added");
          return true;
        case "redact":
          if (drag) void redact(page, rect);
          return true;
        case "note":
          setDialog({ type: "note", pdfRect: rect, anchor: drag ? { x: rect.x1, y: rect.y2 } : r.point });
          return true;
        case "link":
          if (drag) setDialog({ type: "link", pdfRect: rect, anchor: { x: rect.x1, y: rect.y2 } });
          return true;
        case "formField":
          if (drag) onPlaceFormField?.(rect);
          return true;
        case "measureArea":
          if (drag) {
            const label = formatArea(rect.x2 - rect.x1, rect.y2 - rect.y1);
            void run(() => ann.addMeasurementArea(page, rect, label), `Area: ${label}`);
          }
          return true;
        case "stamp": {
          const dynamic = stamp.dynamic ? stampDateText() : null;
          if (drag) {
            void run(
              () => ann.addStampAnnotation(page, rect.x1, rect.y1, rect.x2 - rect.x1, rect.y2 - rect.y1, stamp.label, stamp.theme, dynamic),
              "Stamp applied",
            );
          } else {
            const w = kClickStampWidthPx / r.scale;
            const h = kClickStampHeightPx / r.scale;
            void run(
              () => ann.addStampAnnotation(page, r.point.x, r.point.y - h, w, h, stamp.label, stamp.theme, dynamic),
              "Stamp applied",
              "Failed to apply stamp",
            );
          }
          return true;
        }
        default:
          return false;
      }
    },
    [redact, run],
  );

  const offset = (e: React.MouseEvent): Point | null => {
    const el = optsRef.current.pageRef.current;
    if (!el) return null;
    const b = el.getBoundingClientRect();
    return { x: e.clientX - b.left, y: e.clientY - b.top };
  };

  // The distance tool acts on presses: the first sets the start, the second
  // measures and sends the line.
  const onMeasurePress = useCallback((e: React.MouseEvent): boolean => {
    const { tool, pageInfo, zoom, pageIndex } = optsRef.current;
    if (tool !== "measure" || e.button !== 0) return false;
    e.preventDefault();
    e.stopPropagation();
    const p = offset(e);
    if (!p) return true;
    const q = screenToPage(pageInfo, zoom, p.x, p.y);
    const start = measureRef.current;
    if (!start) {
      measureRef.current = { pdfX: q.x, pdfY: q.y, px: p.x, py: p.y };
      setMeasure(measureRef.current);
      return true;
    }
    // Cleared before the reply, so a failure leaves no first point behind.
    measureRef.current = null;
    setMeasure(null);
    setPointer(null);
    const label = formatDistance(Math.hypot(q.x - start.pdfX, q.y - start.pdfY));
    void run(
      () => ann.addMeasurementLine(pageIndex, { x1: start.pdfX, y1: start.pdfY, x2: q.x, y2: q.y }, label),
      `Distance: ${label}`,
    );
    return true;
  }, [run]);

  const onMeasureMove = useCallback(
    (e: React.MouseEvent) => {
      if (!measure) return;
      const p = offset(e);
      if (p) setPointer(p);
    },
    [measure],
  );

  const measureOverlay =
    measure && o.tool === "measure" ? (
      <svg className="pointer-events-none absolute inset-0 z-30 h-full w-full" data-testid="measure-line">
        {pointer ? <line x1={measure.px} y1={measure.py} x2={pointer.x} y2={pointer.y} stroke="#2563eb" strokeWidth={2} /> : null}
        <circle cx={measure.px} cy={measure.py} r={4} fill="#2563eb" />
      </svg>
    ) : null;

  const submitDialog = useCallback(
    (text: string) => {
      const d = dialog;
      setDialog(null);
      if (!d) return;
      const page = optsRef.current.pageIndex;
      if (d.type === "note") {
        if (text.trim() === "") return;
        void run(() => ann.addNote(page, d.anchor.x, d.anchor.y, text), "Note added");
      } else {
        const uri = text.trim();
        if (uri === "") return;
        void run(() => ann.addLink(page, d.pdfRect, uri), "Link added");
      }
    },
    [dialog, run],
  );

  const dialogView = dialog ? (
    <AnnotationDialog key={dialog.type} type={dialog.type} onSubmit={submitDialog} onCancel={() => setDialog(null)} />
  ) : null;

  return { handleRect, onMeasurePress, onMeasureMove, measureOverlay, dialogView, dialogOpen: dialog !== null };
}

function AnnotationDialog({
  type,
  onSubmit,
  onCancel,
}: {
  type: "note" | "link";
  onSubmit: (text: string) => void;
  onCancel: () => void;
}) {
  const [text, setText] = useState(type === "link" ? "https://" : "");
  const keys = (e: React.KeyboardEvent) => {
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      onSubmit(text);
    } else if (e.key === "Escape") {
      e.preventDefault();
      onCancel();
    }
  };
  const field =
    type === "note" ? (
      <textarea
        autoFocus
        rows={3}
        placeholder="Note text..."
        className="w-full rounded border border-slate-300 p-2 text-sm"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={keys}
      />
    ) : (
      <label className="block text-sm">
        URL
        <input
          autoFocus
          type="text"
          placeholder="https://example.com"
          className="mt-1 w-full rounded border border-slate-300 p-2 text-sm"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={keys}
        />
      </label>
    );
  // Placed over the window, not the page: a page taller than the window
  // would put the buttons out of sight.
  return createPortal(
    <div
      className="fixed inset-0 z-[100] flex items-center justify-center bg-black/30 backdrop-blur-[1px]"
      onMouseDown={(e) => e.stopPropagation()}
      onMouseUp={(e) => e.stopPropagation()}
    >
      <div className="min-w-[320px] rounded bg-white p-4 shadow-xl" role="dialog" aria-label={type === "note" ? "Add Note" : "Add Hyperlink"}>
        <h3 className="mb-2 text-sm font-semibold">{type === "note" ? "Add Note" : "Add Hyperlink"}</h3>
        {field}
        <div className="mt-3 flex justify-end gap-2">
          <button type="button" className="rounded px-3 py-1 text-sm hover:bg-slate-100" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="rounded bg-blue-600 px-3 py-1 text-sm text-white" onClick={() => onSubmit(text)}>
            {type === "note" ? "Add" : "Add Link"}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}

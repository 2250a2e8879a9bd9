// The central page area: one rendered page with overlays, paging, zoom
// keys, wheel paging and the hand tool.
import { useCallback, useEffect, useRef, useState, type CSSProperties } from "react";
import { getAnnotations, getPageInfo, listen, renderPage } from "../ipc/client";
import type { AnnotationInfo, FirstPagePreview, PageInfo } from "../ipc/types";
import { errorText } from "../lib/format";
import { pageRectToScreen, pageScale, renderDpi, visualSize } from "../lib/geometry";
import { isTextField } from "../lib/keys";
import { Icon, Mark } from "./Icon";
import { TextEditLayer, type TypeFont } from "../features/text-edit/TextEditLayer";
import { isRectTool, useRectTool, type RectToolResult } from "../features/annotations/useRectTool";
import { useAnnotationTools } from "../features/annotations/useAnnotationTools";
import { useAnnotationEdits } from "../features/annotations/useAnnotationEdits";
import { STANDARD_STAMPS, type StampPreset } from "../features/annotations/stamps";
import type { PdfRect } from "../lib/geometry";
import { useImagePlacement } from "../features/page-additions/useImagePlacement";
import { FormFillInputs } from "../features/forms/FormFillInputs";
import { useSignaturePlacement, type SignaturePlacementOptions } from "../features/signatures/useSignaturePlacement";

export interface SearchHighlight {
  page: number;
  x: number;
  y: number;
  width: number;
  height: number;
  // The hit Find's next and previous have reached: drawn apart and
  // scrolled into sight.
  current?: boolean;
}

export interface PageViewerProps {
  currentPage: number;
  zoom: number;
  tool: string;
  onToolChange: (tool: string) => void;
  pageCount: number;
  onPageChange: (page: number) => void;
  onZoomChange: (zoom: number) => void;
  onToast: (text: string, type?: "info" | "success" | "error") => void;
  externalRenderKey?: number;
  firstPagePreview?: FirstPagePreview | null;
  searchHighlights?: SearchHighlight[];
  // A prompt or dialog of the root has the keyboard.
  keysSuspended?: boolean;
  typeFont?: TypeFont;
  // A rectangle or click of a rectangle tool, when the viewer does not act on it.
  onRectTool?: (result: RectToolResult) => void;
  activeStampPreset?: StampPreset;
  // Page content changed (a redaction applied, a picture placed): the rest of the window refreshes.
  onDocumentModified?: () => void;
  onPlaceFormField?: (rect: PdfRect) => void;
  // Form-fill mode: inputs over the fields of the page.
  formFillMode?: boolean;
  onFormFieldChange?: () => void;
  // A signature from the wizard waiting for the "signature" tool.
  pendingSignature?: SignaturePlacementOptions["pendingSignature"];
  digitalPending?: boolean;
  onPlaceSignature?: SignaturePlacementOptions["onPlaceSignature"];
  onClearSignature?: SignaturePlacementOptions["onClearSignature"];
}

const kZoomSettleMs = 200;
// How many drawn pages the viewer keeps for a return visit.
const kSeenPagesKept = 8;
const kMinZoom = 25;
const kMaxZoom = 500;
const kEdgeSlack = 2;

interface Popup {
  annot: AnnotationInfo;
  left: number;
  top: number;
}

export function PageViewer({
  currentPage,
  zoom,
  tool,
  onToolChange,
  pageCount,
  onPageChange,
  onZoomChange,
  onToast,
  externalRenderKey = 0,
  firstPagePreview = null,
  searchHighlights = [],
  keysSuspended = false,
  typeFont,
  onRectTool,
  activeStampPreset = STANDARD_STAMPS[0],
  onDocumentModified,
  onPlaceFormField,
  formFillMode = false,
  onFormFieldChange,
  pendingSignature,
  digitalPending,
  onPlaceSignature,
  onClearSignature,
}: PageViewerProps) {
  const [image, setImage] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [pageInfo, setPageInfo] = useState<PageInfo | null>(null);
  const [renderedZoom, setRenderedZoom] = useState(zoom);
  const [annotations, setAnnotations] = useState<AnnotationInfo[]>([]);
  const [viewerRefreshCount, setViewerRefreshCount] = useState(0);
  const [popup, setPopup] = useState<Popup | null>(null);
  const [panning, setPanning] = useState(false);
  const containerRef = useRef<HTMLDivElement>(null);
  const [controlsHost, setControlsHost] = useState<HTMLDivElement | null>(null);
  const currentHitRef = useRef<HTMLDivElement>(null);
  const lastZoomRef = useRef(zoom);
  const panRef = useRef<{ x: number; y: number; left: number; top: number } | null>(null);

  // Recently seen pages as drawn at their zoom, while the document stays as
  // it is: going back to one shows it at once, without a render. Any change
  // of the document or a redraw empties it.
  const seenPages = useRef({ for: "", images: new Map<string, { image: string; info: PageInfo }>() });
  useEffect(
    () =>
      listen("document-changed", () => {
        // A render still on its way is of the old document: it is not kept.
        seenPages.current.images.clear();
        seenPages.current.for = "";
      }),
    [],
  );

  // Page image and geometry. A zoom change waits for the zoom to settle so
  // quick steps give one render at the final resolution.
  useEffect(() => {
    let cancelled = false;
    const zoomChanged = lastZoomRef.current !== zoom;
    lastZoomRef.current = zoom;
    const seen = seenPages.current;
    const state = `${viewerRefreshCount}|${externalRenderKey}`;
    if (seen.for !== state) {
      seen.images.clear();
      seen.for = state;
    }
    const key = `${currentPage}|${renderDpi(zoom)}`;
    const hit = seen.images.get(key);
    if (hit) {
      // The most recent last, so the oldest goes first.
      seen.images.delete(key);
      seen.images.set(key, hit);
      setImage(hit.image);
      setPageInfo(hit.info);
      setRenderedZoom(zoom);
      setError(null);
      setLoading(false);
      return;
    }
    const run = () => {
      setLoading(true);
      setError(null);
      Promise.all([renderPage(currentPage, renderDpi(zoom)), getPageInfo(currentPage)])
        .then(([png, info]) => {
          if (cancelled) return;
          const drawn = `data:image/png;base64,${png}`;
          if (seen.for === state) {
            seen.images.set(key, { image: drawn, info });
            while (seen.images.size > kSeenPagesKept) seen.images.delete(seen.images.keys().next().value as string);
          }
          setImage(drawn);
          setPageInfo(info);
          setRenderedZoom(zoom);
          setLoading(false);
        })
        .catch((e: unknown) => {
          if (cancelled) return;
          const text = errorText(e);
          setLoading(false);
          setError(text);
          setImage(null);
          onToast(`Failed to render page ${currentPage + 1}: ${text}`, "error");
        });
    };
    const timer = zoomChanged ? window.setTimeout(run, kZoomSettleMs) : null;
    if (!zoomChanged) run();
    return () => {
      cancelled = true;
      if (timer !== null) window.clearTimeout(timer);
    };
    // The toast function is not a trigger: a new one must not re-render.
  }, [currentPage, zoom, viewerRefreshCount, externalRenderKey]);

  // Annotations of the page; failures keep what was there.
  useEffect(() => {
    let cancelled = false;
    getAnnotations(currentPage)
      .then((list) => {
        if (!cancelled && Array.isArray(list)) setAnnotations(list);
      })
      .catch(() => undefined);
    return () => {
      cancelled = true;
    };
  }, [currentPage, viewerRefreshCount, externalRenderKey]);

  useEffect(() => setPopup(null), [currentPage]);

  // The current Find hit is brought into view once its page is drawn.
  const currentHit = searchHighlights.find((h) => h.current);
  useEffect(() => {
    currentHitRef.current?.scrollIntoView({ block: "center", inline: "center" });
  }, [currentHit?.x, currentHit?.y, currentHit?.page, image]);

  // Keys: the viewer listens on the document so it sees a press before the
  // root's window handler, which then leaves handled presses alone.
  const stateRef = useRef({ currentPage, pageCount, zoom, keysSuspended });
  stateRef.current = { currentPage, pageCount, zoom, keysSuspended };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || stateRef.current.keysSuspended || isTextField(e.target)) return;
      const { currentPage: page, pageCount: count, zoom: z } = stateRef.current;
      const ctrl = e.ctrlKey || e.metaKey;
      let handled = true;
      if (ctrl && (e.key === "=" || e.key === "+")) onZoomChange(Math.min(z + 10, kMaxZoom));
      else if (ctrl && e.key === "-") onZoomChange(Math.max(z - 10, kMinZoom));
      else if (ctrl && e.key === "0") onZoomChange(100);
      else if (ctrl || e.altKey) handled = false;
      else if (e.key === "ArrowRight" || e.key === "PageDown") {
        if (page < count - 1) onPageChange(page + 1);
      } else if (e.key === "ArrowLeft" || e.key === "PageUp") {
        if (page > 0) onPageChange(page - 1);
      } else if (e.key === "Home") onPageChange(0);
      else if (e.key === "End") onPageChange(Math.max(0, count - 1));
      else handled = false;
      if (handled) e.preventDefault();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [onPageChange, onZoomChange]);

  // Wheel: Ctrl zooms; at the ends of the scroll range the page turns.
  useEffect(() => {
    const el = containerRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      const { currentPage: page, pageCount: count, zoom: z } = stateRef.current;
      if (e.ctrlKey || e.metaKey) {
        e.preventDefault();
        const next = e.deltaY > 0 ? z - 10 : e.deltaY < 0 ? z + 10 : z;
        onZoomChange(Math.max(kMinZoom, Math.min(kMaxZoom, next)));
        return;
      }
      if (e.deltaY > 0 && el.scrollTop + el.clientHeight >= el.scrollHeight - kEdgeSlack) {
        if (page < count - 1) {
          onPageChange(page + 1);
          // Start the next page at its top, or the following wheel step
          // lands at the bottom again and skips a page.
          el.scrollTop = 0;
        }
      } else if (e.deltaY < 0 && el.scrollTop <= kEdgeSlack) {
        if (page > 0) onPageChange(page - 1);
      }
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [onPageChange, onZoomChange]);

  const onMouseDown = useCallback(
    (e: React.MouseEvent) => {
      setPopup(null);
      annotEdits.closeMenu();
      if (tool !== "hand" || e.button !== 0) return;
      const el = containerRef.current;
      if (!el) return;
      panRef.current = { x: e.clientX, y: e.clientY, left: el.scrollLeft, top: el.scrollTop };
      setPanning(true);
      e.preventDefault();
    },
    [tool],
  );
  const onMouseMove = (e: React.MouseEvent) => {
    const pan = panRef.current;
    const el = containerRef.current;
    if (!pan || !el) return;
    el.scrollLeft = pan.left - (e.clientX - pan.x);
    el.scrollTop = pan.top - (e.clientY - pan.y);
  };
  const endPan = () => {
    panRef.current = null;
    setPanning(false);
  };

  const s = pageScale(pageInfo, renderedZoom);
  const pageRef = useRef<HTMLDivElement>(null);
  const refresh = useCallback(() => setViewerRefreshCount((n) => n + 1), []);
  const annotTools = useAnnotationTools({
    tool,
    pageIndex: currentPage,
    pageInfo,
    zoom: renderedZoom,
    pageRef,
    activeStampPreset,
    onToast,
    refresh,
    onDocumentModified,
    onPlaceFormField,
  });
  const annotEdits = useAnnotationEdits({
    pageIndex: currentPage,
    pageInfo,
    zoom: renderedZoom,
    pageRef,
    onToast,
    refresh,
    onDeleted: (gone) => setAnnotations((list) => list.filter((a) => a.obj_id !== gone.obj_id || a.obj_gen !== gone.obj_gen)),
  });
  const images = useImagePlacement({
    tool, enabled: !!image, pageRef, pageIndex: currentPage, pageInfo, zoom: renderedZoom, refreshKey: viewerRefreshCount + externalRenderKey,
    keysSuspended, onToolChange, onToast,
    onChanged: () => {
      setViewerRefreshCount((n) => n + 1);
      onDocumentModified?.();
    },
  });
  const signing = useSignaturePlacement({
    tool, pageRef, pageInfo, scale: s, keysSuspended, pendingSignature, digitalPending, onPlaceSignature, onClearSignature,
  });
  const rectTool = useRectTool({
    tool,
    enabled: !!image && !annotTools.dialogOpen,
    onPress: images.onPress,
    pageRef,
    pageIndex: currentPage,
    pageInfo,
    zoom: renderedZoom,
    scale: s,
    onResult: (r) => {
      if (!signing.onRect(r) && !images.onRect(r) && !annotTools.handleRect(r)) onRectTool?.(r);
    },
  });
  const onPageMouseDown = (e: React.MouseEvent) => {
    if (annotTools.dialogOpen) return;
    annotEdits.closeMenu();
    if (annotTools.onMeasurePress(e)) return;
    rectTool.onMouseDown(e);
  };
  const cursor = tool === "hand" ? (panning ? "grabbing" : "grab") : tool === "text" || tool === "insertText" ? "text" : isRectTool(tool) ? "crosshair" : "default";

  let body: JSX.Element;
  if (image) {
    body = (
      <div ref={pageRef} className="relative bg-white shadow-lg" data-testid="page-container" onMouseDown={onPageMouseDown} onMouseMove={annotTools.onMeasureMove}>
        <img
          src={image}
          alt={`Page ${currentPage + 1}`}
          data-testid="page-image"
          draggable={false}
          className="block max-w-none select-none"
          style={renderedZoom > 200 ? { imageRendering: "pixelated" } : undefined}
        />
        {searchHighlights.map((h, i) => {
          const r = pageRectToScreen(pageInfo, renderedZoom, h);
          return (
            <div
              key={`hit-${i}`}
              ref={h.current ? currentHitRef : undefined}
              data-testid={h.current ? "search-hit-current" : "search-hit"}
              className={`pointer-events-none absolute border ${h.current ? "z-[6] border-2 border-blue-600 bg-blue-400/40" : "border-orange-500 bg-orange-400/40"}`}
              style={{ left: r.left, top: r.top, width: Math.max(4, r.width), height: Math.max(8, r.height) }}
            />
          );
        })}
        {annotations.map((a, i) => (
          <AnnotationOverlay
            key={`${a.obj_id ?? "x"}-${a.obj_gen ?? i}-${i}`}
            annot={a}
            rect={pageRectToScreen(pageInfo, renderedZoom, { x: a.x1, y: a.y1, width: a.x2 - a.x1, height: a.y2 - a.y1 })}
            scale={s}
            onOpen={(left, top) => setPopup({ annot: a, left, top })}
            onToast={onToast}
            onMenu={(e) => annotEdits.openMenu(a, e)}
            onStampDrag={(e) => annotEdits.startStampDrag(a, e)}
            dragOffset={annotEdits.dragOffset(a)}
          />
        ))}
        <TextEditLayer pageIndex={currentPage} pageInfo={pageInfo} zoom={renderedZoom} tool={tool} typeFont={typeFont}
          onToast={onToast} onRefresh={() => setViewerRefreshCount((n) => n + 1)} controlsHost={controlsHost} />
        {rectTool.overlay}
        {annotTools.measureOverlay}
        {annotTools.dialogView}
        {annotEdits.menuView}
        {images.overlay}
        {signing.ghost}
        <FormFillInputs
          active={formFillMode}
          currentPage={currentPage}
          pageInfo={pageInfo}
          zoom={renderedZoom}
          refreshKey={externalRenderKey}
          onChanged={onFormFieldChange}
          onToast={onToast}
        />
        {popup && pageInfo ? (
          <div
            className="absolute z-40 w-[240px] max-w-[80%] rounded border border-amber-300 bg-white shadow-lg"
            style={{ left: Math.min(popup.left + 20, Math.max(0, pageInfo.width * s - 260)), top: Math.max(8, popup.top - 8) }}
            onMouseDown={(e) => e.stopPropagation()}
          >
            <div className="flex items-center justify-between border-b border-amber-200 bg-amber-50 px-2 py-1 text-xs font-semibold">
              <span>{popup.annot.author || (popup.annot.annot_type === "Text" ? "Sticky note" : popup.annot.annot_type)}</span>
              <button type="button" title="Close" onClick={() => setPopup(null)}>
                ×
              </button>
            </div>
            <div className="max-h-48 overflow-y-auto whitespace-pre-wrap px-2 py-1 text-xs">{popup.annot.contents}</div>
          </div>
        ) : null}
      </div>
    );
  } else if (loading && !error) {
    const vs = pageInfo ? visualSize(pageInfo) : null;
    body = (
      <div className="flex flex-col items-center gap-3">
        {firstPagePreview && currentPage === 0 ? (
          <div className="relative">
            <img
              src={`data:image/png;base64,${firstPagePreview.png}`}
              alt="Page 1 (preview)"
              className="block max-w-none opacity-80 shadow-lg"
            />
            <div className="absolute inset-0 flex items-center justify-center">
              <div className="flex items-center gap-2 rounded bg-white/90 px-3 py-2 text-sm text-slate-700 shadow">
                <Spinner /> Loading remaining pages…
              </div>
            </div>
          </div>
        ) : vs ? (
          <div
            className="animate-pulse bg-slate-300"
            style={{ width: Math.max(200, vs.width * pageScale(pageInfo, zoom)), height: Math.max(200, vs.height * pageScale(pageInfo, zoom)) }}
          />
        ) : null}
        {firstPagePreview ? null : (
          <div className="flex items-center gap-2 text-sm text-slate-600">
            <Spinner /> Rendering page {currentPage + 1}…
          </div>
        )}
      </div>
    );
  } else if (error) {
    body = (
      <div className="mt-16 max-w-md text-center text-slate-700" role="alert" data-testid="render-error">
        <Mark name="alert-triangle" size={40} className="mx-auto text-red-600" />
        <p className="mt-3 font-semibold">This page could not be rendered</p>
        <p className="mt-1 break-words text-sm text-red-700">{error}</p>
        <p className="mt-3 text-xs text-slate-500">
          The file may use features Parvela doesn't fully support yet. Try opening it in a browser and “Print to PDF” to create a
          flattened copy.
        </p>
      </div>
    );
  } else {
    body = (
      <div className="mt-16 max-w-md text-center text-slate-600">
        <Icon name="file-text" size={40} className="mx-auto text-slate-400" />
        <p className="mt-3 font-semibold">No page to display</p>
        <p className="mt-1 text-xs text-slate-500">
          The document may be empty, corrupted, or password-protected. Try opening it in a browser and use “Print to PDF” to create a
          clean copy.
        </p>
      </div>
    );
  }

  return (
    <div className="relative h-full w-full">
      <div
        ref={containerRef}
        data-testid="page-viewer"
        className="h-full w-full overflow-auto bg-[#e3e6e8] p-8"
        style={{ cursor }}
        onMouseDown={onMouseDown}
        onMouseMove={onMouseMove}
        onMouseUp={endPan}
        onMouseLeave={endPan}
      >
        {images.banner}
        {signing.banner}
        {/* Centred while it fits, scrollable from its left edge when it does not. */}
        <div className="mx-auto w-max max-w-none">{body}</div>
      </div>
      {/* The tools' controls, in the top right corner of what is in view. */}
      <div ref={setControlsHost} className="absolute right-5 top-2 z-50 flex flex-col items-end gap-1" />
    </div>
  );
}

function Spinner() {
  return <span className="inline-block h-4 w-4 animate-spin rounded-full border-2 border-blue-500 border-t-transparent" />;
}

function AnnotationOverlay({
  annot,
  rect,
  scale,
  onOpen,
  onToast,
  onMenu,
  onStampDrag,
  dragOffset,
}: {
  annot: AnnotationInfo;
  rect: { left: number; top: number; width: number; height: number };
  scale: number;
  onOpen: (left: number, top: number) => void;
  onToast: (text: string, type?: "info" | "success" | "error") => void;
  onMenu: (e: React.MouseEvent) => void;
  onStampDrag: (e: React.MouseEvent) => void;
  dragOffset: { dx: number; dy: number } | null;
}) {
  const hasText = !!annot.contents && annot.contents.trim() !== "";
  const base: CSSProperties = { left: rect.left, top: rect.top, width: rect.width, height: rect.height };
  const open = (e: React.MouseEvent) => {
    e.stopPropagation();
    onOpen(rect.left, rect.top);
  };
  const tip = hasText ? (annot.author ? `${annot.author}: ${annot.contents}` : annot.contents ?? "") : undefined;
  switch (annot.annot_type) {
    case "Highlight":
      return (
        <div
          data-annot={annot.annot_type}
          className={`absolute z-[8] ${hasText ? "cursor-pointer" : "pointer-events-none"}`}
          style={{ ...base, background: "rgba(255, 235, 59, 0.35)" }}
          title={tip}
          onMouseDown={hasText ? open : undefined}
        >
          {hasText ? <span title="Has comment" className="absolute -right-1 -top-1 h-2 w-2 rounded-full bg-amber-500" /> : null}
        </div>
      );
    case "Underline":
      return (
        <div
          data-annot={annot.annot_type}
          className={`absolute z-[8] ${hasText ? "cursor-pointer" : "pointer-events-none"}`}
          style={{ ...base, top: rect.top - 2, height: Math.max(8, rect.height + 2), borderBottom: "2px solid rgba(59, 130, 246, 0.7)" }}
          title={tip}
          onMouseDown={hasText ? open : undefined}
        />
      );
    case "StrikeOut":
      return (
        <div
          data-annot={annot.annot_type}
          className={`absolute z-[8] ${hasText ? "cursor-pointer" : "pointer-events-none"}`}
          style={base}
          title={tip}
          onMouseDown={hasText ? open : undefined}
        >
          <div className="absolute left-0 right-0 top-1/2 h-[2px]" style={{ background: "rgba(239, 68, 68, 0.7)" }} />
        </div>
      );
    case "Link":
      return (
        <div
          data-annot={annot.annot_type}
          className="pointer-events-none absolute z-10 border-2 border-dashed border-blue-500 bg-blue-500/5"
          style={base}
          title={annot.contents || "Hyperlink"}
        />
      );
    case "Text": {
      const c = Math.max(18, 22 * scale);
      return (
        <button
          type="button"
          data-annot={annot.annot_type}
          className="absolute z-[12] flex items-center justify-center rounded bg-amber-400 text-amber-900 shadow"
          style={{ left: rect.left, top: rect.top, width: c, height: c }}
          title={annot.contents || annot.name || "Sticky note"}
          onContextMenu={onMenu}
          onMouseDown={(e) => {
            if (e.button !== 0) return;
            e.stopPropagation();
            if (hasText) onOpen(rect.left, rect.top);
            else onToast("This sticky note has no text", "info");
          }}
        >
          <Icon name="message-square" size={Math.round(0.55 * c)} />
        </button>
      );
    }
    case "FreeText":
      return (
        <div
          data-annot={annot.annot_type}
          className="absolute z-[9] overflow-hidden whitespace-pre-wrap break-words border border-amber-500 bg-amber-50"
          style={{
            ...base,
            width: Math.max(24, rect.width),
            height: Math.max(14, rect.height),
            fontSize: Math.min(14, Math.max(9, rect.height * 0.55)),
          }}
          title={annot.contents || "Typewriter text"}
          onContextMenu={onMenu}
          onMouseDown={hasText ? open : undefined}
        >
          {annot.contents}
        </div>
      );
    case "Stamp":
      return (
        <div
          data-testid="stamp-box"
          data-annot={annot.annot_type}
          className={`absolute ${dragOffset ? "z-50 cursor-grabbing outline-dashed outline-2 outline-green-600" : "z-10 cursor-grab"}`}
          style={dragOffset ? { ...base, transform: `translate(${dragOffset.dx}px, ${dragOffset.dy}px)` } : base}
          onMouseDown={onStampDrag}
          onContextMenu={onMenu}
        />
      );
    default:
      return null;
  }
}

// One annotation drawn over the page image as the viewer shows it, and the
// popup that shows an annotation's comment.
import type { CSSProperties } from "react";
import type { AnnotationInfo } from "../../ipc/types";
import { Icon } from "../../components/Icon";
import { annotationLayer, kAnnotationLayer, kShapeHitPx, tracedShape, type TracedShape } from "./annotationLayers";
import type { Popup } from "./usePageAnnotations";

export function AnnotationOverlay({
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
  // Above the text boxes for what a press picks, markup below them.
  const zIndex = annotationLayer(annot.annot_type) ?? undefined;
  const markup: CSSProperties = { ...base, zIndex };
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
          className={`absolute ${hasText ? "cursor-pointer" : "pointer-events-none"}`}
          style={{ ...markup, background: "rgba(255, 235, 59, 0.35)" }}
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
          className={`absolute ${hasText ? "cursor-pointer" : "pointer-events-none"}`}
          style={{ ...markup, top: rect.top - 2, height: Math.max(8, rect.height + 2), borderBottom: "2px solid rgba(59, 130, 246, 0.7)" }}
          title={tip}
          onMouseDown={hasText ? open : undefined}
        />
      );
    case "StrikeOut":
      return (
        <div
          data-annot={annot.annot_type}
          className={`absolute ${hasText ? "cursor-pointer" : "pointer-events-none"}`}
          style={markup}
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
          className="pointer-events-none absolute border-2 border-dashed border-blue-500 bg-blue-500/5"
          style={{ ...base, zIndex }}
          title={annot.contents || "Hyperlink"}
        />
      );
    case "Text": {
      const c = Math.max(18, 22 * scale);
      return (
        <button
          type="button"
          data-annot={annot.annot_type}
          className="absolute flex items-center justify-center rounded bg-amber-400 text-amber-900 shadow"
          style={{ left: rect.left, top: rect.top, width: c, height: c, zIndex }}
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
          className="absolute overflow-hidden whitespace-pre-wrap break-words border border-amber-500 bg-amber-50"
          style={{
            ...base,
            zIndex,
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
          className={`absolute ${dragOffset ? "cursor-grabbing outline-dashed outline-2 outline-green-600" : "cursor-grab"}`}
          style={dragOffset
            ? { ...base, zIndex: kAnnotationLayer.stampDragged, transform: `translate(${dragOffset.dx}px, ${dragOffset.dy}px)` }
            : { ...base, zIndex }}
          onMouseDown={onStampDrag}
          onContextMenu={onMenu}
        />
      );
    default: {
      const shape = tracedShape(annot.annot_type);
      return shape ? <ShapeOutline shape={shape} rect={rect} zIndex={zIndex} onMenu={onMenu} /> : null;
    }
  }
}

// A rectangle or ellipse takes the pointer along its outline only: the
// page under its inside stays in reach. Its right-click opens the
// annotation menu.
function ShapeOutline({ shape, rect, zIndex, onMenu }: {
  shape: TracedShape;
  rect: { left: number; top: number; width: number; height: number };
  zIndex: number | undefined;
  onMenu: (e: React.MouseEvent) => void;
}) {
  const w = Math.max(rect.width, kShapeHitPx);
  const h = Math.max(rect.height, kShapeHitPx);
  const inset = kShapeHitPx / 2;
  const band = { fill: "none", stroke: "transparent", strokeWidth: kShapeHitPx, pointerEvents: "stroke" } as const;
  return (
    <svg
      data-annot={shape}
      className="pointer-events-none absolute overflow-visible"
      style={{ left: rect.left, top: rect.top, width: w, height: h, zIndex }}
      onContextMenu={onMenu}
    >
      {shape === "Square" ? (
        <rect x={inset} y={inset} width={w - kShapeHitPx} height={h - kShapeHitPx} {...band} />
      ) : (
        <ellipse cx={w / 2} cy={h / 2} rx={w / 2 - inset} ry={h / 2 - inset} {...band} />
      )}
    </svg>
  );
}

// Beside the annotation, kept within the page's width.
export function AnnotationPopup({ popup, pageWidth, onClose }: { popup: Popup; pageWidth: number; onClose: () => void }) {
  return (
    <div
      className="absolute z-40 w-[240px] max-w-[80%] rounded border border-amber-300 bg-white shadow-lg"
      style={{ left: Math.min(popup.left + 20, Math.max(0, pageWidth - 260)), top: Math.max(8, popup.top - 8) }}
      onMouseDown={(e) => e.stopPropagation()}
    >
      <div className="flex items-center justify-between border-b border-amber-200 bg-amber-50 px-2 py-1 text-xs font-semibold">
        <span>{popup.annot.author || (popup.annot.annot_type === "Text" ? "Sticky note" : popup.annot.annot_type)}</span>
        <button type="button" title="Close" onClick={onClose}>
          ×
        </button>
      </div>
      <div className="max-h-48 overflow-y-auto whitespace-pre-wrap px-2 py-1 text-xs">{popup.annot.contents}</div>
    </div>
  );
}

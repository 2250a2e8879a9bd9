// The viewer's signature tool: a ghost of the pending picture under the
// pointer, the banner, Escape, and where a click or a drag puts it.
import { useEffect, useMemo, type RefObject } from "react";
import type { PageInfo } from "../../ipc/types";
import { clickPlacementRect, fitAspectInRect } from "../../lib/geometry";
import { usePagePointer } from "../../lib/usePagePointer";
import { isTextField } from "../../lib/keys";
import type { RectToolResult } from "../annotations/useRectTool";
import { canvasFromPlanes } from "./canvasPlanes";

export interface PendingImageSignature {
  rgbBase64: string;
  alphaBase64: string;
  imgWidth: number;
  imgHeight: number;
  pageIndices: number[];
}

export interface SignaturePlacementOptions {
  tool: string;
  pageRef: RefObject<HTMLElement>;
  pageInfo: PageInfo | null;
  scale: number;
  keysSuspended: boolean;
  pendingSignature?: PendingImageSignature | null;
  digitalPending?: boolean;
  onPlaceSignature?: (x: number, y: number, width: number, height: number) => void;
  onClearSignature?: () => void;
}

export function useSignaturePlacement(o: SignaturePlacementOptions) {
  const { tool, pageRef, pageInfo, scale, keysSuspended, pendingSignature, digitalPending, onPlaceSignature, onClearSignature } = o;
  const active = tool === "signature" && (!!pendingSignature || !!digitalPending);

  const ghostUrl = useMemo(() => {
    if (!pendingSignature) return null;
    try {
      const p = pendingSignature;
      return canvasFromPlanes(p.rgbBase64, p.alphaBase64, p.imgWidth, p.imgHeight).toDataURL("image/png");
    } catch {
      return null;
    }
  }, [pendingSignature]);

  const pointer = usePagePointer(pageRef, active && !!pendingSignature, pageInfo);

  useEffect(() => {
    if (!active || !onClearSignature) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || keysSuspended || isTextField(e.target)) return;
      e.preventDefault();
      onClearSignature();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [active, keysSuspended, onClearSignature]);

  // True when the rectangle was a signature placement.
  const onRect = (r: RectToolResult): boolean => {
    if (r.tool !== "signature" || !active || !onPlaceSignature) return false;
    if (digitalPending) {
      if (r.kind === "click") {
        if (!pageInfo) return true;
        const b = clickPlacementRect(pageInfo, r.point, 200, 60);
        onPlaceSignature(b.x, b.y, b.w, b.h);
      } else {
        onPlaceSignature(r.pdfRect.x1, r.pdfRect.y1, r.pdfRect.x2 - r.pdfRect.x1, r.pdfRect.y2 - r.pdfRect.y1);
      }
      return true;
    }
    const p = pendingSignature;
    if (!p || p.imgWidth <= 0 || p.imgHeight <= 0) return true;
    if (r.kind === "click") {
      if (!pageInfo) return true;
      const b = clickPlacementRect(pageInfo, r.point, 150, (150 * p.imgHeight) / p.imgWidth);
      onPlaceSignature(b.x, b.y, b.w, b.h);
    } else {
      const b = fitAspectInRect(pageInfo?.rotation, r.pdfRect, p.imgWidth, p.imgHeight);
      onPlaceSignature(b.x, b.y, b.w, b.h);
    }
    return true;
  };

  let ghost = null;
  if (active && pendingSignature && ghostUrl && pointer) {
    const w = 150 * scale;
    const h = (150 * scale * pendingSignature.imgHeight) / Math.max(1, pendingSignature.imgWidth);
    ghost = (
      <img
        src={ghostUrl}
        alt=""
        data-testid="signature-ghost"
        className="pointer-events-none absolute opacity-50"
        style={{ left: pointer.x - w / 2, top: pointer.y, width: w, height: h, zIndex: 30 }}
      />
    );
  }

  const banner =
    active && onClearSignature ? (
      <div className="sticky top-0 z-50 mb-2 flex items-center gap-3 rounded bg-indigo-600 px-3 py-2 text-sm text-white shadow" data-testid="signature-banner">
        <span className="flex-1">
          {digitalPending
            ? "Draw a rectangle where the digital signature should appear (or click for a default size)."
            : "Click on the page to place your signature. Navigate pages with arrow keys or scroll."}
        </span>
        <button type="button" className="rounded bg-white/20 px-2 py-0.5" onClick={onClearSignature}>
          {digitalPending ? "Cancel (Esc)" : "Done (Esc)"}
        </button>
      </div>
    ) : null;

  return { onRect, ghost, banner };
}

// Paging and zooming from the keyboard and the wheel. The keys are heard on
// the document so the viewer sees a press before the root's window handler,
// which then leaves handled presses alone.
import { useEffect, useRef, type RefObject } from "react";
import { isTextField } from "../../lib/keys";

const kMinZoom = 25;
const kMaxZoom = 500;
// How close to an end of its scroll range the view counts as there.
const kEdgeSlack = 2;

export interface ViewerKeysState {
  currentPage: number;
  pageCount: number;
  zoom: number;
  // A prompt or dialog has the keyboard.
  keysSuspended: boolean;
}

export function useViewerKeys(
  containerRef: RefObject<HTMLDivElement>,
  state: ViewerKeysState,
  onPageChange: (page: number) => void,
  onZoomChange: (zoom: number) => void,
) {
  const stateRef = useRef(state);
  stateRef.current = state;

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
  }, [containerRef, onPageChange, onZoomChange]);
}

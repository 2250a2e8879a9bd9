// Both documents' renderings of one page in one box, the comparison drawn
// over the open document with an adjustable opacity and blend mode.
import { useEffect, useState } from "react";
import * as ipc from "../../ipc/client";
import { renderComparePage } from "../../ipc/compare";
import type { PageInfo } from "../../ipc/types";
import { pageBox, renderDpi } from "./compareMath";
import { Spinner } from "./Spinner";

export function OverlayCompareView({
  pageIndex,
  zoom,
  pageCount,
  onPageChange,
}: {
  pageIndex: number;
  zoom: number;
  pageCount: number;
  onPageChange: (page: number) => void;
}) {
  const [current, setCurrent] = useState<string | null>(null);
  const [compared, setCompared] = useState<string | null>(null);
  const [info, setInfo] = useState<PageInfo | null>(null);
  const [opacity, setOpacity] = useState(50);
  const [blend, setBlend] = useState<"difference" | "normal">("difference");
  const [loading, setLoading] = useState(false);

  useEffect(() => {
    if (pageIndex < 0 || pageIndex >= pageCount) return;
    let cancelled = false;
    const dpi = renderDpi(zoom);
    setLoading(true);
    Promise.all([ipc.renderPage(pageIndex, dpi), renderComparePage(pageIndex, dpi), ipc.getPageInfo(pageIndex)])
      .then(([a, b, pageInfo]) => {
        if (cancelled) return;
        setCurrent(`data:image/png;base64,${a}`);
        setCompared(`data:image/png;base64,${b}`);
        setInfo(pageInfo);
      })
      .catch(() => undefined)
      .finally(() => {
        if (!cancelled) setLoading(false);
      });
    return () => {
      cancelled = true;
    };
  }, [pageIndex, zoom, pageCount]);

  const onWheel = (e: React.WheelEvent) => {
    if (e.deltaY < 0 && pageIndex > 0) onPageChange(pageIndex - 1);
    else if (e.deltaY > 0 && pageIndex < pageCount - 1) onPageChange(pageIndex + 1);
  };

  const box = pageBox(info, zoom);
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="overlay-view">
      <div className="flex shrink-0 items-center gap-3 border-b border-slate-300 bg-white px-2 py-1 text-xs">
        <span className="font-semibold">Overlay compare</span>
        <label className="flex items-center gap-1">
          Opacity
          <input
            type="range"
            min={0}
            max={100}
            value={opacity}
            aria-label="Opacity"
            onChange={(e) => setOpacity(Number(e.target.value))}
          />
        </label>
        <select
          className="rounded border border-slate-300 px-1"
          value={blend}
          aria-label="Blend mode"
          onChange={(e) => setBlend(e.target.value === "normal" ? "normal" : "difference")}
        >
          <option value="difference">Difference</option>
          <option value="normal">Normal</option>
        </select>
        <span className="ml-auto">
          Page {pageIndex + 1} / {pageCount}
        </span>
      </div>
      <div className="min-h-0 flex-1 overflow-auto bg-slate-400 p-4" onWheel={onWheel}>
        <div className="relative mx-auto bg-white shadow-lg" style={{ width: box.width, height: box.height }}>
          {current ? (
            <img src={current} alt="Current" draggable={false} className="absolute inset-0 h-full w-full select-none" />
          ) : null}
          {compared ? (
            <img
              src={compared}
              alt="Compare"
              draggable={false}
              className="pointer-events-none absolute inset-0 h-full w-full select-none"
              style={{ opacity: opacity / 100, mixBlendMode: blend }}
            />
          ) : null}
          {loading ? (
            <div className="absolute inset-0 flex items-center justify-center bg-white/60">
              <Spinner />
            </div>
          ) : null}
        </div>
      </div>
    </div>
  );
}

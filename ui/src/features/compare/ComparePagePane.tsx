// One page of the comparison document at the main viewer's zoom. The
// wheel turns its pages; the root keeps the two documents on one page.
import { useEffect, useRef, useState } from "react";
import { getComparePageInfo, renderComparePage } from "../../ipc/compare";
import type { PageInfo } from "../../ipc/types";
import { pageBox, renderDpi } from "./compareMath";
import { Spinner } from "./Spinner";

// A burst of zoom steps sends one request, for the last of them.
const kZoomSettleMs = 200;

export function ComparePagePane({
  currentPage,
  zoom,
  pageCount,
  onPageChange,
  label,
}: {
  currentPage: number;
  zoom: number;
  pageCount: number;
  onPageChange: (page: number) => void;
  label: string;
}) {
  const [image, setImage] = useState<string | null>(null);
  const [info, setInfo] = useState<PageInfo | null>(null);
  const [loading, setLoading] = useState(false);
  const lastZoom = useRef(zoom);

  useEffect(() => {
    let cancelled = false;
    const delay = zoom !== lastZoom.current ? kZoomSettleMs : 0;
    lastZoom.current = zoom;
    const timer = window.setTimeout(() => {
      if (cancelled || currentPage < 0 || currentPage >= pageCount) return;
      setLoading(true);
      Promise.all([renderComparePage(currentPage, renderDpi(zoom)), getComparePageInfo(currentPage)])
        .then(([png, pageInfo]) => {
          if (cancelled) return;
          setImage(`data:image/png;base64,${png}`);
          setInfo(pageInfo);
        })
        .catch(() => undefined)
        .finally(() => {
          if (!cancelled) setLoading(false);
        });
    }, delay);
    return () => {
      cancelled = true;
      window.clearTimeout(timer);
    };
  }, [currentPage, zoom, pageCount]);

  const onWheel = (e: React.WheelEvent) => {
    if (e.ctrlKey) return;
    if (e.deltaY < 0 && currentPage > 0) onPageChange(currentPage - 1);
    else if (e.deltaY > 0 && currentPage < pageCount - 1) onPageChange(currentPage + 1);
  };

  const box = pageBox(info, zoom);
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="compare-pane">
      <div className="flex shrink-0 items-center justify-between px-2 py-0.5 text-xs text-slate-600">
        <span className="truncate font-semibold">{label}</span>
        <span>
          Page {currentPage + 1} / {pageCount}
        </span>
      </div>
      <div className="min-h-0 flex-1 overflow-auto bg-slate-400 p-4" onWheel={onWheel}>
        <div className="relative mx-auto bg-white shadow-lg" style={{ width: box.width, height: box.height }}>
          {image ? (
            <img
              src={image}
              alt={`Compare page ${currentPage + 1}`}
              data-testid="compare-image"
              draggable={false}
              className="block h-full w-full select-none"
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

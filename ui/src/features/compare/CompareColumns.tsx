// The document's viewer column and, while a comparison is open, the
// comparison beside it ("split") or in its place ("overlay"). The viewer
// stays mounted in every mode, so closing the comparison shows it as it was.
import type { ReactNode } from "react";
import type { DocInfo } from "../../ipc/types";
import { fileNameOf } from "../../lib/format";
import { ComparePagePane } from "./ComparePagePane";
import { OverlayCompareView } from "./OverlayCompareView";
import { TextDiffPanel } from "./TextDiffPanel";
import type { CompareState } from "./useCompare";

const kButton = "rounded border px-2 py-0.5 text-xs hover:bg-white";

export function CompareColumns({
  compare,
  docInfo,
  currentPage,
  zoom,
  children,
}: {
  compare: CompareState;
  docInfo: DocInfo;
  currentPage: number;
  zoom: number;
  children: ReactNode;
}) {
  const other = compare.doc;
  const split = other !== null && compare.mode === "split";
  const overlay = other !== null && compare.mode === "overlay";
  return (
    <>
      <div className={`min-w-0 flex-1 flex-col ${overlay ? "hidden" : "flex"}`}>
        {split ? (
          <div className="flex shrink-0 items-center gap-2 border-b border-blue-200 bg-blue-50 px-2 py-1 text-xs" data-testid="compare-current-header">
            <span className="font-bold text-blue-700">Current Document</span>
            <span className="truncate text-slate-600">{docInfo.file_path || "Untitled"}</span>
            <span className="ml-auto shrink-0">
              Page {currentPage + 1} / {docInfo.page_count}
            </span>
          </div>
        ) : null}
        <div className="min-h-0 flex-1">{children}</div>
      </div>
      {split && other ? (
        <div className="flex min-w-0 flex-1 flex-col border-l border-slate-300" data-testid="compare-column">
          <div className="flex shrink-0 items-center gap-2 border-b border-amber-200 bg-amber-50 px-2 py-1 text-xs" data-testid="compare-header">
            <span className="font-bold text-amber-700">Compare</span>
            <span className="truncate text-slate-600">{other.file_path || "Untitled"}</span>
            <button type="button" className={`${kButton} ml-auto border-amber-300`} onClick={() => compare.setMode("overlay")}>
              Overlay
            </button>
            <span className="shrink-0">
              Page {compare.page + 1} / {other.page_count}
            </span>
            <button type="button" className={`${kButton} border-amber-300`} onClick={compare.close}>
              Close
            </button>
          </div>
          <ComparePagePane
            currentPage={compare.page}
            zoom={zoom}
            pageCount={other.page_count}
            onPageChange={compare.turnComparePage}
            label={fileNameOf(other.file_path) || "Compare"}
          />
          <TextDiffPanel pageIndex={compare.page} active onGoToPage={compare.goToPage} />
        </div>
      ) : null}
      {overlay && other ? (
        <div className="flex min-w-0 flex-1 flex-col" data-testid="compare-column">
          <div className="flex shrink-0 items-center gap-2 border-b border-violet-200 bg-violet-50 px-2 py-1 text-xs" data-testid="compare-header">
            <span className="font-bold text-violet-700">Compare — Overlay</span>
            <button type="button" className={`${kButton} ml-auto border-violet-300`} onClick={() => compare.setMode("split")}>
              Side by side
            </button>
            <button type="button" className={`${kButton} border-violet-300`} onClick={compare.close}>
              Close
            </button>
          </div>
          <OverlayCompareView
            pageIndex={currentPage}
            zoom={zoom}
            pageCount={Math.min(docInfo.page_count, other.page_count)}
            onPageChange={compare.goToPage}
          />
          <TextDiffPanel pageIndex={currentPage} active onGoToPage={compare.goToPage} />
        </div>
      ) : null}
    </>
  );
}

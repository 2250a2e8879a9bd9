// How the text of one page differs between the open document and the
// comparison document, line by line, and stepping between the pages whose
// text differs.
import { useEffect, useState } from "react";
import { compareChangedPages, comparePageDiff, type CompareDiffEntry } from "../../ipc/compare";
import { changeCount, changeLabel, differingPagesLabel, diffRowText, stepDiff } from "./compareMath";

const kRowColour: Record<CompareDiffEntry["kind"], string> = {
  same: "text-slate-500",
  changed: "text-amber-700",
  added: "text-green-700",
  removed: "text-red-700",
};

export function TextDiffPanel({
  pageIndex,
  active,
  onGoToPage,
}: {
  pageIndex: number;
  active: boolean;
  onGoToPage?: (page: number) => void;
}) {
  const [entries, setEntries] = useState<CompareDiffEntry[]>([]);
  const [pages, setPages] = useState<number[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [expanded, setExpanded] = useState(true);

  // The differing pages are asked once each time the comparison becomes
  // active; edits made since do not change the list.
  useEffect(() => {
    if (!active) {
      setPages(null);
      setEntries([]);
      return;
    }
    let cancelled = false;
    compareChangedPages()
      .then((list) => {
        if (!cancelled) setPages(Array.isArray(list) ? list : []);
      })
      .catch(() => {
        if (!cancelled) setPages(null);
      });
    return () => {
      cancelled = true;
    };
  }, [active]);

  useEffect(() => {
    if (!active) return;
    let cancelled = false;
    setLoading(true);
    comparePageDiff(pageIndex)
      .then((list) => {
        if (!cancelled) setEntries(Array.isArray(list) ? list : []);
      })
      .catch(() => {
        if (!cancelled) setEntries([]);
      })
      .finally(() => {
        if (!cancelled) setLoading(false);
      });
    return () => {
      cancelled = true;
    };
  }, [pageIndex, active]);

  if (!active) return null;
  const step = (direction: "prev" | "next") => {
    const target = pages ? stepDiff(pages, pageIndex, direction) : null;
    if (target !== null) onGoToPage?.(target);
  };
  return (
    <div className="shrink-0 border-t border-slate-300 bg-white text-xs" data-testid="text-diff-panel">
      <button
        type="button"
        className="flex w-full flex-wrap items-center gap-x-2 px-2 py-1 text-left hover:bg-slate-50"
        onClick={() => setExpanded((e) => !e)}
      >
        <span className="whitespace-nowrap font-semibold">Text Differences — Page {pageIndex + 1}</span>
        <span className="whitespace-nowrap" data-testid="diff-count">{loading ? "Analyzing…" : changeLabel(changeCount(entries))}</span>
        <span className="text-slate-400">Text diff — use overlay view for visual comparison</span>
        {pages && pages.length > 0 ? <span className="whitespace-nowrap" data-testid="diff-pages">{differingPagesLabel(pages.length)}</span> : null}
        <span className="ml-auto">{expanded ? "▾" : "▸"}</span>
      </button>
      {expanded && pages && pages.length > 1 && onGoToPage ? (
        <div className="flex gap-2 px-2 pb-1">
          <button type="button" className="rounded border border-slate-300 px-2 py-0.5 hover:bg-slate-100" onClick={() => step("prev")}>
            ← Prev diff
          </button>
          <button type="button" className="rounded border border-slate-300 px-2 py-0.5 hover:bg-slate-100" onClick={() => step("next")}>
            Next diff →
          </button>
        </div>
      ) : null}
      {expanded ? (
        <div className="max-h-40 overflow-y-auto whitespace-pre px-2 pb-2 font-mono" data-testid="diff-rows">
          {loading ? (
            <div className="text-slate-500">Loading diff…</div>
          ) : entries.length === 0 ? (
            <div className="text-slate-500">No text to compare on this page.</div>
          ) : (
            entries.map((e, i) => (
              <div key={i} className={kRowColour[e.kind] ?? "text-slate-500"} data-kind={e.kind}>
                {diffRowText(e)}
              </div>
            ))
          )}
        </div>
      ) : null}
    </div>
  );
}

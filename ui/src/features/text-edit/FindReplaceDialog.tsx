// Find & Replace: searches the document's text, lists and highlights the
// matches in reading order, steps through them (the current one shown on
// its page), replaces every occurrence, or redacts them all. A panel docked
// at the side of the window, so the page stays in view.
import { useEffect, useRef, useState } from "react";
import { DialogTitleBar } from "../../components/DialogFrame";
import { errorText, withSignatureConsent } from "../../lib/format";
import { redactAllMatches, replaceAllText, searchText, type SearchHit } from "./textEditIpc";

export interface Highlight {
  page: number;
  x: number;
  y: number;
  width: number;
  height: number;
  current?: boolean;
}

type Toast = (text: string, type?: "info" | "success" | "error") => void;

function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

export function FindReplaceDialog({
  onClose,
  toast,
  onGoToPage,
  onHighlights,
}: {
  onClose: () => void;
  toast: Toast;
  onGoToPage: (page: number) => void;
  onHighlights: (boxes: Highlight[]) => void;
}) {
  const [find, setFind] = useState("");
  const [replace, setReplace] = useState("");
  const [results, setResults] = useState<SearchHit[]>([]);
  // The hit next and previous have reached, and the query that found the list.
  const [current, setCurrent] = useState(0);
  const [searched, setSearched] = useState("");
  const [searching, setSearching] = useState(false);
  const [replacing, setReplacing] = useState(false);
  const findRef = useRef<HTMLInputElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  // The panel docks at the right edge and moves to the left one while the
  // current hit would lie under it.
  const [side, setSide] = useState<"right" | "left">("right");
  useEffect(() => findRef.current?.focus(), []);
  useEffect(() => {
    if (results.length === 0) return;
    // The hit is drawn once its page is: look again while that may take.
    const timers = [150, 600, 1500].map((ms) =>
      window.setTimeout(() => {
        const hit = document.querySelector('[data-testid="search-hit-current"]')?.getBoundingClientRect();
        const panel = panelRef.current?.getBoundingClientRect();
        if (!hit || !panel) return;
        const under = hit.left < panel.right && panel.left < hit.right && hit.top < panel.bottom && panel.top < hit.bottom;
        if (under) setSide((s) => (s === "right" ? "left" : "right"));
      }, ms),
    );
    return () => timers.forEach((t) => window.clearTimeout(t));
  }, [current, results]);
  // Escape closes the dialog, as it leaves every tool.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  const blank = find.trim() === "";

  const show = (hits: SearchHit[], at: number) => {
    setCurrent(at);
    onHighlights(hits.map((h, i) => ({ page: h.page_index, x: h.x, y: h.y, width: h.width, height: h.height, current: i === at })));
    if (hits[at]) onGoToPage(hits[at].page_index);
  };
  const clear = () => {
    setResults([]);
    setSearched("");
    onHighlights([]);
  };
  // Next (+1) or previous (-1), round the ends.
  const step = (by: number) => {
    if (results.length === 0) return;
    show(results, (current + by + results.length) % results.length);
  };

  const runFind = async () => {
    if (blank) return;
    setSearching(true);
    try {
      const hits = await searchText(find);
      setResults(hits);
      setSearched(find);
      if (hits.length === 0) toast("No matches found", "info");
      show(hits, 0);
    } catch (e) {
      toast(`Error: ${errorText(e)}`, "error");
    } finally {
      setSearching(false);
    }
  };

  const runReplace = async () => {
    if (blank || replacing) return;
    setReplacing(true);
    try {
      const r = await replaceAllText(find, replace);
      const failed = r.failed_pages.length;
      if (r.count > 0) {
        let text = `Replaced ${plural(r.count, "occurrence", "occurrences")}`;
        if (failed > 0) text += ` (${plural(failed, "page", "pages")} could not be updated)`;
        toast(text, failed > 0 ? "info" : "success");
        clear();
      } else if (failed > 0) {
        toast(`Replace failed on ${failed} page(s)`, "error");
      } else {
        toast("No replaceable occurrences found", "info");
      }
    } catch (e) {
      toast(`Error: ${errorText(e)}`, "error");
    } finally {
      setReplacing(false);
    }
  };

  const runRedact = async () => {
    if (blank || replacing) return;
    if (!window.confirm(`Permanently redact all occurrences of "${find}"? This cannot be undone.`)) return;
    setReplacing(true);
    try {
      const n = await withSignatureConsent((consent) => redactAllMatches(find, consent));
      if (n === undefined) return;
      toast(n > 0 ? `Redacted ${plural(n, "occurrence", "occurrences")}` : "No matches to redact", n > 0 ? "success" : "info");
      clear();
    } catch (e) {
      toast(`Error: ${errorText(e)}`, "error");
    } finally {
      setReplacing(false);
    }
  };

  const button = "rounded px-3 py-1.5 text-sm font-medium disabled:opacity-50";
  const stepButton = "rounded border border-slate-300 px-2 py-1 text-xs font-medium hover:bg-slate-50 disabled:opacity-40";
  return (
    <div
      ref={panelRef}
      role="dialog"
      aria-modal="false"
      aria-label="Find & Replace"
      data-side={side}
      className={`fixed ${side === "right" ? "right-4" : "left-4"} top-40 z-[90] flex max-h-[calc(100vh-12rem)] w-[380px] flex-col rounded-lg border border-slate-200 bg-white shadow-xl`}
    >
      <DialogTitleBar title="Find & Replace" onClose={onClose} />
      <div className="flex flex-col gap-3 overflow-y-auto px-4 py-3" data-testid="find-replace">
        <div className="flex gap-2">
          <input
            ref={findRef}
            className="min-w-0 flex-1 rounded border border-slate-300 px-2 py-1.5 text-sm"
            placeholder="Find..."
            title="Enter: find, then next match · Shift+Enter: previous match"
            value={find}
            onChange={(e) => setFind(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== "Enter") return;
              e.preventDefault();
              if (find === searched && results.length > 0) step(e.shiftKey ? -1 : 1);
              else void runFind();
            }}
          />
          <button type="button" className={`${button} bg-blue-600 text-white`} disabled={searching} onClick={() => void runFind()}>
            {searching ? "Searching" : "Find"}
          </button>
        </div>
        <div className="flex items-center gap-2">
          <button type="button" className={stepButton} disabled={results.length === 0} onClick={() => step(-1)}>
            Previous
          </button>
          <button type="button" className={stepButton} disabled={results.length === 0} onClick={() => step(1)}>
            Next
          </button>
          <span className="text-xs text-slate-600" data-testid="find-position">
            {results.length > 0 ? `${current + 1} of ${results.length}` : ""}
          </span>
        </div>
        <div className="flex gap-2">
          <input
            className="min-w-0 flex-1 rounded border border-slate-300 px-2 py-1.5 text-sm"
            placeholder="Replace with..."
            value={replace}
            onChange={(e) => setReplace(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !blank) void runReplace();
            }}
          />
        </div>
        <div className="flex justify-end gap-2">
          <button
            type="button"
            className={`${button} bg-slate-700 text-white`}
            disabled={blank || replacing}
            onClick={() => void runReplace()}
          >
            {replacing ? "Replacing" : "Replace All"}
          </button>
          <button
            type="button"
            className={`${button} bg-red-600 text-white`}
            disabled={blank || replacing}
            onClick={() => void runRedact()}
          >
            Redact All
          </button>
        </div>
        {results.length > 0 ? (
          <div className="flex flex-col gap-1">
            <div className="text-sm font-semibold text-slate-700">
              {results.length === 1 ? "1 Result Found" : `${results.length} Results Found`}
            </div>
            {results.map((h, i) => (
              <button
                key={`${h.page_index}-${i}`}
                type="button"
                data-testid="find-result"
                aria-current={i === current ? "true" : undefined}
                className={`rounded border px-2 py-1 text-left text-xs ${i === current ? "border-blue-500 bg-blue-50" : "border-slate-200 hover:bg-slate-50"}`}
                onClick={() => show(results, i)}
              >
                <span className="font-semibold">Page {h.page_index + 1}</span> ...{h.snippet}...
              </button>
            ))}
          </div>
        ) : null}
      </div>
    </div>
  );
}

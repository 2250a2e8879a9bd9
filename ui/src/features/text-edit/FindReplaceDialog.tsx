// Find & Replace: searches the document's text, lists and highlights the
// matches, replaces every occurrence, or redacts them all.
import { useEffect, useRef, useState } from "react";
import { DialogFrame } from "../../components/DialogFrame";
import { errorText, withSignatureConsent } from "../../lib/format";
import { redactAllMatches, replaceAllText, searchText, type SearchHit } from "./textEditIpc";

export interface Highlight {
  page: number;
  x: number;
  y: number;
  width: number;
  height: number;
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
  onRefresh,
}: {
  onClose: () => void;
  toast: Toast;
  onGoToPage: (page: number) => void;
  onHighlights: (boxes: Highlight[]) => void;
  onRefresh: () => void;
}) {
  const [find, setFind] = useState("");
  const [replace, setReplace] = useState("");
  const [results, setResults] = useState<SearchHit[]>([]);
  const [searching, setSearching] = useState(false);
  const [replacing, setReplacing] = useState(false);
  const findRef = useRef<HTMLInputElement>(null);
  useEffect(() => findRef.current?.focus(), []);
  // Escape closes the dialog, as it leaves every tool.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  const blank = find.trim() === "";

  const runFind = async () => {
    if (blank) return;
    setSearching(true);
    try {
      const hits = await searchText(find);
      setResults(hits);
      if (hits.length === 0) toast("No matches found", "info");
      onHighlights(hits.map((h) => ({ page: h.page_index, x: h.x, y: h.y, width: h.width, height: h.height })));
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
        onRefresh();
        setResults([]);
        onHighlights([]);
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
      onRefresh();
      setResults([]);
      onHighlights([]);
    } catch (e) {
      toast(`Error: ${errorText(e)}`, "error");
    } finally {
      setReplacing(false);
    }
  };

  const button = "rounded px-3 py-1.5 text-sm font-medium disabled:opacity-50";
  return (
    <DialogFrame title="Find & Replace" onClose={onClose}>
      <div className="flex flex-col gap-3" data-testid="find-replace">
        <div className="flex gap-2">
          <input
            ref={findRef}
            className="flex-1 rounded border border-slate-300 px-2 py-1.5 text-sm"
            placeholder="Find..."
            value={find}
            onChange={(e) => setFind(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void runFind();
            }}
          />
          <button type="button" className={`${button} bg-blue-600 text-white`} disabled={searching} onClick={() => void runFind()}>
            {searching ? "Searching" : "Find"}
          </button>
        </div>
        <div className="flex gap-2">
          <input
            className="flex-1 rounded border border-slate-300 px-2 py-1.5 text-sm"
            placeholder="Replace with..."
            value={replace}
            onChange={(e) => setReplace(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !blank) void runReplace();
            }}
          />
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
                className="rounded border border-slate-200 px-2 py-1 text-left text-xs hover:bg-slate-50"
                onClick={() => onGoToPage(h.page_index)}
              >
                <span className="font-semibold">Page {h.page_index + 1}</span> ...{h.snippet}...
              </button>
            ))}
          </div>
        ) : null}
      </div>
    </DialogFrame>
  );
}

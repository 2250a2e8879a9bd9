// The text of the page as the tools pick it: spans for "select", lines and
// paragraphs for "text". Fetched while such a tool is on, and again
// whenever the page image is drawn anew (another document, an edit, undo):
// its geometry comes with the image, so text read before it would be
// placed over the page it replaces. `refresh` reads them again: when an
// edit was refused because the handles it sent were read from an earlier
// state of the page.
import { useCallback, useEffect, useState } from "react";
import type { PageInfo, TextSpan } from "../../ipc/types";
import { getTextBlocks, getTextLines, getTextSpans, type TextBlock, type TextLine } from "./textEditIpc";

export function usePageTextLists(pageIndex: number, tool: string, pageInfo: PageInfo | null) {
  const [spans, setSpans] = useState<TextSpan[]>([]);
  const [lines, setLines] = useState<TextLine[]>([]);
  const [blocks, setBlocks] = useState<TextBlock[]>([]);
  const listed = tool === "select" || tool === "text";
  const [reads, setReads] = useState(0);
  const refresh = useCallback(() => setReads((n) => n + 1), []);

  useEffect(() => {
    if (!listed) {
      setSpans([]);
      setLines([]);
      setBlocks([]);
      return;
    }
    let cancelled = false;
    const load = tool === "select" ? getTextSpans(pageIndex).then((l) => !cancelled && setSpans(l))
      : Promise.all([getTextLines(pageIndex), getTextBlocks(pageIndex)]).then(([l, b]) => {
          if (cancelled) return;
          setLines(l);
          setBlocks(b);
        });
    load.catch(() => undefined);
    return () => {
      cancelled = true;
    };
  }, [pageIndex, tool, listed, pageInfo, reads]);

  return { spans, lines, blocks, refresh };
}

// The comparison the root holds: the comparison document's summary, the
// page shown of it and the view mode. The two documents turn their pages
// together wherever both have the page.
import { useCallback, useEffect, useRef, useState } from "react";
import * as ipc from "../../ipc/client";
import { openComparePdf } from "../../ipc/compare";
import type { DocInfo } from "../../ipc/types";
import { errorCode, errorText, fileFailureText } from "../../lib/format";

export type CompareMode = "split" | "overlay";

export interface CompareState {
  doc: DocInfo | null;
  page: number;
  mode: CompareMode;
  setMode: (mode: CompareMode) => void;
  open: () => Promise<void>;
  close: () => void;
  // For the flows that replace the active document: closes only what is open.
  closeIfOpen: () => void;
  // A page turned in the comparison pane.
  turnComparePage: (page: number) => void;
  // A page chosen for both documents (overlay view, difference stepping).
  goToPage: (page: number) => void;
}

export function useCompare({
  currentPage,
  docPageCount,
  setCurrentPage,
  toast,
}: {
  currentPage: number;
  docPageCount: number;
  setCurrentPage: (page: number) => void;
  toast: (text: string, type?: "info" | "success" | "error") => void;
}): CompareState {
  const [doc, setDoc] = useState<DocInfo | null>(null);
  const [page, setPage] = useState(0);
  // The mode outlives a comparison: the next one opens in it.
  const [mode, setMode] = useState<CompareMode>("split");
  const latest = useRef({ doc, docPageCount });
  latest.current = { doc, docPageCount };

  const open = useCallback(async () => {
    let path: string | null;
    try {
      path = ipc.firstDialogPath(await ipc.openDialog({ multiple: false, filters: [{ name: "PDF", extensions: ["pdf"] }] }));
    } catch (e) {
      toast(`Failed to open comparison: ${errorText(e)}`, "error");
      return;
    }
    if (!path) return;
    try {
      const info = await openComparePdf(path);
      setDoc(info);
      setPage(0);
      toast("Comparison document opened", "info");
    } catch (e) {
      // The comparison asks for no password: a protected file is said to be one.
      const why = errorCode(e) === "password_required" ? "The file is password-protected." : errorText(e);
      toast(fileFailureText("Failed to open comparison", path, why), "error");
    }
  }, [toast]);

  const close = useCallback(() => {
    void ipc.closeCompare().catch(() => undefined);
    setDoc(null);
    setPage(0);
  }, []);

  const closeIfOpen = useCallback(() => {
    if (latest.current.doc) close();
  }, [close]);

  // The comparison follows the document to pages it has.
  useEffect(() => {
    const d = latest.current.doc;
    if (d && currentPage < d.page_count) setPage(currentPage);
  }, [currentPage]);

  const turnComparePage = useCallback(
    (p: number) => {
      setPage(p);
      if (p < latest.current.docPageCount) setCurrentPage(p);
    },
    [setCurrentPage],
  );

  const goToPage = useCallback(
    (p: number) => {
      if (p < latest.current.docPageCount) setCurrentPage(p);
      const d = latest.current.doc;
      if (d && p < d.page_count) setPage(p);
    },
    [setCurrentPage],
  );

  return { doc, page, mode, setMode, open, close, closeIfOpen, turnComparePage, goToPage };
}

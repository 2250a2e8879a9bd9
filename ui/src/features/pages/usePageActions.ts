// The root's page actions: remove, rotate and move the page on view, merge
// another PDF in, insert pages, delete extracted pages, and follow the
// Organize Pages dialog's changes.
import { useCallback } from "react";
import * as ipc from "../../ipc/client";
import type { DocInfo } from "../../ipc/types";
import { errorText, fileFailureText } from "../../lib/format";
import { pageAfterDeletingExtracted, pageAfterMove, pageWithin } from "./currentPage";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

export interface PageActionDeps {
  // The state of the moment: handlers run later than the render that made them.
  latest: () => { docInfo: DocInfo | null; currentPage: number };
  setCurrentPage: (update: number | ((p: number) => number)) => void;
  setDocInfo: (info: DocInfo) => void;
  refreshDocument: () => Promise<DocInfo>;
  setBusy: (on: boolean) => void;
  toast: ToastFn;
}

const kPdfFilter = [{ name: "PDF", extensions: ["pdf"] }];

export function usePageActions(d: PageActionDeps) {
  const { latest, setCurrentPage, setDocInfo, refreshDocument, setBusy, toast } = d;

  const removeCurrentPage = useCallback(async () => {
    const { docInfo, currentPage } = latest();
    if (!docInfo || docInfo.page_count <= 1) return;
    try {
      await ipc.removePage(currentPage);
      const info = await refreshDocument();
      setCurrentPage((p) => pageWithin(p, info.page_count));
      toast("Page removed", "success");
    } catch (e) {
      toast(`Error: ${errorText(e)}`, "error");
    }
  }, [latest, refreshDocument, setCurrentPage, toast]);

  const rotateCurrentPage = useCallback(async () => {
    if (!latest().docInfo) return;
    try {
      await ipc.rotatePage(latest().currentPage, 90);
      await refreshDocument().catch(() => undefined);
      toast("Page rotated 90°", "info");
    } catch (e) {
      toast(`Error: ${errorText(e)}`, "error");
    }
  }, [latest, refreshDocument, toast]);

  const movePage = useCallback(
    async (from: number, to: number) => {
      try {
        const info = await ipc.movePage(from, to);
        setDocInfo(info);
        setCurrentPage((p) => pageAfterMove(p, from, to));
      } catch (e) {
        toast(`Page move failed: ${errorText(e)}`, "error");
      }
    },
    [setCurrentPage, setDocInfo, toast],
  );

  const mergeIntoCurrent = useCallback(async () => {
    if (!latest().docInfo) return;
    let path: string | null;
    try {
      path = ipc.firstDialogPath(await ipc.openDialog({ multiple: false, filters: kPdfFilter }));
    } catch (e) {
      toast(`Merge failed: ${errorText(e)}`, "error");
      return;
    }
    if (!path) return;
    setBusy(true);
    try {
      await ipc.mergePdf(path);
      await refreshDocument();
      setBusy(false);
      toast("PDF merged into current document", "success");
    } catch (e) {
      setBusy(false);
      toast(fileFailureText("Merge failed", path, errorText(e)), "error");
    }
  }, [latest, refreshDocument, setBusy, toast]);

  // The Insert Pages dialog's report.
  const insertPages = useCallback(
    async (kind: string, sourcePath: string, position: number, indices: number[], width?: number, height?: number) => {
      if (!latest().docInfo) return false;
      setBusy(true);
      try {
        if (kind === "blank") {
          await ipc.insertBlankPage(position, width || 612, height || 792);
          toast(`Inserted blank page at position ${position + 1}`, "success");
        } else {
          await ipc.insertPdfPages(sourcePath, position, indices);
          toast(`Inserted PDF pages at position ${position + 1}`, "success");
        }
        await refreshDocument();
        return true;
      } catch (e) {
        toast(kind === "blank" ? `Error inserting pages: ${errorText(e)}` : fileFailureText("Error inserting pages", sourcePath, errorText(e)), "error");
        return false;
      } finally {
        setBusy(false);
      }
    },
    [latest, refreshDocument, setBusy, toast],
  );

  // The Extract Pages dialog's report when the user chose to delete them.
  const deleteExtractedPages = useCallback(
    async (indices: number[]) => {
      const before = latest().docInfo?.page_count || 1;
      const pages = [...new Set(indices)].sort((a, b) => b - a);
      try {
        await ipc.withUndoGroup(async () => {
          for (const p of pages) await ipc.removePage(p);
        });
        await refreshDocument();
        setCurrentPage((p) => pageAfterDeletingExtracted(p, before, pages.length));
        toast(`Extracted and deleted ${pages.length} pages`, "success");
      } catch (e) {
        toast(`Error deleting extracted pages: ${errorText(e)}`, "error");
      }
    },
    [latest, refreshDocument, setCurrentPage, toast],
  );

  // The Organize Pages dialog changed the document.
  const organizeChanged = useCallback(async () => {
    try {
      const info = await refreshDocument();
      setCurrentPage((p) => pageWithin(p, info.page_count));
    } catch {
      // the next change reads it again
    }
  }, [refreshDocument, setCurrentPage]);

  return { removeCurrentPage, rotateCurrentPage, movePage, mergeIntoCurrent, insertPages, deleteExtractedPages, organizeChanged };
}

// Saving the active document: Save (Save As for a document without a
// file), Save As, and the save a closing flow waits for. The back end
// reports the end of a save by event (see useDocumentEvents), whose result
// names the file the document now has.
import { useCallback, useRef } from "react";
import * as ipc from "../../ipc/client";
import type { SaveResult } from "../../ipc/types";
import { errorCode, errorText, proposedFileName, withSignatureConsent } from "../../lib/format";
import { useStagedCommit } from "../text-edit/useStagedCommit";
import { useToast } from "../toasts/toastStore";
import { useDocuments } from "./documentStore";
import { savedSummary, type SavingTab } from "./savedSummary";
import { kPdfFilter } from "./useOpening";
import type { Summary } from "./useSummary";

export function useSaving({ refreshDocument }: Summary) {
  const { api: docs, get } = useDocuments();
  const toast = useToast();
  // The tab of the save this page started, until the save ends.
  const savingTab = useRef<SavingTab>(undefined);
  const started = useCallback((tab: string | null | undefined) => {
    savingTab.current = tab ?? null;
  }, []);
  const ended = useCallback(() => {
    savingTab.current = undefined;
  }, []);

  // A save ended: the document it saved has the file of the result, which
  // the summary takes while that document is still the one shown.
  const saveDone = useCallback(
    async (result: SaveResult) => {
      const next = savedSummary(get().docInfo, savingTab.current, result);
      savingTab.current = undefined;
      if (next === "read back") await refreshDocument();
      else if (next) docs.setDocInfo(next);
    },
    [docs, get, refreshDocument],
  );

  // Every save waits for the staged line edits.
  const commitStagedBeforeSave = useStagedCommit();

  const saveAndWait = useCallback(async (): Promise<boolean> => {
    // A closing flow may have switched tabs just now, before the summary it
    // installed is rendered: the back end says which document is active.
    let path: string | null;
    let tab: string | null | undefined;
    try {
      const info = await ipc.getDocInfo();
      path = info?.file_path ?? null;
      tab = info?.tab_id;
    } catch {
      return false;
    }
    if (!path) {
      try {
        path = ipc.firstDialogPath(await ipc.saveDialog({ filters: kPdfFilter, defaultPath: proposedFileName(null, "pdf") }));
      } catch {
        return false;
      }
      if (!path) return false;
    }
    docs.setSaving(true);
    started(tab);
    try {
      const saved = await withSignatureConsent((consent) => ipc.savePdfAndWait(path, consent));
      if (saved === undefined) ended();
      return saved !== undefined;
    } catch (e) {
      ended();
      // A save that ran and failed is said by its "document-save-error"
      // event; a path refused before any save started (another tab's
      // file, say) is said here.
      if (errorCode(e) === "invalid_argument") toast(`Save failed: ${errorText(e)}`, "error");
      return false;
    } finally {
      docs.setSaving(false);
    }
  }, [docs, ended, started, toast]);

  const saveAs = useCallback(async () => {
    const info = get().docInfo;
    if (!info) return;
    await commitStagedBeforeSave();
    let path: string | null;
    try {
      const defaultPath = proposedFileName(info.file_path, "pdf");
      path = ipc.firstDialogPath(await ipc.saveDialog({ filters: kPdfFilter, defaultPath }));
    } catch (e) {
      toast(`Save failed: ${errorText(e)}`, "error");
      return;
    }
    if (!path) return;
    docs.setSaving(true);
    started(info.tab_id);
    try {
      // Pending redactions on a signed document ask first.
      const answer = await withSignatureConsent((consent) => ipc.savePdf(path, consent));
      if (answer === undefined) {
        ended();
        docs.setSaving(false);
      }
    } catch (e) {
      ended();
      docs.setSaving(false);
      docs.setUploading(false);
      toast(`Save failed: ${errorText(e)}`, "error");
    }
  }, [commitStagedBeforeSave, docs, ended, get, started, toast]);

  const save = useCallback(async () => {
    const info = get().docInfo;
    if (!info) return;
    if (!info.file_path) return saveAs();
    await commitStagedBeforeSave();
    docs.setSaving(true);
    started(info.tab_id);
    try {
      const answer = await withSignatureConsent((consent) => ipc.savePdf(info.file_path, consent));
      if (answer === undefined) {
        ended();
        docs.setSaving(false);
      }
    } catch (e) {
      ended();
      docs.setSaving(false);
      docs.setUploading(false);
      toast(`Save failed: ${errorText(e)}`, "error");
    }
  }, [commitStagedBeforeSave, docs, ended, get, saveAs, started, toast]);

  return { saveAndWait, saveAs, save, saveDone, saveFailed: ended };
}

// Saving the active document: Save (Save As for a document without a
// file), Save As, and the save a closing flow waits for. The back end
// reports the end of a save by event (see useDocumentEvents), whose result
// names the file the document now has.
import { useCallback, useRef } from "react";
import * as ipc from "../../ipc/client";
import type { SaveResult } from "../../ipc/types";
import { errorCode, errorText, kSaveAsInstead, proposedFileName, withOverwriteConsent, withSignatureConsent } from "../../lib/format";
import { useDialogs } from "../dialogs/dialogStore";
import { useStagedCommit } from "../text-edit/useStagedCommit";
import { useToast } from "../toasts/toastStore";
import { useDocuments } from "./documentStore";
import { savedSummary, type SavingTab } from "./savedSummary";
import { kPdfFilter } from "./useOpening";
import type { Summary } from "./useSummary";

export function useSaving({ refreshDocument }: Summary) {
  const { api: docs, get } = useDocuments();
  const { askChangedFile } = useDialogs().api;
  const toast = useToast();
  // A save with the user's consents: pending redactions of a signed
  // document ask first, then a file another program changed meanwhile.
  const consented = useCallback(
    <T>(save: (invalidateSignatures: boolean, overwriteChanged: boolean) => Promise<T>) =>
      withSignatureConsent((consent) => withOverwriteConsent((overwrite) => save(consent, overwrite), askChangedFile)),
    [askChangedFile],
  );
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
    const pick = async (from: string | null) => {
      try {
        return ipc.firstDialogPath(await ipc.saveDialog({ filters: kPdfFilter, defaultPath: proposedFileName(from, "pdf") }));
      } catch {
        return null;
      }
    };
    if (!path) path = await pick(null);
    if (!path) return false;
    docs.setSaving(true);
    started(tab);
    try {
      let saved = await consented((consent, overwrite) => ipc.savePdfAndWait(path, consent, overwrite));
      // The file changed on disk and the user chose another name for this copy.
      if (saved === kSaveAsInstead) {
        const other = await pick(path);
        saved = other ? await consented((consent, overwrite) => ipc.savePdfAndWait(other, consent, overwrite)) : undefined;
      }
      const done = saved !== undefined && saved !== kSaveAsInstead;
      if (!done) ended();
      return done;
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
  }, [consented, docs, ended, started, toast]);

  const saveAs = useCallback(async (): Promise<void> => {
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
      // Pending redactions on a signed document ask first; a file of this
      // tab that another program changed asks too.
      const answer = await consented((consent, overwrite) => ipc.savePdf(path, consent, overwrite));
      if (answer === undefined || answer === kSaveAsInstead) {
        ended();
        docs.setSaving(false);
      }
      if (answer === kSaveAsInstead) return saveAs();
    } catch (e) {
      ended();
      docs.setSaving(false);
      docs.setUploading(false);
      toast(`Save failed: ${errorText(e)}`, "error");
    }
  }, [commitStagedBeforeSave, consented, docs, ended, get, started, toast]);

  const save = useCallback(async () => {
    const info = get().docInfo;
    if (!info) return;
    if (!info.file_path) return saveAs();
    await commitStagedBeforeSave();
    docs.setSaving(true);
    started(info.tab_id);
    try {
      const answer = await consented((consent, overwrite) => ipc.savePdf(info.file_path, consent, overwrite));
      if (answer === undefined || answer === kSaveAsInstead) {
        ended();
        docs.setSaving(false);
      }
      if (answer === kSaveAsInstead) return saveAs();
    } catch (e) {
      ended();
      docs.setSaving(false);
      docs.setUploading(false);
      toast(`Save failed: ${errorText(e)}`, "error");
    }
  }, [commitStagedBeforeSave, consented, docs, ended, get, saveAs, started, toast]);

  return { saveAndWait, saveAs, save, saveDone, saveFailed: ended };
}

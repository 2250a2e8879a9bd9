// Saving the active document: Save (Save As for a document without a
// file), Save As, and the save a closing flow waits for. The back end
// reports the end of a save by event (see useDocumentEvents).
import { useCallback } from "react";
import * as ipc from "../../ipc/client";
import { errorText, proposedFileName, withSignatureConsent } from "../../lib/format";
import { useStagedCommit } from "../text-edit/useStagedCommit";
import { useToast } from "../toasts/toastStore";
import { useDocuments } from "./documentStore";
import { kPdfFilter } from "./useOpening";
import type { Summary } from "./useSummary";

export function useSaving({ refreshDocument }: Summary) {
  const { api: docs, get } = useDocuments();
  const toast = useToast();
  // Every save waits for the staged line edits.
  const commitStagedBeforeSave = useStagedCommit();

  const saveAndWait = useCallback(async (): Promise<boolean> => {
    let path: string | null;
    try {
      const info = await ipc.getDocInfo();
      path = info?.file_path ?? null;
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
    try {
      const saved = await withSignatureConsent((consent) => ipc.savePdfAndWait(path, consent));
      return saved !== undefined;
    } catch {
      return false;
    } finally {
      docs.setSaving(false);
    }
  }, [docs]);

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
    try {
      // Pending redactions on a signed document ask first.
      const started = await withSignatureConsent((consent) => ipc.savePdf(path, consent));
      if (started === undefined) {
        docs.setSaving(false);
        return;
      }
      await refreshDocument().catch(() => undefined);
    } catch (e) {
      docs.setSaving(false);
      docs.setUploading(false);
      toast(`Save failed: ${errorText(e)}`, "error");
    }
  }, [commitStagedBeforeSave, docs, get, refreshDocument, toast]);

  const save = useCallback(async () => {
    const info = get().docInfo;
    if (!info) return;
    if (!info.file_path) return saveAs();
    await commitStagedBeforeSave();
    docs.setSaving(true);
    try {
      const started = await withSignatureConsent((consent) => ipc.savePdf(info.file_path, consent));
      if (started === undefined) docs.setSaving(false);
    } catch (e) {
      docs.setSaving(false);
      docs.setUploading(false);
      toast(`Save failed: ${errorText(e)}`, "error");
    }
  }, [commitStagedBeforeSave, docs, get, saveAs, toast]);

  return { saveAndWait, saveAs, save };
}

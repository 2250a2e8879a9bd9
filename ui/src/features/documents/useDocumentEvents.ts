// The document side of the back end's events (saves, uploads, changes, a
// quit request, files to open), the request waiting at start-up, dropped
// files, and the read-backs that follow the active document.
import { useEffect, useMemo, useRef } from "react";
import * as ipc from "../../ipc/client";
import type { SaveResult } from "../../ipc/types";
import { useToast } from "../toasts/toastStore";
import { coalesced } from "../viewer/coalesced";
import { dropPageAhead } from "../viewer/imageQueue";
import { useViewer } from "../viewer/viewerStore";
import { useDocumentFlows } from "./DocumentFlows";
import { useDocuments } from "./documentStore";
import { useLeavePrompt } from "./useLeavePrompt";
import { useOpenRequests } from "./useOpenRequests";

export function useDocumentEvents(combineRequest: (paths: string[]) => void) {
  const docs = useDocuments().api;
  const viewer = useViewer().api;
  const toast = useToast();
  const handleOpenRequest = useOpenRequests(combineRequest);
  const { quitFlow, refreshTabs, readUndoFlags, saveDone, saveFailed, resumeTabs } = useDocumentFlows();
  // The listeners are installed once; they call the flows of the moment.
  const flows = useRef({ handleOpenRequest, quitFlow, refreshTabs, readUndoFlags, saveDone, saveFailed, resumeTabs });
  flows.current = { handleOpenRequest, quitFlow, refreshTabs, readUndoFlags, saveDone, saveFailed, resumeTabs };
  useLeavePrompt();

  // Every change moves the viewer's generation, which draws the page again.
  // The page count is read first: a change that took the page on view away
  // must not have it drawn.
  const nextGeneration = useMemo(
    () => coalesced(async () => viewer.documentChanged(await ipc.getPageCount().catch(() => null))),
    [viewer],
  );
  // A save follows "document-save-done" with a "document-changed" of its
  // own, for the changed marks: its pages are drawn as they were unless it
  // applied pending redactions.
  const saveLeftPages = useRef(false);

  useEffect(() => {
    // The recent files are read by the effect that follows the active path,
    // which also runs now; reading them twice would migrate twice.
    docs.setUndoFlags(false, false);

    const stops = [
      ipc.listen("document-save-done", (payload) => {
        const result = (payload ?? {}) as SaveResult;
        docs.setSaving(false);
        const applied = result.redactions_applied ?? 0;
        saveLeftPages.current = applied === 0;
        if (applied > 0) {
          toast(applied === 1 ? "1 pending redaction applied before saving" : `${applied} pending redactions applied before saving`, "info");
        }
        if (result.cloud_pending) {
          docs.setUploading(true);
          toast("Saved locally. Uploading to Google Drive…", "info");
        } else {
          toast("Saved", "success");
        }
        // The summary takes the path the document now has.
        void flows.current.saveDone(result).catch(() => undefined);
      }),
      ipc.listen("document-save-error", (payload) => {
        flows.current.saveFailed();
        docs.setSaving(false);
        docs.setUploading(false);
        const message = (payload as { message?: string } | null)?.message ?? "";
        toast(`Save failed: ${message}`, "error");
      }),
      ipc.listen("cloud-upload-done", (payload) => {
        docs.setUploading(false);
        const message = (payload as { message?: string } | null)?.message ?? "";
        toast(message, "success");
      }),
      ipc.listen("cloud-upload-error", (payload) => {
        docs.setUploading(false);
        const message = (payload as { message?: string } | null)?.message ?? "";
        toast(`Cloud upload failed: ${message}`, "error");
      }),
      ipc.listen("document-changed", () => {
        dropPageAhead();
        if (saveLeftPages.current) saveLeftPages.current = false;
        else nextGeneration();
        void flows.current.readUndoFlags().then(() => flows.current.refreshTabs());
      }),
      ipc.listen("app-quit-requested", () => void flows.current.quitFlow()),
      ipc.listen("file-open-request", (payload) => {
        flows.current.handleOpenRequest(payload);
        // The back end also keeps the request for a front end that was not
        // listening yet; take it, or a later reload would open it again.
        ipc
          .getStartupFile()
          .then((request) => request && flows.current.handleOpenRequest(request))
          .catch(() => undefined);
      }),
    ];

    // Beside the launch request, which goes on unhindered: the tabs the back
    // end kept from an earlier page.
    void flows.current.resumeTabs();
    ipc
      .getStartupFile()
      .then((request) => flows.current.handleOpenRequest(request))
      .catch((e) => console.error("Failed to check startup file:", e));

    return () => {
      for (const stop of stops) stop();
    };
  }, [docs, nextGeneration, toast]);
}

// Dropped files: the first PDF among them opens from its bytes.
export function useFileDrop() {
  const toast = useToast();
  const { openBytes } = useDocumentFlows();
  const open = useRef(openBytes);
  open.current = openBytes;
  useEffect(() => {
    const onDragOver = (e: DragEvent) => {
      if (e.dataTransfer && Array.from(e.dataTransfer.types).includes("Files")) e.preventDefault();
    };
    const onDrop = (e: DragEvent) => {
      const files = e.dataTransfer ? Array.from(e.dataTransfer.files) : [];
      if (files.length === 0) return;
      e.preventDefault();
      const pdf = files.find((f) => f.name.toLowerCase().endsWith(".pdf"));
      if (!pdf) {
        toast("Drop a PDF file to open it", "info");
        return;
      }
      void open.current(pdf);
    };
    window.addEventListener("dragover", onDragOver);
    window.addEventListener("drop", onDrop);
    return () => {
      window.removeEventListener("dragover", onDragOver);
      window.removeEventListener("drop", onDrop);
    };
  }, [toast]);
}

// Read-backs that follow the state: the undo flags, the recent files, and
// whether the active document can be saved back to the cloud.
export function useDocumentReadBacks() {
  const docs = useDocuments();
  const { generation } = useViewer().state;
  const { readUndoFlags, refreshRecent } = useDocumentFlows();
  const { docInfo } = docs.state;
  const { setCloudSaveEnabled } = docs.api;

  useEffect(() => {
    void readUndoFlags();
  }, [docInfo, generation, readUndoFlags]);
  const activePath = docInfo?.file_path ?? null;
  useEffect(() => {
    void refreshRecent();
  }, [activePath, refreshRecent]);
  const activeTabId = docInfo?.tab_id ?? null;
  useEffect(() => {
    let alive = true;
    if (!docInfo) {
      setCloudSaveEnabled(false);
      return;
    }
    ipc
      .getCloudSource()
      .then((source) => {
        if (alive) setCloudSaveEnabled(!!source);
      })
      .catch(() => {
        if (alive) setCloudSaveEnabled(false);
      });
    return () => {
      alive = false;
    };
    // The source belongs to the tab and its file, not to each summary.
  }, [activeTabId, activePath]);
}

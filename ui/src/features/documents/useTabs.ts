// Tabs and closing: switching tabs, closing a tab or the active document,
// and quitting; each asks first about unsaved changes it would drop.
import { useCallback, useRef } from "react";
import * as ipc from "../../ipc/client";
import type { UnsavedTabInfo } from "../../ipc/types";
import { errorText } from "../../lib/format";
import { useDialogs } from "../dialogs/dialogStore";
import { useToast } from "../toasts/toastStore";
import { useViewer } from "../viewer/viewerStore";
import { useDocuments } from "./documentStore";
import type { Summary } from "./useSummary";

interface TabDeps extends Summary {
  saveAndWait: () => Promise<boolean>;
  // Flows that replace the active document end a comparison with it.
  closeCompare: () => void;
}

export function useTabs({ installSummary, toStartScreen, refreshTabs, saveAndWait, closeCompare }: TabDeps) {
  const { api: docs, get } = useDocuments();
  const viewer = useViewer().api;
  const { askUnsaved } = useDialogs().api;
  const toast = useToast();
  const quitting = useRef(false);

  const switchTo = useCallback(
    async (tabId: string) => {
      try {
        const info = await ipc.switchTab(tabId);
        installSummary(info, false);
        closeCompare();
      } catch (e) {
        toast(`Error switching tab: ${errorText(e)}`, "error");
      }
    },
    [closeCompare, installSummary, toast],
  );

  // Whether the active document may be dropped: clean, or the user chose
  // to discard it, or saving it succeeded.
  const discardCheck = useCallback(async (): Promise<boolean> => {
    const dirty = await ipc.isDocumentDirty().catch(() => false);
    if (!dirty) return true;
    const unsaved = await ipc.getUnsavedTabs().catch(() => [] as UnsavedTabInfo[]);
    const info = get().docInfo;
    const entry: UnsavedTabInfo = unsaved.find((t) => t.is_active) ?? {
      id: info?.tab_id ?? "",
      title: info?.title ?? null,
      file_path: info?.file_path ?? null,
      is_active: true,
    };
    const choice = await askUnsaved([entry]);
    if (choice === "cancel") return false;
    if (choice === "discard") return true;
    return saveAndWait();
  }, [askUnsaved, get, saveAndWait]);

  const closeTabFlow = useCallback(
    async (tabId: string) => {
      try {
        const unsaved = await ipc.getUnsavedTabs().catch(() => [] as UnsavedTabInfo[]);
        if (unsaved.some((t) => t.id === tabId)) {
          const active = get().tabs.find((t) => t.is_active);
          if (!active || active.id !== tabId) {
            const info = await ipc.switchTab(tabId);
            installSummary(info, false);
          }
          if (!(await discardCheck())) return;
        }
        const info = await ipc.closeTab(tabId);
        if (info) installSummary(info, false);
        else toStartScreen();
        closeCompare();
        await refreshTabs();
        toast("Tab closed", "info");
      } catch (e) {
        toast(`Error closing tab: ${errorText(e)}`, "error");
      }
    },
    [closeCompare, discardCheck, get, installSummary, refreshTabs, toStartScreen, toast],
  );

  const closeDocumentFlow = useCallback(async () => {
    if (!get().docInfo) return;
    try {
      if (!(await discardCheck())) return;
      closeCompare();
      const info = await ipc.closeDocument();
      if (info) installSummary(info, false);
      else toStartScreen();
      await refreshTabs();
      toast("Document closed", "info");
    } catch (e) {
      toast(`Error closing document: ${errorText(e)}`, "error");
    }
  }, [closeCompare, discardCheck, get, installSummary, refreshTabs, toStartScreen, toast]);

  const quitFlow = useCallback(async () => {
    if (quitting.current) return;
    quitting.current = true;
    try {
      const unsaved = await ipc.getUnsavedTabs().catch(() => [] as UnsavedTabInfo[]);
      if (unsaved.length > 0) {
        const choice = await askUnsaved(unsaved);
        if (choice === "cancel") return;
        if (choice === "save") {
          for (const tab of unsaved) {
            const current = await ipc.getTabs().catch(() => get().tabs);
            const active = current.find((t) => t.is_active);
            if (!active || active.id !== tab.id) {
              const info = await ipc.switchTab(tab.id);
              docs.setDocInfo(info);
              viewer.redraw("tab-switched");
            }
            if (!(await saveAndWait())) {
              await refreshTabs();
              return;
            }
          }
        }
      }
      // The user has answered for the unsaved tabs: a window of the
      // browser that closes now must not ask again, unless it stays open.
      const leavePrompt = window.onbeforeunload;
      window.onbeforeunload = null;
      try {
        await ipc.exitApp();
      } catch (e) {
        window.onbeforeunload = leavePrompt;
        throw e;
      }
    } catch (e) {
      toast(`Could not close: ${errorText(e)}`, "error");
    } finally {
      quitting.current = false;
    }
  }, [askUnsaved, docs, get, refreshTabs, saveAndWait, toast, viewer]);

  return { switchTo, closeTabFlow, closeDocumentFlow, quitFlow };
}

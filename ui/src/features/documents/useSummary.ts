// Reading the active document back from the back end: its summary and
// pages, the tab list, the recent files; and installing a summary that a
// flow got (a document opened, switched to or closed).
import { useCallback, useState } from "react";
import * as ipc from "../../ipc/client";
import type { DocInfo, PageInfo, TabInfo } from "../../ipc/types";
import { addRecent, readRecent } from "../../lib/recent";
import { firstPageAhead } from "../viewer/usePageImage";
import { useViewer } from "../viewer/viewerStore";
import { useDocuments } from "./documentStore";
import { latestOnly } from "./latestOnly";

export function useSummary() {
  const { api: docs, get } = useDocuments();
  const viewer = useViewer().api;
  const [askTabs] = useState(() => latestOnly<TabInfo[]>());

  const refreshTabs = useCallback(async () => {
    try {
      await askTabs(
        () => ipc.getTabs(),
        (list) => docs.setTabs(Array.isArray(list) ? list : []),
      );
    } catch {
      // keep the list
    }
  }, [askTabs, docs]);

  const refreshRecent = useCallback(async () => docs.setRecentFiles(await readRecent()), [docs]);

  const addRecentAndRefresh = useCallback(
    async (path: string, name: string) => {
      await addRecent(path, name);
      await refreshRecent();
    },
    [refreshRecent],
  );

  const loadPages = useCallback(async (): Promise<PageInfo[]> => {
    try {
      const list = await ipc.getAllPageInfo();
      docs.setPages(Array.isArray(list) ? list : []);
      return Array.isArray(list) ? list : [];
    } catch {
      docs.setPages([]);
      return [];
    }
  }, [docs]);

  const installSummary = useCallback(
    (info: DocInfo, resetZoom: boolean) => {
      // Shown from its first page at 100 %: that image can be on its way
      // while the document's window is laid out.
      if (resetZoom) firstPageAhead(info.tab_id ?? "", info.page_count);
      docs.setDocInfo(info);
      void loadPages();
      viewer.shown(resetZoom);
      void refreshTabs();
    },
    [docs, loadPages, refreshTabs, viewer],
  );

  const toStartScreen = useCallback(() => {
    docs.setDocInfo(null);
    docs.setPages([]);
    viewer.cleared();
    void refreshTabs();
  }, [docs, refreshTabs, viewer]);

  const refreshDocument = useCallback(async () => {
    const info = await ipc.getDocInfo();
    docs.setDocInfo(info);
    await loadPages();
    return info;
  }, [docs, loadPages]);

  // A page loaded while the back end holds open tabs (a reload, the page
  // opened again) shows them at once, the active one in view, unless a
  // document was opened in the meantime.
  const resumeTabs = useCallback(async () => {
    const list = await ipc.getTabs().catch(() => [] as TabInfo[]);
    if (!Array.isArray(list) || list.length === 0 || get().docInfo) return;
    docs.setTabs(list);
    const active = list.find((t) => t.is_active) ?? list[list.length - 1];
    const info = await (active.is_active ? ipc.getDocInfo() : ipc.switchTab(active.id)).catch(() => null);
    if (info && !get().docInfo) installSummary(info, true);
  }, [docs, get, installSummary]);

  return { refreshTabs, refreshRecent, addRecentAndRefresh, loadPages, installSummary, toStartScreen, refreshDocument, resumeTabs };
}

export type Summary = ReturnType<typeof useSummary>;

// Undo and redo of the active document, and the flags that enable them.
import { useCallback, useMemo } from "react";
import * as ipc from "../../ipc/client";
import { errorCode, errorText } from "../../lib/format";
import { useToast } from "../toasts/toastStore";
import { useViewer } from "../viewer/viewerStore";
import { useDocuments } from "./documentStore";
import { latestOnly } from "./latestOnly";
import type { Summary } from "./useSummary";

export function useHistory({ loadPages }: Summary) {
  const { api: docs, get } = useDocuments();
  const viewer = useViewer().api;
  const toast = useToast();
  // A read that began before an undo can see its can_undo after it and its
  // can_redo before it; only the latest read sets the flags.
  const flagsRead = useMemo(() => latestOnly<[unknown, unknown]>(), []);

  const readUndoFlags = useCallback(async () => {
    const fetch = (): Promise<[unknown, unknown]> =>
      get().docInfo
        ? Promise.all([ipc.canUndo().catch(() => false), ipc.canRedo().catch(() => false)])
        : Promise.resolve([false, false]);
    await flagsRead(fetch, ([u, r]) => docs.setUndoFlags(u === true, r === true));
  }, [docs, flagsRead, get]);

  const history = useCallback(
    async (which: "undo" | "redo") => {
      if (!get().docInfo) return;
      try {
        const info = which === "undo" ? await ipc.undo() : await ipc.redo();
        docs.setDocInfo(info);
        const list = await loadPages();
        const count = list.length || info.page_count || 0;
        viewer.setCurrentPage((p) => (count > 0 ? Math.min(p, count - 1) : 0));
        void readUndoFlags();
      } catch (e) {
        if (errorCode(e) === "history_empty") return;
        const text = errorText(e);
        toast(`${which === "undo" ? "Undo" : "Redo"} failed: ${text}`, "error");
      }
    },
    [docs, get, loadPages, readUndoFlags, toast, viewer],
  );

  return { readUndoFlags, history };
}

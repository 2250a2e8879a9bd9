// The window's keyboard shortcuts. A dialog or question over the window
// holds them; Ctrl+P is taken before the page sees it.
import { useEffect, useRef } from "react";
import { kMaxZoom, kMinZoom } from "../../components/StatusBar";
import { isTextField } from "../../lib/keys";
import { useDialogs } from "../dialogs/dialogStore";
import { useDocumentFlows } from "../documents/DocumentFlows";
import { useDocuments } from "../documents/documentStore";
import { useTextEdit } from "../text-edit/textEditStore";
import { useToast } from "../toasts/toastStore";
import { useViewer } from "../viewer/viewerStore";
import { useWorkspace } from "../workspace/WorkspaceProvider";

export function useWindowShortcuts() {
  const toast = useToast();
  const docs = useDocuments().get;
  const viewer = useViewer();
  const textEdit = useTextEdit().get;
  const dialogs = useDialogs().api;
  const { promptOpen, serviceDialogs } = useWorkspace();
  const openServiceDialog = serviceDialogs.open;
  const promptOpenRef = useRef(promptOpen);
  promptOpenRef.current = promptOpen;
  // The handlers are installed once; they call the flows of the moment.
  const current = useDocumentFlows();
  const flows = useRef(current);
  flows.current = current;
  const getViewer = viewer.get;
  const { setTool, setCurrentPage, setZoom } = viewer.api;

  useEffect(() => {
    const onCapture = (e: KeyboardEvent) => {
      const ctrl = e.ctrlKey || e.metaKey;
      if (ctrl && !e.shiftKey && e.key.toLowerCase() === "p") {
        e.preventDefault();
        e.stopPropagation();
        if (docs().docInfo && !promptOpenRef.current) openServiceDialog("print");
      }
    };
    const onKey = (e: KeyboardEvent) => {
      if (promptOpenRef.current) return;
      const ctrl = e.ctrlKey || e.metaKey;
      const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
      const { docInfo: doc, tabs: tabList } = docs();
      const { currentPage: page, zoom: z } = getViewer();
      const pageCount = doc?.page_count ?? 0;
      const f = flows.current;
      const act = (fn: () => void) => {
        e.preventDefault();
        fn();
      };
      if (ctrl && e.shiftKey && key === "p") return act(() => dialogs.setPaletteOpen(true));
      if (ctrl && e.shiftKey && key === "m") {
        if (doc) act(() => {
          setTool("measure");
          toast("Click two points to measure distance", "info");
        });
        return;
      }
      if (ctrl && key === "o") return act(() => void f.showOpenDialog());
      if (ctrl && key === "n") return act(() => void f.newDocument());
      if (ctrl && key === "Tab") {
        if (tabList.length <= 1) return;
        const index = tabList.findIndex((t) => t.is_active);
        if (index < 0) return;
        const next = (index + (e.shiftKey ? tabList.length - 1 : 1)) % tabList.length;
        return act(() => void f.switchTo(tabList[next].id));
      }
      if (!doc) return;
      const inField = isTextField(e.target);
      if (ctrl && key === "z") {
        if (!inField) act(() => void f.history(e.shiftKey ? "redo" : "undo"));
        return;
      }
      if (ctrl && key === "y") {
        if (!inField) act(() => void f.history("redo"));
        return;
      }
      if (ctrl && key === "s") return act(() => void (e.shiftKey ? f.saveAs() : f.save()));
      if (ctrl && key === "f") return act(() => dialogs.show("find"));
      if (ctrl && key === "c" && !inField) {
        const span = textEdit().selectedSpan;
        if (span) {
          act(() =>
            navigator.clipboard.writeText(span.text).then(
              () => toast("Text copied", "info"),
              () => toast("Failed to copy text", "error"),
            ),
          );
        }
        return;
      }
      if (ctrl && key === "w") return act(() => void f.closeDocumentFlow());
      if (e.defaultPrevented) return; // the page viewer turned the page or zoomed
      if (!ctrl && key === "PageDown") return act(() => setCurrentPage(Math.min(page + 1, Math.max(0, pageCount - 1))));
      if (!ctrl && key === "PageUp") return act(() => setCurrentPage(Math.max(page - 1, 0)));
      if (ctrl && key === "Home") return act(() => setCurrentPage(0));
      if (ctrl && key === "End") return act(() => setCurrentPage(Math.max(0, pageCount - 1)));
      if (ctrl && (key === "=" || key === "+")) return act(() => setZoom(Math.min(z + 25, kMaxZoom)));
      if (ctrl && key === "-") return act(() => setZoom(Math.max(z - 25, kMinZoom)));
      if (ctrl && key === "0") return act(() => setZoom(100));
      if (key === "Escape") return act(() => setTool("select"));
    };
    window.addEventListener("keydown", onCapture, true);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onCapture, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [dialogs, docs, getViewer, openServiceDialog, setCurrentPage, setTool, setZoom, textEdit, toast]);
}

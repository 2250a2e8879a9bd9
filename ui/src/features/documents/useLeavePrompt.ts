// In a browser, leaving or reloading the page while a tab has unsaved
// changes asks first: the back end keeps the documents, but the user may be
// closing for good. The desktop window asks through its own quit flow.
import { useEffect } from "react";
import { useDocuments } from "./documentStore";

export function useLeavePrompt() {
  const unsaved = useDocuments().state.tabs.some((t) => t.dirty);
  useEffect(() => {
    if (!unsaved || window.__parvela) return;
    const ask = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      // Older engines ask only when a text is set; none is shown.
      e.returnValue = "";
    };
    window.onbeforeunload = ask;
    return () => {
      if (window.onbeforeunload === ask) window.onbeforeunload = null;
    };
  }, [unsaved]);
}

// The one comparison of the window, shared by the flows that end it, the
// ribbon and the page layout.
import type { ReactNode } from "react";
import { createShared } from "../../lib/store";
import { useDocuments } from "../documents/documentStore";
import { useToast } from "../toasts/toastStore";
import { useViewer } from "../viewer/viewerStore";
import { useCompare, type CompareState } from "./useCompare";

const shared = createShared<CompareState>("the comparison");
export const useComparison = shared.useShared;

export function CompareProvider({ children }: { children: ReactNode }) {
  const viewer = useViewer();
  const docPageCount = useDocuments().state.docInfo?.page_count ?? 0;
  const compare = useCompare({
    currentPage: viewer.state.currentPage,
    docPageCount,
    setCurrentPage: viewer.api.setCurrentPage,
    toast: useToast(),
  });
  return <shared.Provider value={compare}>{children}</shared.Provider>;
}

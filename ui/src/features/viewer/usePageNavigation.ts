// Turning to a page of the active document and setting the zoom, both kept
// within their bounds.
import { useCallback } from "react";
import { kMaxZoom, kMinZoom } from "../../components/StatusBar";
import { useDocuments } from "../documents/documentStore";
import { useViewer } from "./viewerStore";

export function usePageNavigation() {
  const viewer = useViewer().api;
  const docs = useDocuments().get;
  const changePage = useCallback(
    (page: number) => {
      const count = docs().docInfo?.page_count ?? 0;
      if (count <= 0) return;
      viewer.setCurrentPage(Math.max(0, Math.min(page, count - 1)));
    },
    [docs, viewer],
  );
  const changeZoom = useCallback(
    (z: number) => {
      if (!Number.isFinite(z)) return;
      viewer.setZoom(Math.max(kMinZoom, Math.min(kMaxZoom, Math.round(z))));
    },
    [viewer],
  );
  return { changePage, changeZoom };
}

// The page image and its geometry, rendered at the zoom of the moment. A
// zoom change waits for the zoom to settle so quick steps give one render
// at the final resolution; pages seen lately come back without a render.
import { useEffect, useRef, useState } from "react";
import { getPageInfo, listen, renderPage } from "../../ipc/client";
import type { PageInfo } from "../../ipc/types";
import { errorText } from "../../lib/format";
import { renderDpi } from "../../lib/geometry";

const kZoomSettleMs = 200;
// How many drawn pages the viewer keeps for a return visit.
const kSeenPagesKept = 8;

type Toast = (text: string, type?: "info" | "success" | "error") => void;

export interface PageImage {
  image: string | null;
  loading: boolean;
  error: string | null;
  pageInfo: PageInfo | null;
  // The zoom the image on view was drawn at.
  renderedZoom: number;
}

export function usePageImage(currentPage: number, zoom: number, generation: number, onToast: Toast): PageImage {
  const [image, setImage] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [pageInfo, setPageInfo] = useState<PageInfo | null>(null);
  const [renderedZoom, setRenderedZoom] = useState(zoom);
  const lastZoomRef = useRef(zoom);

  // Recently seen pages as drawn at their zoom, for one generation of the
  // document: going back to one shows it at once, without a render.
  const seenPages = useRef({ for: -1, images: new Map<string, { image: string; info: PageInfo }>() });
  useEffect(
    () =>
      listen("document-changed", () => {
        // A render still on its way is of the old document: it is not kept.
        seenPages.current.images.clear();
        seenPages.current.for = -1;
      }),
    [],
  );

  useEffect(() => {
    let cancelled = false;
    const zoomChanged = lastZoomRef.current !== zoom;
    lastZoomRef.current = zoom;
    const seen = seenPages.current;
    if (seen.for !== generation) {
      seen.images.clear();
      seen.for = generation;
    }
    const key = `${currentPage}|${renderDpi(zoom)}`;
    const hit = seen.images.get(key);
    if (hit) {
      // The most recent last, so the oldest goes first.
      seen.images.delete(key);
      seen.images.set(key, hit);
      setImage(hit.image);
      setPageInfo(hit.info);
      setRenderedZoom(zoom);
      setError(null);
      setLoading(false);
      return;
    }
    const run = () => {
      setLoading(true);
      setError(null);
      Promise.all([renderPage(currentPage, renderDpi(zoom)), getPageInfo(currentPage)])
        .then(([png, info]) => {
          if (cancelled) return;
          const drawn = `data:image/png;base64,${png}`;
          if (seen.for === generation) {
            seen.images.set(key, { image: drawn, info });
            while (seen.images.size > kSeenPagesKept) seen.images.delete(seen.images.keys().next().value as string);
          }
          setImage(drawn);
          setPageInfo(info);
          setRenderedZoom(zoom);
          setLoading(false);
        })
        .catch((e: unknown) => {
          if (cancelled) return;
          const text = errorText(e);
          setLoading(false);
          setError(text);
          setImage(null);
          onToast(`Failed to render page ${currentPage + 1}: ${text}`, "error");
        });
    };
    const timer = zoomChanged ? window.setTimeout(run, kZoomSettleMs) : null;
    if (!zoomChanged) run();
    return () => {
      cancelled = true;
      if (timer !== null) window.clearTimeout(timer);
    };
    // The toast function is not a trigger: a new one must not re-render.
  }, [currentPage, zoom, generation]);

  return { image, loading, error, pageInfo, renderedZoom };
}

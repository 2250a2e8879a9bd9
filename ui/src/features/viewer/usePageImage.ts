// The page image and its geometry, drawn at the zoom of the moment. The
// image is the back end's page image resource, loaded and decoded before it
// replaces the one on view, so a new page never flashes blank. A zoom shows
// the image on view scaled at once and swaps in the page drawn at the new
// resolution when it has loaded. Once the page is shown its neighbours are
// fetched at the same zoom, so turning the page finds it in the browser's
// cache, which is the viewer's only store of pages seen.
import { useEffect, useRef, useState } from "react";
import { getPageInfo, pageImageUrl, renderPage } from "../../ipc/client";
import type { PageInfo } from "../../ipc/types";
import { errorText } from "../../lib/format";
import { renderDpi } from "../../lib/geometry";
import { decodedImage, loadPageAhead, mainViewLoad, takePageAhead } from "./imageQueue";

// Neighbours fetched ahead are held until they have loaded, and a few more,
// so that the browser keeps them.
const kNeighboursKept = 4;
// Past this resolution a page takes long enough to draw, and enough memory,
// that drawing two more the reader may never turn to would hold up the one
// they do.
const kMaxNeighbourDpi = 300;

type Toast = (text: string, type?: "info" | "success" | "error") => void;

export interface PageImage {
  image: string | null;
  // The page the image on view is of: until a new page has come it is the
  // page turned from.
  shownPage: number | null;
  loading: boolean;
  error: string | null;
  pageInfo: PageInfo | null;
  // The zoom the page on view is laid out at: the zoom asked for as soon as
  // the image on view is of this page, else the zoom it was drawn at.
  renderedZoom: number;
  // The image's own size in pixels, and the zoom it was drawn at; shown at
  // renderedZoom it is scaled by renderedZoom / drawnZoom.
  imageSize: { width: number; height: number } | null;
  drawnZoom: number;
}

interface Shown {
  image: string;
  page: number;
  generation: number;
  tab: string;
  info: PageInfo;
}

// The image of a page as an address the browser loads, or, where the
// transport has no image resource, the render command's picture. A resource
// that fails is asked again through the command, which answers the error's
// text (and the picture, if the failure has passed).
async function loadPage(
  tab: string,
  page: number,
  dpi: number,
  generation: number,
  early?: Promise<HTMLImageElement>,
): Promise<HTMLImageElement> {
  const url = pageImageUrl({ tab, page, dpi, generation });
  if (url) {
    try {
      return await (early ?? decodedImage(url));
    } catch {
      // Fall through to the command for the text of the failure.
    }
  }
  const png = await renderPage(page, dpi);
  return decodedImage(`data:image/png;base64,${png}`);
}

// Starts loading the first page of a document about to be shown at 100 %,
// for the viewer to take when it asks for it. Each is named by a count of
// its own, below the viewer's, so that the browser never answers it with an
// image of the same tab it kept from before.
let aheadCount = 0;
export function firstPageAhead(tab: string, pageCount: number) {
  const dpi = renderDpi(100);
  const url = pageCount > 0 ? pageImageUrl({ tab, page: 0, dpi, generation: -++aheadCount }) : null;
  if (url) loadPageAhead(url, tab, 0, dpi, getPageInfo(0));
}

export function usePageImage(
  currentPage: number,
  zoom: number,
  generation: number,
  onToast: Toast,
  tab = "",
  pageCount = 0,
  // A failure the caller tells of itself (true) instead of the toast.
  onFailure?: (e: unknown) => boolean,
): PageImage {
  const [image, setImage] = useState<string | null>(null);
  const [shownPage, setShownPage] = useState<number | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [pageInfo, setPageInfo] = useState<PageInfo | null>(null);
  const [renderedZoom, setRenderedZoom] = useState(zoom);
  const [drawnZoom, setDrawnZoom] = useState(zoom);
  const [imageSize, setImageSize] = useState<{ width: number; height: number } | null>(null);
  const shown = useRef<Shown | null>(null);
  const neighbours = useRef<HTMLImageElement[]>([]);

  useEffect(() => {
    let cancelled = false;
    const dpi = renderDpi(zoom);
    const on = shown.current;
    // Only the zoom moved: the image on view is scaled to it until the page
    // drawn at the new zoom has come, and the page's geometry is the one
    // already read.
    const sameView = !!on && on.page === currentPage && on.generation === generation && on.tab === tab;
    if (sameView) setRenderedZoom(zoom);
    setLoading(true);
    setError(null);
    const early = takePageAhead<PageInfo>(tab, currentPage, dpi);
    const geometry = sameView && on ? Promise.resolve(on.info) : (early?.info ?? getPageInfo(currentPage));
    void mainViewLoad(Promise.all([loadPage(tab, currentPage, dpi, generation, early?.image), geometry]))
      .then(([img, info]) => {
        if (cancelled) return;
        shown.current = { image: img.src, page: currentPage, generation, tab, info };
        setImage(img.src);
        setShownPage(currentPage);
        setImageSize({ width: img.naturalWidth, height: img.naturalHeight });
        setPageInfo(info);
        setRenderedZoom(zoom);
        setDrawnZoom(zoom);
        setLoading(false);
        fetchNeighbours(currentPage, dpi);
      })
      .catch((e: unknown) => {
        if (cancelled) return;
        const text = errorText(e);
        shown.current = null;
        setLoading(false);
        setError(text);
        setImage(null);
        setShownPage(null);
        setImageSize(null);
        if (!onFailure?.(e)) onToast(`Failed to render page ${currentPage + 1}: ${text}`, "error");
      });

    // The pages before and after, at this zoom, into the browser's cache.
    function fetchNeighbours(page: number, dpi: number) {
      if (dpi > kMaxNeighbourDpi) return;
      for (const next of [page + 1, page - 1]) {
        if (next < 0 || (pageCount > 0 && next >= pageCount)) continue;
        const url = pageImageUrl({ tab, page: next, dpi, generation });
        if (!url) continue;
        const img = new Image();
        void mainViewLoad(new Promise<void>((done) => {
          img.onload = () => done();
          img.onerror = () => done();
        }));
        img.src = url;
        neighbours.current.push(img);
        while (neighbours.current.length > kNeighboursKept) neighbours.current.shift();
      }
    }

    return () => {
      cancelled = true;
    };
    // The toast and failure functions are not triggers: new ones must not re-render.
  }, [currentPage, zoom, generation, tab, pageCount]);

  return { image, shownPage, loading, error, pageInfo, renderedZoom, imageSize, drawnZoom };
}

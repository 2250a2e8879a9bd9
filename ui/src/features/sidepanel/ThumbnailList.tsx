// The page thumbnails as a virtual list: every page has a row of fixed
// height, but only the rows near the view exist and ask for their image,
// each in its turn after the main view's pages.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { pageImageUrl, renderThumbnail } from "../../ipc/client";
import { useDocuments } from "../documents/documentStore";
import { decodedImage, thumbnailLoad } from "../viewer/imageQueue";
import { initialRange, kThumbRowHeight, scrollToShow, visibleRange, type RowRange } from "./visibleRange";

export function ThumbnailList({
  pageCount,
  currentPage,
  renderKey,
  onPageSelect,
  onMovePage,
}: {
  pageCount: number;
  currentPage: number;
  renderKey: number;
  onPageSelect: (page: number) => void;
  onMovePage: (from: number, to: number) => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [range, setRange] = useState<RowRange>(() => initialRange(pageCount));
  const [source, setSource] = useState<number | null>(null);
  const [target, setTarget] = useState<number | null>(null);
  const tab = useDocuments().state.docInfo?.tab_id ?? "";

  // Measured before the first paint, so the rows of the first guess that
  // are out of view go again before they ask for their image.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => {
      const next = visibleRange(el.scrollTop, el.clientHeight, pageCount);
      // Scrolling inside a row keeps the same range and renders nothing.
      setRange((old) => (old.first === next.first && old.last === next.last ? old : next));
    };
    measure();
    el.addEventListener("scroll", measure, { passive: true });
    return () => el.removeEventListener("scroll", measure);
  }, [pageCount]);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const top = scrollToShow(currentPage, el.scrollTop, el.clientHeight);
    if (top !== null) el.scrollTo({ top, behavior: "smooth" });
  }, [currentPage]);

  const rows = [];
  for (let i = range.first; i <= range.last && i < pageCount; i++) {
    rows.push(
      <div
        key={`${i}-${renderKey}`}
        className="absolute left-0 right-0 px-2 py-1"
        style={{ top: i * kThumbRowHeight, height: kThumbRowHeight, opacity: source === i ? 0.4 : 1 }}
        draggable
        data-testid="thumb-row"
        onDragStart={(e) => {
          setSource(i);
          e.dataTransfer.effectAllowed = "move";
          e.dataTransfer.setData("text/plain", String(i));
        }}
        onDragOver={(e) => {
          e.preventDefault();
          e.dataTransfer.dropEffect = "move";
          setTarget(i);
        }}
        onDragLeave={() => setTarget((t) => (t === i ? null : t))}
        onDrop={(e) => {
          e.preventDefault();
          if (source !== null && source !== i) onMovePage(source, i);
          setSource(null);
          setTarget(null);
        }}
        onDragEnd={() => {
          setSource(null);
          setTarget(null);
        }}
      >
        {source !== null && target === i && source !== i ? (
          <div className="absolute left-2 right-2 top-0 h-[3px] bg-blue-500" data-testid="drop-bar" />
        ) : null}
        <Thumbnail index={i} tab={tab} generation={renderKey} current={i === currentPage} onClick={() => onPageSelect(i)} />
      </div>,
    );
  }
  return (
    <div ref={box} className="h-full overflow-y-auto" data-testid="thumb-list">
      <div className="relative" style={{ height: kThumbRowHeight * pageCount }}>
        {rows}
      </div>
    </div>
  );
}

// A thumbnail's picture: the back end's image resource, or the render
// command's where the transport has none.
async function thumbnailImage(tab: string, page: number, generation: number): Promise<string> {
  const url = pageImageUrl({ tab, page, thumbnail: true, generation });
  if (url) return (await decodedImage(url)).src;
  return `data:image/png;base64,${await renderThumbnail(page)}`;
}

function Thumbnail({
  index,
  tab,
  generation,
  current,
  onClick,
}: {
  index: number;
  tab: string;
  generation: number;
  current: boolean;
  onClick: () => void;
}) {
  const [image, setImage] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let alive = true;
    let withdraw = () => {};
    // Asked a moment later: a row that only flashes past while the list
    // scrolls, or that the first measurement drops, never asks.
    const timer = window.setTimeout(() => {
      withdraw = thumbnailLoad(() =>
        alive
          ? thumbnailImage(tab, index, generation)
              .then((src) => {
                if (alive) setImage(src);
              })
              .catch(() => {
                if (alive) setFailed(true);
              })
          : Promise.resolve(),
      );
    }, 0);
    return () => {
      alive = false;
      withdraw();
      window.clearTimeout(timer);
    };
    // A new generation makes a new row (its key), so it is not a trigger here.
  }, [index]);
  return (
    <button
      type="button"
      aria-label={`Page ${index + 1}`}
      aria-current={current ? "page" : undefined}
      onClick={onClick}
      className={`flex h-full w-full flex-col items-center rounded border p-1.5 ${
        current ? "border-[#a4d6f5] bg-[#d6effd]" : "border-transparent hover:bg-slate-200"
      }`}
    >
      <div className="flex aspect-[8.5/11] w-full items-center justify-center border border-slate-300 bg-white shadow-sm">
        {image ? (
          <img src={image} alt={`Page ${index + 1}`} className="max-h-full max-w-full object-contain" draggable={false} />
        ) : failed ? (
          <span className="text-[10px] text-red-500">Failed</span>
        ) : (
          <span className="text-[10px] text-slate-400">Loading</span>
        )}
      </div>
      <span className={`mt-1 text-[10px] ${current ? "font-semibold text-slate-800" : "text-slate-500"}`}>{index + 1}</span>
    </button>
  );
}

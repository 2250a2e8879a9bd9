// Find's hits on the page on view; the current one is brought into view
// once its page is drawn.
import { useEffect, useRef } from "react";
import type { PageInfo } from "../../ipc/types";
import { pageRectToScreen } from "../../lib/geometry";
import type { SearchHighlight } from "./viewerStore";

export function SearchHits({ hits, pageInfo, zoom, image }: { hits: SearchHighlight[]; pageInfo: PageInfo | null; zoom: number; image: string }) {
  const currentHitRef = useRef<HTMLDivElement>(null);
  const currentHit = hits.find((h) => h.current);
  useEffect(() => {
    currentHitRef.current?.scrollIntoView({ block: "center", inline: "center" });
  }, [currentHit?.x, currentHit?.y, currentHit?.page, image]);
  return (
    <>
      {hits.map((h, i) => {
        const r = pageRectToScreen(pageInfo, zoom, h);
        return (
          <div
            key={`hit-${i}`}
            ref={h.current ? currentHitRef : undefined}
            data-testid={h.current ? "search-hit-current" : "search-hit"}
            className={`pointer-events-none absolute border ${h.current ? "z-[6] border-2 border-blue-600 bg-blue-400/40" : "border-orange-500 bg-orange-400/40"}`}
            style={{ left: r.left, top: r.top, width: Math.max(4, r.width), height: Math.max(8, r.height) }}
          />
        );
      })}
    </>
  );
}

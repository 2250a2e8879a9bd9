// The hand tool: dragging the view scrolls it.
import { useRef, useState, type RefObject } from "react";

export function useHandPan(containerRef: RefObject<HTMLDivElement>) {
  const [panning, setPanning] = useState(false);
  const panRef = useRef<{ x: number; y: number; left: number; top: number } | null>(null);

  // A left press on the view; false when there is no view to pan.
  const start = (e: React.MouseEvent): boolean => {
    const el = containerRef.current;
    if (!el) return false;
    panRef.current = { x: e.clientX, y: e.clientY, left: el.scrollLeft, top: el.scrollTop };
    setPanning(true);
    e.preventDefault();
    return true;
  };
  const move = (e: React.MouseEvent) => {
    const pan = panRef.current;
    const el = containerRef.current;
    if (!pan || !el) return;
    el.scrollLeft = pan.left - (e.clientX - pan.x);
    el.scrollTop = pan.top - (e.clientY - pan.y);
  };
  const end = () => {
    panRef.current = null;
    setPanning(false);
  };
  return { panning, start, move, end };
}

// Where the pointer is over the page element while `on` holds, for the
// ghost of a picture about to be placed; null when it is off the page.
import { useEffect, useState, type RefObject } from "react";

export type PagePointer = { x: number; y: number } | null;

export function usePagePointer(pageRef: RefObject<HTMLElement | null>, on: boolean, resetKey?: unknown): PagePointer {
  const [pointer, setPointer] = useState<PagePointer>(null);
  useEffect(() => {
    const el = pageRef.current;
    if (!el || !on) {
      setPointer(null);
      return;
    }
    const move = (e: MouseEvent) => {
      const r = el.getBoundingClientRect();
      setPointer({ x: e.clientX - r.left, y: e.clientY - r.top });
    };
    const leave = () => setPointer(null);
    el.addEventListener("mousemove", move);
    el.addEventListener("mouseleave", leave);
    return () => {
      el.removeEventListener("mousemove", move);
      el.removeEventListener("mouseleave", leave);
    };
  }, [pageRef, on, resetKey]);
  return pointer;
}

// Moving and resizing a picture: the window follows the pointer while the
// button is held, and a release that moved it hands the drag to `onDrop`.
import { useEffect, useRef, type Dispatch } from "react";
import type { PlacedImage } from "../../ipc/pageAdditions";
import type { ScreenRect } from "../../lib/geometry";
import { listenWindowDrag } from "../../lib/windowDrag";
import { rectChange, type Handle } from "./imageBoxes";
import type { ImageDrag, PlacedImagesAction } from "./placedImagesState";

export type StartImageDrag = (e: React.MouseEvent, img: PlacedImage, rect: ScreenRect, handle: Handle | null) => void;

export function useImageDrag(drag: ImageDrag | null, dispatch: Dispatch<PlacedImagesAction>, onDrop: (d: ImageDrag) => void): StartImageDrag {
  const dragging = drag !== null;
  const dragRef = useRef<ImageDrag | null>(null);
  dragRef.current = drag;
  const dropRef = useRef(onDrop);
  dropRef.current = onDrop;
  useEffect(() => {
    if (!dragging) return;
    const move = (e: MouseEvent) => dispatch({ type: "dragMove", x: e.clientX, y: e.clientY, free: e.shiftKey });
    const up = () => {
      const d = dragRef.current;
      dispatch({ type: "dragEnd" });
      // A press that hardly moved is a click: it only selects.
      if (!d || rectChange(d.curRect, d.origRect) < 3) return;
      dropRef.current(d);
    };
    return listenWindowDrag(move, up);
  }, [dragging, dispatch]);

  return (e, img, rect, handle) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    dispatch({
      type: "dragStart",
      drag: { mode: handle ? "resize" : "move", handle, img, origRect: rect, curRect: rect, startX: e.clientX, startY: e.clientY },
    });
  };
}

// Editing annotations already on the page: the right-click menu that
// deletes one, and dragging a stamp to move it.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { Icon } from "../../components/Icon";
import { deleteAnnotation, moveAnnotation } from "../../ipc/annotations";
import type { AnnotationInfo, PageInfo } from "../../ipc/types";
import { errorText } from "../../lib/format";
import { pageDelta } from "../../lib/geometry";
import { listenWindowDrag } from "../../lib/windowDrag";

type Toast = (text: string, type?: "info" | "success" | "error") => void;

// A drag shorter than this on both axes is a click and moves nothing.
const kStampDragSlackPx = 3;

interface Menu {
  annot: AnnotationInfo;
  left: number;
  top: number;
}

interface StampDrag {
  annot: AnnotationInfo;
  x: number;
  y: number;
  dx: number;
  dy: number;
}

export interface AnnotationEditOptions {
  pageIndex: number;
  pageInfo: PageInfo | null;
  zoom: number;
  pageRef: RefObject<HTMLElement>;
  onToast: Toast;
  // Drops the deleted annotation from the shown list at once.
  onDeleted: (annot: AnnotationInfo) => void;
}

export function useAnnotationEdits(o: AnnotationEditOptions) {
  const [menu, setMenu] = useState<Menu | null>(null);
  const [drag, setDrag] = useState<StampDrag | null>(null);
  const dragRef = useRef<StampDrag | null>(null);
  const optsRef = useRef(o);
  optsRef.current = o;

  useEffect(() => setMenu(null), [o.pageIndex]);

  const openMenu = useCallback((annot: AnnotationInfo, e: React.MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    if (annot.obj_id == null || annot.obj_gen == null) return;
    const el = optsRef.current.pageRef.current;
    const b = el?.getBoundingClientRect();
    setMenu({ annot, left: e.clientX - (b?.left ?? 0), top: e.clientY - (b?.top ?? 0) });
  }, []);

  const closeMenu = useCallback(() => setMenu(null), []);

  const remove = useCallback(async (annot: AnnotationInfo) => {
    setMenu(null);
    const { pageIndex, onToast, onDeleted } = optsRef.current;
    if (annot.obj_id == null || annot.obj_gen == null) return;
    try {
      await deleteAnnotation(pageIndex, annot.obj_id, annot.obj_gen);
      onDeleted(annot);
      onToast("Annotation deleted", "success");
    } catch (e) {
      onToast(errorText(e), "error");
    }
  }, []);

  const startStampDrag = useCallback((annot: AnnotationInfo, e: React.MouseEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    setMenu(null);
    const d = { annot, x: e.clientX, y: e.clientY, dx: 0, dy: 0 };
    dragRef.current = d;
    setDrag(d);
  }, []);

  const dragging = drag !== null;
  useEffect(() => {
    if (!dragging) return;
    const move = (e: MouseEvent) => {
      const cur = dragRef.current;
      if (!cur) return;
      const d = { ...cur, dx: e.clientX - cur.x, dy: e.clientY - cur.y };
      dragRef.current = d;
      setDrag(d);
    };
    const up = (e: MouseEvent) => {
      const cur = dragRef.current;
      dragRef.current = null;
      setDrag(null);
      if (!cur) return;
      const dx = e.clientX - cur.x;
      const dy = e.clientY - cur.y;
      const a = cur.annot;
      if ((Math.abs(dx) < kStampDragSlackPx && Math.abs(dy) < kStampDragSlackPx) || a.obj_id == null || a.obj_gen == null) return;
      const { pageIndex, pageInfo, zoom, onToast } = optsRef.current;
      const delta = pageDelta(pageInfo, zoom, dx, dy);
      moveAnnotation(pageIndex, a.obj_id, a.obj_gen, a.x1 + delta.x, a.y1 + delta.y, a.x2 + delta.x, a.y2 + delta.y)
        .then(() => onToast("Stamp moved", "success"))
        .catch((err: unknown) => onToast(`Failed to move stamp: ${errorText(err)}`, "error"));
    };
    return listenWindowDrag(move, up);
  }, [dragging]);

  // The pixel offset of an annotation being dragged, else none.
  const dragOffset = (annot: AnnotationInfo): { dx: number; dy: number } | null =>
    drag && drag.annot.obj_id === annot.obj_id && drag.annot.obj_gen === annot.obj_gen ? { dx: drag.dx, dy: drag.dy } : null;

  const menuView = menu ? (
    <div
      className="absolute z-[60] rounded border border-slate-200 bg-white py-1 text-sm shadow-lg"
      style={{ left: menu.left, top: menu.top }}
      role="menu"
      onMouseDown={(e) => e.stopPropagation()}
      onMouseLeave={() => setMenu(null)}
    >
      <button
        type="button"
        role="menuitem"
        className="flex w-full items-center gap-2 px-3 py-1 text-left hover:bg-slate-100"
        onClick={() => void remove(menu.annot)}
      >
        <Icon name="trash-2" size={14} /> Delete Annotation
      </button>
    </div>
  ) : null;

  return { openMenu, closeMenu, startStampDrag, dragOffset, menuView };
}

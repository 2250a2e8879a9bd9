// The annotations of the page on view, read again with every generation;
// a failed read keeps what was there. The popup of one stays open until
// the page turns.
import { useEffect, useState } from "react";
import { getAnnotations } from "../../ipc/client";
import type { AnnotationInfo } from "../../ipc/types";

export interface Popup {
  annot: AnnotationInfo;
  left: number;
  top: number;
}

export function usePageAnnotations(currentPage: number, generation: number) {
  const [annotations, setAnnotations] = useState<AnnotationInfo[]>([]);
  const [popup, setPopup] = useState<Popup | null>(null);

  useEffect(() => {
    let cancelled = false;
    getAnnotations(currentPage)
      .then((list) => {
        if (!cancelled && Array.isArray(list)) setAnnotations(list);
      })
      .catch(() => undefined);
    return () => {
      cancelled = true;
    };
  }, [currentPage, generation]);

  useEffect(() => setPopup(null), [currentPage]);

  // A deleted annotation goes from the page at once, before the next read.
  const dropAnnotation = (gone: AnnotationInfo) =>
    setAnnotations((list) => list.filter((a) => a.obj_id !== gone.obj_id || a.obj_gen !== gone.obj_gen));

  return { annotations, dropAnnotation, popup, setPopup };
}

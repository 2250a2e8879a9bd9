// Pictures in the page viewer: the "insertImage" tool picks a file and
// places it with a click or a drag, and the pictures a page draws can be
// selected, moved, resized and deleted with the select and text tools.
//
// The parts beside this hook: useImagePick (the picked file), the state of
// the page's pictures (placedImagesState), the calls that change them
// (usePlacedImageCalls), the pointer while moving one (useImageDrag), the
// geometry (imageBoxes) and what is drawn (PlacedImageOverlay).
import { useCallback, useEffect, useReducer, useRef, type RefObject } from "react";
import type { PlacedImage } from "../../ipc/pageAdditions";
import type { PageInfo } from "../../ipc/types";
import { isTextField } from "../../lib/keys";
import { usePagePointer } from "../../lib/usePagePointer";
import type { RectToolResult } from "../annotations/useRectTool";
import { placementBox } from "./imageBoxes";
import { InsertImageBanner, PlacedImageBox, PlacedImageMenu, PlacementGhost } from "./PlacedImageOverlay";
import { kNoPlacedImages, placedImagesReducer } from "./placedImagesState";
import { useImageDrag } from "./useImageDrag";
import { useImagePick } from "./useImagePick";
import { usePlacedImageCalls } from "./usePlacedImageCalls";

type ToastFn = (text: string, kind?: "info" | "success" | "error") => void;

export interface ImagePlacementOptions {
  tool: string;
  enabled: boolean;
  pageRef: RefObject<HTMLElement>;
  pageIndex: number;
  pageInfo: PageInfo | null;
  zoom: number;
  refreshKey: number;
  keysSuspended: boolean;
  onToolChange: (tool: string) => void;
  onToast: ToastFn;
  // The page changed: render it again and tell the root.
  onChanged: () => void;
}

export function useImagePlacement(o: ImagePlacementOptions) {
  const { tool, enabled, pageRef, pageIndex, pageInfo, zoom, refreshKey, keysSuspended, onToolChange } = o;
  const [state, dispatch] = useReducer(placedImagesReducer, kNoPlacedImages);
  const { images, selected, menu, drag } = state;
  const latest = useRef(o);
  latest.current = o;
  const editing = tool === "select" || tool === "text";

  const { picked, pick, dropPicked } = useImagePick(tool, latest);
  const calls = usePlacedImageCalls({ editing, enabled, pageIndex, refreshKey }, dispatch, latest);
  const { remove, place } = calls;
  const pointer = usePagePointer(pageRef, !!picked, enabled);

  // Escape drops a picked image; Delete and Backspace remove the selected one.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || keysSuspended || isTextField(e.target)) return;
      if (e.key === "Escape" && picked) {
        e.preventDefault();
        dropPicked();
        onToolChange("select");
      } else if ((e.key === "Delete" || e.key === "Backspace") && selected !== null) {
        const img = images.find((i) => i.index === selected);
        if (!img) return;
        e.preventDefault();
        void remove(img);
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [picked, selected, images, keysSuspended, dropPicked, onToolChange, remove]);

  // Whether Shift was held at the release that ends a rectangle; this
  // listener runs before the rectangle tool's own.
  const shiftAtRelease = useRef(false);
  useEffect(() => {
    const up = (e: MouseEvent) => {
      shiftAtRelease.current = e.shiftKey;
    };
    window.addEventListener("mouseup", up, true);
    return () => window.removeEventListener("mouseup", up, true);
  }, []);

  // A press with the tool and no picture opens the picker instead.
  const onPress = useCallback(
    (t: string) => {
      if (t !== "insertImage" || picked) return false;
      void pick(false);
      return true;
    },
    [picked, pick],
  );

  // The rectangle tool's release with a picture picked places it.
  const onRect = useCallback(
    (r: RectToolResult): boolean => {
      const shift = shiftAtRelease.current;
      const info = latest.current.pageInfo;
      if (r.tool !== "insertImage" || !picked || !info) return false;
      const box = placementBox(info, r, picked.width, picked.height, shift);
      place(box, picked.base64, () => {
        dropPicked();
        latest.current.onToolChange("select");
      });
      return true;
    },
    [picked, dropPicked, place],
  );

  const startDrag = useImageDrag(drag, dispatch, calls.transform);

  const openMenu = (e: React.MouseEvent, img: PlacedImage) => {
    e.preventDefault();
    e.stopPropagation();
    const el = pageRef.current?.getBoundingClientRect();
    dispatch({ type: "openMenu", menu: { x: e.clientX - (el?.left ?? 0), y: e.clientY - (el?.top ?? 0), img } });
  };
  const closeMenu = () => dispatch({ type: "closeMenu" });

  const s = pageInfo ? (zoom / 100) * (150 / 72) : 1;
  const overlay = (
    <>
      {editing && pageInfo
        ? images.map((img) => (
            <PlacedImageBox
              key={`img-${img.index}`}
              img={img}
              pageInfo={pageInfo}
              zoom={zoom}
              scale={s}
              tool={tool}
              selected={selected === img.index}
              active={drag && drag.img.index === img.index ? drag : null}
              onStartDrag={startDrag}
              onContextMenu={openMenu}
              onRemove={(i) => void remove(i)}
            />
          ))
        : null}
      {picked && pointer && pageInfo && tool === "insertImage" ? <PlacementGhost picked={picked} pointer={pointer} pageInfo={pageInfo} scale={s} /> : null}
      {menu ? <PlacedImageMenu menu={menu} onClose={closeMenu} onRemove={(i) => void remove(i)} /> : null}
    </>
  );

  const banner =
    picked && tool === "insertImage" ? (
      <InsertImageBanner
        picked={picked}
        onChange={() => {
          dropPicked();
          void pick(false);
        }}
        onCancel={() => {
          dropPicked();
          onToolChange("select");
        }}
      />
    ) : null;

  return { onPress, onRect, overlay, banner, closeMenu };
}

// What the viewer knows of the page's pictures: the list, the one selected,
// its context menu, and a move or resize in progress.
import type { PlacedImage } from "../../ipc/pageAdditions";
import type { ScreenRect } from "../../lib/geometry";
import { dragRect, type Handle } from "./imageBoxes";

export interface ImageDrag {
  mode: "move" | "resize";
  handle: Handle | null;
  img: PlacedImage;
  origRect: ScreenRect;
  curRect: ScreenRect;
  startX: number;
  startY: number;
}

// The context menu's place, in pixels of the page element.
export interface ImageMenu {
  x: number;
  y: number;
  img: PlacedImage;
}

export interface PlacedImagesState {
  images: PlacedImage[];
  selected: number | null;
  menu: ImageMenu | null;
  drag: ImageDrag | null;
}

export const kNoPlacedImages: PlacedImagesState = { images: [], selected: null, menu: null, drag: null };

export type PlacedImagesAction =
  | { type: "listed"; images: PlacedImage[] }
  // Another page, or the pictures no longer editable: nothing selected.
  | { type: "deselect" }
  | { type: "placed"; image: PlacedImage }
  | { type: "moved"; index: number; box: { x: number; y: number; width: number; height: number } }
  | { type: "removed"; index: number }
  | { type: "openMenu"; menu: ImageMenu }
  | { type: "closeMenu" }
  | { type: "dragStart"; drag: ImageDrag }
  // The pointer is at (x, y); `free` stretches a corner out of shape.
  | { type: "dragMove"; x: number; y: number; free: boolean }
  | { type: "dragEnd" };

export function placedImagesReducer(s: PlacedImagesState, a: PlacedImagesAction): PlacedImagesState {
  switch (a.type) {
    case "listed":
      return { ...s, images: a.images };
    case "deselect":
      return s.selected === null && s.menu === null ? s : { ...s, selected: null, menu: null };
    case "placed":
      return { ...s, images: [...s.images.filter((i) => i.index !== a.image.index), a.image], selected: a.image.index };
    case "moved":
      return { ...s, images: s.images.map((i) => (i.index === a.index ? { ...i, ...a.box } : i)) };
    case "removed":
      return { ...s, images: s.images.filter((i) => i.index !== a.index), selected: null, menu: null, drag: null };
    case "openMenu":
      return { ...s, selected: a.menu.img.index, menu: a.menu };
    case "closeMenu":
      return s.menu === null ? s : { ...s, menu: null };
    case "dragStart":
      return { ...s, selected: a.drag.img.index, menu: null, drag: a.drag };
    case "dragMove": {
      const d = s.drag;
      if (!d) return s;
      return { ...s, drag: { ...d, curRect: dragRect(d, a.x - d.startX, a.y - d.startY, a.free) } };
    }
    case "dragEnd":
      return s.drag === null ? s : { ...s, drag: null };
  }
}

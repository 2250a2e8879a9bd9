// What image placement draws over the page: a frame on each picture (with
// handles and its size once selected), the picked picture under the
// pointer, the pictures' context menu, and the banner above the page.
import { Icon } from "../../components/Icon";
import type { PlacedImage } from "../../ipc/pageAdditions";
import type { PageInfo } from "../../ipc/types";
import { pageRectToScreen } from "../../lib/geometry";
import { defaultImageSize, kHandleCursor, kHandles, rectChange } from "./imageBoxes";
import type { PickedImage } from "./imageFiles";
import type { ImageDrag, ImageMenu } from "./placedImagesState";
import type { StartImageDrag } from "./useImageDrag";

export interface PlacedImageBoxProps {
  img: PlacedImage;
  pageInfo: PageInfo;
  zoom: number;
  // Pixels of the page image per point.
  scale: number;
  tool: string;
  selected: boolean;
  // The move or resize of this picture in progress.
  active: ImageDrag | null;
  onStartDrag: StartImageDrag;
  onContextMenu: (e: React.MouseEvent, img: PlacedImage) => void;
  onRemove: (img: PlacedImage) => void;
}

export function PlacedImageBox({ img, pageInfo, zoom, scale: s, tool, selected: isSelected, active, onStartDrag, onContextMenu, onRemove }: PlacedImageBoxProps) {
  const base = pageRectToScreen(pageInfo, zoom, img);
  const rect = { ...base, width: Math.max(8, base.width), height: Math.max(8, base.height) };
  const shown = active ? active.curRect : rect;
  const moved = active && rectChange(active.curRect, active.origRect) >= 2;
  return (
    <div>
      {moved ? (
        <div className="absolute bg-white" style={{ left: rect.left - 1, top: rect.top - 1, width: rect.width + 2, height: rect.height + 2, zIndex: 33 }} />
      ) : null}
      <div
        data-testid={`placed-image-${img.index}`}
        title={isSelected ? "Drag to move · Drag handles to resize (Shift = free stretch) · Delete to remove" : "Click to select image · Drag to move"}
        className={`absolute ${isSelected ? "cursor-move border-2 border-blue-600 shadow-lg ring-1 ring-white" : "cursor-pointer border-[1.5px] border-transparent hover:border-dashed hover:border-blue-500 hover:bg-blue-500/5"}`}
        style={{ left: shown.left, top: shown.top, width: shown.width, height: shown.height, zIndex: isSelected ? 35 : tool === "select" ? 18 : 12 }}
        onMouseDown={(e) => onStartDrag(e, img, rect, null)}
        onClick={(e) => e.stopPropagation()}
        onContextMenu={(e) => onContextMenu(e, img)}
      >
        {isSelected
          ? kHandles.map((h) => (
              <div
                key={h}
                data-handle={h}
                className="absolute h-3 w-3 border-2 border-blue-600 bg-white"
                style={{
                  left: h.includes("w") ? -6 : h.includes("e") ? shown.width - 6 : shown.width / 2 - 6,
                  top: h.includes("n") ? -6 : h.includes("s") ? shown.height - 6 : shown.height / 2 - 6,
                  cursor: kHandleCursor[h],
                  zIndex: 37,
                }}
                onMouseDown={(e) => onStartDrag(e, img, rect, h)}
              />
            ))
          : null}
      </div>
      {isSelected && !active ? (
        <div
          className="absolute flex items-center gap-1 whitespace-nowrap rounded bg-slate-800 px-1.5 py-0.5 text-xs text-white"
          style={{ left: rect.left, top: rect.top > 30 ? rect.top - 28 : rect.top + rect.height + 6, zIndex: 36 }}
        >
          {Math.round(img.width)}×{Math.round(img.height)} pt <span className="text-slate-400">|</span>
          <button type="button" className="text-red-400 hover:text-red-300" title="Delete image (Del)" onMouseDown={(e) => e.stopPropagation()} onClick={() => onRemove(img)}>
            Delete
          </button>
        </div>
      ) : null}
      {active ? (
        <div className="absolute rounded bg-blue-600 px-1.5 py-0.5 text-xs text-white" style={{ left: shown.left, top: shown.top - 24, zIndex: 36 }}>
          {Math.round(shown.width / s)}×{Math.round(shown.height / s)} pt
        </div>
      ) : null}
    </div>
  );
}

// The picked picture at its default size, hanging from the pointer.
export function PlacementGhost({ picked, pointer, pageInfo, scale: s }: { picked: PickedImage; pointer: { x: number; y: number }; pageInfo: PageInfo; scale: number }) {
  const size = defaultImageSize(pageInfo, picked.width, picked.height);
  const w = size.w * s;
  const h = size.h * s;
  return (
    <img
      src={picked.url}
      alt=""
      className="pointer-events-none absolute opacity-50"
      style={{ left: pointer.x - w / 2, top: pointer.y, width: w, height: h, zIndex: 30 }}
    />
  );
}

export function PlacedImageMenu({ menu, onClose, onRemove }: { menu: ImageMenu; onClose: () => void; onRemove: (img: PlacedImage) => void }) {
  return (
    <div
      className="absolute rounded border border-slate-200 bg-white py-1 text-sm shadow-lg"
      style={{ left: menu.x, top: menu.y, zIndex: 50 }}
      onMouseLeave={onClose}
      onMouseDown={(e) => e.stopPropagation()}
    >
      <button type="button" className="flex w-full items-center gap-1.5 px-3 py-1 text-left hover:bg-slate-100" onClick={() => onRemove(menu.img)}>
        <Icon name="trash-2" size={14} />
        Delete Image
      </button>
    </div>
  );
}

export function InsertImageBanner({ picked, onChange, onCancel }: { picked: PickedImage; onChange: () => void; onCancel: () => void }) {
  return (
    <div className="sticky top-0 z-50 mb-2 flex items-center gap-3 rounded bg-blue-600 px-3 py-2 text-sm text-white shadow" data-testid="insert-image-banner">
      <span className="flex-1">
        Click to place at original size ({picked.width}×{picked.height} px), or drag to size. Hold Shift while dragging to stretch.
      </span>
      <button type="button" className="rounded bg-white/20 px-2 py-0.5" onClick={onChange}>
        Change image
      </button>
      <button type="button" className="rounded bg-white/20 px-2 py-0.5" onClick={onCancel}>
        Cancel (Esc)
      </button>
    </div>
  );
}

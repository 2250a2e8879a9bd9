// Pictures in the page viewer: the "insertImage" tool picks a file and
// places it with a click or a drag, and the pictures a page draws can be
// selected, moved, resized and deleted with the select and text tools.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { Icon } from "../../components/Icon";
import * as ipc from "../../ipc/client";
import { deletePlacedImage, getPlacedImages, insertImageAt, readFileBase64, transformPlacedImage, type PlacedImage } from "../../ipc/pageAdditions";
import type { PageInfo } from "../../ipc/types";
import { errorText } from "../../lib/format";
import { clickPlacementRect, fitAspectInRect, pageRectToScreen, screenToPage, visualSize, type ScreenRect } from "../../lib/geometry";
import { isTextField } from "../../lib/keys";
import { usePagePointer } from "../../lib/usePagePointer";
import type { RectToolResult } from "../annotations/useRectTool";
import { listenWindowDrag } from "../../lib/windowDrag";

type ToastFn = (text: string, kind?: "info" | "success" | "error") => void;

export interface PickedImage {
  base64: string;
  width: number;
  height: number;
  url: string;
}

const kImageFilter = [{ name: "Images", extensions: ["png", "jpg", "jpeg", "webp", "bmp", "gif"] }];
const kMinSidePx = 12;
type Handle = "nw" | "n" | "ne" | "w" | "e" | "sw" | "s" | "se";
const kHandles: Handle[] = ["nw", "n", "ne", "w", "e", "sw", "s", "se"];
const kHandleCursor: Record<Handle, string> = {
  nw: "nwse-resize",
  se: "nwse-resize",
  n: "ns-resize",
  s: "ns-resize",
  ne: "nesw-resize",
  sw: "nesw-resize",
  w: "ew-resize",
  e: "ew-resize",
};

interface ImageDrag {
  mode: "move" | "resize";
  handle: Handle | null;
  img: PlacedImage;
  origRect: ScreenRect;
  curRect: ScreenRect;
  startX: number;
  startY: number;
}

function base64ToBytes(b64: string): Uint8Array<ArrayBuffer> {
  const bin = atob(b64);
  const out = new Uint8Array(new ArrayBuffer(bin.length));
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// PNG and JPEG go as they are; any other format the web view can decode is
// drawn on a canvas and sent as PNG.
export function keepsFormat(bytes: Uint8Array): boolean {
  const png = bytes.length >= 8 && bytes[0] === 137 && bytes[1] === 80 && bytes[2] === 78 && bytes[3] === 71;
  const jpeg = bytes.length >= 2 && bytes[0] === 255 && bytes[1] === 216;
  return png || jpeg;
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("Unsupported or corrupt image"));
    img.src = url;
  });
}

async function pickedFromBase64(b64: string): Promise<PickedImage> {
  const bytes = base64ToBytes(b64);
  const url = URL.createObjectURL(new Blob([bytes]));
  try {
    const img = await loadImage(url);
    if (img.naturalWidth < 1 || img.naturalHeight < 1) throw new Error("Image has no pixels");
    if (keepsFormat(bytes)) return { base64: b64, width: img.naturalWidth, height: img.naturalHeight, url };
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("Canvas context unavailable");
    ctx.drawImage(img, 0, 0);
    const dataUrl = canvas.toDataURL("image/png");
    if (!dataUrl.startsWith("data:image/png;base64,")) throw new Error("PNG encode failed");
    return { base64: dataUrl.slice("data:image/png;base64,".length), width: img.naturalWidth, height: img.naturalHeight, url };
  } catch (e) {
    URL.revokeObjectURL(url);
    throw e;
  }
}

// The picked image's size in points at 1 pixel a point, shrunk to fit 90 %
// of the page as shown.
export function defaultImageSize(info: PageInfo, width: number, height: number): { w: number; h: number } {
  const vs = visualSize(info);
  const g = Math.min(1, (0.9 * vs.width) / width, (0.9 * vs.height) / height);
  return { w: width * g, h: height * g };
}

// The rectangle of a move or resize after the pointer went (dx, dy).
export function dragRect(d: { mode: "move" | "resize"; handle: Handle | null; origRect: ScreenRect }, dx: number, dy: number, free: boolean): ScreenRect {
  const o = d.origRect;
  if (d.mode === "move") return { ...o, left: o.left + dx, top: o.top + dy };
  const h = d.handle ?? "se";
  const a = o.width / Math.max(o.height, 1);
  let width = o.width;
  let height = o.height;
  if (h.includes("e")) width = Math.max(kMinSidePx, o.width + dx);
  if (h.includes("w")) width = Math.max(kMinSidePx, o.width - dx);
  if (h.includes("s")) height = Math.max(kMinSidePx, o.height + dy);
  if (h.includes("n")) height = Math.max(kMinSidePx, o.height - dy);
  if (h.length === 2 && !free) {
    if (Math.abs(dx) >= Math.abs(dy)) {
      height = Math.max(kMinSidePx, width / a);
      width = height * a;
    } else {
      width = Math.max(kMinSidePx, height * a);
      height = width / a;
    }
  }
  const left = h.includes("w") ? o.left + o.width - width : o.left;
  const top = h.includes("n") ? o.top + o.height - height : o.top;
  return { left, top, width, height };
}

const rectChange = (a: ScreenRect, b: ScreenRect) =>
  Math.abs(a.left - b.left) + Math.abs(a.top - b.top) + Math.abs(a.width - b.width) + Math.abs(a.height - b.height);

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
  const [picked, setPicked] = useState<PickedImage | null>(null);
  const [images, setImages] = useState<PlacedImage[]>([]);
  const [selected, setSelected] = useState<number | null>(null);
  const [drag, setDrag] = useState<ImageDrag | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; img: PlacedImage } | null>(null);
  const pickerOpen = useRef(false);
  const askedForTool = useRef(false);
  const latest = useRef(o);
  latest.current = o;
  const editing = tool === "select" || tool === "text";

  const dropPicked = useCallback(() => {
    setPicked((p) => {
      if (p) URL.revokeObjectURL(p.url);
      return null;
    });
  }, []);

  // Opens the picker (one at a time). `first`: cancelling goes back to select.
  const pick = useCallback(
    async (first: boolean) => {
      if (pickerOpen.current) return;
      pickerOpen.current = true;
      try {
        const path = ipc.firstDialogPath(await ipc.openDialog({ multiple: false, filters: kImageFilter }));
        if (!path) {
          if (first) latest.current.onToolChange("select");
          return;
        }
        const image = await pickedFromBase64(await readFileBase64(path));
        setPicked(image);
        latest.current.onToast("Click to place at original size, or drag to size (Shift to stretch). Esc to cancel.", "info");
      } catch (e) {
        latest.current.onToast(`Failed to load image: ${e instanceof Error ? e.message : errorText(e)}`, "error");
      } finally {
        pickerOpen.current = false;
      }
    },
    [],
  );

  useEffect(() => {
    if (tool !== "insertImage") {
      askedForTool.current = false;
      dropPicked();
      return;
    }
    if (!askedForTool.current && !picked) {
      askedForTool.current = true;
      void pick(true);
    }
  }, [tool, picked, pick, dropPicked]);

  // The page's pictures, while they can be edited.
  useEffect(() => {
    setSelected(null);
    setMenu(null);
  }, [pageIndex, editing]);
  useEffect(() => {
    let alive = true;
    if (!editing || !enabled) {
      setImages([]);
      return;
    }
    getPlacedImages(pageIndex)
      .then((list) => {
        if (alive && Array.isArray(list)) setImages(list);
      })
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, [editing, enabled, pageIndex, refreshKey]);

  const pointer = usePagePointer(pageRef, !!picked, enabled);

  const remove = useCallback(async (img: PlacedImage) => {
    const { pageIndex: page, onToast: toast, onChanged: changed } = latest.current;
    try {
      await deletePlacedImage(page, img.index);
      setSelected(null);
      setDrag(null);
      setMenu(null);
      setImages((list) => list.filter((i) => i.index !== img.index));
      toast("Image deleted", "success");
      changed();
    } catch (e) {
      toast(`Failed to delete image: ${errorText(e)}`, "error");
    }
  }, []);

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
      const { pageInfo: info, pageIndex: page, onToast: toast, onChanged: changed } = latest.current;
      if (r.tool !== "insertImage" || !picked || !info) return false;
      let box: { x: number; y: number; w: number; h: number };
      if (r.kind === "click") {
        const size = defaultImageSize(info, picked.width, picked.height);
        box = clickPlacementRect(info, r.point, size.w, size.h);
      } else if (shift) {
        box = { x: r.pdfRect.x1, y: r.pdfRect.y1, w: r.pdfRect.x2 - r.pdfRect.x1, h: r.pdfRect.y2 - r.pdfRect.y1 };
      } else {
        box = fitAspectInRect(info.rotation, r.pdfRect, picked.width, picked.height);
      }
      const image = picked;
      void insertImageAt(page, box.x, box.y, box.w, box.h, image.base64)
        .then((placed) => {
          dropPicked();
          latest.current.onToolChange("select");
          if (placed) {
            setImages((list) => [...list.filter((i) => i.index !== placed.index), placed]);
            setSelected(placed.index);
          }
          toast("Image placed — drag to move, drag handles to resize, or press Delete to remove.", "success");
          changed();
        })
        .catch((e: unknown) => toast(`Failed to place image: ${errorText(e)}`, "error"));
      return true;
    },
    [picked, dropPicked],
  );

  // Moving and resizing: the window follows the pointer while the button is held.
  const dragging = drag !== null;
  const dragRef = useRef<ImageDrag | null>(null);
  dragRef.current = drag;
  useEffect(() => {
    if (!dragging) return;
    const move = (e: MouseEvent) => {
      setDrag((d) => (d ? { ...d, curRect: dragRect(d, e.clientX - d.startX, e.clientY - d.startY, e.shiftKey) } : d));
    };
    const up = () => {
      const d = dragRef.current;
      setDrag(null);
      if (!d || rectChange(d.curRect, d.origRect) < 3) return;
      const { pageInfo: info, zoom: z, pageIndex: page, onToast: toast, onChanged: changed } = latest.current;
      const c = d.curRect;
      const a = screenToPage(info, z, c.left, c.top + c.height);
      const b = screenToPage(info, z, c.left + c.width, c.top);
      const box = {
        x: Math.min(a.x, b.x),
        y: Math.min(a.y, b.y),
        width: Math.max(4, Math.abs(b.x - a.x)),
        height: Math.max(4, Math.abs(b.y - a.y)),
      };
      transformPlacedImage(page, d.img.index, box.x, box.y, box.width, box.height)
        .then(() => {
          setImages((list) => list.map((i) => (i.index === d.img.index ? { ...i, ...box } : i)));
          toast(d.mode === "resize" ? "Image resized" : "Image moved", "success");
          changed();
        })
        .catch((e: unknown) => toast(`Failed to update image: ${errorText(e)}`, "error"));
    };
    return listenWindowDrag(move, up);
  }, [dragging]);

  const startDrag = (e: React.MouseEvent, img: PlacedImage, rect: ScreenRect, handle: Handle | null) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    setSelected(img.index);
    setMenu(null);
    setDrag({ mode: handle ? "resize" : "move", handle, img, origRect: rect, curRect: rect, startX: e.clientX, startY: e.clientY });
  };

  const s = pageInfo ? (zoom / 100) * (150 / 72) : 1;
  const boxes = editing && pageInfo
    ? images.map((img) => {
        const base = pageRectToScreen(pageInfo, zoom, img);
        const rect = { ...base, width: Math.max(8, base.width), height: Math.max(8, base.height) };
        const isSelected = selected === img.index;
        const active = drag && drag.img.index === img.index ? drag : null;
        const shown = active ? active.curRect : rect;
        const moved = active && rectChange(active.curRect, active.origRect) >= 2;
        return (
          <div key={`img-${img.index}`}>
            {moved ? (
              <div className="absolute bg-white" style={{ left: rect.left - 1, top: rect.top - 1, width: rect.width + 2, height: rect.height + 2, zIndex: 33 }} />
            ) : null}
            <div
              data-testid={`placed-image-${img.index}`}
              title={isSelected ? "Drag to move · Drag handles to resize (Shift = free stretch) · Delete to remove" : "Click to select image · Drag to move"}
              className={`absolute ${isSelected ? "cursor-move border-2 border-blue-600 shadow-lg ring-1 ring-white" : "cursor-pointer border-[1.5px] border-transparent hover:border-dashed hover:border-blue-500 hover:bg-blue-500/5"}`}
              style={{ left: shown.left, top: shown.top, width: shown.width, height: shown.height, zIndex: isSelected ? 35 : tool === "select" ? 18 : 12 }}
              onMouseDown={(e) => startDrag(e, img, rect, null)}
              onClick={(e) => e.stopPropagation()}
              onContextMenu={(e) => {
                e.preventDefault();
                e.stopPropagation();
                setSelected(img.index);
                const el = pageRef.current?.getBoundingClientRect();
                setMenu({ x: e.clientX - (el?.left ?? 0), y: e.clientY - (el?.top ?? 0), img });
              }}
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
                      onMouseDown={(e) => startDrag(e, img, rect, h)}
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
                <button type="button" className="text-red-400 hover:text-red-300" title="Delete image (Del)" onMouseDown={(e) => e.stopPropagation()} onClick={() => void remove(img)}>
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
      })
    : null;

  let ghost = null;
  if (picked && pointer && pageInfo && tool === "insertImage") {
    const size = defaultImageSize(pageInfo, picked.width, picked.height);
    const w = size.w * s;
    const h = size.h * s;
    ghost = (
      <img
        src={picked.url}
        alt=""
        className="pointer-events-none absolute opacity-50"
        style={{ left: pointer.x - w / 2, top: pointer.y, width: w, height: h, zIndex: 30 }}
      />
    );
  }

  const overlay = (
    <>
      {boxes}
      {ghost}
      {menu ? (
        <div
          className="absolute rounded border border-slate-200 bg-white py-1 text-sm shadow-lg"
          style={{ left: menu.x, top: menu.y, zIndex: 50 }}
          onMouseLeave={() => setMenu(null)}
          onMouseDown={(e) => e.stopPropagation()}
        >
          <button type="button" className="flex w-full items-center gap-1.5 px-3 py-1 text-left hover:bg-slate-100" onClick={() => void remove(menu.img)}>
            <Icon name="trash-2" size={14} />
            Delete Image
          </button>
        </div>
      ) : null}
    </>
  );

  const banner = picked && tool === "insertImage" ? (
    <div className="sticky top-0 z-50 mb-2 flex items-center gap-3 rounded bg-blue-600 px-3 py-2 text-sm text-white shadow" data-testid="insert-image-banner">
      <span className="flex-1">
        Click to place at original size ({picked.width}×{picked.height} px), or drag to size. Hold Shift while dragging to stretch.
      </span>
      <button
        type="button"
        className="rounded bg-white/20 px-2 py-0.5"
        onClick={() => {
          dropPicked();
          void pick(false);
        }}
      >
        Change image
      </button>
      <button
        type="button"
        className="rounded bg-white/20 px-2 py-0.5"
        onClick={() => {
          dropPicked();
          onToolChange("select");
        }}
      >
        Cancel (Esc)
      </button>
    </div>
  ) : null;

  return { onPress, onRect, overlay, banner, closeMenu: () => setMenu(null) };
}

// The calls that read and change the page's pictures, and what the viewer
// is told of their answers.
import { useCallback, useEffect, type Dispatch } from "react";
import { deletePlacedImage, getPlacedImages, insertImageAt, transformPlacedImage, type PlacedImage } from "../../ipc/pageAdditions";
import { errorText } from "../../lib/format";
import { screenRectToPageBox } from "./imageBoxes";
import type { ImageDrag, PlacedImagesAction } from "./placedImagesState";
import type { ImagePlacementOptions } from "./useImagePlacement";

// `view`: what decides whether and which pictures are listed.
export function usePlacedImageCalls(
  view: { editing: boolean; enabled: boolean; pageIndex: number; refreshKey: number },
  dispatch: Dispatch<PlacedImagesAction>,
  latest: { readonly current: ImagePlacementOptions },
) {
  const { editing, enabled, pageIndex, refreshKey } = view;

  // The page's pictures, while they can be edited.
  useEffect(() => {
    dispatch({ type: "deselect" });
  }, [pageIndex, editing, dispatch]);
  useEffect(() => {
    let alive = true;
    if (!editing || !enabled) {
      dispatch({ type: "listed", images: [] });
      return;
    }
    getPlacedImages(pageIndex)
      .then((list) => {
        if (alive && Array.isArray(list)) dispatch({ type: "listed", images: list });
      })
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, [editing, enabled, pageIndex, refreshKey, dispatch]);

  const remove = useCallback(
    async (img: PlacedImage) => {
      const { pageIndex: page, onToast: toast, onChanged: changed } = latest.current;
      try {
        await deletePlacedImage(page, img.index);
        dispatch({ type: "removed", index: img.index });
        toast("Image deleted", "success");
        changed();
      } catch (e) {
        toast(`Failed to delete image: ${errorText(e)}`, "error");
      }
    },
    [dispatch, latest],
  );

  // `done` runs first once the page holds the picture.
  const place = useCallback(
    (box: { x: number; y: number; w: number; h: number }, base64: string, done: () => void) => {
      const { pageIndex: page, onToast: toast, onChanged: changed } = latest.current;
      void insertImageAt(page, box.x, box.y, box.w, box.h, base64)
        .then((placed) => {
          done();
          if (placed) dispatch({ type: "placed", image: placed });
          toast("Image placed — drag to move, drag handles to resize, or press Delete to remove.", "success");
          changed();
        })
        .catch((e: unknown) => toast(`Failed to place image: ${errorText(e)}`, "error"));
    },
    [dispatch, latest],
  );

  // A finished move or resize goes to the page.
  const transform = useCallback(
    (d: ImageDrag) => {
      const { pageInfo: info, zoom: z, pageIndex: page, onToast: toast, onChanged: changed } = latest.current;
      const box = screenRectToPageBox(info, z, d.curRect);
      transformPlacedImage(page, d.img.index, box.x, box.y, box.width, box.height)
        .then(() => {
          dispatch({ type: "moved", index: d.img.index, box });
          toast(d.mode === "resize" ? "Image resized" : "Image moved", "success");
          changed();
        })
        .catch((e: unknown) => toast(`Failed to update image: ${errorText(e)}`, "error"));
    },
    [dispatch, latest],
  );

  return { remove, place, transform };
}

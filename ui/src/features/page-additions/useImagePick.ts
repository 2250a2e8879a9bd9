// Picking the picture to place: the file dialog opens when the tool is
// chosen, and the picture is dropped when the tool is left.
import { useCallback, useEffect, useRef, useState } from "react";
import * as ipc from "../../ipc/client";
import { readFileBase64 } from "../../ipc/pageAdditions";
import { errorText, fileFailureText } from "../../lib/format";
import { kImageFilter, pickedFromBase64, type PickedImage } from "./imageFiles";
import type { ImagePlacementOptions } from "./useImagePlacement";

export function useImagePick(tool: string, latest: { readonly current: ImagePlacementOptions }) {
  const [picked, setPicked] = useState<PickedImage | null>(null);
  const pickerOpen = useRef(false);
  const askedForTool = useRef(false);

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
      let path: string | null = null;
      try {
        path = ipc.firstDialogPath(await ipc.openDialog({ multiple: false, filters: kImageFilter }));
        if (!path) {
          if (first) latest.current.onToolChange("select");
          return;
        }
        const image = await pickedFromBase64(await readFileBase64(path));
        setPicked(image);
        latest.current.onToast("Click to place at original size, or drag to size (Shift to stretch). Esc to cancel.", "info");
      } catch (e) {
        latest.current.onToast(fileFailureText("Failed to load image", path, e instanceof Error ? e.message : errorText(e)), "error");
      } finally {
        pickerOpen.current = false;
      }
    },
    [latest],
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

  return { picked, pick, dropPicked };
}

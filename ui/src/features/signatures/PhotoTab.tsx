// The wizard's Photo tab: a photo or scan of a signature, with its paper
// taken out. Its state lives in the wizard (usePhotoSignature), so the
// picture stays when the user looks at another tab.
import { useEffect, useRef, useState } from "react";
import { firstDialogPath, openDialog } from "../../ipc/client";
import { readFileBase64 } from "../../ipc/pageAdditions";
import { errorText, fileFailureText } from "../../lib/format";
import { useToast } from "../toasts/toastStore";
import { base64ToBytes, canvasOfImage, imageDataOf, loadImage, putImageData } from "./canvasPlanes";
import { checker } from "./checker";
import { SaveForLaterBox, type SavedSignatures } from "./SavedTab";
import { removeBackground } from "./signatureMath";

function mimeOf(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  const dot = name.lastIndexOf(".");
  const ext = dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
  if (ext === "" || ext === "png") return "image/png";
  if (ext === "jpg" || ext === "jpeg") return "image/jpeg";
  if (ext === "bmp") return "image/bmp";
  return "image/webp";
}

export function usePhotoSignature() {
  const [photoUrl, setPhotoUrl] = useState<string | null>(null);
  const [processedUrl, setProcessedUrl] = useState<string | null>(null);
  const [sensitivity, setSensitivity] = useState(220);
  const [smooth, setSmooth] = useState(true);
  const processedCanvas = useRef<HTMLCanvasElement | null>(null);
  // The file the picture came from, for a failure to name.
  const photoPath = useRef<string | null>(null);
  const toast = useToast();
  const failed = (path: string | null, e: unknown) => {
    toast(fileFailureText("Failed to load image", path, errorText(e)), "error");
  };

  useEffect(() => () => {
    if (photoUrl) URL.revokeObjectURL(photoUrl);
  }, [photoUrl]);

  // The background is taken out afresh from the unprocessed picture.
  useEffect(() => {
    if (!photoUrl) return;
    let stale = false;
    loadImage(photoUrl)
      .then((img) => {
        if (stale) return;
        const canvas = canvasOfImage(img);
        const data = imageDataOf(canvas);
        removeBackground(data.data, canvas.width, canvas.height, sensitivity, smooth);
        putImageData(canvas, data);
        processedCanvas.current = canvas;
        setProcessedUrl(canvas.toDataURL("image/png"));
      })
      .catch((e) => {
        if (stale) return;
        // Not a picture the browser can read: nothing is kept of it.
        failed(photoPath.current, e);
        setPhotoUrl(null);
      });
    return () => {
      stale = true;
    };
  }, [photoUrl, sensitivity, smooth]);

  const choosePhoto = async () => {
    let path: string | null = null;
    try {
      path = firstDialogPath(
        await openDialog({ multiple: false, filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "bmp", "webp"] }] }),
      );
      if (!path) return;
      const bytes = base64ToBytes(await readFileBase64(path));
      const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: mimeOf(path) }));
      processedCanvas.current = null;
      photoPath.current = path;
      setProcessedUrl(null);
      setPhotoUrl(url);
    } catch (e) {
      failed(path, e);
    }
  };

  // The picture without its paper, once it has been made.
  const processed = () => processedCanvas.current;

  return { photoUrl, processedUrl, sensitivity, setSensitivity, smooth, setSmooth, choosePhoto, processed };
}

export type PhotoSignature = ReturnType<typeof usePhotoSignature>;

export function PhotoTab({ photo, saved }: { photo: PhotoSignature; saved: SavedSignatures }) {
  const { photoUrl, processedUrl, sensitivity, smooth } = photo;
  return (
    <div>
      <p className="text-slate-600">Upload a photo or scan of your signature. Background will be automatically removed.</p>
      <button type="button" className="mt-2 rounded border border-slate-300 px-3 py-1.5" onClick={() => void photo.choosePhoto()}>
        Choose Image...
      </button>
      {photoUrl ? (
        <div className="mt-3 space-y-2">
          <div className="grid grid-cols-2 gap-3">
            <div>
              <div className="text-xs font-semibold text-slate-500">Original</div>
              <img src={photoUrl} alt="Original" className="max-h-40 max-w-full border" />
            </div>
            <div>
              <div className="text-xs font-semibold text-slate-500">Background Removed</div>
              <div style={checker(16, "#ddd")} className="border">
                {processedUrl ? <img src={processedUrl} alt="Background Removed" data-testid="photo-processed" className="max-h-40 max-w-full" /> : null}
              </div>
            </div>
          </div>
          <label className="flex items-center gap-2">
            Sensitivity
            <input type="range" min={50} max={350} value={sensitivity} onChange={(e) => photo.setSensitivity(Number(e.target.value))} />
            <span>{sensitivity}</span>
          </label>
          <label className="flex items-center gap-2">
            <input type="checkbox" checked={smooth} onChange={(e) => photo.setSmooth(e.target.checked)} />
            Smooth edges (anti-alias)
          </label>
        </div>
      ) : null}
      {processedUrl ? <SaveForLaterBox s={saved} /> : null}
    </div>
  );
}

// The wizard's state: which tab is shown, the state of each tab, and what
// Apply and Sign Document hand to the root.
import { useState } from "react";
import { loadSignatureImage } from "../../ipc/signatures";
import { canvasOfImage, loadImage, signatureImagePlanes } from "./canvasPlanes";
import { useDigitalId } from "./DigitalIdTab";
import { useSignaturePad } from "./DrawTab";
import { usePageChoice } from "./PagesTab";
import { usePhotoSignature } from "./PhotoTab";
import { useSavedSignatures } from "./SavedTab";
import type { SignatureWizardProps } from "./SignatureWizard";

export type WizardTab = "saved" | "photo" | "draw" | "digital" | "placement";

export function useSignatureWizard({ onClose, onApplyImage, onSignDigital, pageCount, currentPage }: SignatureWizardProps) {
  const [tab, setTab] = useState<WizardTab>("photo");
  const digital = useDigitalId(tab === "digital");
  // With signatures kept from before, the wizard opens on them, unless the
  // user has already gone to another tab.
  const saved = useSavedSignatures((count) => {
    if (count > 0 && tab === "photo") setTab("saved");
  });
  const photo = usePhotoSignature();
  const pad = useSignaturePad(tab === "draw");
  const pages = usePageChoice(currentPage, pageCount);

  const applyCanvas = async (canvas: HTMLCanvasElement, save: boolean) => {
    const planes = signatureImagePlanes(canvas);
    if (save) await saved.saveForFuture(canvas);
    onApplyImage(planes.rgbBase64, planes.alphaBase64, planes.w, planes.h, pages.pages());
    onClose();
  };

  const apply = async () => {
    const processed = photo.processed();
    if (tab === "photo" && processed) await applyCanvas(processed, true);
    else if (tab === "draw" && pad.hasDrawing) {
      const c = pad.drawnCanvas();
      if (c) await applyCanvas(c, true);
    } else if (tab === "saved" && saved.selectedId) {
      try {
        const b64 = await loadSignatureImage(saved.selectedId);
        const img = await loadImage(`data:image/png;base64,${b64}`);
        await applyCanvas(canvasOfImage(img), false);
      } catch (e) {
        console.error("Failed to load saved signature:", e);
      }
    }
  };

  const canApply = tab === "saved" ? saved.selectedId !== null : tab === "photo" ? photo.processedUrl !== null : pad.hasDrawing;

  const signDigital = () => {
    const req = digital.request(pages.pages());
    if (!req) return;
    onSignDigital(req);
    onClose();
  };

  return { tab, setTab, digital, saved, photo, pad, pages, apply, canApply, signDigital };
}

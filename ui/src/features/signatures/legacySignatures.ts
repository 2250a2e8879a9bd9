// Signatures an older version kept in local storage move into the store.
import { saveSignatureImage } from "../../ipc/signatures";
import { canvasFromPlanes, canvasPngBase64 } from "./canvasPlanes";

const kLegacyKey = "tamsel_saved_signatures";

interface LegacyEntry {
  name?: string;
  rgbBase64: string;
  alphaBase64: string;
  imgWidth: number;
  imgHeight: number;
}

export async function migrateLegacySignatures(): Promise<void> {
  let list: LegacyEntry[] = [];
  try {
    const parsed = JSON.parse(localStorage.getItem(kLegacyKey) ?? "[]");
    if (Array.isArray(parsed)) list = parsed;
  } catch {
    list = [];
  }
  if (list.length === 0) return;
  for (const entry of list) {
    try {
      const canvas = canvasFromPlanes(entry.rgbBase64, entry.alphaBase64, entry.imgWidth, entry.imgHeight);
      await saveSignatureImage(entry.name ?? "", canvasPngBase64(canvas), entry.imgWidth, entry.imgHeight);
    } catch (e) {
      console.error("Failed to migrate legacy signature:", e);
    }
  }
  localStorage.removeItem(kLegacyKey);
}

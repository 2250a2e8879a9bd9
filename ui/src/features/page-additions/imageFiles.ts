// The picture picked for placing: read from the file, decoded to learn its
// size, and kept as PNG or JPEG bytes, the formats the page takes as they are.

export interface PickedImage {
  base64: string;
  width: number;
  height: number;
  url: string;
}

export const kImageFilter = [{ name: "Images", extensions: ["png", "jpg", "jpeg", "webp", "bmp", "gif"] }];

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

// The picture of a file's bytes; its object URL (for the ghost under the
// pointer) is the caller's to revoke.
export async function pickedFromBase64(b64: string): Promise<PickedImage> {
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

// Canvas helpers of the signature wizard and the viewer's ghost image.
import { bytesToBase64 } from "../../lib/format";
import { joinPlanes, splitPlanes } from "./signatureMath";

export interface SignaturePlanes {
  rgbBase64: string;
  alphaBase64: string;
  w: number;
  h: number;
}

function context(canvas: HTMLCanvasElement): CanvasRenderingContext2D {
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  if (!ctx) throw new Error("Canvas context unavailable");
  return ctx;
}

export function signatureImagePlanes(canvas: HTMLCanvasElement): SignaturePlanes {
  const data = context(canvas).getImageData(0, 0, canvas.width, canvas.height).data;
  const { rgb, alpha } = splitPlanes(data);
  return { rgbBase64: bytesToBase64(rgb), alphaBase64: bytesToBase64(alpha), w: canvas.width, h: canvas.height };
}

export function canvasPngBase64(canvas: HTMLCanvasElement): string {
  const url = canvas.toDataURL("image/png");
  return url.slice(url.indexOf(",") + 1);
}

export function base64ToBytes(b64: string): Uint8Array {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// A canvas holding the two planes' picture.
export function canvasFromPlanes(rgbBase64: string, alphaBase64: string, w: number, h: number): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  const rgba = joinPlanes(base64ToBytes(rgbBase64), base64ToBytes(alphaBase64), w, h);
  context(canvas).putImageData(new ImageData(rgba, w, h), 0, 0);
  return canvas;
}

export function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("Failed to decode signature image"));
    img.src = src;
  });
}

// A picture drawn on a canvas of its natural size.
export function canvasOfImage(img: HTMLImageElement): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  context(canvas).drawImage(img, 0, 0);
  return canvas;
}

export function imageDataOf(canvas: HTMLCanvasElement): ImageData {
  return context(canvas).getImageData(0, 0, canvas.width, canvas.height);
}

export function putImageData(canvas: HTMLCanvasElement, data: ImageData): void {
  context(canvas).putImageData(data, 0, 0);
}

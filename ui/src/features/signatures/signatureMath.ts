// The pure parts of the signature wizard: taking the paper out of a photo
// of a signature, the page list, and names out of certificates.

// The paper colour: the mean of samples along the four edges.
export function borderColour(data: ArrayLike<number>, w: number, h: number): [number, number, number] {
  const sx = Math.max(1, Math.floor(w / 20));
  const sy = Math.max(1, Math.floor(h / 20));
  let r = 0;
  let g = 0;
  let b = 0;
  let n = 0;
  const take = (x: number, y: number) => {
    const i = (y * w + x) * 4;
    r += data[i];
    g += data[i + 1];
    b += data[i + 2];
    n++;
  };
  for (let x = 0; x < w; x += sx) {
    take(x, 0);
    take(x, h - 1);
  }
  for (let y = 0; y < h; y += sy) {
    take(0, y);
    take(w - 1, y);
  }
  if (n === 0) return [255, 255, 255];
  return [Math.round(r / n), Math.round(g / n), Math.round(b / n)];
}

// Makes the pixels close to the paper colour transparent, in place, on RGBA
// data: below 0.6 T fully, and with smooth edges a ramp up to T.
export function removeBackground(data: Uint8ClampedArray, w: number, h: number, threshold: number, smooth: boolean): void {
  if (w <= 0 || h <= 0) return;
  const [br, bg, bb] = borderColour(data, w, h);
  const t = threshold;
  for (let i = 0; i < w * h * 4; i += 4) {
    const dr = data[i] - br;
    const dg = data[i + 1] - bg;
    const db = data[i + 2] - bb;
    const d = Math.sqrt(dr * dr + dg * dg + db * db);
    if (d >= t) continue;
    if (smooth && d > 0.6 * t) {
      data[i + 3] = Math.min(data[i + 3], Math.round(((d - 0.6 * t) / (0.4 * t)) * 255));
    } else {
      data[i + 3] = 0;
    }
  }
}

// The drawn pad's paper: near-white pixels become transparent, in place.
export function clearPaper(data: Uint8ClampedArray): void {
  for (let i = 0; i < data.length; i += 4) {
    if (data[i] > 240 && data[i + 1] > 240 && data[i + 2] > 240) data[i + 3] = 0;
  }
}

// RGBA data split into the RGB and alpha planes the back end takes.
export function splitPlanes(data: ArrayLike<number>): { rgb: Uint8Array; alpha: Uint8Array } {
  const n = Math.floor(data.length / 4);
  const rgb = new Uint8Array(n * 3);
  const alpha = new Uint8Array(n);
  for (let i = 0; i < n; i++) {
    rgb[i * 3] = data[i * 4];
    rgb[i * 3 + 1] = data[i * 4 + 1];
    rgb[i * 3 + 2] = data[i * 4 + 2];
    alpha[i] = data[i * 4 + 3];
  }
  return { rgb, alpha };
}

// The two planes joined back into RGBA data.
export function joinPlanes(rgb: ArrayLike<number>, alpha: ArrayLike<number>, w: number, h: number): Uint8ClampedArray<ArrayBuffer> {
  const out = new Uint8ClampedArray(w * h * 4);
  for (let i = 0; i < w * h; i++) {
    out[i * 4] = rgb[i * 3] ?? 0;
    out[i * 4 + 1] = rgb[i * 3 + 1] ?? 0;
    out[i * 4 + 2] = rgb[i * 3 + 2] ?? 0;
    out[i * 4 + 3] = alpha[i] ?? 0;
  }
  return out;
}

export type PageScope = "current" | "all" | "range";

// The 0-based pages a signature goes on: sorted, without duplicates,
// possibly empty. Range text is 1-based ("1-3, 5").
export function selectedSignaturePages(scope: PageScope, rangeText: string, currentPage: number, pageCount: number): number[] {
  if (scope === "current") return [currentPage];
  if (scope === "all") return Array.from({ length: Math.max(0, pageCount) }, (_, i) => i);
  const pages = new Set<number>();
  const num = (s: string) => (/^[+-]?\d+$/.test(s.trim()) ? parseInt(s.trim(), 10) : NaN);
  for (const raw of rangeText.split(",")) {
    const part = raw.trim();
    if (!part) continue;
    const dash = part.indexOf("-", 1);
    if (dash > 0) {
      const a = num(part.slice(0, dash));
      const b = num(part.slice(dash + 1));
      if (Number.isNaN(a) || Number.isNaN(b)) continue;
      for (let p = Math.max(0, a - 1); p <= Math.min(pageCount - 1, b - 1); p++) pages.add(p);
    } else {
      const p = num(part) - 1;
      if (!Number.isNaN(p) && p >= 0 && p < pageCount) pages.add(p);
    }
  }
  return [...pages].sort((x, y) => x - y);
}

// The common name of a distinguished name, or the whole text without one.
export function commonName(dn: string): string {
  const m = /(?:^|,)\s*CN=([^,]*)/.exec(dn);
  return (m ? m[1] : dn).trim();
}

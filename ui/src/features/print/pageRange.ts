// What the Print dialog computes without the back end: the pages a range
// text selects, the paper name of a page size and the scale shown.

// Reads a base-10 integer from the leading digits ("3x" reads 3).
function leadingInt(text: string): number | null {
  const m = /^\s*(\d+)/.exec(text);
  return m ? Number(m[1]) : null;
}

// "1-3, 5" to sorted 0-based indices. Ranges are cut to 1..pageCount
// before they are walked, so "1-100000000" costs no more than "1-10".
export function parsePageRange(text: string, pageCount: number): number[] {
  if (!text.trim()) return [];
  const picked = new Set<number>();
  for (const raw of text.split(",")) {
    const piece = raw.trim();
    if (!piece) continue;
    if (piece.includes("-")) {
      const parts = piece.split("-");
      const from = leadingInt(parts[0]);
      const to = leadingInt(parts[1] ?? "");
      if (from === null || to === null || from > to) continue;
      const lo = Math.max(1, from);
      const hi = Math.min(pageCount, to);
      for (let n = lo; n <= hi; n++) picked.add(n - 1);
    } else {
      const n = leadingInt(piece);
      if (n !== null && n >= 1 && n <= pageCount) picked.add(n - 1);
    }
  }
  return [...picked].sort((a, b) => a - b);
}

const near = (a: number, b: number) => Math.abs(a - b) <= 0.15;

export function paperSizeLabel(width: number, height: number): string {
  const w = width / 72;
  const h = height / 72;
  if (near(w, 8.5) && near(h, 11)) return "8.5 × 11 in";
  if (near(w, 8.27) && near(h, 11.69)) return "A4";
  return `${w.toFixed(1)} × ${h.toFixed(1)} in`;
}

export type ScaleMode = "fit" | "actual" | "shrink" | "custom";
export type Orientation = "auto" | "portrait" | "landscape";

export function effectiveScale(
  mode: ScaleMode,
  customScale: number,
  orientation: Orientation,
  pageWidth: number,
  pageHeight: number,
): number {
  if (mode === "actual") return 100;
  if (mode === "custom") return Math.max(customScale, 1);
  const [tw, th] = orientation === "landscape" ? [792, 612] : [612, 792];
  const fit = Math.min(tw / pageWidth, th / pageHeight) * 100;
  return mode === "shrink" ? Math.min(fit, 100) : fit;
}

// A typed number, `fallback` when empty, not a number or 0, then clamped.
export function clampTyped(text: string, fallback: number, lo: number, hi: number): number {
  const n = Math.trunc(Number(text));
  const v = !text.trim() || !Number.isFinite(n) || n === 0 ? fallback : n;
  return Math.min(hi, Math.max(lo, v));
}

// The arithmetic of the comparison views: page boxes at a zoom, render
// resolution, stepping between differing pages and the rows of a diff.
import type { CompareDiffEntry } from "../../ipc/compare";
import type { PageInfo } from "../../ipc/types";
import { kRenderDpiAt100 } from "../../lib/geometry";

// Before a page's geometry is known its box has this size.
export const kPlaceholderBox = { width: 800, height: 1000 };

export function renderDpi(zoom: number): number {
  return (zoom / 100) * kRenderDpiAt100;
}

// Pixels per point of the page images at `zoom`.
export function pixelScale(zoom: number): number {
  return renderDpi(zoom) / 72;
}

// The page box as the image is drawn: the visible (cropped and turned)
// size when known, so that a turned page keeps its proportions.
export function pageBox(info: PageInfo | null, zoom: number): { width: number; height: number } {
  if (!info) return kPlaceholderBox;
  const s = pixelScale(zoom);
  return { width: (info.visual_width ?? info.width) * s, height: (info.visual_height ?? info.height) * s };
}

// The page "← Prev diff" or "Next diff →" goes to from `pageIndex`; both
// wrap around, and from a page that does not differ they go to the last
// and the first differing page. Null when nothing differs.
export function stepDiff(pages: number[], pageIndex: number, direction: "prev" | "next"): number | null {
  if (pages.length === 0) return null;
  const i = pages.indexOf(pageIndex);
  if (direction === "prev") return i > 0 ? pages[i - 1] : pages[pages.length - 1];
  return i >= 0 && i < pages.length - 1 ? pages[i + 1] : pages[0];
}

export function changeCount(entries: CompareDiffEntry[]): number {
  return entries.filter((e) => e.kind !== "same").length;
}

export function changeLabel(count: number): string {
  if (count === 0) return "No differences";
  return count === 1 ? "1 change" : `${count} changes`;
}

export function differingPagesLabel(count: number): string {
  return count === 1 ? "(1 page differs)" : `(${count} pages differ)`;
}

export function diffRowText(entry: CompareDiffEntry): string {
  switch (entry.kind) {
    case "same":
      return `  ${entry.left ?? ""}`;
    case "changed":
      return `~ ${entry.left ?? ""} → ${entry.right ?? ""}`;
    case "added":
      return `+ ${entry.right ?? ""}`;
    case "removed":
      return `- ${entry.left ?? ""}`;
  }
}

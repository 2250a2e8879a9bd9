// The rows of the page list that exist: the visible ones and a few on each
// side, so a long document only asks for the thumbnails near the view.
export const kThumbRowHeight = 260;
export const kThumbOverscan = 3;
export const kInitialRows = 20;

export interface RowRange {
  first: number;
  last: number;
}

export function visibleRange(scrollTop: number, viewportHeight: number, pageCount: number): RowRange {
  const first = Math.max(0, Math.floor(scrollTop / kThumbRowHeight) - kThumbOverscan);
  const last = Math.min(pageCount - 1, Math.ceil((scrollTop + viewportHeight) / kThumbRowHeight) + kThumbOverscan);
  return { first, last };
}

export function initialRange(pageCount: number): RowRange {
  return { first: 0, last: Math.min(kInitialRows, pageCount - 1) };
}

// The scroll that brings a row's centre to the middle, or null when the row
// is already wholly visible.
export function scrollToShow(row: number, scrollTop: number, viewportHeight: number): number | null {
  const top = row * kThumbRowHeight;
  if (top >= scrollTop && top + kThumbRowHeight <= scrollTop + viewportHeight) return null;
  return top - viewportHeight / 2 + kThumbRowHeight / 2;
}

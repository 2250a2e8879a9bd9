// Which page stays on view after the page list changes under it.

// A page moved from `from` to `to`: the page on view follows its content.
export function pageAfterMove(current: number, from: number, to: number): number {
  if (current === from) return to;
  if (from < current && current <= to) return current - 1;
  if (to <= current && current < from) return current + 1;
  return current;
}

// The page count changed (removal, organising, undo): stay unless the page
// on view is gone, then show the new last page.
export function pageWithin(current: number, pageCount: number): number {
  if (pageCount <= 0) return 0;
  return Math.min(current, pageCount - 1);
}

// After extracted pages were deleted, P being the count before and n the
// number deleted.
export function pageAfterDeletingExtracted(current: number, before: number, deleted: number): number {
  return Math.min(current, Math.max(0, before - deleted - 1));
}

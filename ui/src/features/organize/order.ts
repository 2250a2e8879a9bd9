// Where dragged pages land: the pages not dragged keep their order, and the
// dragged ones go in as a block before the drop position, counted among the
// pages that remain.
export interface DropResult {
  order: number[];
  // Index of the first moved page in the new order.
  first: number;
}

// null when nothing would change or the input does not describe a drop.
export function orderAfterDrop(pageCount: number, dragged: number[], drop: number): DropResult | null {
  if (dragged.length === 0 || drop < 0 || drop > pageCount) return null;
  const moving = [...new Set(dragged)].filter((p) => p >= 0 && p < pageCount).sort((a, b) => a - b);
  if (moving.length === 0) return null;
  const set = new Set(moving);
  const rest: number[] = [];
  for (let p = 0; p < pageCount; p++) if (!set.has(p)) rest.push(p);
  const first = drop - moving.filter((p) => p < drop).length;
  const order = [...rest.slice(0, first), ...moving, ...rest.slice(first)];
  if (order.every((p, i) => p === i)) return null;
  return { order, first };
}

// The insertion point of the insert operations: after the last selected
// page, or at the end.
export function insertionPoint(selection: Iterable<number>, pageCount: number): number {
  let last = -1;
  for (const p of selection) last = Math.max(last, p);
  return last >= 0 ? last + 1 : pageCount;
}

// A click on a tile: Shift adds the range from the anchor, Ctrl toggles,
// a plain click selects the page alone.
export function selectionAfterClick(
  selection: ReadonlySet<number>,
  anchor: number | null,
  index: number,
  keys: { shift: boolean; ctrl: boolean },
): Set<number> {
  if (keys.shift && anchor !== null) {
    const next = new Set(selection);
    const [lo, hi] = anchor <= index ? [anchor, index] : [index, anchor];
    for (let p = lo; p <= hi; p++) next.add(p);
    return next;
  }
  if (keys.ctrl) {
    const next = new Set(selection);
    if (next.has(index)) next.delete(index);
    else next.add(index);
    return next;
  }
  return new Set([index]);
}

import { describe, expect, it } from "vitest";
import { insertionPoint, orderAfterDrop, selectionAfterClick } from "./order";

describe("orderAfterDrop", () => {
  const cases: { name: string; count: number; dragged: number[]; drop: number; want: number[] | null; first?: number }[] = [
    { name: "page 2 onto the left half of page 1", count: 4, dragged: [1], drop: 0, want: [1, 0, 2, 3], first: 0 },
    { name: "pages 1 and 3 to the end of five", count: 5, dragged: [0, 2], drop: 5, want: [1, 3, 4, 0, 2], first: 3 },
    { name: "a page back onto its own left half", count: 4, dragged: [2], drop: 2, want: null },
    { name: "a page onto its own right half", count: 4, dragged: [2], drop: 3, want: null },
    { name: "a block dropped inside itself", count: 5, dragged: [1, 2, 3], drop: 2, want: null },
    { name: "the last page to the front", count: 3, dragged: [2], drop: 0, want: [2, 0, 1], first: 0 },
    { name: "unsorted, repeated drag list", count: 5, dragged: [4, 0, 4], drop: 2, want: [1, 0, 4, 2, 3], first: 1 },
    { name: "drop beyond the end", count: 3, dragged: [0], drop: 4, want: null },
    { name: "nothing dragged", count: 3, dragged: [], drop: 1, want: null },
  ];
  for (const c of cases)
    it(c.name, () => {
      const r = orderAfterDrop(c.count, c.dragged, c.drop);
      if (c.want === null) expect(r).toBeNull();
      else expect(r).toEqual({ order: c.want, first: c.first });
    });
});

describe("selection and insertion point", () => {
  it("follows plain, Ctrl and Shift clicks", () => {
    let s = selectionAfterClick(new Set(), null, 2, { shift: false, ctrl: false });
    expect([...s]).toEqual([2]);
    s = selectionAfterClick(s, 2, 5, { shift: false, ctrl: true });
    expect([...s].sort()).toEqual([2, 5]);
    s = selectionAfterClick(s, 5, 3, { shift: true, ctrl: false });
    expect([...s].sort()).toEqual([2, 3, 4, 5]);
    s = selectionAfterClick(s, 3, 3, { shift: false, ctrl: true });
    expect([...s].sort()).toEqual([2, 4, 5]);
    // Shift without an anchor is a plain click.
    expect([...selectionAfterClick(s, null, 1, { shift: true, ctrl: false })]).toEqual([1]);
  });
  it("inserts after the last selected page, or at the end", () => {
    expect(insertionPoint([2, 0], 5)).toBe(3);
    expect(insertionPoint([], 5)).toBe(5);
  });
});

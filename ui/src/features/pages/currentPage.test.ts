import { describe, expect, it } from "vitest";
import { pageAfterDeletingExtracted, pageAfterMove, pageWithin } from "./currentPage";

describe("the page on view after a move", () => {
  const cases: [current: number, from: number, to: number, want: number][] = [
    [0, 0, 3, 3], // the moved page itself
    [2, 0, 3, 1], // a page before it moved past it
    [3, 0, 3, 2], // ... exactly onto it
    [4, 0, 3, 4], // moves behind it leave it
    [1, 3, 0, 2], // a page after it moved before it
    [0, 3, 0, 1],
    [3, 1, 0, 3],
  ];
  for (const [current, from, to, want] of cases)
    it(`current ${current}, ${from} → ${to}`, () => expect(pageAfterMove(current, from, to)).toBe(want));
});

describe("the page on view after a deletion", () => {
  it("stays, or falls back to the new last page", () => {
    expect(pageWithin(4, 4)).toBe(3); // the last of five removed while on it
    expect(pageWithin(1, 4)).toBe(1); // page 2 removed: the next page takes its place
    expect(pageWithin(3, 0)).toBe(0);
  });
  it("after deleting extracted pages", () => {
    expect(pageAfterDeletingExtracted(5, 6, 3)).toBe(2);
    expect(pageAfterDeletingExtracted(1, 6, 3)).toBe(1);
    expect(pageAfterDeletingExtracted(0, 1, 1)).toBe(0);
  });
});

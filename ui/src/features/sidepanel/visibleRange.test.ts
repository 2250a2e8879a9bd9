import { describe, expect, it } from "vitest";
import { initialRange, kThumbRowHeight, scrollToShow, visibleRange } from "./visibleRange";

describe("the rows of the page list that exist", () => {
  it("are the visible rows and three on each side", () => {
    expect(visibleRange(0, 800, 1000)).toEqual({ first: 0, last: 7 });
    expect(visibleRange(260 * 500, 800, 1000)).toEqual({ first: 497, last: 507 });
    expect(visibleRange(260 * 998, 800, 1000)).toEqual({ first: 995, last: 999 });
    expect(visibleRange(0, 800, 3)).toEqual({ first: 0, last: 2 });
    expect(initialRange(1000)).toEqual({ first: 0, last: 20 });
    expect(initialRange(3)).toEqual({ first: 0, last: 2 });
  });
  it("scroll only for a row not wholly in view", () => {
    expect(scrollToShow(1, 0, 800)).toBeNull();
    expect(scrollToShow(3, 0, 800)).toBe(3 * kThumbRowHeight - 400 + 130);
    expect(scrollToShow(0, 300, 800)).toBe(-270);
  });
});

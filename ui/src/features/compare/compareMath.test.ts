import { describe, expect, it } from "vitest";
import { changeLabel, differingPagesLabel, diffRowText, pageBox, renderDpi, stepDiff } from "./compareMath";

describe("stepping between differing pages", () => {
  const pages = [2, 5, 9];
  it.each([
    [5, "prev", 2],
    [5, "next", 9],
    [9, "next", 2],
    [2, "prev", 9],
    [0, "prev", 9],
    [0, "next", 2],
  ] as const)("from page %i, %s goes to %i", (from, direction, to) => {
    expect(stepDiff(pages, from, direction)).toBe(to);
  });
  it("has nowhere to go without differences", () => {
    expect(stepDiff([], 3, "next")).toBeNull();
  });
});

describe("page boxes", () => {
  it("sizes an A4 page at zoom 100 as its 150 dpi image", () => {
    const box = pageBox({ width: 595, height: 842, visual_width: 595, visual_height: 842 }, 100);
    expect(box.width).toBeCloseTo(1239.6, 1);
    expect(box.height).toBeCloseTo(1754.2, 1);
    expect(renderDpi(100)).toBe(150);
    expect(renderDpi(120)).toBe(180);
  });
  it("follows a page turned by 90 degrees", () => {
    const box = pageBox({ width: 595, height: 842, rotation: 90, visual_width: 842, visual_height: 595 }, 100);
    expect(box.width).toBeGreaterThan(box.height);
    expect(box.width / box.height).toBeCloseTo(842 / 595, 5);
  });
  it("holds a placeholder until the geometry arrives", () => {
    expect(pageBox(null, 250)).toEqual({ width: 800, height: 1000 });
  });
});

describe("diff rows", () => {
  it("marks each kind and keeps the lines as they came", () => {
    expect(diffRowText({ kind: "same", left: " a ", right: "a" })).toBe("   a ");
    expect(diffRowText({ kind: "changed", left: "old", right: "new" })).toBe("~ old → new");
    expect(diffRowText({ kind: "added", left: null, right: "x" })).toBe("+ x");
    expect(diffRowText({ kind: "removed", left: "y", right: null })).toBe("- y");
    expect([0, 1, 4].map(changeLabel)).toEqual(["No differences", "1 change", "4 changes"]);
    expect([1, 2].map(differingPagesLabel)).toEqual(["(1 page differs)", "(2 pages differ)"]);
  });
});

import { describe, expect, it } from "vitest";
import { clampTyped, effectiveScale, paperSizeLabel, parsePageRange } from "./pageRange";

describe("parsePageRange", () => {
  it.each([
    ["3-1, 0, 5, 5, 99", 10, [4]],
    [",", 10, []],
    ["  ", 10, []],
    ["1 - 3, 2", 10, [0, 1, 2]],
    ["3x, 8-9y", 10, [2, 7, 8]],
    ["0-2, 9-12", 10, [0, 1, 8, 9]],
  ])("%s of %i pages", (text, count, expected) => {
    expect(parsePageRange(text, count)).toEqual(expected);
  });

  it("cuts a huge range to the document before walking it", () => {
    const started = performance.now();
    expect(parsePageRange("1-100000000000", 3)).toEqual([0, 1, 2]);
    expect(performance.now() - started).toBeLessThan(1000);
  });
});

describe("paper and scale", () => {
  it("names Letter and A4 only upright", () => {
    expect(paperSizeLabel(612, 792)).toBe("8.5 × 11 in");
    expect(paperSizeLabel(595, 842)).toBe("A4");
    expect(paperSizeLabel(792, 612)).toBe("11.0 × 8.5 in");
  });
  it("scales like the dialog promises", () => {
    expect(Math.round(effectiveScale("fit", 100, "auto", 612, 792))).toBe(100);
    expect(Math.round(effectiveScale("fit", 100, "auto", 792, 612))).toBe(77);
    expect(effectiveScale("shrink", 100, "auto", 300, 300)).toBe(100);
    expect(effectiveScale("custom", 400, "auto", 612, 792)).toBe(400);
  });
  it("clamps typed copies", () => {
    expect(clampTyped("150", 1, 1, 99)).toBe(99);
    expect(clampTyped("0", 1, 1, 99)).toBe(1);
    expect(clampTyped("abc", 1, 1, 99)).toBe(1);
  });
});

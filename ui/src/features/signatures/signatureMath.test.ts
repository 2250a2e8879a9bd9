import { describe, expect, it } from "vitest";
import { commonName, joinPlanes, removeBackground, selectedSignaturePages, splitPlanes } from "./signatureMath";

// A w x h RGBA picture of one colour.
function sheet(w: number, h: number, rgb: [number, number, number]): Uint8ClampedArray {
  const d = new Uint8ClampedArray(w * h * 4);
  for (let i = 0; i < w * h; i++) d.set([...rgb, 255], i * 4);
  return d;
}

describe("removeBackground", () => {
  it("clears the paper, ramps the edge and keeps the ink", () => {
    const d = sheet(10, 10, [250, 250, 250]);
    const set = (x: number, y: number, v: number) => d.set([v, v, v, 255], (y * 10 + x) * 4);
    // Distances from the paper: ~433 (ink), ~173 (edge), ~87 (shadow).
    set(5, 5, 0);
    set(4, 5, 150);
    set(6, 5, 200);
    removeBackground(d, 10, 10, 220, true);
    const alpha = (x: number, y: number) => d[(y * 10 + x) * 4 + 3];
    expect(alpha(0, 0)).toBe(0);
    expect(alpha(5, 5)).toBe(255);
    expect(alpha(4, 5)).toBe(Math.round(((Math.sqrt(3) * 100 - 132) / 88) * 255));
    expect(alpha(6, 5)).toBe(0);
    const hard = sheet(1, 1, [10, 10, 10]);
    removeBackground(hard, 1, 1, 220, false);
    expect(hard[3]).toBe(0); // a 1x1 picture is its own paper
  });

  it("keeps a lower alpha that is already there", () => {
    const d = sheet(5, 5, [255, 255, 255]);
    d.set([100, 100, 100, 40], 12 * 4);
    removeBackground(d, 5, 5, 300, true);
    expect(d[12 * 4 + 3]).toBe(40);
  });
});

describe("selectedSignaturePages", () => {
  it.each([
    ["current", "", [2]],
    ["all", "", [0, 1, 2, 3, 4]],
    ["range", "3-1, x, 0, 2", [1]],
    ["range", "1-99", [0, 1, 2, 3, 4]],
    ["range", "", []],
    ["range", "5, 2-3, 3", [1, 2, 4]],
  ] as const)("%s %j", (scope, text, pages) => {
    expect(selectedSignaturePages(scope, text, 2, 5)).toEqual(pages);
  });
});

describe("commonName", () => {
  it.each([
    ["O=Acme, CN=Jane Doe, C=US", "Jane Doe"],
    ["CN=Solo", "Solo"],
    ["Just a name", "Just a name"],
    ["OU=XCN=no,CN= Spaced ", "Spaced"],
  ])("%s", (dn, name) => expect(commonName(dn)).toBe(name));
});

it("splits RGBA into planes and joins them back", () => {
  const d = new Uint8ClampedArray([1, 2, 3, 4, 5, 6, 7, 8]);
  const { rgb, alpha } = splitPlanes(d);
  expect([...rgb]).toEqual([1, 2, 3, 5, 6, 7]);
  expect([...alpha]).toEqual([4, 8]);
  expect([...joinPlanes(rgb, alpha, 2, 1)]).toEqual([...d]);
});

import { describe, expect, it } from "vitest";
import { fixed, formatArea, formatDistance } from "./measure";

describe("measurement labels", () => {
  it("formats distances and areas with fixed decimals", () => {
    expect(formatDistance(100)).toBe("100.0 pt (1.39 in, 35.3 mm)");
    expect(formatDistance(0)).toBe("0.0 pt (0.00 in, 0.0 mm)");
    expect(formatArea(72, 72)).toBe("5184 sq pt (1.00 sq in, 6.5 cm²)");
    expect(formatArea(10, 0.25)).toBe("3 sq pt (0.00 sq in, 0.0 cm²)");
  });

  it("rounds decimal ties away from zero", () => {
    const cases: [number, number, string][] = [
      [1.005, 2, "1.01"],
      [2.5, 0, "3"],
      [-2.5, 0, "-3"],
      [0.125, 2, "0.13"],
      [-0.04, 1, "0.0"],
    ];
    for (const [v, d, want] of cases) expect(fixed(v, d)).toBe(want);
  });
});

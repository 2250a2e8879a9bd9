import { describe, expect, it } from "vitest";
import { chooseFolds, planFolds, type GroupWidths } from "./ribbonFit";

const w = (full: number, compact: number, menu: number): GroupWidths => ({ full, compact, menu });

describe("fitting the ribbon's groups", () => {
  it("folds as little as fits, and from the right between equals", () => {
    const widths = [w(200, 80, 60), w(200, 80, 60), w(200, 80, 60)];
    const two = [2, 2, 2];
    const all = [true, true, true];
    const cases: [number, string[]][] = [
      [600, ["full", "full", "full"]],
      [599, ["full", "full", "compact"]],
      [480, ["full", "full", "compact"]],
      [479, ["full", "compact", "compact"]],
      [240, ["compact", "compact", "compact"]],
      // A menu only where compact groups cannot fit.
      [239, ["compact", "compact", "menu"]],
      [180, ["menu", "menu", "menu"]],
    ];
    for (const [available, want] of cases) expect(chooseFolds(widths, two, all, available), `${available} px`).toEqual(want);
  });

  it("hides the captions of the fewest buttons, keeps form controls whole, and scrolls past the last fold", () => {
    // Making the five-button group compact saves as much as the other two
    // together; the other two hide fewer captions.
    const widths = [w(300, 100, 60), w(150, 50, 60), w(150, 50, 60)];
    expect(chooseFolds(widths, [5, 1, 1], [true, true, true], 400)).toEqual(["full", "compact", "compact"]);
    expect(chooseFolds(widths, [5, 3, 3], [true, true, true], 400)).toEqual(["compact", "full", "full"]);
    // The middle group cannot fold: the others give way around it.
    expect(chooseFolds(widths, [1, 1, 1], [true, false, true], 350)).toEqual(["compact", "full", "compact"]);
    expect(chooseFolds(widths, [1, 1, 1], [true, false, true], 100)).toEqual(["menu", "full", "menu"]);
  });

  it("measures a fold only when the folds before it do not fit", () => {
    const ids = ["a", "b"];
    const known = new Map<string, GroupWidths>();
    const plan = (available: number) => planFolds(ids, [1, 1], [true, true], (id) => known.get(id), available);
    expect(plan(300)).toEqual({ folds: ["full", "full"], measuring: true });
    known.set("a", { full: 100 }).set("b", { full: 100 });
    expect(plan(300)).toEqual({ folds: ["full", "full"], measuring: false });
    expect(plan(150)).toEqual({ folds: ["compact", "compact"], measuring: true });
    known.set("a", { full: 100, compact: 40 }).set("b", { full: 100, compact: 40 });
    expect(plan(150)).toEqual({ folds: ["full", "compact"], measuring: false });
    expect(plan(70)).toEqual({ folds: ["menu", "menu"], measuring: true });
  });
});

import { describe, expect, it } from "vitest";
import { initialViewer, reduceViewer } from "./viewerStore";

describe("the viewer's generation", () => {
  const at = (currentPage: number) => ({ ...initialViewer(), currentPage, generation: 4 });

  it("moves with every change and keeps the page on view within the document", () => {
    const cases: [page: number, count: number | null, want: number][] = [
      [2, 10, 2],
      // The page on view was removed: the new last page, before any draw.
      [9, 5, 4],
      [3, 0, 0],
      // The count could not be read: the page stays.
      [7, null, 7],
    ];
    for (const [page, count, want] of cases) {
      const next = reduceViewer(at(page), { type: "changed", pageCount: count });
      expect(next.currentPage, `page ${page} of ${count}`).toBe(want);
      expect(next.generation).toBe(5);
    }
  });

  it("moves for a named redraw and another document shown, and starts over on the start screen", () => {
    expect(reduceViewer(at(3), { type: "redraw", reason: "tab-switched" })).toMatchObject({ currentPage: 3, generation: 5 });
    expect(reduceViewer(at(3), { type: "shown", resetZoom: false })).toMatchObject({ currentPage: 0, generation: 5 });
    expect(reduceViewer(at(3), { type: "cleared" }).generation).toBe(0);
  });
});

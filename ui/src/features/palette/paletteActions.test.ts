import { describe, expect, it } from "vitest";
import { filterActions } from "../../lib/palette";
import { paletteActions, type PaletteHandlers } from "./paletteActions";

const handlers = new Proxy({}, { get: () => () => undefined }) as PaletteHandlers;

describe("the palette's action list", () => {
  it("holds the twelve document-free actions and the recent files without a document", () => {
    const recent = [{ path: "/a/x.pdf", name: "x.pdf", timestamp: 1 }];
    const list = paletteActions(handlers, { docOpen: false, canUndo: false, canRedo: false, recent });
    expect(list.map((a) => a.id)).toEqual([
      "open", "new", "import-scan", "save-webpage", "scan-device", "settings", "check-updates", "audit-log",
      "cloud-open", "export-review", "import-review", "show-comments", "recent-/a/x.pdf",
    ]);
  });
  it("filters with a document open", () => {
    const list = paletteActions(handlers, { docOpen: true, canUndo: false, canRedo: true, recent: [] });
    expect(list).toHaveLength(12 + 12 + 11 + 2);
    expect(filterActions(list, "docx").map((a) => a.label)).toEqual(["Convert to Word"]);
    expect(filterActions(list, "save").map((a) => a.label)).toEqual(["Save Webpage as PDF…", "Save", "Save As…"]);
    const labels = filterActions(list, "").map((a) => a.label);
    expect(labels).not.toContain("Undo");
    expect(labels).toContain("Redo");
  });
});

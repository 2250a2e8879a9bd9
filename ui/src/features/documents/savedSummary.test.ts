import { describe, expect, it } from "vitest";
import type { DocInfo } from "../../ipc/types";
import { savedSummary } from "./savedSummary";

const shown: DocInfo = { page_count: 3, version: "1.7", title: "T", author: null, file_path: "/a/old.pdf", is_encrypted: false, tab_id: "tab-2" };

describe("savedSummary", () => {
  it("gives the shown document the file its save wrote, keeping the rest", () => {
    expect(savedSummary(shown, "tab-2", { path: "/b/new.pdf", cloud_pending: false, redactions_applied: 0 })).toEqual({
      ...shown,
      file_path: "/b/new.pdf",
    });
    // A document without tabs.
    const single = { ...shown, tab_id: null };
    expect(savedSummary(single, null, { path: "/b/new.pdf" })).toEqual({ ...single, file_path: "/b/new.pdf" });
  });

  it("leaves the summary alone when another tab is shown or nothing changed", () => {
    const cases: [DocInfo | null, string | null][] = [
      [shown, "tab-1"],
      [{ ...shown, tab_id: null }, "tab-2"],
      [null, "tab-2"],
      [{ ...shown, file_path: "/b/new.pdf" }, "tab-2"],
    ];
    for (const [info, tab] of cases) expect(savedSummary(info, tab, { path: "/b/new.pdf" })).toBeNull();
  });

  it("reads back a save it did not start, or one whose result names no file", () => {
    expect(savedSummary(shown, undefined, { path: "/b/new.pdf" })).toBe("read back");
    expect(savedSummary(shown, "tab-2", {})).toBe("read back");
  });
});

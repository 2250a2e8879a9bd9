import { describe, expect, it } from "vitest";
import { applyProgress, statusText, type Row } from "./batch";
import { dialogPaths, folderOf, joinFolder } from "./paths";

describe("convert dialog paths", () => {
  it.each([
    ["/home/ann/docs/a.pdf", "/home/ann/docs"],
    ["C:\\docs\\a.pdf", "C:\\docs"],
    ["a.pdf", ""],
  ])("folder of %s is %s", (path, folder) => expect(folderOf(path)).toBe(folder));

  it("joins with the folder's own separator", () => {
    expect(joinFolder(folderOf("/home/ann/a.pdf"), "Combined.pdf")).toBe("/home/ann/Combined.pdf");
    expect(joinFolder(folderOf("C:\\docs\\a.pdf"), "Combined.pdf")).toBe("C:\\docs\\Combined.pdf");
    expect(joinFolder("", "Combined.pdf")).toBe("Combined.pdf");
  });

  it("reads every shape of dialog answer", () => {
    expect(dialogPaths(null)).toEqual([]);
    expect(dialogPaths("/a.pdf")).toEqual(["/a.pdf"]);
    expect(dialogPaths(["/a.pdf", "", "/b.pdf"])).toEqual(["/a.pdf", "/b.pdf"]);
    expect(dialogPaths({ path: "/c.pdf" })).toEqual(["/c.pdf"]);
  });
});

describe("batch rows", () => {
  const rows: Row[] = [
    { path: "/a/report.pdf", name: "report.pdf", status: "pending" },
    { path: "/b/report.pdf", name: "report.pdf", status: "pending" },
  ];
  it("follows the event's position when two files share a name", () => {
    const next = applyProgress(rows, { current: 2, total: 2, file: "report.pdf", status: "error", message: "bad" });
    expect(next.map((r) => r.status)).toEqual(["pending", "error"]);
    expect(statusText(next[1])).toBe("✗ bad");
  });
  it("shows the statuses as the dialog words them", () => {
    expect(statusText({ status: "done" })).toBe("✓ Done");
    expect(statusText({ status: "error" })).toBe("✗ Failed");
    expect(statusText({ status: "error", message: "x".repeat(50) })).toBe(`✗ ${"x".repeat(40)}`);
    expect(statusText({ status: "converting" })).toBe("Converting…");
  });
});

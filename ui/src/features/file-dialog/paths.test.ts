import { describe, expect, it } from "vitest";
import { filterLabel, joinPath, splitPath, withExtension } from "./paths";

describe("file dialog paths", () => {
  it("joins and splits absolute paths, the root included", () => {
    expect(joinPath("/", "a.pdf")).toBe("/a.pdf");
    expect(joinPath("/home/u", "a.pdf")).toBe("/home/u/a.pdf");
    const cases: [string, { folder: string; name: string }][] = [
      ["/home/u/a.pdf", { folder: "/home/u", name: "a.pdf" }],
      ["/home/u/", { folder: "/home", name: "u" }],
      ["/a.pdf", { folder: "/", name: "a.pdf" }],
      ["/", { folder: "/", name: "" }],
      ["a.pdf", { folder: "", name: "a.pdf" }],
    ];
    for (const [path, parts] of cases) expect(splitPath(path), path).toEqual(parts);
  });

  it("adds the filter's extension only to a name without one", () => {
    expect(withExtension("copy", ["pdf"])).toBe("copy.pdf");
    expect(withExtension("copy.PDF", ["pdf"])).toBe("copy.PDF");
    expect(withExtension("report.v2", ["pdf"])).toBe("report.v2");
    expect(withExtension(".profile", ["pdf"])).toBe(".profile.pdf");
    expect(withExtension("copy", [])).toBe("copy");
    expect(withExtension("copy", ["*"])).toBe("copy");
  });

  it("labels filters with their patterns", () => {
    expect(filterLabel({ name: "PDF Files", extensions: ["pdf"] })).toBe("PDF Files (*.pdf)");
    expect(filterLabel({ name: "Images", extensions: ["png", "jpg"] })).toBe("Images (*.png, *.jpg)");
    expect(filterLabel({ name: "", extensions: [] })).toBe("All files");
  });
});

import { describe, expect, it } from "vitest";
import { filterLabel, isAbsolutePath, joinPath, namesFolder, splitPath, withExtension } from "./paths";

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

  it("joins and splits Windows paths by either separator, drive and share roots kept", () => {
    expect(joinPath("C:\\", "a.pdf")).toBe("C:\\a.pdf");
    expect(joinPath("Z:\\tmp\\docs", "a.pdf")).toBe("Z:\\tmp\\docs\\a.pdf");
    expect(joinPath("\\\\server\\share", "a.pdf")).toBe("\\\\server\\share\\a.pdf");
    const cases: [string, { folder: string; name: string }][] = [
      ["C:\\Users\\u\\a.pdf", { folder: "C:\\Users\\u", name: "a.pdf" }],
      ["c:/Users/u/a.pdf", { folder: "c:/Users/u", name: "a.pdf" }],
      ["C:\\Users\\u\\", { folder: "C:\\Users", name: "u" }],
      ["C:\\a.pdf", { folder: "C:\\", name: "a.pdf" }],
      ["C:\\", { folder: "C:\\", name: "" }],
      ["\\\\server\\share\\a.pdf", { folder: "\\\\server\\share", name: "a.pdf" }],
    ];
    for (const [path, parts] of cases) expect(splitPath(path), path).toEqual(parts);
  });

  it("tells a typed path or a name with folders by the rules of the listed folder's system", () => {
    const cases: [string, string, boolean, boolean][] = [
      // typed, the folder listed, absolute, reaches another folder
      ["/tmp/a.pdf", "/home/u", true, true],
      ["a\\b.pdf", "/home/u", false, false],
      ["C:\\a.pdf", "/home/u", false, false],
      ["Z:\\tmp\\a.pdf", "C:\\Users", true, true],
      ["\\\\server\\share\\a.pdf", "C:\\Users", true, true],
      ["sub\\a.pdf", "C:\\Users", false, true],
      ["sub/a.pdf", "C:\\Users", false, true],
      ["C:a.pdf", "C:\\Users", false, true],
      ["a.pdf", "C:\\Users", false, false],
    ];
    for (const [typed, folder, absolute, folders] of cases) {
      expect(isAbsolutePath(typed, folder), `${typed} in ${folder}`).toBe(absolute);
      expect(namesFolder(typed, folder), `${typed} in ${folder}`).toBe(folders);
    }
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

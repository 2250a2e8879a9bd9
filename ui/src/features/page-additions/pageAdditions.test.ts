import { describe, expect, it } from "vitest";
import { batesPreview } from "./BatesDialog";
import { extractIndices } from "./ExtractPagesDialog";
import { HEADER_FOOTER_DEFAULTS, previewText } from "./HeaderFooterDialog";
import { insertPosition } from "./InsertPagesDialog";
import { splitBaseName } from "./SplitDialog";
import { hexToRgb } from "./WatermarkDialog";

describe("page-addition dialogs", () => {
  it.each([
    ["", 1, 6, "", "000001"],
    ["ABC-", 1, 6, "-CONF", "ABC-000001-CONF"],
    ["", 1234567, 6, "", "1234567"],
    ["", 0, 6, "", "000000"],
  ])("Bates preview %j %d %d %j", (prefix, start, digits, suffix, want) =>
    expect(batesPreview(prefix, start, digits, suffix)).toBe(want),
  );

  it.each([
    ["3-5, 1, x, 5-3", [0, 2, 3, 4]],
    ["0, -2", []],
    ["3x, 12", [2, 11]],
  ])("extract list %j", (text, want) => expect(extractIndices(text)).toEqual(want));

  it("bounds a huge extract range", () => expect(extractIndices("1-100000000").length).toBe(100_000));

  it.each([
    ["before", "first", 0],
    ["after", "last", 10],
    ["after", "current", 4],
  ] as const)("insert %s %s", (location, anchor, want) => expect(insertPosition(location, anchor, 3, 10, 1)).toBe(want));

  it("clamps a typed page number", () => {
    expect(insertPosition("before", "custom", 3, 10, 0)).toBe(0);
    expect(insertPosition("before", "custom", 3, 10, 99)).toBe(9);
  });

  it("previews the footer with the page, the count and the file name", () => {
    expect(previewText("Page {page} of {pages}", HEADER_FOOTER_DEFAULTS, 0, 3, undefined)).toBe("Page 1 of 3");
    expect(previewText("Page {page} of {pages}", { ...HEADER_FOOTER_DEFAULTS, startPageNumber: 5 }, 0, 3, undefined)).toBe("Page 5 of 3");
    expect(previewText("{filename}", HEADER_FOOTER_DEFAULTS, 0, 3, "C:\\work\\report.pdf")).toBe("report.pdf");
  });

  it("reads colours and base names", () => {
    expect(hexToRgb("#ff8000")).toEqual([1, 128 / 255, 0]);
    expect(splitBaseName("/tmp/Report.PDF")).toBe("Report");
    expect(splitBaseName(null)).toBe("document");
  });
});

import { describe, expect, it } from "vitest";
import { compressedPath, compressedText, countText, formatFileSize } from "./sizes";

describe("compress dialog texts", () => {
  it("words sizes in KB below a mebibyte and MB with two decimals above", () => {
    expect(formatFileSize(300)).toBe("1 KB");
    expect(formatFileSize(0)).toBe("1 KB");
    expect(formatFileSize(500_000)).toBe("488 KB");
    expect(formatFileSize(2_000_000)).toBe("1.91 MB");
  });

  it("reports the saving, or a copy that did not shrink", () => {
    expect(compressedText(2_000_000, 500_000)).toEqual({ text: "Compressed: 1.91 MB → 488 KB (75% smaller)", success: true });
    expect(compressedText(4096, 4096)).toEqual({
      text: "Saved copy (4 KB). The file was already well compressed.",
      success: false,
    });
  });

  it("proposes the copy beside the document", () => {
    expect(compressedPath("C:\\docs\\report.PDF")).toBe("C:\\docs\\report-compressed.pdf");
    expect(compressedPath("/home/u/a.pdf.txt")).toBe("/home/u/a.pdf.txt-compressed.pdf");
    expect(compressedPath(null)).toBe("document-compressed.pdf");
  });

  it("counts in the singular for one", () => {
    expect(countText(1, "warning")).toBe("1 warning");
    expect(countText(2, "error")).toBe("2 errors");
  });
});

import { describe, expect, it } from "vitest";
import { excerpt, overlayColor, overlayFamily, standardFontName } from "./textStyle";

describe("text tool helpers", () => {
  it("names the standard font of a family and style", () => {
    const cases: [string, boolean, boolean, string][] = [
      ["Times", false, false, "Times-Roman"],
      ["Times", true, true, "Times-BoldItalic"],
      ["Courier", false, true, "Courier-Oblique"],
      ["Courier", true, false, "Courier-Bold"],
      ["Arial", true, true, "Helvetica-BoldOblique"],
      ["Helvetica", false, false, "Helvetica"],
    ];
    for (const [family, bold, italic, want] of cases) expect(standardFontName(family, bold, italic)).toBe(want);
  });

  it("imitates a text's font family and colour over the page", () => {
    expect(overlayFamily("Courier-Bold")).toBe("monospace");
    expect(overlayFamily("Times-Roman")).toBe("serif");
    expect(overlayFamily(null)).toBe("sans-serif");
    // Embedded subsets name their family after a tag.
    expect(overlayFamily("KUYGUP+NimbusRomNo9L-Regu")).toBe("serif");
    expect(overlayFamily("ABCDEF+DejaVuSans")).toBe("sans-serif");
    expect(overlayFamily("ABCDEF+CMTT9")).toBe("monospace");
    expect(overlayColor([1, 0.5, 0])).toBe("rgb(255, 128, 0)");
    expect(overlayColor([1, 0])).toBe("rgb(0, 0, 0)");
    expect(excerpt("abcdef", 3)).toBe("abc...");
    expect(excerpt("abc", 3)).toBe("abc");
  });
});

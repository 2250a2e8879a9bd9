import { describe, expect, it } from "vitest";
import type { TextSpan } from "../../ipc/types";
import { embeddedFontLabel, standardFontName, styleOfSpan } from "./restyle";

const span = (base_font: string | null, font_name: string | null, font_size = 11.6): TextSpan => ({
  text: "x",
  x: 0,
  y: 0,
  width: 1,
  height: 1,
  font_size,
  base_font,
  font_name,
});

describe("a selected span's style", () => {
  const cases: [base: string | null, name: string | null, family: string, bold: boolean, italic: boolean, label: string | null][] = [
    ["ABCDEF+TimesNewRomanPS-BoldMT", "F1", "Times", true, false, null],
    ["NotoSerif-Italic", "F2", "Times", false, true, "NotoSerif-Italic"],
    ["XYZ+DejaVuSansMono-Oblique", "F3", "Courier", false, true, "DejaVuSansMono-Oblique"],
    ["Courier", "F4", "Courier", false, false, null],
    [null, "Helvetica-BoldOblique", "Helvetica", true, true, null],
    ["QRS+Roboto", "BoldFace", "Helvetica", true, false, "Roboto"],
    ["Arial", null, "Helvetica", false, false, "Arial"],
  ];
  for (const [base, name, family, bold, italic, label] of cases)
    it(`${base} / ${name}`, () => {
      const s = styleOfSpan(span(base, name));
      expect(s).toEqual({ family, bold, italic, size: 12 });
      expect(embeddedFontLabel(span(base, name))).toBe(label);
    });
});

describe("the standard font a restyle writes", () => {
  const cases: [family: "Helvetica" | "Times" | "Courier", bold: boolean, italic: boolean, want: string][] = [
    ["Helvetica", false, false, "Helvetica"],
    ["Helvetica", true, true, "Helvetica-BoldOblique"],
    ["Times", false, false, "Times-Roman"],
    ["Times", true, false, "Times-Bold"],
    ["Times", false, true, "Times-Italic"],
    ["Courier", false, true, "Courier-Oblique"],
    ["Courier", true, true, "Courier-BoldOblique"],
  ];
  for (const [family, bold, italic, want] of cases)
    it(want, () => expect(standardFontName(family, bold, italic)).toBe(want));
});

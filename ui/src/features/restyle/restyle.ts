// Restyling a selected text span: the controls take the span's style, and a
// family with bold and italic names one of the standard fonts.
import type { TextSpan } from "../../ipc/types";

export type FontFamily = "Helvetica" | "Times" | "Courier";

export interface SpanStyle {
  family: FontFamily;
  bold: boolean;
  italic: boolean;
  size: number;
}

const kStandardNames: Record<FontFamily, [string, string, string, string]> = {
  Helvetica: ["Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"],
  Times: ["Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"],
  Courier: ["Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"],
};

export function standardFontName(family: FontFamily, bold: boolean, italic: boolean): string {
  return kStandardNames[family][(bold ? 1 : 0) + (italic ? 2 : 0)];
}

export function styleOfSpan(span: TextSpan): SpanStyle {
  const fontName = (span.font_name ?? "").toLowerCase();
  const n = (span.base_font || span.font_name || "").toLowerCase();
  const family: FontFamily =
    n.includes("times") || n.includes("serif")
      ? "Times"
      : n.includes("courier") || n.includes("mono")
        ? "Courier"
        : "Helvetica";
  const has = (word: string) => fontName.includes(word) || n.includes(word);
  return {
    family,
    bold: has("bold"),
    italic: has("italic") || has("oblique"),
    size: Math.round(span.font_size),
  };
}

// The embedded font's name without its subset prefix, for fonts that are
// not one of the standard families.
export function embeddedFontLabel(span: TextSpan): string | null {
  const base = span.base_font;
  if (!base) return null;
  const lower = base.toLowerCase();
  if (["helvetica", "times", "courier"].some((f) => lower.includes(f))) return null;
  const plus = base.indexOf("+");
  return plus >= 0 ? base.slice(plus + 1) : base;
}

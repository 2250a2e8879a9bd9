// How the text tools show text over the page: the standard font a family
// and style name, the browser family and colour that imitate a PDF font,
// and short excerpts for titles.
export type FontFamily = "Helvetica" | "Times" | "Courier" | string;

export function standardFontName(family: FontFamily, bold: boolean, italic: boolean): string {
  if (family === "Times") {
    return bold ? (italic ? "Times-BoldItalic" : "Times-Bold") : italic ? "Times-Italic" : "Times-Roman";
  }
  if (family === "Courier") {
    return bold ? (italic ? "Courier-BoldOblique" : "Courier-Bold") : italic ? "Courier-Oblique" : "Courier";
  }
  return bold ? (italic ? "Helvetica-BoldOblique" : "Helvetica-Bold") : italic ? "Helvetica-Oblique" : "Helvetica";
}

// The generic family closest to a PDF font's name: embedded subsets carry
// their family in the name ("ABCDEF+NimbusRomNo9L-Regu").
export function overlayFamily(fontName: string | null | undefined): string {
  const name = fontName ?? "";
  if (/Courier|Mono|Typewriter|CMTT/i.test(name)) return "monospace";
  if (/Sans|Helvetica|Arial/i.test(name)) return "sans-serif";
  if (/Times|Roman|NimbusRom|Serif|Georgia|Garamond|Palatino|Minion|Cambria|CMR/i.test(name)) return "serif";
  return "sans-serif";
}

export function overlayColor(color: number[] | null | undefined): string {
  const c = color && color.length === 3 ? color : [0, 0, 0];
  return `rgb(${c.map((v) => Math.round(v * 255)).join(", ")})`;
}

export function excerpt(text: string, max: number): string {
  return text.length > max ? `${text.slice(0, max)}...` : text;
}

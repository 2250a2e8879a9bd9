// What the text tools share with the rest of the program: the span the
// select tool has chosen (for Ctrl+C) and the commit of staged line edits
// that every save waits for.
import type { TextSpan } from "../../ipc/types";

let selected: TextSpan | null = null;
let committer: (() => Promise<void>) | null = null;

export function setSelectedSpan(span: TextSpan | null) {
  selected = span;
}

export function selectedSpan(): TextSpan | null {
  return selected;
}

// The viewer registers its commit while the text tool has staged edits.
export function registerStagedCommit(commit: (() => Promise<void>) | null) {
  committer = commit;
}

// Commits every staged line edit; resolves when the back end has answered.
export async function commitStagedBeforeSave(): Promise<void> {
  if (committer) await committer();
}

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

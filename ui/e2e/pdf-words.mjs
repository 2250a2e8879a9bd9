// The words of page `n` of a PDF as pdftotext places them: { text, x0, y0,
// x1, y1 } in points from the top left.
import { execFileSync } from "node:child_process";

export function pdfWords(file, n = 1) {
  const html = execFileSync("pdftotext", ["-f", String(n), "-l", String(n), "-bbox", file, "-"]).toString();
  const words = [];
  const re = /<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g;
  for (let m = re.exec(html); m; m = re.exec(html)) {
    words.push({ text: m[5].replace(/&amp;/g, "&"), x0: +m[1], y0: +m[2], x1: +m[3], y1: +m[4] });
  }
  return words;
}

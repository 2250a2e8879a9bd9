// Small PDFs for the steps, and the words of a PDF as pdftotext places them.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";

// The words of page `n` of a PDF: { text, x0, y0, x1, y1 } in points from
// the top left.
export function pdfWords(file, n = 1) {
  const html = execFileSync("pdftotext", ["-f", String(n), "-l", String(n), "-bbox", file, "-"]).toString();
  const words = [];
  const re = /<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g;
  for (let m = re.exec(html); m; m = re.exec(html)) {
    words.push({ text: m[5].replace(/&amp;/g, "&"), x0: +m[1], y0: +m[2], x1: +m[3], y1: +m[4] });
  }
  return words;
}

// A Letter page drawing `content` with Helvetica as /F1, written as
// DIR/STEM.pdf; `qpdf` (the run's, which takes its warnings) writes the
// cross-reference table.
export function helveticaPagePdf(dir, stem, content, qpdf) {
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  ];
  let body = "%PDF-1.7\n";
  objects.forEach((o, i) => (body += `${i + 1} 0 obj\n${o}\nendobj\n`));
  body += `trailer << /Size ${objects.length + 1} /Root 1 0 R >>\n%%EOF\n`;
  const raw = path.join(dir, `${stem}.raw.pdf`);
  const out = path.join(dir, `${stem}.pdf`);
  writeFileSync(raw, body);
  qpdf([raw, out]);
  return out;
}

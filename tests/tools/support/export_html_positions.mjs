// Opens exported HTML pages in chromium and compares where each line
// lands on its page with the word boxes pdftotext found in the source.
//
// usage: node export_html_positions.mjs UI_DIR HTML BBOX [HTML BBOX...]
// Every line element must hold whole words of the source page, and its
// left and top must lie within 0.25 x its font size of its first word's
// box; together the lines hold every word of the page.
// Prints one summary line per file; exits 1 on the first mismatch.
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import { launchChromium } from "./chromium.mjs";

const [uiDir, ...pairs] = process.argv.slice(2);

function fail(message) {
  console.error(`FAIL: ${message}`);
  process.exit(1);
}

// pdftotext -bbox: one <page> per page, one <word> per word, in points
// from the page's top-left corner.
function readBoxes(file) {
  const pages = [];
  for (const page of readFileSync(file, "utf8").split("<page ").slice(1)) {
    const words = [];
    const re = /<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g;
    for (const m of page.matchAll(re)) words.push({ x: +m[1], y: +m[2], text: m[5].replace(/&amp;/g, "&").replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"').replace(/&apos;/g, "'") });
    pages.push(words);
  }
  return pages;
}

const browser = await launchChromium(uiDir);
try {
  const page = await browser.newPage();
  for (let i = 0; i + 1 < pairs.length; i += 2) {
    const [html, bbox] = [pairs[i], pairs[i + 1]];
    await page.goto(pathToFileURL(html).href);
    const spans = await page.evaluate(() =>
      [...document.querySelectorAll("div.page")].map((div) => {
        const origin = div.getBoundingClientRect();
        return [...div.querySelectorAll(".text")].map((s) => {
          const r = s.getBoundingClientRect();
          return { text: s.textContent, left: r.left - origin.left, top: r.top - origin.top, size: parseFloat(getComputedStyle(s).fontSize) };
        });
      }),
    );
    const boxes = readBoxes(bbox);
    if (spans.length !== boxes.length) fail(`${html}: ${spans.length} pages, the source has ${boxes.length}`);
    let worst = 0;
    let count = 0;
    spans.forEach((list, p) => {
      const words = [...boxes[p]];
      for (const line of list) {
        line.text.split(/\s+/).filter((t) => t).forEach((text, k) => {
          const at = words.findIndex((w) => w.text === text);
          if (at < 0) fail(`${html} page ${p + 1}: "${text}" of line "${line.text}" is no word of the source`);
          const word = words.splice(at, 1)[0];
          if (k > 0) return;
          const off = Math.max(Math.abs(line.left - word.x), Math.abs(line.top - word.y)) / line.size;
          if (off > 0.25) fail(`${html} page ${p + 1}: "${line.text}" at ${line.left.toFixed(1)},${line.top.toFixed(1)}, the source at ${word.x},${word.y} (${off.toFixed(2)} x size)`);
          worst = Math.max(worst, off);
        });
        count++;
      }
      if (words.length) fail(`${html} page ${p + 1}: no line holds ${words.map((w) => w.text).join(" ")}`);
    });
    console.log(`${html}: ${count} lines, worst offset ${worst.toFixed(3)} x font size`);
  }
} finally {
  await browser.close();
}

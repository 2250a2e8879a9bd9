// Reads an exported presentation with pptxtojson and prints, per slide,
// its text boxes as JSON: [[{text, left, top}...]...], positions in points.
//
// usage: node export_pptx_read.mjs UI_DIR FILE.pptx
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

const [uiDir, file] = process.argv.slice(2);
// The package's CommonJS entry exports nothing in node; its module entry does.
const { parse } = await import(pathToFileURL(`${uiDir}/node_modules/pptxtojson/dist/index.js`).href);

const bytes = readFileSync(file);
const json = await parse(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
const slides = json.slides.map((slide) =>
  slide.elements.map((e) => ({ type: e.type, text: (e.content || "").replace(/<[^>]*>/g, ""), left: e.left, top: e.top })),
);
console.log(JSON.stringify({ size: json.size, slides }));

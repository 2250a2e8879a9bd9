// The text a browser copies from exported HTML pages: each page's body
// innerText (what select-all and copy give), written beside it.
//
// usage: node export_html_text.mjs UI_DIR LIST.json
// LIST.json holds [html, out] pairs; one Chromium start for all of them.
import { readFileSync, writeFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import { launchChromium } from "./chromium.mjs";

const [uiDir, listing] = process.argv.slice(2);

const browser = await launchChromium(uiDir);
try {
  const page = await browser.newPage();
  for (const [html, out] of JSON.parse(readFileSync(listing, "utf8"))) {
    let text = "";
    try {
      await page.goto(pathToFileURL(html).href, { timeout: 60000 });
      text = await page.evaluate(() => document.body.innerText);
    } catch (e) {
      console.error(`${html}: ${e.message}`);
    }
    writeFileSync(out, text);
  }
} finally {
  await browser.close();
}

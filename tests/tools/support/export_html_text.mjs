// The text a browser copies from exported HTML pages: each page's body
// innerText (what select-all and copy give), written beside it.
//
// usage: node export_html_text.mjs UI_DIR LIST.json
// LIST.json holds [html, out] pairs; one Chromium start for all of them.
import { createRequire } from "node:module";
import { readFileSync, writeFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

const [uiDir, listing] = process.argv.slice(2);
const require = createRequire(`${uiDir}/package.json`);
const { chromium } = require("playwright-core");

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
});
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

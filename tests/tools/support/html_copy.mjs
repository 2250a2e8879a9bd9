// Opens each exported HTML file in chromium, selects the whole page as a
// user would (select all) and prints the selection's text, one file after
// another, each ending with a line "\f".
//
// usage: node html_copy.mjs UI_DIR HTML...
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";

const [uiDir, ...files] = process.argv.slice(2);
const require = createRequire(`${uiDir}/package.json`);
const { chromium } = require("playwright-core");

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
});
try {
  const page = await browser.newPage();
  for (const file of files) {
    await page.goto(pathToFileURL(file).href);
    const text = await page.evaluate(() => {
      document.execCommand("selectAll");
      return window.getSelection().toString();
    });
    process.stdout.write(`${text}\n\f\n`);
  }
} finally {
  await browser.close();
}

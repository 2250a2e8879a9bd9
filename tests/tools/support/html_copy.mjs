// Opens each exported HTML file in chromium, selects the whole page as a
// user would (select all) and prints the selection's text, one file after
// another, each ending with a line "\f".
//
// usage: node html_copy.mjs UI_DIR HTML...
import { pathToFileURL } from "node:url";
import { launchChromium } from "./chromium.mjs";

const [uiDir, ...files] = process.argv.slice(2);

const browser = await launchChromium(uiDir);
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

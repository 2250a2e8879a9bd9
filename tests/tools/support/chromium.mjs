// Starts the headless Chromium the export checks open HTML in, through the
// front end's playwright-core.
import { createRequire } from "node:module";

export function launchChromium(uiDir) {
  const require = createRequire(`${uiDir}/package.json`);
  const { chromium } = require("playwright-core");
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  });
}

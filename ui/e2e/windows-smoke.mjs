// The short run against the Windows program under Wine
// (tests/tools/windows_bridge.sh): run.mjs --connect drives the page of a
// bridge started as `parvela.exe --bridge FILE`, and this step module checks
// the token, that FILE opens, that Page Down turns to page 2, that Find
// finds a word on page 3 and shows it, and that Save, and Save As through
// the file dialog drawn in the page, write files qpdf accepts holding the
// edits, and that Open through that dialog opens a file it lists. Files
// are named as Wine shows them (run.mjs --wine-paths).
//
// FILE is PARVELA_SMOKE_FILE (its Linux path): three Letter pages with a
// red, a green and a blue square in the middle and the words "Alpha one",
// "Bravo two" and "Charlie three".
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync } from "node:fs";
import path from "node:path";

export default async function (ctx) {
  const { bridge, page, work, step, check, fail, shot, pageImage, actAndToast, expectToastAfter, ribbonTab, ribbonButton } = ctx;
  const { expectMiddle, pageNumber, pdfText, bridgePost, closeTab, hostPath, kTimeout } = ctx;
  const file = process.env.PARVELA_SMOKE_FILE;
  if (!file || !existsSync(file)) fail(`PARVELA_SMOKE_FILE names no file: ${file}`);
  const name = path.basename(file);
  const red = [230, 25, 25];
  const green = [25, 179, 51];
  const blue = [25, 51, 230];
  const tabs = async () => {
    const answer = await bridgePost(bridge, "/ipc/get_tabs", {});
    check(answer.ok, `get_tabs answered ${answer.status}: ${answer.text}`);
    return JSON.parse(answer.text);
  };
  const rotation = (n, f) => {
    const info = execFileSync("pdfinfo", ["-f", String(n), "-l", String(n), f]).toString();
    return Number(new RegExp(`Page\\s+${n} rot:\\s+(\\d+)`).exec(info)?.[1]);
  };
  const qpdfCheck = (f) => {
    try {
      execFileSync("qpdf", ["--check", f], { stdio: "pipe" });
    } catch (e) {
      fail(`qpdf --check ${f} failed: ${e.stdout}${e.stderr}`);
    }
  };

  step("windows bridge: the token and the page's origin are checked");
  for (const token of ["", "0".repeat(bridge.token.length), bridge.token.slice(0, -1)]) {
    const answer = await bridgePost({ ...bridge, token }, "/ipc/get_tabs", {});
    check(answer.status === 403, `a call with the token ${JSON.stringify(token)} was answered ${answer.status}: ${answer.text}`);
  }
  const origin = new URL(bridge.url).origin;
  const foreign = await fetch(`${origin}/ipc/get_tabs`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Parvela-Token": bridge.token, Origin: "http://evil.example" },
    body: "{}",
  });
  check(foreign.status === 403, `a call from a foreign origin was answered ${foreign.status}`);
  const image = await fetch(`${origin}/page-image?page=0&token=${"0".repeat(bridge.token.length)}`);
  check(image.status === 403, `a page image with a wrong token was answered ${image.status}`);

  step("windows bridge: the file given at start opens");
  await page.goto(bridge.url);
  await expectToastAfter(page, `Opened: ${name}`, 0);
  let img = await pageImage(page, 1275, 1650);
  check(img.mid.every((v, i) => Math.abs(v - red[i]) < 40), `page 1 shows ${img.mid}, not red`);
  check((await page.getByTestId("page-count").textContent()).includes("of 3"), "the page count is not 3");
  await page.getByTestId("status-file").filter({ hasText: name }).waitFor({ timeout: kTimeout });
  let open = await tabs();
  check(open.length === 1 && open[0].file_path === hostPath(file), `the back end holds ${JSON.stringify(open)}, not ${hostPath(file)}`);
  await shot(page, "windows-bridge-1-open");

  step("windows bridge: Page Down turns to page 2");
  await page.getByTestId("page-image").click();
  await page.keyboard.press("PageDown");
  await page.waitForFunction(() => document.querySelector('[data-testid="page-number"]')?.textContent?.trim() === "2", null, { timeout: kTimeout });
  await pageImage(page, 1275, 1650);
  await expectMiddle(page, green, "page 2 after Page Down");

  step("windows bridge: Find finds a word on page 3 and shows it");
  await page.keyboard.press("Control+f");
  const find = page.getByRole("dialog", { name: "Find & Replace" });
  await find.getByPlaceholder("Find...").fill("Charlie");
  await find.getByPlaceholder("Find...").press("Enter");
  await page.getByTestId("search-hit-current").waitFor({ timeout: kTimeout });
  check((await pageNumber(page)) === "3", `Find of a word on page 3 shows page ${await pageNumber(page)}`);
  await expectMiddle(page, blue, "page 3 after Find");
  // The hit's box lies over the word: near the foot of the page, left.
  const hit = await page.getByTestId("search-hit-current").boundingBox();
  const shown = await page.getByTestId("page-image").boundingBox();
  check(hit && shown && hit.y > shown.y + shown.height * 0.8 && hit.x < shown.x + shown.width * 0.5,
    `the hit's box ${JSON.stringify(hit)} is not over the word on the page ${JSON.stringify(shown)}`);
  await shot(page, "windows-bridge-2-find");
  await page.keyboard.press("Escape");
  await find.waitFor({ state: "detached", timeout: kTimeout });

  step("windows bridge: Save writes the turned page to the file");
  await ribbonTab(page, "Home");
  await actAndToast(page, () => ribbonButton(page, "Rotate").click(), "Page rotated 90°");
  await page.getByText("• Unsaved changes").waitFor({ timeout: kTimeout });
  await actAndToast(page, () => page.keyboard.press("Control+s"), "Saved");
  qpdfCheck(file);
  check(rotation(3, file) === 90 && rotation(1, file) === 0, `after Save the pages are turned ${rotation(1, file)}/${rotation(3, file)}°`);
  check(pdfText(file, 3) === "Charlie three", `page 3 of the saved file reads ${pdfText(file, 3)}`);

  step("windows bridge: Save As through the page's file dialog, a Windows path typed in it");
  await actAndToast(page, () => ribbonButton(page, "Rotate").click(), "Page rotated 90°");
  const copy = path.join(work, "smoke saved é.pdf");
  await ribbonTab(page, "File");
  await ribbonButton(page, "Save As").click();
  const dialog = page.getByRole("dialog", { name: "Save File" });
  await dialog.waitFor({ timeout: kTimeout });
  // It starts beside the document, with the document's name.
  const beside = hostPath(path.dirname(file));
  await page
    .waitForFunction((want) => document.querySelector('[aria-label="Folder path"]')?.value === want, beside, { timeout: kTimeout })
    .catch(async () => fail(`Save As started in ${await dialog.getByLabel("Folder path").inputValue()}, not beside the document in ${beside}`));
  check((await dialog.getByLabel("File name").inputValue()) === name, `Save As proposed ${await dialog.getByLabel("File name").inputValue()}`);
  // A name with a folder in it is refused; a whole path typed in the path
  // field goes to its folder and takes its name.
  await dialog.getByLabel("File name").fill("sub\\smoke.pdf");
  await dialog.getByRole("button", { name: "Save", exact: true }).click();
  await dialog.getByText("Type a name without folders, or go to the folder first").waitFor({ timeout: kTimeout });
  await dialog.getByLabel("Folder path").fill(hostPath(copy));
  await dialog.getByLabel("Folder path").press("Enter");
  await page.waitForFunction((want) => document.querySelector('[aria-label="Folder path"]')?.value === want, hostPath(work), { timeout: kTimeout });
  check((await dialog.getByLabel("File name").inputValue()) === path.basename(copy),
    `typing ${hostPath(copy)} gave the name ${await dialog.getByLabel("File name").inputValue()}`);
  await shot(page, "windows-bridge-3-save-dialog");
  await actAndToast(page, () => dialog.getByRole("button", { name: "Save", exact: true }).click(), "Saved");
  await dialog.waitFor({ state: "detached", timeout: kTimeout });
  await page.getByTestId("status-file").filter({ hasText: path.basename(copy) }).waitFor({ timeout: kTimeout });
  qpdfCheck(copy);
  check(rotation(3, copy) === 180, `page 3 of the Save As copy is turned ${rotation(3, copy)}°, not 180°`);
  check(rotation(3, file) === 90, "Save As wrote the first file too");
  const words = [1, 2, 3].map((n) => pdfText(copy, n)).join(" / ");
  check(words === "Alpha one / Bravo two / Charlie three", `the Save As copy reads ${words}`);
  open = await tabs();
  check(open.length === 1 && open[0].file_path === hostPath(copy) && !open[0].dirty, `after Save As the back end holds ${JSON.stringify(open)}`);
  await shot(page, "windows-bridge-4-saved");

  step("windows bridge: Open through the page's file dialog, a file picked in a listed folder");
  const other = path.join(work, "другой.pdf");
  copyFileSync(file, other);
  await ribbonButton(page, "Open").click();
  const picker = page.getByRole("dialog", { name: "Open File" });
  await picker.waitFor({ timeout: kTimeout });
  await picker.getByLabel("Folder path").fill(hostPath(work));
  await picker.getByLabel("Folder path").press("Enter");
  await picker.getByRole("listbox", { name: "Folder contents" }).getByRole("option", { name: path.basename(other) }).dblclick();
  await expectToastAfter(page, `Opened: ${path.basename(other)}`);
  await picker.waitFor({ state: "detached", timeout: kTimeout });
  open = await tabs();
  check(open.length === 2 && open.some((t) => t.file_path === hostPath(other) && t.is_active), `after Open the back end holds ${JSON.stringify(open)}`);
  await closeTab(page);
}

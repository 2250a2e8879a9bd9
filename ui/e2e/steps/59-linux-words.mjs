// Texts on Linux name Linux things: the ribbon's tooltips and the command
// palette give Ctrl, the scanner is reached through SANE, the Digital ID tab
// offers the system certificate store and PKCS#11 modules as .so files, and
// with no print scheduler to reach the Print dialog gives CUPS's own words.
// Each dialog's visible text, tooltips and placeholders are read whole for
// words of another system.
import net from "node:net";
import { expectLinuxWords, shownText } from "../linux-words.mjs";

// A loopback port nobody listens on.
function closedPort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export default async function (ctx) {
  const { bridge, page, step, check, openCopy, fivePages, ribbonTab, ribbonButton, actAndToast, queueDialog, closeTab, kTimeout } = ctx;
  const file = await openCopy(bridge, page, fivePages("linux-words"), "linux-words.pdf");

  step("linux words: ribbon tooltips and the command palette say Ctrl");
  let tooltips = "";
  for (const tab of ["File", "Home", "Convert", "Review", "Page Layout", "Forms", "Protect", "AI"]) {
    await ribbonTab(page, tab);
    tooltips += await expectLinuxWords(ctx, page.locator("body"), `the window with the ${tab} tab`);
  }
  check(/Ctrl/.test(tooltips), "no tooltip names a Ctrl shortcut");
  await page.keyboard.press("Control+Shift+p");
  const palette = page.getByRole("dialog", { name: "Command palette" });
  await palette.waitFor({ timeout: kTimeout });
  const listed = await expectLinuxWords(ctx, palette, "the command palette");
  check(listed.includes("Ctrl+O") && listed.includes("Ctrl+Shift+S"), `the palette shows no Ctrl shortcuts: ${listed.slice(0, 400)}`);
  await page.getByPlaceholder("Type a command…").fill("scan");
  await expectLinuxWords(ctx, palette, "the palette's scan commands");
  await page.keyboard.press("Escape");
  await palette.waitFor({ state: "detached", timeout: kTimeout });

  step("linux words: Scan Device names SANE");
  // ui_e2e.sh gives SANE a configuration without backends: no device.
  check(process.env.SANE_CONFIG_DIR, "SANE_CONFIG_DIR is not set (ui_e2e.sh points it at an empty configuration)");
  await ribbonTab(page, "Review");
  const said = await actAndToast(page, () => ribbonButton(page, "Scan Device").click(), /scanner|scanimage|SANE/i);
  check(/SANE/.test(said) && !/Windows|WIA|TWAIN/.test(said), `Scan Device said: ${said}`);

  step("linux words: the Digital ID tab offers the system store and .so modules");
  await ribbonTab(page, "Forms");
  await ribbonButton(page, "Signature Wizard").click();
  const wizard = page.getByRole("dialog", { name: "Signature Wizard" });
  await wizard.waitFor({ timeout: kTimeout });
  await wizard.getByRole("tab", { name: /Digital ID/ }).click();
  const id = wizard.getByTestId("digital-id-tab");
  await id.getByText("Talking to the token…").waitFor({ state: "detached", timeout: kTimeout });
  const token = await expectLinuxWords(ctx, wizard, "the Digital ID tab with a token");
  check(token.includes("PKCS#11 module (.so)"), `the module field does not suggest a .so file: ${token.slice(0, 600)}`);
  // The file dialog Browse… opens offers .so files only.
  const filters = [];
  const onOpenDialog = (r) => {
    if (new URL(r.url()).pathname === "/ipc/shell:open_dialog") filters.push(JSON.parse(r.postData() || "{}").filters);
  };
  page.on("request", onOpenDialog);
  try {
    await queueDialog(bridge, "/usr/lib/softhsm/libsofthsm2.so");
    const asked = ctx.ipcCount("shell:open_dialog");
    await id.getByRole("button", { name: "Browse…" }).click();
    await ctx.ipcAnswer("shell:open_dialog", asked + 1);
  } finally {
    page.off("request", onOpenDialog);
  }
  check(
    JSON.stringify(filters) === JSON.stringify([[{ name: "PKCS#11 module", extensions: ["so"] }]]),
    `Browse… offered ${JSON.stringify(filters)}`,
  );
  await id.getByRole("button", { name: "System Certificate Store" }).click();
  // Listed: its hint, a failure or a certificate shows in the list.
  await id
    .getByTestId("certificate-list")
    .getByText(/NSS certificate database|could not be queried|^Valid /)
    .first()
    .waitFor({ timeout: kTimeout });
  await expectLinuxWords(ctx, wizard, "the Digital ID tab with the system store");
  await ctx.shot(page, "59-digital-id-system-store");
  await wizard.getByRole("button", { name: "Cancel" }).click();
  await wizard.waitFor({ state: "detached", timeout: kTimeout });

  step("linux words: the Print dialog");
  await page.keyboard.press("Control+p");
  const print = page.getByRole("dialog", { name: "Print" });
  await print.getByRole("option", { name: "Recorder (Default)" }).waitFor({ state: "attached", timeout: kTimeout });
  await expectLinuxWords(ctx, print, "the Print dialog");
  await page.keyboard.press("Escape");
  await print.waitFor({ state: "detached", timeout: kTimeout });

  // The back end asks CUPS for its printers in its own process, whose
  // CUPS_SERVER is fixed when it starts: a second one, pointed at a port
  // nobody listens on, serves a second page of the same browser.
  step("linux words: with no scheduler the printer list gives CUPS's words");
  const port = await closedPort();
  const lone = await ctx.startBackend([], { name: "no-cups", env: { CUPS_SERVER: `127.0.0.1:${port}` } });
  const other = await page.context().newPage();
  try {
    await other.goto(lone.url);
    await other.getByRole("heading", { name: "Recent Documents" }).waitFor({ timeout: kTimeout });
    await queueDialog(lone, file);
    await other.getByRole("button", { name: "Open Computer" }).click();
    await other.getByTestId("page-image").waitFor({ timeout: kTimeout });
    await other.keyboard.press("Control+p");
    const alone = other.getByRole("dialog", { name: "Print" });
    await alone.getByText("Scheduler is not running.", { exact: false }).waitFor({ timeout: kTimeout });
    const text = await shownText(alone);
    check(!/Bad file descriptor/i.test(text), `the Print dialog gives the socket's error: ${text}`);
    await expectLinuxWords(ctx, alone, "the Print dialog without a scheduler");
    await other.screenshot({ path: `${ctx.shots}/59-print-no-scheduler.png` });
  } finally {
    await other.close();
    lone.child.kill("SIGTERM");
    await page.bringToFront();
  }
  await closeTab(page);
}

// Open from Google Drive against the loopback stand-ins of the sign-in and
// Drive services that ui_e2e.sh starts (PARVELA_CLOUD_STANDIN_DIR), with the
// stand-in browser launcher first on the back end's PATH: sign in, search,
// open a Drive file, save it (which uploads it), sign out.
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";

export default async function (ctx) {
  const { bridge, page, step, check, fail, ribbonTab, ribbonButton, openCopy, actAndToast, expectToastAfter, toastMark, fivePages, kTimeout } = ctx;
  const standin = process.env.PARVELA_CLOUD_STANDIN_DIR;
  if (!standin || !existsSync(path.join(standin, "port"))) fail("the cloud stand-in is not running (ui_e2e.sh starts it)");
  const requestsFile = path.join(standin, "requests.jsonl");
  const requestLines = () =>
    existsSync(requestsFile)
      ? readFileSync(requestsFile, "utf8").split("\n").filter(Boolean).map((l) => {
          const r = JSON.parse(l);
          return `${r.method} ${r.path}`;
        })
      : [];

  await openCopy(bridge, page, fivePages("cloud-source"), "cloud-start.pdf");
  const dialog = page.getByRole("dialog", { name: "Open from Google Drive" });
  const openDialog = async () => {
    await ribbonTab(page, "Home");
    await ribbonButton(page, "Open Drive").click();
    await dialog.waitFor({ timeout: kTimeout });
  };

  step("cloud: sign in through the browser");
  await openDialog();
  const signIn = dialog.getByRole("button", { name: "Sign in with Google Drive" });
  await signIn.waitFor({ timeout: kTimeout });
  await actAndToast(page, () => signIn.click(), "Signed in to Google Drive.");
  await dialog.getByText("standin@example.test").waitFor({ timeout: kTimeout });

  step("cloud: search lists the Drive's PDFs");
  const list = dialog.getByRole("list", { name: "Drive files" });
  await list.getByRole("button", { name: /x\.pdf/ }).waitFor({ timeout: kTimeout });
  await dialog.getByLabel("Search PDFs").fill("Bob's");
  const deadline = Date.now() + kTimeout;
  while (Date.now() < deadline && !requestLines().some((l) => l.includes("name%20contains%20%27Bob%5C%27s%27"))) {
    await page.waitForTimeout(100);
  }
  check(requestLines().some((l) => l.includes("name%20contains%20%27Bob%5C%27s%27")), "the search did not reach Drive");
  await list.getByRole("button", { name: /x\.pdf/ }).waitFor({ timeout: kTimeout });

  step("cloud: open a Drive file as a tab");
  await actAndToast(page, () => list.getByRole("button", { name: /x\.pdf/ }).click(), "Opened from cloud: x.pdf");
  await dialog.waitFor({ state: "detached", timeout: kTimeout });
  check(requestLines().includes("GET /drive/v3/files/f1?alt=media"), "the file was not downloaded");
  const saveToCloud = ribbonButton(page, "Save to Cloud");
  await page.waitForFunction(
    () => {
      const b = [...document.querySelectorAll('[data-testid="ribbon-row"] button')].find((e) => e.textContent?.includes("Save to Cloud"));
      return b && !b.disabled;
    },
    null,
    { timeout: kTimeout },
  );

  step("cloud: saving uploads the file");
  const mark = await toastMark(page);
  await saveToCloud.click();
  await expectToastAfter(page, "Saved locally. Uploading to Google Drive…", mark);
  await expectToastAfter(page, "Uploaded to Google Drive: x.pdf", mark);
  check(
    requestLines().includes("PATCH /upload/drive/v3/files/f1?uploadType=media&fields=modifiedTime"),
    "the upload request is not the expected one",
  );
  const uploaded = path.join(standin, "uploaded.pdf");
  check(existsSync(uploaded) && readFileSync(uploaded).subarray(0, 5).toString() === "%PDF-", "the upload is not a PDF");

  step("cloud: sign out");
  await openDialog();
  await actAndToast(page, () => dialog.getByRole("button", { name: "Sign out" }).click(), "Signed out of Google Drive.");
  await dialog.getByRole("button", { name: "Sign in with Google Drive" }).waitFor({ timeout: kTimeout });
  await dialog.getByRole("button", { name: "Close" }).last().click();
  await dialog.waitFor({ state: "detached", timeout: kTimeout });

  // Close the two tabs this step opened.
  for (let n = 0; n < 2; n++) {
    const before = await page.getByRole("tab").count();
    await page.getByRole("tab", { selected: true }).getByRole("button", { name: "Close tab" }).click();
    for (let i = 0; i < 300 && (await page.getByRole("tab").count()) >= before; i++) await page.waitForTimeout(100);
  }
}

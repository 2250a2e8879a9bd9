// Signatures in the window: a drawn signature saved for later and placed by
// clicks, a photo whose paper turns transparent, a PFX signature drawn as a
// rectangle (checked by pdfsig, pdfimages and qpdf after Save As), the
// Digital Signatures dialog, and the Saved tab on the next opening.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { expectLinuxWords } from "../linux-words.mjs";

export default async function (ctx) {
  const { bridge, page, work, step, check, makePdf, openCopy, actAndToast, ribbonTab, ribbonButton, queueDialog, closeTab } = ctx;
  step("signatures: wizard, placement, digital ID, signature list");
  const source = makePdf("sig", [{ w: 612, h: 792, color: "0.95 0.95 0.95", rect: "0 0 612 792", label: "Contract" }]);
  await openCopy(bridge, page, source, "sig-e2e.pdf");
  await page.getByTestId("page-image").waitFor({ timeout: ctx.kTimeout });
  const container = page.getByTestId("page-container");
  const origin = async () => {
    await page.getByTestId("page-viewer").evaluate((el) => el.scrollTo(0, 0));
    const b = await container.boundingBox();
    return { x: b.x, y: b.y };
  };
  const wizard = () => page.getByRole("dialog", { name: "Signature Wizard" });
  const openWizard = async () => {
    await ribbonTab(page, "Forms");
    await ribbonButton(page, "Signature Wizard").click();
    await wizard().waitFor({ timeout: ctx.kTimeout });
  };

  // --- Draw, save for later, place with a click, Esc.
  await openWizard();
  await wizard().getByRole("tab", { name: /Draw/ }).click();
  const pad = wizard().getByTestId("signature-pad");
  const apply = wizard().getByRole("button", { name: "Apply Signature" });
  check(await apply.isDisabled(), "Apply is enabled before any stroke");
  const p = await pad.boundingBox();
  await page.mouse.move(p.x + 60, p.y + p.height * 0.6);
  await page.mouse.down();
  for (let i = 1; i <= 12; i++) await page.mouse.move(p.x + 60 + i * 35, p.y + p.height * (i % 2 ? 0.3 : 0.7), { steps: 2 });
  await page.mouse.up();
  check(await wizard().getByRole("checkbox", { name: "Save signature for future use" }).isChecked(), "save for later is not on");
  await wizard().getByPlaceholder("Signature name").fill("My Drawing");
  await actAndToast(page, () => apply.click(), "Click anywhere on the page to place the signature. Press Esc when done.");
  await page.getByTestId("signature-banner").waitFor({ timeout: ctx.kTimeout });
  const o = await origin();
  await actAndToast(
    page,
    () => page.mouse.click(o.x + 300, o.y + 350),
    "Signature placed on page 1. Click to place more, or press Esc to finish.",
  );
  await page.keyboard.press("Escape");
  await page.getByTestId("signature-banner").waitFor({ state: "detached", timeout: ctx.kTimeout });

  // --- A photo of ink on white paper loses its paper.
  const photo = path.join(work, "ink-on-paper.png");
  const png = await page.evaluate(() => {
    const c = document.createElement("canvas");
    c.width = 300;
    c.height = 120;
    const g = c.getContext("2d");
    g.fillStyle = "#fbfbf8";
    g.fillRect(0, 0, 300, 120);
    g.strokeStyle = "#10104a";
    g.lineWidth = 6;
    g.beginPath();
    g.moveTo(30, 80);
    g.bezierCurveTo(90, 10, 150, 110, 270, 40);
    g.stroke();
    return c.toDataURL("image/png").split(",")[1];
  });
  writeFileSync(photo, Buffer.from(png, "base64"));
  await openWizard();
  check(await wizard().getByRole("tab", { name: "Saved (1)" }).getAttribute("aria-selected") === "true", "the wizard did not open on Saved");
  await wizard().getByRole("tab", { name: /Photo/ }).click();
  await queueDialog(bridge, photo);
  await wizard().getByRole("button", { name: "Choose Image..." }).click();
  const processed = wizard().getByTestId("photo-processed");
  await processed.waitFor({ timeout: ctx.kTimeout });
  const alphas = await processed.evaluate(async (img) => {
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext("2d");
    g.drawImage(img, 0, 0);
    const a = (x, y) => g.getImageData(x, y, 1, 1).data[3];
    let ink = 0;
    for (let x = 0; x < c.width; x++) for (let y = 0; y < c.height; y++) if (a(x, y) === 255) ink++;
    return { corner: a(2, 2), middle: a(150, 110), ink };
  });
  check(alphas.corner === 0 && alphas.middle === 0, `the paper is not transparent (${JSON.stringify(alphas)})`);
  check(alphas.ink > 300, `the ink did not stay opaque (${JSON.stringify(alphas)})`);
  await wizard().getByRole("button", { name: "Cancel" }).click();
  await wizard().waitFor({ state: "detached", timeout: ctx.kTimeout });

  // --- A PFX digital ID, signed into a drawn rectangle.
  const pw = "E2e-Pfx-4417";
  const key = path.join(work, "sig-key.pem");
  const cert = path.join(work, "sig-cert.pem");
  const pfx = path.join(work, "sig-id.p12");
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "30",
    "-subj", "/CN=Wizard Signer", "-addext", "keyUsage=critical,digitalSignature"], { stdio: "pipe" });
  execFileSync("openssl", ["pkcs12", "-export", "-inkey", key, "-in", cert, "-out", pfx, "-passout", `pass:${pw}`], { stdio: "pipe" });
  await openWizard();
  await wizard().getByRole("tab", { name: /Digital ID/ }).click();
  await wizard().getByRole("button", { name: "PFX / P12 File" }).click();
  const sign = wizard().getByRole("button", { name: "Sign Document" });
  check(await sign.isDisabled(), "Sign Document is enabled without a PFX file");
  await queueDialog(bridge, pfx);
  await wizard().getByRole("button", { name: "Browse", exact: true }).click();
  await wizard().getByPlaceholder("Select PFX / P12 file...").and(page.locator(`[value="${pfx}"]`)).waitFor({ timeout: ctx.kTimeout });
  await wizard().getByPlaceholder("Certificate password").fill(pw);
  await actAndToast(page, () => sign.click(), "Draw a rectangle on the page where you want to place the digital signature");
  await drawSignatureRect(ctx, "Document signed with PFX certificate — use Save to write the signed file to disk");
  const out = path.join(work, "sig-signed.pdf");
  const report = await saveAsForPdfsig(ctx, out);
  check(report.includes("Signature is Valid"), `pdfsig: ${report}`);
  check(report.includes("Wizard Signer"), `pdfsig does not name the signer: ${report}`);
  const images = execFileSync("pdfimages", ["-list", out]).toString().split("\n").slice(2).filter(Boolean);
  const types = images.map((l) => l.trim().split(/\s+/).slice(2, 5).join(" "));
  check(types.includes("image 640 200") && types.includes("smask 640 200"), `pdfimages: ${images.join(" | ")}`);
  execFileSync("qpdf", ["--check", out], { stdio: "pipe" });

  // --- Encrypt on a signed file asks before writing: no leaves the file
  // as it was, yes encrypts it and says the signature went.
  step("signatures: Encrypt on a signed file asks first");
  const signedCopy = await ctx.openCopy(bridge, page, out, "sig-encrypt.pdf");
  const unchanged = readFileSync(signedCopy);
  await ribbonTab(page, "Protect");
  await ribbonButton(page, "Security Setup").click();
  const security = page.getByRole("dialog", { name: "Encryption & Permissions" });
  await security.waitFor({ timeout: ctx.kTimeout });
  await security.getByPlaceholder("Required to open").fill("u1");
  await security.getByPlaceholder("Type the user password again").fill("u1");
  await security.getByPlaceholder("Required to change permissions").fill("O1");
  await security.getByPlaceholder("Type the owner password again").fill("O1");
  const asked = ctx.confirmTexts.length;
  ctx.setConfirmAnswer(false);
  try {
    await security.getByRole("button", { name: "Encrypt" }).click();
    await ctx.pollUntil(() => ctx.confirmTexts.length > asked, "the question before encrypting a signed file");
    // The answer has come back once the button is usable again.
    await ctx.pollUntil(() => security.getByRole("button", { name: "Encrypt" }).isEnabled(), "Encrypt usable again");
  } finally {
    ctx.setConfirmAnswer(true);
  }
  const question = ctx.confirmTexts.at(-1);
  check(
    question === "This document is digitally signed. Encrypting it will invalidate 1 signature. Continue?",
    `the question: ${question}`,
  );
  check(readFileSync(signedCopy).equals(unchanged), "a declined Encrypt changed the signed file");
  await actAndToast(page, () => security.getByRole("button", { name: "Encrypt" }).click(), "Document encrypted and saved; 1 signature removed");
  const shown = execFileSync("qpdf", ["--show-encryption", "--password=O1", signedCopy]).toString();
  check(/R = 6/.test(shown) && /Supplied password is owner password/.test(shown), `the accepted Encrypt: ${shown}`);
  await ctx.closeTab(page);

  // --- Applying a redaction to a signed file asks again, naming the
  // signature; with yes the redaction is applied.
  step("signatures: applying a redaction to a signed file asks first");
  await ctx.openCopy(bridge, page, out, "sig-redact.pdf");
  await page.getByTestId("page-image").waitFor({ timeout: ctx.kTimeout });
  await ribbonTab(page, "Protect");
  await ribbonButton(page, "Mark Redaction").click();
  const marked = ctx.confirmTexts.length;
  await actAndToast(
    page,
    async () => {
      await page.getByTestId("page-viewer").evaluate((el) => el.scrollTo(0, 0));
      const b = await page.getByTestId("page-container").boundingBox();
      await page.mouse.move(b.x + 20, b.y + 480);
      await page.mouse.down();
      await page.mouse.move(b.x + 100, b.y + 520, { steps: 3 });
      await page.mouse.move(b.x + 180, b.y + 560, { steps: 3 });
      await page.mouse.up();
    },
    /^Redacted/,
  );
  const questions = ctx.confirmTexts.slice(marked);
  check(
    questions.length === 2 &&
      questions[0].startsWith("Apply redaction now?") &&
      questions[1] === "This document is digitally signed. Applying the pending redactions will invalidate 1 signature. Continue?",
    `the questions: ${JSON.stringify(questions)}`,
  );
  await ribbonTab(page, "Home");
  await ribbonButton(page, "Select").click();
  await ctx.closeTab(page);

  // --- The list of signatures, then the Saved tab with the drawing.
  await ribbonTab(page, "Forms");
  await ribbonButton(page, "View Signatures").click();
  const list = page.getByRole("dialog", { name: "Digital Signatures" });
  await list.getByText("CN: Wizard Signer").waitFor({ timeout: ctx.kTimeout });
  await list.getByText("✓ Signed").first().waitFor({ timeout: ctx.kTimeout });
  // A placed picture is listed apart, never as a signed digital signature.
  const pictureAsSigned = await list.getByTestId("signature-card").filter({ hasText: "Visual Stamp" }).count();
  check(pictureAsSigned === 0, `${pictureAsSigned} placed picture(s) listed as digital signatures`);
  await list.getByRole("button", { name: "Open Signature Wizard" }).click();
  await wizard().waitFor({ timeout: ctx.kTimeout });
  await wizard().getByTestId("saved-signature-card").getByText("My Drawing").waitFor({ timeout: ctx.kTimeout });
  check(await wizard().getByRole("tab", { name: "Saved (1)" }).getAttribute("aria-selected") === "true", "the wizard did not reopen on Saved");
  await wizard().getByRole("button", { name: "Cancel" }).click();

  await closeTab(page);

  await tokenSigning(ctx, source);
}

// A SoftHSM token made here, under the configuration the back end was
// started with: listed through its driver, signed with once the PIN is in.
async function tokenSigning(ctx, source) {
  const { bridge, page, work, step, check, openCopy, actAndToast, ribbonTab, ribbonButton, closeTab } = ctx;
  step("signatures: a USB token through its PKCS#11 driver");
  const conf = process.env.SOFTHSM2_CONF;
  const module = "/usr/lib/softhsm/libsofthsm2.so";
  check(!!conf && existsSync(module), "SOFTHSM2_CONF or the SoftHSM driver is missing (scripts/setup)");
  const tokens = path.join(work, "softhsm-tokens");
  mkdirSync(tokens, { recursive: true });
  writeFileSync(conf, `directories.tokendir = ${tokens}\nobjectstore.backend = file\n`);
  const env = { ...process.env, SOFTHSM2_CONF: conf };
  const run = (cmd, args) => execFileSync(cmd, args, { stdio: "pipe", env });
  run("softhsm2-util", ["--init-token", "--free", "--label", "E2E", "--pin", "1234", "--so-pin", "5678"]);
  const key = path.join(work, "token-key.pem");
  const cert = path.join(work, "token-cert.pem");
  run("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "30",
    "-subj", "/CN=Token Signer", "-addext", "keyUsage=critical,digitalSignature"]);
  run("openssl", ["pkcs8", "-topk8", "-nocrypt", "-in", key, "-outform", "DER", "-out", `${key}.der`]);
  run("openssl", ["x509", "-in", cert, "-outform", "DER", "-out", `${cert}.der`]);
  const tool = ["--module", module, "--token-label", "E2E", "-l", "-p", "1234", "--id", "01", "--label", "signer"];
  run("pkcs11-tool", [...tool, "--write-object", `${key}.der`, "--type", "privkey"]);
  run("pkcs11-tool", [...tool, "--write-object", `${cert}.der`, "--type", "cert"]);

  await openCopy(bridge, page, source, "sig-token.pdf");
  await page.getByTestId("page-image").waitFor({ timeout: ctx.kTimeout });
  // Sign & Send on an unsigned document: step 1, then the detour through
  // the wizard, which hands back to Sign & Send when it closes.
  const signSend = page.getByRole("dialog", { name: "Sign & Send" });
  const wizard = page.getByRole("dialog", { name: "Signature Wizard" });
  await ribbonTab(page, "Forms");
  await ribbonButton(page, "Sign & Send").click();
  await signSend.getByText("Sign & Send — Step 1 of 2").waitFor({ timeout: ctx.kTimeout });
  await signSend.getByRole("button", { name: "Add signature…" }).click();
  await wizard.waitFor({ timeout: ctx.kTimeout });
  await wizard.getByRole("button", { name: "Cancel" }).click();
  await signSend.getByText("Sign & Send — Step 1 of 2").waitFor({ timeout: ctx.kTimeout });
  await signSend.getByRole("button", { name: "Cancel" }).click();
  await signSend.waitFor({ state: "detached", timeout: ctx.kTimeout });

  await ribbonButton(page, "Signature Wizard").click();
  await wizard.getByRole("tab", { name: /Digital ID/ }).click();
  const drivers = wizard.getByTitle("PKCS#11 driver library supplied by the token vendor");
  await drivers.locator("option", { hasText: "SoftHSM" }).first().waitFor({ state: "attached", timeout: ctx.kTimeout });
  const value = await drivers.locator("option", { hasText: "SoftHSM" }).first().getAttribute("value");
  await drivers.selectOption(value);
  await wizard.getByTestId("certificate-list").getByText("Token Signer").first().waitFor({ timeout: ctx.kTimeout });
  const sign = wizard.getByRole("button", { name: "Sign Document" });
  const row = wizard.getByTestId("certificate-list").getByRole("radio").first();
  // The list may still be answering the driver chosen above: the choice is
  // made again until it holds.
  await ctx.pollUntil(async () => {
    if (!(await row.isChecked())) await row.click();
    await ctx.pageTurn(page);
    return row.isChecked();
  }, "the first certificate stays chosen");
  check(await sign.isDisabled(), "Sign Document is enabled before the PIN is typed");
  await wizard.getByPlaceholder("Token PIN").fill("1234");
  check(await sign.isEnabled(), "Sign Document stays disabled with the PIN typed");
  await actAndToast(page, () => sign.click(), "Draw a rectangle on the page where you want to place the digital signature");
  await drawSignatureRect(ctx, "Document signed with the token certificate — use Save to write the signed file to disk");
  const out = path.join(work, "sig-token-signed.pdf");
  const report = await saveAsForPdfsig(ctx, out);
  check(report.includes("Signature is Valid") && report.includes("Token Signer"), `pdfsig: ${report}`);
  // Signed now, so Sign & Send starts on its second step.
  await ribbonTab(page, "Forms");
  await ribbonButton(page, "Sign & Send").click();
  await signSend.getByText("Sign & Send — Step 2 of 2").waitFor({ timeout: ctx.kTimeout });
  await expectLinuxWords(ctx, signSend, "Sign & Send's second step");
  await signSend.getByRole("button", { name: "Cancel" }).click();
  await closeTab(page);
}

// Drags the rectangle a digital signature goes in, near the top right of the
// first page, and waits for the toast that says the document is signed.
async function drawSignatureRect(ctx, signedToast) {
  const { page, actAndToast } = ctx;
  await page.getByTestId("page-viewer").evaluate((el) => el.scrollTo(0, 0));
  const b = await page.getByTestId("page-container").boundingBox();
  await actAndToast(
    page,
    async () => {
      await page.mouse.move(b.x + 420, b.y + 120);
      await page.mouse.down();
      await page.mouse.move(b.x + 560, b.y + 160, { steps: 3 });
      await page.mouse.move(b.x + 700, b.y + 200, { steps: 3 });
      await page.mouse.up();
    },
    signedToast,
  );
}

// Saves the signed document as `out` and answers what pdfsig says of it.
async function saveAsForPdfsig(ctx, out) {
  const { bridge, page, actAndToast, ribbonTab, ribbonButton, queueDialog } = ctx;
  await queueDialog(bridge, out);
  await ribbonTab(page, "File");
  // A toast left from an earlier save says nothing about this one.
  await actAndToast(page, () => ribbonButton(page, "Save As").click(), "Saved");
  return execFileSync("pdfsig", [out]).toString();
}

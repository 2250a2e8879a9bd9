// A large open file that another program cuts short while a writer of its
// own holds it open (so the system grants the window no lease to copy it
// under): the window read such a file whole, so the next page is drawn as
// it was, Save As writes the document with its own bytes, and a save over
// the cut file asks first, telling "The file changed on disk".
import { closeSync, ftruncateSync, openSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import path from "node:path";

// One page drawing a grey image of random bytes, over 32 MB: the window
// maps such a file rather than reading it.
function largePdf(file, side) {
  const pixels = randomBytes(side * side);
  const content = Buffer.from("q 612 0 0 792 0 0 cm /Im1 Do Q");
  const objects = [
    Buffer.from("<< /Type /Catalog /Pages 2 0 R >>"),
    Buffer.from("<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
    Buffer.from("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>"),
    Buffer.concat([Buffer.from(`<< /Length ${content.length} >>\nstream\n`), content, Buffer.from("\nendstream")]),
    Buffer.concat([
      Buffer.from(`<< /Type /XObject /Subtype /Image /Width ${side} /Height ${side} /ColorSpace /DeviceGray /BitsPerComponent 8 /Length ${pixels.length} >>\nstream\n`),
      pixels,
      Buffer.from("\nendstream"),
    ]),
  ];
  const parts = [Buffer.from("%PDF-1.7\n")];
  let at = parts[0].length;
  const offsets = [];
  objects.forEach((body, i) => {
    const piece = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`), body, Buffer.from("\nendobj\n")]);
    offsets.push(at);
    parts.push(piece);
    at += piece.length;
  });
  const xref = [`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`, ...offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`)];
  parts.push(Buffer.from(`${xref.join("")}trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${at}\n%%EOF\n`));
  writeFileSync(file, Buffer.concat(parts));
}

export default async function fileChanged(ctx) {
  const { bridge, page, work, step, check, queueDialog, actAndToast, pdfPages, closeTab, kTimeout, ribbonTab, ribbonButton } = ctx;
  step("file changed on disk: a large file cut short under a writer of its own still draws");
  const name = "changed-on-disk.pdf";
  const file = path.join(work, name);
  largePdf(file, 6000);
  const size = statSync(file).size;
  // Open for writing here before the window opens it: the system then
  // grants the window no lease.
  const writer = openSync(file, "r+");
  try {
    await queueDialog(bridge, file);
    await actAndToast(page, () => page.keyboard.press("Control+o"), `Opened: ${name}`);
    ftruncateSync(writer, 1000);
  } finally {
    closeSync(writer);
  }
  await page.keyboard.press("Control+Equal");
  await ribbonTab(page, "Home");
  await actAndToast(page, () => ribbonButton(page, "Rotate").click(), "Page rotated 90°");
  const told = await page.locator("[data-toast-type=error]").filter({ hasText: "The file changed on disk" }).count();
  check(told === 0, "a page of bytes read whole was refused as changed");

  step("file changed on disk: a save over the cut file asks first; Save As writes the document whole");
  const cut = readFileSync(file);
  await page.keyboard.press("Control+s");
  const question = page.getByRole("dialog", { name: "The file changed on disk" });
  await question.waitFor({ timeout: kTimeout });
  await question.getByRole("button", { name: "Cancel" }).click();
  await question.waitFor({ state: "detached", timeout: kTimeout });
  check(readFileSync(file).equals(cut), "Cancel wrote over the cut file");
  const copy = path.join(work, "changed-on-disk-copy.pdf");
  await queueDialog(bridge, copy);
  await actAndToast(page, () => page.keyboard.press("Control+Shift+s"), "Saved");
  check(pdfPages(copy) === 1 && statSync(copy).size >= size - 4096, `the Save As copy is ${statSync(copy).size} bytes, the opened file ${size}`);
  await closeTab(page);
}

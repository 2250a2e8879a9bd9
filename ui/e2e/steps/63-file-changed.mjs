// A large open file that another program cuts short while a writer of its
// own holds it open (so no lease lets the window copy it first): the next
// page drawn tells "The file changed on disk" with the file's name and a
// Save As… button, which starts the window's Save As; that save, of bytes
// that are gone, fails with the same words instead of writing a file.
import { closeSync, existsSync, ftruncateSync, openSync, writeFileSync } from "node:fs";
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

export default async function fileChanged({ bridge, page, work, step, check, queueDialog, actAndToast, expectToastAfter, toastMark, closeTab }) {
  step("file changed on disk: a page drawn after another program cut the open file short");
  const name = "changed-on-disk.pdf";
  const file = path.join(work, name);
  largePdf(file, 6000);
  // Open for writing here before the window opens it: the system then
  // grants the window no lease, and the change reaches the mapping.
  const writer = openSync(file, "r+");
  try {
    await queueDialog(bridge, file);
    await actAndToast(page, () => page.keyboard.press("Control+o"), `Opened: ${name}`);
    ftruncateSync(writer, 1000);
  } finally {
    closeSync(writer);
  }
  const told = new RegExp(`^The file changed on disk: ${name.replace(".", "\\.")}`);
  await actAndToast(page, () => page.keyboard.press("Control+Equal"), told);
  const toast = page.locator("[data-toast-type=error]").filter({ hasText: "The file changed on disk" }).first();
  const saveAs = toast.getByRole("button", { name: "Save As\u2026" });
  check(await saveAs.isVisible(), "the change is told without a Save As button");

  step("file changed on disk: Save As from the notice refuses to write the lost bytes");
  const copy = path.join(work, "changed-on-disk-copy.pdf");
  await queueDialog(bridge, copy);
  const mark = await toastMark(page);
  await saveAs.click();
  await expectToastAfter(page, /^Save failed: .*The file changed on disk: changed-on-disk\.pdf/, mark);
  check(!existsSync(copy), "a Save As of bytes that are gone wrote a file");
  await closeTab(page);
}

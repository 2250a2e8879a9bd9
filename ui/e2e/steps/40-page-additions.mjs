// Page additions in the browser: watermark, headers and footers, Bates
// numbers, page labels, inserting, splitting and extracting pages, and
// placing, moving and deleting a picture; each checked in the saved file.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import zlib from "node:zlib";

// A small RGBA PNG, w x h, red with a transparent left half.
function pngFile(file, w, h) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (kind, body) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(body.length);
    const kb = Buffer.concat([Buffer.from(kind), body]);
    const c = Buffer.alloc(4);
    c.writeUInt32BE(crc(kb));
    return Buffer.concat([len, kb, c]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < h; y++) {
    rows.push(0);
    for (let x = 0; x < w; x++) rows.push(220, 30, 30, x < w / 2 ? 120 : 255);
  }
  const png = Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", ihdr),
    chunk("IDAT", zlib.deflateSync(Buffer.from(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
  writeFileSync(file, png);
}

// The classic 1 x 1 GIF.
function gifFile(file) {
  const bytes = [
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff,
    0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02,
    0x02, 0x44, 0x01, 0x00, 0x3b,
  ];
  writeFileSync(file, Buffer.from(bytes));
}

// Pages that all draw their label in one embedded TrueType font, whose
// program is most of the file; qpdf writes the cross-reference table.
const kSharedFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
function sharedFontPdf(ctx, name, count) {
  ctx.check(existsSync(kSharedFont), `${kSharedFont} is missing (scripts/setup installs fonts-dejavu-core)`);
  const program = readFileSync(kSharedFont);
  const packed = zlib.deflateSync(program);
  const objects = [];
  // Adds an object and gives its number.
  const add = (body) => {
    objects.push(Buffer.isBuffer(body) ? body : Buffer.from(body));
    return objects.length;
  };
  const file = add(
    Buffer.concat([
      Buffer.from(`<< /Length ${packed.length} /Length1 ${program.length} /Filter /FlateDecode >>\nstream\n`),
      packed,
      Buffer.from("\nendstream"),
    ]),
  );
  const descriptor = add(
    `<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 ` +
      `/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 ${file} 0 R >>`,
  );
  const font = add(
    `<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 32 /LastChar 126 ` +
      `/Widths [${Array(95).fill(600).join(" ")}] /Encoding /WinAnsiEncoding /FontDescriptor ${descriptor} 0 R >>`,
  );
  const tree = objects.length + 1 + 2 * count;
  const kids = [];
  for (let i = 1; i <= count; i++) {
    const content = `0.2 0.4 0.8 rg 100 300 200 200 re f 0 0 0 rg BT /F1 36 Tf 40 40 Td (Page${i}) Tj ET`;
    const stream = add(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
    kids.push(add(`<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 612 792] /Contents ${stream} 0 R /Resources << /Font << /F1 ${font} 0 R >> >> >>`));
  }
  add(`<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${count} >>`);
  const catalog = add(`<< /Type /Catalog /Pages ${tree} 0 R >>`);
  const parts = [Buffer.from("%PDF-1.7\n")];
  objects.forEach((o, i) => parts.push(Buffer.from(`${i + 1} 0 obj\n`), o, Buffer.from("\nendobj\n")));
  parts.push(Buffer.from(`trailer << /Size ${objects.length + 1} /Root ${catalog} 0 R >>\n%%EOF\n`));
  const raw = path.join(ctx.work, `${name}.raw.pdf`);
  const out = path.join(ctx.work, `${name}.pdf`);
  writeFileSync(raw, Buffer.concat(parts));
  ctx.qpdf([raw, out]);
  return out;
}

// The fonts pdffonts lists in `file`: name, type and whether embedded, one
// entry per font object.
function fontsOf(file) {
  return execFileSync("pdffonts", [file])
    .toString()
    .split("\n")
    .slice(2)
    .filter(Boolean)
    .map((l) => l.trim().split(/\s+/).slice(0, 5).join(" "));
}

// A file made of some of `source`'s pages holds their shared font once.
function expectFontOnce(ctx, source, part, what) {
  const fonts = fontsOf(part);
  ctx.check(fonts.length === 1 && /^DejaVuSans TrueType WinAnsi yes/.test(fonts[0]), `pdffonts lists in the ${what}: ${JSON.stringify(fonts)}`);
  const [small, whole] = [statSync(part).size, statSync(source).size];
  ctx.check(small < whole, `the ${what} (${small} bytes) is not smaller than the document it came from (${whole} bytes)`);
}

export default async function pageAdditions(ctx) {
  const { bridge, page, work, step, check, openCopy, fivePages, queueDialog, ribbonTab, ribbonButton, actAndToast, dragMiddleBy, pdfText, pdfPages, saveNow, kTimeout } = ctx;
  const ipc = async (cmd, args = {}) => {
    const res = await ctx.bridgePost(bridge, `/ipc/${cmd}`, args);
    check(res.ok, `${cmd} answered ${res.status}: ${res.text}`);
    return JSON.parse(res.text);
  };
  const dialog = (name) => page.getByRole("dialog", { name });
  // Closes the active document, discarding what is not saved.
  const closeTab = async () => {
    const mark = await ctx.toastMark(page);
    await ctx.closeTab(page, "keys");
    await ctx.expectToastAfter(page, "Document closed", mark);
  };

  step("page additions: watermark");
  const wm = await openCopy(bridge, page, fivePages("pa-wm"), "pa-wm.pdf");
  await ribbonTab(page, "Page Layout");
  await ribbonButton(page, "Watermark").click();
  await dialog("Add Text Watermark").getByPlaceholder("e.g. CONFIDENTIAL").fill("Entwurf");
  // Flat, so text extraction reads it as one word.
  await dialog("Add Text Watermark").getByRole("combobox").first().selectOption({ label: "0° Flat" });
  await actAndToast(page, () => dialog("Add Text Watermark").getByRole("button", { name: "Apply Watermark" }).click(), "Watermark applied successfully");
  await saveNow(page);
  check(pdfText(wm, 3).includes("Entwurf"), `watermark not in the saved file: ${pdfText(wm, 3)}`);

  step("page additions: headers and footers");
  await ribbonButton(page, "Header & Footer").click();
  const hf = dialog("Header & Footer");
  await hf.getByTestId("preview-footerCenter").getByText("Page 1 of 5", { exact: true }).waitFor({ timeout: kTimeout });
  await actAndToast(page, () => hf.getByRole("button", { name: "Apply to Document" }).click(), "Headers & footers applied successfully");
  await saveNow(page);
  check(pdfText(wm, 4).includes("Page 4 of 5"), `footer missing: ${pdfText(wm, 4)}`);

  step("page additions: Bates numbers and page labels");
  const three = ctx.makePdf("pa-three", [1, 2, 3].map((n) => ({ w: 595, h: 842, color: "0.2 0.4 0.8", rect: "100 100 100 100", label: `P${n}` })));
  const bates = await openCopy(bridge, page, three, "pa-bates.pdf");
  await ribbonTab(page, "Page Layout");
  await ribbonButton(page, "Bates Numbers").click();
  await dialog("Bates Numbering").getByPlaceholder("e.g. ABC-").fill("ABC-");
  await page.getByTestId("bates-preview").getByText("ABC-000001").waitFor({ timeout: kTimeout });
  await actAndToast(page, () => dialog("Bates Numbering").getByRole("button", { name: "Apply" }).click(), "Bates numbers added to 3 pages");
  await ribbonButton(page, "Page Labels").click();
  await dialog("Page Labels").getByRole("combobox").selectOption("r");
  await actAndToast(page, () => dialog("Page Labels").getByRole("button", { name: "Apply" }).click(), "Page labels applied");
  await saveNow(page);
  check(pdfText(bates, 3).includes("ABC-000003"), `Bates number missing: ${pdfText(bates, 3)}`);
  const labels = execFileSync("qpdf", ["--json", "--json-key=pagelabels", bates]).toString();
  check(labels.includes('"/S": "/r"'), `page labels: ${labels}`);

  step("page additions: blank page after the last, split, extract with delete");
  await ribbonButton(page, "Insert").click();
  await dialog("Insert Pages").getByRole("combobox").nth(1).selectOption("last");
  await actAndToast(page, () => dialog("Insert Pages").getByRole("button", { name: "Insert", exact: true }).click(), "Inserted blank page at position 4");
  // The dialog closes once the page list is read again.
  await dialog("Insert Pages").waitFor({ state: "detached", timeout: kTimeout });
  await saveNow(page);
  check(pdfPages(bates) === 4, `blank page not added: ${pdfPages(bates)} pages`);
  await closeTab();

  // One font for all five pages: each output holds it once.
  const five = await openCopy(bridge, page, sharedFontPdf(ctx, "pa-split", 5), "pa-split.pdf");
  check(fontsOf(five).length === 1, `the fixture lists ${JSON.stringify(fontsOf(five))}`);
  await ribbonTab(page, "Page Layout");
  const part = path.join(work, "pa-split-part2.pdf");
  await queueDialog(bridge, part);
  await ribbonButton(page, "Split").click();
  // The second part's proposed name comes from the document's.
  const proposed = [];
  const onSaveDialog = (r) => {
    if (new URL(r.url()).pathname === "/ipc/shell:save_dialog") proposed.push(JSON.parse(r.postData() || "{}").defaultPath);
  };
  page.on("request", onSaveDialog);
  try {
    await actAndToast(page, () => dialog("Split PDF").getByRole("button", { name: "Split", exact: true }).click(), "Saved pages 3–5 (3 pages) to pa-split-part2.pdf. The open document keeps all its pages.");
  } finally {
    page.off("request", onSaveDialog);
  }
  check(JSON.stringify(proposed) === JSON.stringify(["pa-split-part2.pdf"]), `Split proposed ${JSON.stringify(proposed)}`);
  check(pdfPages(part) === 3, `split wrote ${pdfPages(part)} pages`);
  check((await ipc("is_document_dirty")) === false, "split marked the document changed");
  expectFontOnce(ctx, five, part, "split's part");

  const extracted = path.join(work, "pa-extracted.pdf");
  await queueDialog(bridge, extracted);
  await ribbonButton(page, "Extract").click();
  await dialog("Extract Pages").getByPlaceholder("e.g., 1, 3-5").fill("2, 4-5");
  await dialog("Extract Pages").getByRole("checkbox").check();
  await actAndToast(page, () => dialog("Extract Pages").getByRole("button", { name: "Extract & Save As PDF" }).click(), "Extracted and deleted 3 pages");
  check(pdfPages(extracted) === 3, `extract wrote ${pdfPages(extracted)} pages`);
  expectFontOnce(ctx, five, extracted, "extracted file");
  check((await ipc("get_doc_info")).page_count === 2, "extracted pages were not deleted");
  const undos = ctx.ipcCount("undo");
  await page.keyboard.press("Control+z");
  await ctx.ipcAnswer("undo", undos + 1);
  check((await ipc("get_doc_info")).page_count === 5, "one undo did not bring the extracted pages back");
  check(five.endsWith("pa-split.pdf"), "split fixture");
  await closeTab();

  step("page additions: place, move and delete a picture; a GIF goes as PNG");
  const pic = path.join(work, "pa-picture.png");
  pngFile(pic, 120, 60);
  const gif = path.join(work, "pa-picture.gif");
  gifFile(gif);
  const placed = await openCopy(bridge, page, fivePages("pa-image"), "pa-image.pdf");
  await ribbonTab(page, "Home");
  await queueDialog(bridge, pic);
  await actAndToast(page, () => ribbonButton(page, "Insert Image").click(), "Click to place at original size, or drag to size (Shift to stretch). Esc to cancel.");
  const box = await page.getByTestId("page-image").boundingBox();
  await actAndToast(
    page,
    // Inside the part of the page the window shows.
    () => page.mouse.click(box.x + 300, box.y + 200),
    "Image placed — drag to move, drag handles to resize, or press Delete to remove.",
  );
  let list = await ipc("get_placed_images", { pageIndex: 0 });
  check(list.length === 1 && list[0].pixel_width === 120, `placed images after the click: ${JSON.stringify(list)}`);
  const before = list[0];
  const handle = page.getByTestId("placed-image-0");
  const hb = await handle.boundingBox();
  await actAndToast(
    page,
    () => dragMiddleBy(page, hb, 40, 20),
    "Image moved",
  );
  list = await ipc("get_placed_images", { pageIndex: 0 });
  check(list.length === 1 && list[0].x > before.x + 5 && list[0].y < before.y - 3, `moved picture: ${JSON.stringify(list)} from ${JSON.stringify(before)}`);
  await page.getByTestId("placed-image-0").click();
  await actAndToast(page, () => page.keyboard.press("Delete"), "Image deleted");
  list = await ipc("get_placed_images", { pageIndex: 0 });
  check(list.length === 0, `deleted picture still listed: ${JSON.stringify(list)}`);

  await queueDialog(bridge, gif);
  await actAndToast(page, () => ribbonButton(page, "Insert Image").click(), "Click to place at original size, or drag to size (Shift to stretch). Esc to cancel.");
  await actAndToast(
    page,
    async () => {
      await page.mouse.move(box.x + 100, box.y + 100);
      await page.mouse.down();
      await page.mouse.move(box.x + 220, box.y + 220, { steps: 5 });
      await page.mouse.up();
    },
    "Image placed — drag to move, drag handles to resize, or press Delete to remove.",
  );
  await saveNow(page);
  const images = execFileSync("pdfimages", ["-list", placed]).toString();
  check(/ image +1 +1 /.test(images), `the GIF was not placed as a 1 x 1 image: ${images}`);
  await closeTab();
}

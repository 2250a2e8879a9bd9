import { afterEach, describe, expect, it, vi } from "vitest";
import {
  bytesToBase64,
  documentName,
  errorCode,
  errorText,
  fileFailureText,
  fileNameOf,
  formatBytes,
  formatRedactionReport,
  isMissingFileError,
  kMaxPageListEntries,
  parseLeadingInt,
  parsePageList,
  proposedFileName,
  kSaveAsInstead,
  withOverwriteConsent,
  withSignatureConsent,
  type ChangedFileChoice,
} from "./format";
import { IpcError } from "../ipc/transport";
import { handledRequest, kOpenRequestWindowMs, seenRequest } from "./openRequests";
import { filterActions, type PaletteAction } from "./palette";

describe("names", () => {
  it.each([
    ["/home/a/b/report.pdf", "report.pdf"],
    ["C:\\Users\\a\\doc.pdf", "doc.pdf"],
    ["C:\\mixed/dir\\x.pdf", "x.pdf"],
    ["/dir/", ""],
    ["", ""],
  ])("file name of %s is %s", (path, name) => expect(fileNameOf(path)).toBe(name));

  it.each([
    ["/home/a/text14-saved.pdf", "pdf", "text14-saved.pdf"],
    ["/home/a/report.final.pdf", "docx", "report.final.docx"],
    ["/home/a/.pdf", "txt", ".pdf.txt"],
    [null, "pdf", "document.pdf"],
  ])("a save of %s as .%s proposes %s", (path, ext, name) => expect(proposedFileName(path, ext)).toBe(name));

  it.each([
    ["/home/a/other.pdf", "Failed to open comparison: other.pdf — Failed to parse PDF: Invalid PDF header"],
    ["C:\\in\\other.pdf", "Failed to open comparison: other.pdf — Failed to parse PDF: Invalid PDF header"],
    [null, "Failed to open comparison: Failed to parse PDF: Invalid PDF header"],
  ])("a failure about %s names its file", (path, text) =>
    expect(fileFailureText("Failed to open comparison", path, "Failed to parse PDF: Invalid PDF header")).toBe(text),
  );

  it("falls back to the title, then Untitled", () => {
    expect(documentName("/a/b.pdf", "T")).toBe("b.pdf");
    expect(documentName(null, "T")).toBe("T");
    expect(documentName("", "")).toBe("Untitled");
    expect(documentName(undefined, null)).toBe("Untitled");
  });
});

describe("typed numbers and lists", () => {
  it.each([
    ["7", 7],
    ["7a", 7],
    ["  12 ", 12],
    ["+3", 3],
    ["-2", -2],
    ["abc", null],
    ["", null],
  ])("page entry %j reads as %j", (text, n) => expect(parseLeadingInt(text)).toBe(n));

  it.each([
    ["1-3, 5", undefined, [0, 1, 2, 4]],
    ["5, 1-2, 2", undefined, [0, 1, 4]],
    ["3-1", undefined, []],
    ["5-3, 2, 2, 0", undefined, [1]],
    ["0, x, 2-, 4", undefined, [3]],
    ["1-10", 4, [0, 1, 2, 3]],
    ["", undefined, []],
  ])("page list %j (pages %j)", (text, count, expected) => expect(parsePageList(text, count)).toEqual(expected));

  it("bounds a huge range instead of freezing", () => {
    const list = parsePageList("1-100000000");
    expect(list.length).toBe(kMaxPageListEntries);
  });
});

describe("formatting", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [1023, "1023.0 B"],
    [1536, "1.5 KB"],
    [1.5 * 1024 * 1024, "1.5 MB"],
  ])("size %f is %s", (n, text) => expect(formatBytes(n)).toBe(text));

  it("writes redaction reports with singular and plural nouns", () => {
    const zero = { redactions_applied: 1, glyphs_removed: 0, paths_modified: 0, images_modified: 0, annotations_removed: 0 };
    expect(formatRedactionReport(zero)).toBe("Redacted 1 area: no underlying content permanently removed");
    expect(formatRedactionReport({ ...zero, redactions_applied: 2, glyphs_removed: 1, images_modified: 3 })).toBe(
      "Redacted 2 areas: 1 character, 3 images permanently removed",
    );
    expect(formatRedactionReport({ ...zero, paths_modified: 2, annotations_removed: 1 })).toBe(
      "Redacted 1 area: 2 shapes, 1 annotation permanently removed",
    );
  });

  it.each([0, 1, 8192, 8193, 20000])("base64 of %i bytes equals the one-piece encoding", (n) => {
    const bytes = new Uint8Array(n);
    for (let i = 0; i < n; i++) bytes[i] = (i * 37 + 11) & 0xff;
    let whole = "";
    for (const b of bytes) whole += String.fromCharCode(b);
    expect(bytesToBase64(bytes)).toBe(btoa(whole));
  });

  it.each([
    [new IpcError("not_found", "Failed to read file: cannot open /x.pdf: No such file or directory"), "not_found", true],
    [new IpcError("damaged", "Failed to parse PDF: Object not found: 4 0 obj"), "damaged", false],
    [new IpcError("io", "Failed to read file: File not found"), "io", false],
    ["File not found: /x.pdf", "error", false],
    [new Error("No such file or directory"), "error", false],
    [undefined, "error", false],
  ])("%s has code %j, a missing file: %j", (e, code, missing) => {
    expect(errorCode(e)).toBe(code);
    // By the code alone: texts that say "not found" decide nothing.
    expect(isMissingFileError(e)).toBe(missing);
  });

  it("shows an IpcError as its message alone", () => {
    const e = new IpcError("password", "Decryption failed: Invalid password");
    expect(errorText(e)).toBe("Decryption failed: Invalid password");
    expect(`Failed to open: ${e}`).toBe("Failed to open: Decryption failed: Invalid password");
  });
});

describe("open requests", () => {
  it("counts the same key within the window as seen and keeps the first time", () => {
    const w = kOpenRequestWindowMs;
    let r = seenRequest(null, "/a.pdf", 1000);
    expect(r.seen).toBe(false);
    r = seenRequest(r.memory, "/a.pdf", 1500);
    expect(r.seen).toBe(true);
    r = seenRequest(r.memory, "/a.pdf", 1000 + w - 1);
    expect(r.seen).toBe(true);
    r = seenRequest(r.memory, "/a.pdf", 1000 + w);
    expect(r.seen).toBe(false);
    expect(seenRequest(r.memory, "/b.pdf", 1100 + w).seen).toBe(false);
  });

  it("still knows a request repeated after another one, and restarts its window once handled", () => {
    const w = kOpenRequestWindowMs;
    let r = seenRequest(null, "/a.pdf", 0);
    r = seenRequest(r.memory, "/b.pdf", 100);
    expect(r.seen).toBe(false);
    expect(seenRequest(r.memory, "/a.pdf", 200).seen).toBe(true);
    const handled = handledRequest(r.memory, "/a.pdf", w - 1);
    expect(seenRequest(handled, "/a.pdf", 2 * w - 2).seen).toBe(true);
    expect(seenRequest(handled, "/b.pdf", w + 100).seen).toBe(false);
  });
});

describe("palette filter", () => {
  const run = () => undefined;
  const actions: PaletteAction[] = [
    { id: "save-webpage", label: "Save Webpage as PDF…", keywords: "url html", run },
    { id: "save", label: "Save", keywords: "write disk", shortcut: "⌘S", run },
    { id: "save-as", label: "Save As…", keywords: "export copy", shortcut: "⌘⇧S", run },
    { id: "convert-docx", label: "Convert to Word", keywords: "export docx word", run },
    { id: "undo", label: "Undo", keywords: "revert", disabled: true, run },
  ];
  it.each([
    ["", ["save-webpage", "save", "save-as", "convert-docx"]],
    ["  DOCX ", ["convert-docx"]],
    ["save", ["save-webpage", "save", "save-as"]],
    ["undo", []],
    ["zzz", []],
  ])("query %j lists %j", (q, ids) => expect(filterActions(actions, q).map((a) => a.id)).toEqual(ids));
});

describe("withSignatureConsent", () => {
  const refusal = new IpcError(
    "signed",
    "This document is digitally signed. Redacting the matches will invalidate 1 signature.",
  );
  afterEach(() => vi.unstubAllGlobals());

  // first: what the command does without consent; answer: the user's reply.
  it.each([
    { name: "runs once when nothing is signed", first: "ok", answer: null, result: 7, calls: [false], asked: false },
    { name: "runs again on a yes", first: "signed", answer: true, result: 7, calls: [false, true], asked: true },
    { name: "stops at a no", first: "signed", answer: false, result: undefined, calls: [false], asked: true },
  ])("$name", async ({ first, answer, result, calls, asked }) => {
    const confirm = vi.fn(() => answer);
    vi.stubGlobal("window", { confirm });
    const seen: boolean[] = [];
    const got = await withSignatureConsent(async (consent) => {
      seen.push(consent);
      if (!consent && first === "signed") throw refusal;
      return 7;
    });
    expect(got).toBe(result);
    expect(seen).toEqual(calls);
    expect(confirm).toHaveBeenCalledTimes(asked ? 1 : 0);
    if (asked) expect(confirm).toHaveBeenCalledWith(`${refusal.message} Continue?`);
  });

  it("passes any other failure on without asking", async () => {
    const confirm = vi.fn(() => true);
    vi.stubGlobal("window", { confirm });
    const other = new IpcError("permission", "This document does not allow content modification.");
    await expect(withSignatureConsent(() => Promise.reject(other))).rejects.toBe(other);
    expect(confirm).not.toHaveBeenCalled();
  });
});

describe("withOverwriteConsent", () => {
  const refusal = new IpcError("changed_on_disk", "/d/a.pdf was changed by another program since you opened it");

  // first: what the save does without consent; choice: the user's answer.
  it.each([
    { name: "saves once when the file is unchanged", first: "ok", choice: null, result: 7, calls: [false] },
    { name: "saves again over it on Overwrite", first: "changed", choice: "overwrite", result: 7, calls: [false, true] },
    { name: "hands back Save As", first: "changed", choice: "saveAs", result: kSaveAsInstead, calls: [false] },
    { name: "stops at Cancel", first: "changed", choice: "cancel", result: undefined, calls: [false] },
  ] as const)("$name", async ({ first, choice, result, calls }) => {
    const ask = vi.fn(async (_message: string): Promise<ChangedFileChoice> => choice ?? "cancel");
    const seen: boolean[] = [];
    const got = await withOverwriteConsent(async (overwrite) => {
      seen.push(overwrite);
      if (!overwrite && first === "changed") throw refusal;
      return 7;
    }, ask);
    expect(got).toBe(result);
    expect(seen).toEqual(calls);
    if (choice) expect(ask).toHaveBeenCalledWith(refusal.message);
    else expect(ask).not.toHaveBeenCalled();
  });

  it("passes any other failure on without asking", async () => {
    const ask = vi.fn(async (): Promise<ChangedFileChoice> => "overwrite");
    const other = new IpcError("permission", "This file is read-only; use Save As");
    await expect(withOverwriteConsent(() => Promise.reject(other), ask)).rejects.toBe(other);
    expect(ask).not.toHaveBeenCalled();
  });
});

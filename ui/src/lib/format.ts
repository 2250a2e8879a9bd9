// Small text helpers shared by the root and its views.
import { IpcError, type ErrorCode } from "../ipc/transport";
import type { RedactionReport } from "../ipc/types";

// Last component of a path; backslashes and slashes both separate.
export function fileNameOf(path: string | null | undefined): string {
  if (!path) return "";
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? "";
}

// A failure that concerns one file: "WHAT: NAME — why", naming the file by
// its last component; "WHAT: why" when there is no file to name.
export function fileFailureText(what: string, path: string | null | undefined, why: string): string {
  const name = fileNameOf(path);
  return name ? `${what}: ${name} — ${why}` : `${what}: ${why}`;
}

// The name a tab or a prompt shows: file name, else title, else "Untitled".
export function documentName(filePath?: string | null, title?: string | null): string {
  const name = fileNameOf(filePath);
  if (name) return name;
  if (title) return title;
  return "Untitled";
}

// The name a save or an export proposes: the document's own file name with
// `ext` for its extension, or "document.<ext>" for a document without a file.
export function proposedFileName(filePath: string | null | undefined, ext: string): string {
  const name = fileNameOf(filePath);
  const dot = name.lastIndexOf(".");
  const base = dot > 0 ? name.slice(0, dot) : name;
  return `${base || "document"}.${ext}`;
}

// What a typed page number reads as: an integer read from the start of the
// text (leading blanks and a sign allowed), else null.
export function parseLeadingInt(text: string): number | null {
  const n = parseInt(text, 10);
  return Number.isNaN(n) ? null : n;
}

// Byte sizes as "1.5 KB": one decimal, units of 1024.
export function formatBytes(n: number): string {
  if (!(n > 0)) return "0 B";
  const units = ["B", "KB", "MB", "GB"];
  const i = Math.min(units.length - 1, Math.floor(Math.log(n) / Math.log(1024)));
  return `${(n / Math.pow(1024, i)).toFixed(1)} ${units[i]}`;
}

// A bound on what a typed page list may expand to: "1-100000000" must not
// freeze the window building a list nobody can use.
export const kMaxPageListEntries = 100_000;

// "1-3, 5" (1-based) to sorted 0-based indices without duplicates. Parts
// that are not numbers or ranges, and reversed ranges such as 5-3, add
// nothing; a page count, when given, drops pages beyond it.
export function parsePageList(text: string, pageCount?: number): number[] {
  const out = new Set<number>();
  const limit = pageCount !== undefined ? Math.min(pageCount, kMaxPageListEntries) : kMaxPageListEntries;
  for (const raw of text.split(",")) {
    const part = raw.trim();
    if (!part) continue;
    const range = /^(\d+)\s*-\s*(\d+)$/.exec(part);
    const single = /^(\d+)$/.exec(part);
    let lo: number;
    let hi: number;
    if (range) {
      lo = Number(range[1]);
      hi = Number(range[2]);
      if (lo > hi) continue;
    } else if (single) {
      lo = hi = Number(single[1]);
    } else {
      continue;
    }
    lo = Math.max(lo, 1);
    hi = Math.min(hi, limit);
    for (let p = lo; p <= hi; p++) out.add(p - 1);
  }
  return [...out].sort((a, b) => a - b);
}

function plural(n: number, noun: string): string {
  return `${n} ${noun}${n === 1 ? "" : "s"}`;
}

export function formatRedactionReport(report: RedactionReport): string {
  const parts: string[] = [];
  if (report.glyphs_removed) parts.push(plural(report.glyphs_removed, "character"));
  if (report.paths_modified) parts.push(plural(report.paths_modified, "shape"));
  if (report.images_modified) parts.push(plural(report.images_modified, "image"));
  if (report.annotations_removed) parts.push(plural(report.annotations_removed, "annotation"));
  const what = parts.length ? parts.join(", ") : "no underlying content";
  const areas = report.redactions_applied === 1 ? "area" : "areas";
  return `Redacted ${report.redactions_applied} ${areas}: ${what} permanently removed`;
}

const kBase64Chunk = 8192;

// Chunked so that a large image never hands too many values to one
// String.fromCharCode call.
export function bytesToBase64(bytes: Uint8Array | number[]): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += kBase64Chunk) {
    const chunk = Array.from(bytes.slice(i, i + kBase64Chunk) as ArrayLike<number>);
    binary += String.fromCharCode(...chunk);
  }
  return btoa(binary);
}

// Whether a call failed because the file it named is gone (so it may leave
// the recent list); a damaged file, whose texts may say "not found" too, is
// not. Decided by the error's code, never by its words.
export function isMissingFileError(e: unknown): boolean {
  return errorCode(e) === "not_found";
}

// The code of what a call rejected with; "error" for anything that is not
// an IpcError (a bare text, an exception of the front end's own).
export function errorCode(e: unknown): ErrorCode {
  return e instanceof IpcError ? e.code : "error";
}

// A command that would invalidate the document's digital signatures is
// refused with the code "signed" and a text naming them; the user is asked,
// and on yes the command runs again with the consent. Undefined when the
// user says no (an answer of the back end is never undefined).
export async function withSignatureConsent<T>(run: (consent: boolean) => Promise<T>): Promise<T | undefined> {
  try {
    return await run(false);
  } catch (e) {
    if (errorCode(e) !== "signed") throw e;
    if (!window.confirm(`${errorText(e)} Continue?`)) return undefined;
    return run(true);
  }
}

// What the user chose when the file to be saved over was changed by
// another program since it was opened.
export type ChangedFileChoice = "overwrite" | "saveAs" | "cancel";
// The answer of withOverwriteConsent when the user chose to save under
// another name instead.
export const kSaveAsInstead: unique symbol = Symbol("save as instead");

// A save over a file that another program changed since it was opened is
// refused with the code "changed_on_disk"; the user is asked, and only an
// "overwrite" runs the save again with the consent. Undefined on "cancel".
export async function withOverwriteConsent<T>(
  run: (overwrite: boolean) => Promise<T>,
  ask: (message: string) => Promise<ChangedFileChoice>,
): Promise<T | typeof kSaveAsInstead | undefined> {
  try {
    return await run(false);
  } catch (e) {
    if (errorCode(e) !== "changed_on_disk") throw e;
    const choice = await ask(errorText(e));
    if (choice === "overwrite") return run(true);
    return choice === "saveAs" ? kSaveAsInstead : undefined;
  }
}

// "N signature(s) removed" for answers that count them; empty for none.
export function signaturesRemovedText(count: number | null | undefined): string {
  if (!count) return "";
  return count === 1 ? "1 signature removed" : `${count} signatures removed`;
}

export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// Unix seconds as the system's short local date.
export function formatShortDate(seconds: number): string {
  const d = new Date(seconds * 1000);
  return Number.isNaN(d.getTime()) ? "" : d.toLocaleDateString();
}

// What opening a file says: the file's name in every failure, the tab a
// file that is open already switched to, and the repair a damaged file
// needed before it could be shown.
import type { DocInfo, TabInfo } from "../../ipc/types";
import { fileFailureText } from "../../lib/format";

export const kRepairedNotice = "This file was damaged and has been repaired; some content may be missing.";

// "Failed to open: NAME — why", or without a name (the dialog itself
// failed) "Failed to open: why" as before.
export function openFailedText(name: string, why: string): string {
  return fileFailureText("Failed to open", name, why);
}

export function alreadyOpenText(name: string): string {
  return `Already open: ${name}`;
}

// An open answers the tab that shows the file: one of the tabs the page
// knew before it asked, when the file was open already.
export function isAlreadyOpen(info: DocInfo, tabsBefore: readonly TabInfo[]): boolean {
  return !!info.tab_id && tabsBefore.some((t) => t.id === info.tab_id);
}

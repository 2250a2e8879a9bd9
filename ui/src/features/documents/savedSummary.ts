// What the end of a save changes in the summary of the document shown.
import type { DocInfo, SaveResult } from "../../ipc/types";

// The tab of a save this page started (null for a document without tabs),
// or none when the page did not start the save that ended.
export type SavingTab = string | null | undefined;

// "read back" when the page cannot tell which document was saved: it asks
// the back end. Otherwise the summary to install, or null to keep the one
// shown (another tab is shown by now, or the file is the same).
// The result is an event's payload, taken as it comes: a field may be missing.
export function savedSummary(
  info: DocInfo | null,
  savingTab: SavingTab,
  result: Partial<SaveResult>,
): DocInfo | null | "read back" {
  if (savingTab === undefined || !result.path) return "read back";
  if (!info || (info.tab_id ?? null) !== savingTab || info.file_path === result.path) return null;
  return { ...info, file_path: result.path };
}

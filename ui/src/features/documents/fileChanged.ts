// What the window says when another program rewrote the open file under
// the document: the answer's own text, with the one way left to keep the
// edits, a save under a new name.
import { errorCode, errorText } from "../../lib/format";
import type { ToastFn } from "../toasts/toastStore";

export const kSaveAsLabel = "Save As\u2026";

export function isFileChanged(e: unknown): boolean {
  return errorCode(e) === "file_changed";
}

// Tells of the change with a Save As… button; false for any other error,
// which the caller reports its own way.
export function reportFileChanged(e: unknown, toast: ToastFn, saveAs: () => void): boolean {
  if (!isFileChanged(e)) return false;
  toast(errorText(e), "error", { label: kSaveAsLabel, run: saveAs });
  return true;
}

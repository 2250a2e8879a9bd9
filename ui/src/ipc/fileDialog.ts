// The loopback bridge's file dialogs. A browser cannot hand the page a path
// on the machine the program runs on, so the bridge asks the page to draw
// the dialog: it announces each request as "file-dialog-request" while the
// shell's dialog operation waits, the page lists folders one at a time and
// sends back the pick (or a cancel), which becomes that operation's answer.
import { bridgeRequest, listen, type Unlisten } from "./transport";
import type { DialogFilter } from "./client";

export interface FileDialogRequest {
  id: string;
  kind: "open" | "save" | "folder";
  multiple: boolean;
  title: string;
  filters: DialogFilter[];
  // Where the dialog starts, and the name a save dialog offers.
  folder: string;
  name: string;
}

export interface FolderEntry {
  name: string;
  kind: "folder" | "file";
}

export interface FolderListing {
  path: string;
  parent: string | null;
  entries: FolderEntry[];
  truncated: boolean;
}

export const listFolder = (id: string, path: string, filter: number) =>
  bridgeRequest<FolderListing>("list", { id, path, filter });

// Answers the chosen paths, or {exists: true} when a save would replace a
// file and `replace` was not given.
export const pickInDialog = (id: string, folder: string, names: string[], replace = false) =>
  bridgeRequest<unknown>("dialog", { id, folder, names, replace });

export const cancelDialog = (id: string) => bridgeRequest<null>("dialog", { id, cancel: true });

export function onFileDialogRequest(handler: (request: FileDialogRequest) => void): Unlisten {
  return listen("file-dialog-request", (payload) => handler(payload as FileDialogRequest));
}

export function onFileDialogClosed(handler: (id: string) => void): Unlisten {
  return listen("file-dialog-closed", (payload) => handler(String((payload as { id?: string } | null)?.id ?? "")));
}

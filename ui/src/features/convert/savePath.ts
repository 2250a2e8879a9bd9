// The save dialog asked for one kind of file, and the size an export reports.
import * as ipc from "../../ipc/client";

export async function savePath(filter: string, ext: string, defaultPath: string): Promise<string | null> {
  return ipc.firstDialogPath(await ipc.saveDialog({ filters: [{ name: filter, extensions: [ext] }], defaultPath }));
}

export const kb = (bytes: number) => (bytes / 1024).toFixed(1);

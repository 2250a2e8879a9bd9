import { describe, expect, it, vi } from "vitest";
import { IpcError } from "../../ipc/transport";
import { reportFileChanged } from "./fileChanged";

describe("file changed on disk", () => {
  it("tells of the change in the back end's words with a Save As action, and leaves other failures alone", () => {
    const toast = vi.fn();
    const saveAs = vi.fn();
    const changed = new IpcError("file_changed", "The file changed on disk: big.pdf was rewritten by another program");
    expect(reportFileChanged(changed, toast, saveAs)).toBe(true);
    expect(toast).toHaveBeenCalledTimes(1);
    const [text, type, action] = toast.mock.calls[0];
    expect([text, type, action.label]).toEqual([changed.message, "error", "Save As\u2026"]);
    action.run();
    expect(saveAs).toHaveBeenCalledTimes(1);

    for (const other of [new IpcError("io", "The file changed on disk"), new Error("x"), "text"]) {
      expect(reportFileChanged(other, toast, saveAs)).toBe(false);
    }
    expect(toast).toHaveBeenCalledTimes(1);
  });
});

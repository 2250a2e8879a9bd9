// "Extract Pages": the listed pages written to a new file, optionally
// deleted from the document afterwards (the root does that).
import { useState } from "react";
import { DialogFrame } from "../../components/DialogFrame";
import * as ipc from "../../ipc/client";
import { errorText, kMaxPageListEntries } from "../../lib/format";

type ToastFn = (text: string, kind?: "info" | "success" | "error") => void;

// "3-5, 1, x, 5-3" to [0, 2, 3, 4]: leading digits count ("3x" is 3),
// reversed ranges and non-numbers add nothing, numbers past the document
// are kept for the back end to refuse. Bounded like every typed list.
export function extractIndices(text: string): number[] {
  const out = new Set<number>();
  for (const piece of text.split(",")) {
    if (out.size >= kMaxPageListEntries) break;
    if (piece.includes("-")) {
      const parts = piece.split("-");
      const lo = parseInt(parts[0].trim(), 10);
      const hi = parseInt((parts[1] ?? "").trim(), 10);
      if (Number.isNaN(lo) || Number.isNaN(hi) || lo > hi) continue;
      for (let n = lo; n <= hi && out.size < kMaxPageListEntries; n++) if (n - 1 >= 0) out.add(n - 1);
    } else {
      const n = parseInt(piece.trim(), 10);
      if (!Number.isNaN(n) && n - 1 >= 0) out.add(n - 1);
    }
  }
  return [...out].sort((a, b) => a - b);
}

export function ExtractPagesDialog({
  onClose,
  toast,
  onExtractDone,
}: {
  onClose: () => void;
  toast: ToastFn;
  onExtractDone: (indices: number[]) => void;
}) {
  const [text, setText] = useState("");
  const [remove, setRemove] = useState(false);
  const extract = async () => {
    if (!text.trim()) {
      toast("Please specify pages", "error");
      return;
    }
    const indices = extractIndices(text);
    if (indices.length === 0) {
      toast("Invalid page selection", "error");
      return;
    }
    try {
      const path = ipc.firstDialogPath(
        await ipc.saveDialog({ defaultPath: "extracted.pdf", filters: [{ name: "PDF Files", extensions: ["pdf"] }] }),
      );
      if (!path) return;
      await ipc.extractPages(indices, path);
      if (remove) onExtractDone(indices);
      else toast(`Extracted ${indices.length} pages successfully`, "success");
      onClose();
    } catch (e) {
      toast(`Extraction failed: ${errorText(e)}`, "error");
    }
  };
  return (
    <DialogFrame title="Extract Pages" onClose={onClose}>
      <div className="flex w-[400px] flex-col gap-3 text-sm">
        <label className="flex flex-col gap-1">
          Pages to extract
          <input className="rounded border border-slate-300 px-2 py-1" placeholder="e.g., 1, 3-5" value={text} onChange={(e) => setText(e.target.value)} />
        </label>
        <p className="text-xs text-slate-500">Specify page numbers and/or ranges separated by commas.</p>
        <label className="flex items-center gap-2">
          <input type="checkbox" checked={remove} onChange={(e) => setRemove(e.target.checked)} />
          Delete the pages after extraction
        </label>
        <div className="flex justify-end gap-2">
          <button type="button" className="rounded bg-blue-600 px-3 py-1.5 text-white" onClick={() => void extract()}>
            Extract & Save As PDF
          </button>
          <button type="button" className="rounded border border-slate-300 px-3 py-1.5" onClick={onClose}>
            Cancel
          </button>
        </div>
      </div>
    </DialogFrame>
  );
}

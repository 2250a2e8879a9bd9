// Runs text recognition over several PDF files; each result is written
// beside its source as NAME_ocr.pdf (or NAME_ocr_editable.pdf).
import { useEffect, useRef, useState } from "react";
import { useDialogEscape } from "../../components/Modal";
import { listen, openDialog } from "../../ipc/client";
import { batchOcr, checkOcrSetup, type BatchOcrProgress } from "../../ipc/ocr";
import { errorText } from "../../lib/format";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

export function progressLine(p: BatchOcrProgress): string {
  if (p.status === "converting") return `Processing ${p.file} (${p.current}/${p.total})…`;
  if (p.status === "done") return `Done: ${p.file}`;
  return `Error: ${p.message ?? ""}`;
}

export function BatchOcrDialog({ onClose, onToast }: { onClose: () => void; onToast: ToastFn }) {
  const [paths, setPaths] = useState<string[]>([]);
  const [editable, setEditable] = useState(false);
  const [enhance, setEnhance] = useState(true);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<BatchOcrProgress | null>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  useDialogEscape(panelRef, onClose);

  useEffect(() => listen("batch-ocr-progress", (payload) => setProgress(payload as BatchOcrProgress)), []);

  const select = async () => {
    const answer = await openDialog({ multiple: true, filters: [{ name: "PDF", extensions: ["pdf"] }] }).catch(() => null);
    if (answer === null || answer === undefined) return;
    if (typeof answer === "string") setPaths(answer ? [answer] : []);
    else if (Array.isArray(answer)) setPaths(answer.filter((p) => !!p));
    else if (typeof answer.path === "string" && answer.path) setPaths([answer.path]);
  };

  const run = async () => {
    setRunning(true);
    try {
      const status = await checkOcrSetup();
      if (!status.available) {
        onToast(status.message, "error");
        return;
      }
      const r = await batchOcr(paths, editable, enhance);
      // A failure is said with the first file it concerns ("name: why").
      const first = r.failed > 0 && r.errors[0] ? `. ${r.errors[0]}` : "";
      onToast(`Batch OCR complete: ${r.succeeded} succeeded, ${r.failed} failed${first}`, r.failed > 0 ? "info" : "success");
      if (r.succeeded > 0) onClose();
    } catch (e) {
      onToast(errorText(e), "error");
    } finally {
      setRunning(false);
      setProgress(null);
    }
  };

  return (
    <div className="fixed inset-0 z-[100] flex items-center justify-center bg-slate-800/30 backdrop-blur-sm">
      <div ref={panelRef} role="dialog" aria-modal="true" aria-label="Batch OCR" className="w-[520px] rounded-lg border border-slate-200 bg-white shadow-xl">
        <div className="flex items-center justify-between border-b border-slate-200 px-5 py-3">
          <h2 className="text-lg font-semibold text-slate-800">Batch OCR</h2>
          <button type="button" aria-label="Close" className="rounded px-2 text-xl leading-none text-slate-500 hover:bg-slate-100" onClick={onClose}>
            x
          </button>
        </div>
        <div className="space-y-3 px-5 py-4 text-sm">
          <p className="text-slate-600">Run OCR on multiple PDF files. Output is saved alongside each source file.</p>
          <button type="button" disabled={running} className="rounded border border-slate-300 px-3 py-1 disabled:opacity-50" onClick={() => void select()}>
            Select PDFs… ({paths.length} selected)
          </button>
          <label className="flex items-center gap-2">
            <input type="checkbox" checked={editable} onChange={(e) => setEditable(e.target.checked)} />
            Make searchable and editable
          </label>
          <label className="flex items-center gap-2">
            <input type="checkbox" checked={enhance} onChange={(e) => setEnhance(e.target.checked)} />
            Enhance scans (deskew, contrast, despeckle)
          </label>
          {progress ? (
            <div data-testid="batch-ocr-progress" className="text-slate-700">
              {progressLine(progress)}
            </div>
          ) : null}
        </div>
        <div className="flex justify-end gap-2 border-t border-slate-200 px-5 py-3 text-sm">
          <button type="button" disabled={running} className="rounded border border-slate-300 px-3 py-1 disabled:opacity-50" onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            disabled={running || paths.length === 0}
            className="rounded bg-blue-600 px-3 py-1 text-white disabled:opacity-50"
            onClick={() => void run()}
          >
            {running ? "Running…" : "Run OCR"}
          </button>
        </div>
      </div>
    </div>
  );
}

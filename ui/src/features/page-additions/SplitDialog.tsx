// "Split PDF": the pages after a given page, chunks of N pages, or one file
// per page, written to new files; the open document stays as it is.
import { useRef, useState } from "react";
import { useDialogEscape } from "../../components/Modal";
import * as ipc from "../../ipc/client";
import { splitPdf, splitPdfAllPages, splitPdfEvery } from "../../ipc/pageAdditions";
import { errorText, fileNameOf } from "../../lib/format";

type ToastFn = (text: string, kind?: "info" | "success" | "error") => void;
type Mode = "at" | "every" | "all";

export function splitBaseName(filePath: string | null | undefined): string {
  const name = fileNameOf(filePath);
  return name ? name.replace(/\.pdf$/i, "") : "document";
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function SplitDialog({
  pageCount,
  filePath,
  onClose,
  toast,
}: {
  pageCount: number;
  filePath: string | null | undefined;
  onClose: () => void;
  toast: ToastFn;
}) {
  const [mode, setMode] = useState<Mode>("at");
  const [at, setAt] = useState(Math.min(2, pageCount));
  const [every, setEvery] = useState(1);
  const [busy, setBusy] = useState(false);
  const base = splitBaseName(filePath);
  const close = () => {
    if (!busy) onClose();
  };
  const panelRef = useRef<HTMLDivElement>(null);
  useDialogEscape(panelRef, close);

  const pickFolder = async (): Promise<string | null> => {
    const answer = await ipc.openDialog({ directory: true, multiple: false, title: "Choose output folder" });
    return typeof answer === "string" && answer ? answer : null;
  };

  const run = async () => {
    setBusy(true);
    try {
      if (mode === "at") {
        if (at < 1 || at >= pageCount) {
          toast(`Choose a page between 1 and ${pageCount - 1}`, "error");
          return;
        }
        const path = ipc.firstDialogPath(
          await ipc.saveDialog({ defaultPath: `${base}-part2.pdf`, filters: [{ name: "PDF Files", extensions: ["pdf"] }] }),
        );
        if (!path) return;
        const n = await splitPdf(at, path);
        toast(`Saved pages ${at + 1}–${pageCount} (${plural(n, "page")}) to ${fileNameOf(path)}. The open document keeps all its pages.`, "success");
        onClose();
      } else if (mode === "every") {
        if (every < 1) {
          toast("Pages per file must be at least 1", "error");
          return;
        }
        const dir = await pickFolder();
        if (!dir) return;
        const paths = await splitPdfEvery(every, dir, base);
        toast(`Created ${plural(paths.length, "PDF file")}`, "success");
        onClose();
      } else {
        const dir = await pickFolder();
        if (!dir) return;
        const paths = await splitPdfAllPages(dir, base);
        toast(`Created ${plural(paths.length, "single-page PDF")}`, "success");
        onClose();
      }
    } catch (e) {
      toast(`Split failed: ${errorText(e)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  const card = (value: Mode, title: string, text: string) => (
    <label className={`flex cursor-pointer gap-2 rounded border p-2 ${mode === value ? "border-blue-500 bg-blue-50" : "border-slate-200"}`}>
      <input type="radio" name="split-mode" checked={mode === value} onChange={() => setMode(value)} />
      <span>
        <span className="block font-semibold">{title}</span>
        <span className="block text-xs text-slate-500">{text}</span>
      </span>
    </label>
  );
  const field = "w-24 rounded border border-slate-300 px-2 py-1 text-sm";
  const count = (v: string) => (v.trim() === "" ? 0 : Number(v) || 0);
  return (
    <div className="fixed inset-0 z-[100] flex items-center justify-center bg-slate-800/30" onMouseDown={close}>
      <div ref={panelRef} role="dialog" aria-modal="true" aria-label="Split PDF" className="w-[520px] rounded-lg bg-white p-5 text-sm shadow-xl" onMouseDown={(e) => e.stopPropagation()}>
        <div className="mb-1 flex items-center justify-between">
          <h2 className="text-lg font-semibold">Split PDF</h2>
          <button type="button" aria-label="Close" disabled={busy} onClick={close}>
            ×
          </button>
        </div>
        <p className="mb-3 text-xs text-slate-500">Extract pages into new files. Your open document is not modified.</p>
        <div className="flex flex-col gap-2">
          {card("at", "Split after page", "Save the pages after page N to a new file.")}
          {card("every", "Split every N pages", "Create multiple PDFs with a fixed number of pages each.")}
          {card("all", "Split into single pages", "Save every page as its own PDF file.")}
        </div>
        {mode === "at" ? (
          <div className="mt-3 flex flex-col gap-1">
            <label className="flex items-center gap-2">
              Split after page
              <input type="number" min={1} max={Math.max(1, pageCount - 1)} className={field} value={at} onChange={(e) => setAt(count(e.target.value))} />
            </label>
            <span className="text-xs text-slate-500">
              Pages {at + 1}–{pageCount} are saved to the new file. This document keeps all {pageCount} pages.
            </span>
          </div>
        ) : null}
        {mode === "every" ? (
          <label className="mt-3 flex items-center gap-2">
            Pages per file
            <input type="number" min={1} max={pageCount} className={field} value={every} onChange={(e) => setEvery(count(e.target.value))} />
          </label>
        ) : null}
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" disabled={busy || pageCount < 2} className="rounded bg-blue-600 px-3 py-1.5 text-white disabled:opacity-50" onClick={() => void run()}>
            {busy ? "Splitting…" : "Split"}
          </button>
          <button type="button" disabled={busy} className="rounded border border-slate-300 px-3 py-1.5" onClick={close}>
            Cancel
          </button>
        </div>
      </div>
    </div>
  );
}

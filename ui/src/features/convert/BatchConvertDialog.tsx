// Converts a list of files to one target format, showing each file's
// progress from the back end's "batch-progress" events.
import { useEffect, useRef, useState } from "react";
import { listen, openDialog } from "../../ipc/client";
import { batchConvert, type BatchProgress } from "../../ipc/convert";
import { applyProgress, statusText, type Row } from "./batch";
import { errorText } from "../../lib/format";
import { dialogPaths, fileNameOf, plural } from "./paths";
import { Panel, kButton, kPrimary } from "./Panel";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

export const kTargets = [
  { id: "pdf", label: "To PDF", description: "Word, images, text → PDF" },
  { id: "docx", label: "To Word", description: "PDF → .docx" },
  { id: "xlsx", label: "To Excel", description: "PDF → .xlsx" },
  { id: "pptx", label: "To PowerPoint", description: "PDF → .pptx" },
  { id: "html", label: "To HTML", description: "PDF → .html" },
  { id: "png", label: "To Images", description: "PDF pages → .png" },
  { id: "txt", label: "To Text", description: "PDF → .txt" },
  { id: "md", label: "To Markdown", description: "PDF → .md" },
  { id: "csv", label: "To CSV", description: "PDF → .csv" },
  { id: "rtf", label: "To RTF", description: "PDF → .rtf" },
  { id: "json", label: "To JSON", description: "PDF → .json" },
  { id: "ofd", label: "To OFD", description: "PDF → .ofd" },
] as const;

const kConvertible = ["docx", "pptx", "xlsx", "png", "jpg", "jpeg", "txt", "md", "html", "htm", "csv", "rtf"];

export function BatchConvertDialog({ onClose, toast }: { onClose: () => void; toast: ToastFn }) {
  const [format, setFormat] = useState<string>("docx");
  const [rows, setRows] = useState<Row[]>([]);
  const [outputDir, setOutputDir] = useState<string | null>(null);
  const [converting, setConverting] = useState(false);
  const [progress, setProgress] = useState<{ current: number; total: number } | null>(null);
  // Progress events travel apart from the run's answer and may come after
  // it: the rows take them from the first run on, the bar only while a run
  // is going.
  const listening = useRef(false);
  const running = useRef(false);

  useEffect(
    () =>
      listen("batch-progress", (payload) => {
        if (!listening.current) return;
        const p = payload as BatchProgress;
        if (running.current) setProgress({ current: p.current, total: p.total });
        setRows((list) => applyProgress(list, p));
      }),
    [],
  );

  const close = () => {
    if (!converting) onClose();
  };
  const choose = (id: string) => {
    if (converting) return;
    if ((id === "pdf") !== (format === "pdf")) setRows([]);
    setFormat(id);
  };
  const add = async () => {
    const filters =
      format === "pdf" ? [{ name: "Convertible Files", extensions: kConvertible }] : [{ name: "PDF Files", extensions: ["pdf"] }];
    const answer = await openDialog({ multiple: true, filters }).catch(() => null);
    setRows((list) => {
      const out = [...list];
      for (const path of dialogPaths(answer)) {
        if (!out.some((r) => r.path === path)) out.push({ path, name: fileNameOf(path), status: "pending" });
      }
      return out;
    });
  };
  const chooseFolder = async () => {
    const answer = await openDialog({ directory: true }).catch(() => null);
    const [folder] = dialogPaths(answer);
    if (folder) setOutputDir(folder);
  };
  const convert = async () => {
    if (rows.length === 0 || converting) return;
    setConverting(true);
    listening.current = true;
    running.current = true;
    setRows((list) => list.map((r) => ({ path: r.path, name: r.name, status: "pending" })));
    try {
      const r = await batchConvert(
        rows.map((row) => row.path),
        format,
        outputDir,
      );
      if (r.failed === 0) toast(`Converted ${plural(r.succeeded, "file")} successfully`, "success");
      else toast(`Converted ${r.succeeded}, failed ${r.failed}. ${r.errors[0] ?? ""}`, "error");
    } catch (e) {
      toast(`Batch conversion failed: ${errorText(e)}`, "error");
    } finally {
      running.current = false;
      setConverting(false);
      setProgress(null);
    }
  };

  return (
    <Panel
      title="Batch Convert"
      subtitle="Convert multiple documents in one go. Pick a target format, add files, and start."
      width="w-[720px]"
      maxHeight="max-h-[85vh]"
      closeDisabled={converting}
      onBackdrop={close}
      onClose={close}
      footer={
        <>
          <button type="button" className={kButton} disabled={converting} onClick={close}>
            Close
          </button>
          <button type="button" className={kPrimary} disabled={rows.length === 0 || converting} onClick={() => void convert()}>
            {converting ? "Converting…" : `Convert ${rows.length} ${rows.length === 1 ? "File" : "Files"}`}
          </button>
        </>
      }
    >
      <div className="mb-1 font-medium text-slate-700">Target format</div>
      <div className="mb-3 grid grid-cols-4 gap-2" role="group" aria-label="Target format">
        {kTargets.map((t) => (
          <button
            key={t.id}
            type="button"
            aria-pressed={format === t.id}
            disabled={converting}
            className={`rounded border px-2 py-1 text-left disabled:opacity-60 ${
              format === t.id ? "border-blue-500 bg-blue-50" : "border-slate-200 hover:bg-slate-50"
            }`}
            onClick={() => choose(t.id)}
          >
            <div className="font-medium">{t.label}</div>
            <div className="text-xs text-slate-500">{t.description}</div>
          </button>
        ))}
      </div>
      <div className="mb-1 flex items-center justify-between">
        <span className="font-medium text-slate-700">Files ({rows.length})</span>
        <div className="flex gap-2">
          {rows.length > 0 && !converting ? (
            <button type="button" className={kButton} onClick={() => setRows([])}>
              Clear all
            </button>
          ) : null}
          <button type="button" className={kButton} disabled={converting} onClick={() => void add()}>
            Add Files…
          </button>
        </div>
      </div>
      <table className="mb-3 w-full table-fixed border border-slate-200 text-left">
        <tbody>
          {rows.length === 0 ? (
            <tr>
              <td className="px-2 py-3 text-center text-slate-500">No files added yet.</td>
            </tr>
          ) : (
            rows.map((r, i) => (
              <tr key={r.path} data-testid="batch-row" className="border-t border-slate-100">
                <td className="truncate px-2 py-1" title={r.path}>
                  {r.name}
                </td>
                <td className="w-72 truncate px-2 py-1" title={r.status === "error" ? r.message : undefined} data-testid="batch-status">
                  {statusText(r)}
                </td>
                <td className="w-8 px-1 py-1 text-right">
                  {converting ? null : (
                    <button
                      type="button"
                      aria-label={`Remove ${r.name}`}
                      className="rounded px-1 text-slate-500 hover:bg-slate-100"
                      onClick={() => setRows((list) => list.filter((_, k) => k !== i))}
                    >
                      ×
                    </button>
                  )}
                </td>
              </tr>
            ))
          )}
        </tbody>
      </table>
      <div className="mb-2 flex items-center gap-2">
        <span className="text-slate-700">Output folder:</span>
        <span className="min-w-0 flex-1 truncate text-slate-600" title={outputDir ?? undefined}>
          {outputDir ?? "Same folder as each source file"}
        </span>
        <button type="button" className={kButton} disabled={converting} onClick={() => void chooseFolder()}>
          Choose…
        </button>
        {outputDir && !converting ? (
          <button type="button" className={kButton} onClick={() => setOutputDir(null)}>
            Reset
          </button>
        ) : null}
      </div>
      {progress ? (
        <div className="flex items-center gap-2" data-testid="batch-progress">
          <div className="h-2 flex-1 rounded bg-slate-200">
            <div className="h-2 rounded bg-blue-600" style={{ width: `${progress.total ? (100 * progress.current) / progress.total : 0}%` }} />
          </div>
          <span className="text-xs text-slate-600">
            {progress.current} / {progress.total}
          </span>
        </div>
      ) : null}
    </Panel>
  );
}

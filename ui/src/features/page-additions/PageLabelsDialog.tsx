// "Page Labels": the logical page numbers a viewer shows, from a start
// number and a numbering style.
import { useRef, useState } from "react";
import { useDialogEscape } from "../../components/Modal";
import { setPageLabels } from "../../ipc/pageAdditions";
import { errorText } from "../../lib/format";

type ToastFn = (text: string, kind?: "info" | "success" | "error") => void;

const kStyles: [string, string][] = [
  ["D", "1, 2, 3…"],
  ["r", "i, ii, iii…"],
  ["R", "I, II, III…"],
  ["a", "a, b, c…"],
  ["A", "A, B, C…"],
];

export function PageLabelsDialog({ onClose, onToast }: { onClose: () => void; onToast: ToastFn }) {
  const [start, setStart] = useState(1);
  const [style, setStyle] = useState("D");
  const [busy, setBusy] = useState(false);
  const panelRef = useRef<HTMLDivElement>(null);
  useDialogEscape(panelRef, onClose);
  const apply = async () => {
    setBusy(true);
    try {
      await setPageLabels(start, style);
      onToast("Page labels applied", "success");
      onClose();
    } catch (e) {
      onToast(errorText(e), "error");
    } finally {
      setBusy(false);
    }
  };
  const field = "w-full rounded border border-slate-300 px-2 py-1 text-sm";
  return (
    <div className="fixed inset-0 z-[100] flex items-center justify-center bg-slate-800/30">
      <div ref={panelRef} role="dialog" aria-modal="true" aria-label="Page Labels" className="w-[420px] rounded-lg bg-white p-5 text-sm shadow-xl">
        <div className="mb-2 flex items-center justify-between">
          <h2 className="text-lg font-semibold">Page Labels</h2>
          <button type="button" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </div>
        <p className="mb-3 text-xs text-slate-500">Set logical page numbers shown in the viewer (separate from Bates/header stamps).</p>
        <div className="grid grid-cols-2 gap-3">
          <label className="flex flex-col gap-1">
            Start at
            <input
              type="number"
              className={field}
              value={start}
              onChange={(e) => setStart(e.target.value.trim() === "" ? 0 : Math.trunc(Number(e.target.value)) || 0)}
            />
          </label>
          <label className="flex flex-col gap-1">
            Style
            <select className={field} value={style} onChange={(e) => setStyle(e.target.value)}>
              {kStyles.map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
          </label>
        </div>
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" className="rounded border border-slate-300 px-3 py-1.5" onClick={onClose}>
            Cancel
          </button>
          <button type="button" disabled={busy} className="rounded bg-blue-600 px-3 py-1.5 text-white disabled:opacity-50" onClick={() => void apply()}>
            {busy ? "Applying…" : "Apply"}
          </button>
        </div>
      </div>
    </div>
  );
}

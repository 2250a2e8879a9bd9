// Chooses the image resolution target for optimising the open document in
// place; the root runs the optimisation and reports it.
import { useState } from "react";
import { DialogFrame } from "../../components/DialogFrame";

const kChoices = [
  ["No image downsampling", 0],
  ["72 DPI — Screen / Smallest", 72],
  ["150 DPI — eBook / Email", 150],
  ["200 DPI — Balanced", 200],
  ["300 DPI — Print quality", 300],
] as const;

export function OptimizeDialog({ onClose, onOptimize }: { onClose: () => void; onOptimize: (targetDpi?: number) => void }) {
  const [dpi, setDpi] = useState(0);
  return (
    <DialogFrame title="Optimize PDF" onClose={onClose}>
      <div className="w-[420px] space-y-3">
        <p className="text-sm text-slate-600">
          Removes unused objects, recompresses streams, and deduplicates data. Optionally downsample high-resolution images
          to reduce file size.
        </p>
        <fieldset>
          <legend className="mb-1 text-sm font-medium text-slate-700">Image DPI Target</legend>
          {kChoices.map(([label, value]) => (
            <label key={value} className="flex items-center gap-2 py-0.5 text-sm text-slate-700">
              <input type="radio" name="optimize-dpi" checked={dpi === value} onChange={() => setDpi(value)} />
              {label}
            </label>
          ))}
        </fieldset>
        <div className="flex justify-end gap-2 pt-2">
          <button type="button" className="rounded border px-3 py-1.5 text-sm" onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="rounded bg-blue-600 px-3 py-1.5 text-sm text-white"
            onClick={() => onOptimize(dpi > 0 ? dpi : undefined)}
          >
            Optimize
          </button>
        </div>
      </div>
    </DialogFrame>
  );
}

// "Bates Numbering": a prefix, a zero-padded running number and a suffix
// on every page, with a preview of the first number.
import { useState } from "react";
import { DialogFrame } from "../../components/DialogFrame";
import { addBatesNumbers } from "../../ipc/pageAdditions";
import { errorText, parseLeadingInt } from "../../lib/format";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

const kPositions: [string, string][] = [
  ["Bottom Left", "bottom-left"],
  ["Bottom Center", "bottom-center"],
  ["Bottom Right", "bottom-right"],
  ["Top Left", "top-left"],
  ["Top Center", "top-center"],
  ["Top Right", "top-right"],
];

export function batesPreview(prefix: string, start: number, digits: number, suffix: string): string {
  return prefix + String(start).padStart(digits, "0") + suffix;
}

export function BatesDialog({ onClose, toast }: { onClose: () => void; toast: ToastFn }) {
  const [prefix, setPrefix] = useState("");
  const [suffix, setSuffix] = useState("");
  const [start, setStart] = useState(1);
  const [digits, setDigits] = useState(6);
  const [fontSize, setFontSize] = useState(10);
  const [position, setPosition] = useState("bottom-center");
  // One stamping at a time: a second click while the first runs would
  // number every page twice.
  const [busy, setBusy] = useState(false);

  const apply = async () => {
    if (busy) return;
    setBusy(true);
    try {
      const n = await addBatesNumbers(prefix, suffix, start, digits, fontSize, position);
      toast(`Bates numbers added to ${n} ${n > 1 ? "pages" : "page"}`, "success");
      onClose();
    } catch (e) {
      toast(`Error: ${errorText(e)}`, "error");
    } finally {
      setBusy(false);
    }
  };
  const field = "w-full rounded border border-slate-300 px-2 py-1 text-sm";
  return (
    <DialogFrame title="Bates Numbering" onClose={onClose}>
      <div className="flex w-[420px] flex-col gap-3 text-sm">
        <div className="grid grid-cols-2 gap-3">
          <label className="flex flex-col gap-1">
            Prefix
            <input className={field} placeholder="e.g. ABC-" value={prefix} onChange={(e) => setPrefix(e.target.value)} />
          </label>
          <label className="flex flex-col gap-1">
            Suffix
            <input className={field} placeholder="e.g. -CONF" value={suffix} onChange={(e) => setSuffix(e.target.value)} />
          </label>
          <label className="flex flex-col gap-1">
            Start Number
            <input type="number" min={0} className={field} value={start} onChange={(e) => setStart(parseLeadingInt(e.target.value) ?? 0)} />
          </label>
          <label className="flex flex-col gap-1">
            Digits (zero-padded)
            <input
              type="number"
              min={1}
              max={12}
              className={field}
              value={digits}
              onChange={(e) => setDigits(parseLeadingInt(e.target.value) || 6)}
            />
          </label>
          <label className="flex flex-col gap-1">
            Font Size
            <input
              type="number"
              min={4}
              max={36}
              className={field}
              value={fontSize}
              onChange={(e) => setFontSize(parseLeadingInt(e.target.value) || 10)}
            />
          </label>
          <label className="flex flex-col gap-1">
            Position
            <select className={field} value={position} onChange={(e) => setPosition(e.target.value)}>
              {kPositions.map(([label, value]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
          </label>
        </div>
        <div className="rounded bg-slate-100 px-3 py-2">
          Preview: <span className="font-mono" data-testid="bates-preview">{batesPreview(prefix, start, digits, suffix)}</span>
        </div>
        <div className="flex justify-end gap-2">
          <button type="button" disabled={busy} className="rounded bg-blue-600 px-3 py-1.5 text-white disabled:opacity-50" onClick={() => void apply()}>
            Apply
          </button>
          <button type="button" className="rounded border border-slate-300 px-3 py-1.5" onClick={onClose}>
            Cancel
          </button>
        </div>
      </div>
    </DialogFrame>
  );
}

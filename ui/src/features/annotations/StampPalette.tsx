// The side panel of the stamp tool: pick the stamp the next click or drag
// puts on the page. It stays open, so stamps can be picked and placed in turn.
import { useState } from "react";
import { Icon } from "../../components/Icon";
import { DYNAMIC_STAMPS, STANDARD_STAMPS, stampDateText, type StampPreset } from "./stamps";

const kThemeClasses: Record<StampPreset["theme"], string> = {
  green: "bg-green-100 border-green-600 text-green-700",
  red: "bg-red-100 border-red-600 text-red-700",
  blue: "bg-blue-100 border-blue-600 text-blue-700",
};

export function StampPalette({
  activeStampId,
  onSelectStamp,
  onClose,
}: {
  activeStampId: string;
  onSelectStamp: (preset: StampPreset) => void;
  onClose: () => void;
}) {
  const [list, setList] = useState<"standard" | "dynamic">("standard");
  const presets = list === "standard" ? STANDARD_STAMPS : DYNAMIC_STAMPS;
  const tab = (id: "standard" | "dynamic", label: string) => (
    <button
      type="button"
      className={`flex-1 rounded px-2 py-1 text-xs font-semibold ${list === id ? "bg-blue-600 text-white" : "bg-slate-100 text-slate-700"}`}
      onClick={() => setList(id)}
    >
      {label}
    </button>
  );
  return (
    <div
      className="absolute bottom-0 right-0 top-0 z-40 flex w-[300px] flex-col bg-white shadow-xl"
      data-testid="stamp-palette"
      onMouseDown={(e) => e.stopPropagation()}
    >
      <div className="flex items-center justify-between border-b px-3 py-2">
        <span className="text-sm font-semibold">Stamp</span>
        <button type="button" title="Close" className="text-slate-500 hover:text-red-600" onClick={onClose}>
          <Icon name="x" size={16} />
        </button>
      </div>
      <div className="flex gap-1 px-3 py-2">
        {tab("standard", "Standard")}
        {tab("dynamic", "Dynamic")}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-3 pb-3">
        {presets.map((p) => (
          <button
            key={p.id}
            type="button"
            data-testid={`stamp-${p.id}`}
            aria-pressed={p.id === activeStampId}
            className={`mb-2 flex w-full justify-center rounded p-2 ${p.id === activeStampId ? "bg-slate-200" : "hover:bg-slate-50"}`}
            onClick={() => onSelectStamp(p)}
          >
            <span className={`min-w-[140px] rounded-md border-2 px-3 py-1 text-center ${kThemeClasses[p.theme]}`}>
              <span className="block text-lg font-bold uppercase italic tracking-widest">{p.label}</span>
              {p.dynamic ? <span className="block text-xs">{stampDateText()}</span> : null}
            </span>
          </button>
        ))}
      </div>
    </div>
  );
}

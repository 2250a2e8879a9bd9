// The wizard's Pages tab: which pages the signature goes on, and a sketch
// of where on the page. Its state lives in the wizard (usePageChoice),
// since every other tab applies to the pages chosen here.
import { useState } from "react";
import { selectedSignaturePages, type PageScope } from "./signatureMath";

const kPresets = [
  { id: "footer-left", label: "Footer Left" },
  { id: "footer-center", label: "Footer Center" },
  { id: "footer-right", label: "Footer Right" },
  { id: "header-left", label: "Header Left" },
  { id: "header-center", label: "Header Center" },
  { id: "header-right", label: "Header Right" },
];

function presetBox(id: string, W: number, H: number) {
  const top = id.startsWith("header");
  const y = top ? H - 96 : 36;
  if (id.endsWith("left")) return { x: 36, y, w: id === "footer-left" ? Math.min(180, 0.3 * W) : 180, h: 60 };
  if (id.endsWith("center")) return { x: (W - 180) / 2, y, w: 180, h: 60 };
  return { x: W - 216, y, w: 180, h: 60 };
}

export function usePageChoice(currentPage: number, pageCount: number) {
  const [scope, setScope] = useState<PageScope>("current");
  const [rangeText, setRangeText] = useState("");
  const [preset, setPreset] = useState("footer-right");
  const pages = () => selectedSignaturePages(scope, rangeText, currentPage, pageCount);
  return { currentPage, pageCount, scope, setScope, rangeText, setRangeText, preset, setPreset, pages };
}

export type PageChoice = ReturnType<typeof usePageChoice>;

export function PagesTab({ p }: { p: PageChoice }) {
  const previewPages = p.pages().length;
  const box = presetBox(p.preset, 612, 792);
  return (
    <div className="space-y-3">
      <p className="text-slate-600">Choose where to place the signature and on which pages.</p>
      <div>
        <div className="font-semibold">Apply to Pages</div>
        <div className="mt-1 flex gap-2">
          {(
            [
              ["current", `Current (${p.currentPage + 1})`],
              ["all", `All (${p.pageCount})`],
              ["range", "Range"],
            ] as const
          ).map(([id, label]) => (
            <button key={id} type="button" className={`rounded border px-3 py-1 ${p.scope === id ? "border-indigo-500 bg-indigo-50" : "border-slate-300"}`} onClick={() => p.setScope(id)}>
              {label}
            </button>
          ))}
        </div>
        {p.scope === "range" ? (
          <input className="mt-2 w-full rounded border border-slate-300 px-2 py-1" placeholder="e.g., 1-5, 8, 10-12" value={p.rangeText} onChange={(e) => p.setRangeText(e.target.value)} />
        ) : null}
      </div>
      <div className="flex gap-4">
        <div>
          <div className="font-semibold">Position</div>
          <div className="mt-1 grid grid-cols-3 gap-2">
            {kPresets.map((preset) => (
              <button key={preset.id} type="button" className={`rounded border px-2 py-1 text-xs ${p.preset === preset.id ? "border-indigo-500 bg-indigo-50" : "border-slate-300"}`} onClick={() => p.setPreset(preset.id)}>
                {preset.label}
              </button>
            ))}
          </div>
        </div>
        <div>
          <div className="relative border bg-white shadow" style={{ width: 180, height: 233 }}>
            {[0.2, 0.35, 0.5, 0.65].map((f) => (
              <div key={f} className="absolute left-4 right-4 h-1 bg-slate-100" style={{ top: `${f * 100}%` }} />
            ))}
            <div
              className="absolute flex items-center justify-center border border-indigo-400 bg-indigo-100 text-[9px] text-indigo-700"
              style={{ left: (box.x * 180) / 612, top: 233 - ((box.y + box.h) * 233) / 792, width: (box.w * 180) / 612, height: (box.h * 233) / 792 }}
            >
              Signature
            </div>
          </div>
          <div className="mt-1 text-xs text-slate-500">Page preview — {previewPages} page(s) selected</div>
        </div>
      </div>
    </div>
  );
}

// "Header & Footer": six text zones with page-number, page-count, date and
// file-name fields, a live preview, layout and page choices.
import { useState } from "react";
import type { HeaderFooterConfig } from "../../ipc/pageAdditions";
import { fileNameOf } from "../../lib/format";
import { Icon } from "../../components/Icon";
import { Modal } from "../../components/Modal";

export const HEADER_FOOTER_DEFAULTS: HeaderFooterConfig = {
  headerLeft: "",
  headerCenter: "",
  headerRight: "",
  footerLeft: "",
  footerCenter: "Page {page} of {pages}",
  footerRight: "",
  fontSize: 10,
  fontName: "Helvetica",
  color: [0, 0, 0],
  marginTop: 36,
  marginBottom: 36,
  marginLeft: 36,
  marginRight: 36,
  startPageNumber: 1,
  pageRange: "all",
  customPages: "",
};

type Zone = "headerLeft" | "headerCenter" | "headerRight" | "footerLeft" | "footerCenter" | "footerRight";
const kHeaderZones: Zone[] = ["headerLeft", "headerCenter", "headerRight"];
const kFooterZones: Zone[] = ["footerLeft", "footerCenter", "footerRight"];
const kFields: [string, string][] = [
  ["Page Number", "{page}"],
  ["Total Pages", "{pages}"],
  ["Date", "{date}"],
  ["File Name", "{filename}"],
];
const kFonts = ["Helvetica", "Times-Roman", "Courier", "Helvetica-Bold", "Times-Bold", "Courier-Bold"];
const kColours: [string, [number, number, number]][] = [
  ["Black", [0, 0, 0]],
  ["Dark Gray", [0.3, 0.3, 0.3]],
  ["Gray", [0.5, 0.5, 0.5]],
  ["Blue", [0.1, 0.1, 0.6]],
  ["Red", [0.7, 0.1, 0.1]],
];

// A zone's text as the page will show it (the date in the local form; the
// applied text takes the back end's).
export function previewText(
  text: string,
  config: HeaderFooterConfig,
  page: number,
  pageCount: number,
  fileName: string | undefined,
): string {
  const name = (fileName ? fileNameOf(fileName) : "") || "document.pdf";
  return text
    .split("{page}")
    .join(String(config.startPageNumber + page))
    .split("{pages}")
    .join(String(pageCount))
    .split("{date}")
    .join(new Date().toLocaleDateString())
    .split("{filename}")
    .join(name);
}

export function HeaderFooterDialog({
  isOpen,
  onClose,
  onApply,
  onRemove,
  pageCount,
  currentPage,
  fileName,
}: {
  isOpen: boolean;
  onClose: () => void;
  onApply: (config: HeaderFooterConfig) => void;
  onRemove?: () => void;
  pageCount: number;
  currentPage: number;
  fileName?: string;
}) {
  const [config, setConfig] = useState<HeaderFooterConfig>(HEADER_FOOTER_DEFAULTS);
  const [tab, setTab] = useState<"content" | "layout" | "pages">("content");
  const [target, setTarget] = useState<Zone>("footerCenter");
  if (!isOpen) return null;

  const set = (patch: Partial<HeaderFooterConfig>) => setConfig((c) => ({ ...c, ...patch }));
  const page = Math.max(0, Math.min(currentPage, pageCount - 1));
  const shown = (zone: Zone) => previewText(config[zone], config, page, pageCount, fileName);
  const anyText = [...kHeaderZones, ...kFooterZones].some((z) => config[z] !== "");
  const hasHeader = kHeaderZones.some((z) => config[z] !== "");
  const hasFooter = kFooterZones.some((z) => config[z] !== "");
  // Layout numbers: an emptied field is 0, except the size, which an empty
  // or zero field would make invisible.
  const num = (value: string) => (value.trim() === "" ? 0 : Number(value) || 0);
  const field = "w-full rounded border border-slate-300 px-2 py-1 text-sm";

  const zoneInputs = (zones: Zone[]) => (
    <div className="grid grid-cols-3 gap-2">
      {zones.map((zone, i) => (
        <label key={zone} className="flex flex-col gap-1 text-xs">
          {["Left", "Center", "Right"][i]}
          <input
            className={`${field} ${target === zone ? "outline outline-2 outline-blue-500" : ""}`}
            placeholder="Click to edit..."
            aria-label={`${zone.startsWith("header") ? "Header" : "Footer"} ${["Left", "Center", "Right"][i]}`}
            value={config[zone]}
            onFocus={() => setTarget(zone)}
            onChange={(e) => set({ [zone]: e.target.value } as Partial<HeaderFooterConfig>)}
          />
        </label>
      ))}
    </div>
  );
  const previewRow = (zones: Zone[]) => (
    <div className="grid grid-cols-3 gap-1" style={{ fontSize: 0.7 * config.fontSize }}>
      {zones.map((zone, i) => (
        <span key={zone} className={`truncate ${["text-left", "text-center", "text-right"][i]}`} data-testid={`preview-${zone}`}>
          {shown(zone)}
        </span>
      ))}
    </div>
  );

  return (
    <Modal
      label="Header & Footer"
      backdrop="bg-slate-800/30"
      panel="flex max-h-[90vh] w-[720px] flex-col rounded-lg bg-white shadow-xl"
      onBackdrop={onClose}
    >
      <div className="flex items-start justify-between border-b px-5 py-3">
        <div>
          <h2 className="text-lg font-semibold">Header & Footer</h2>
          <p className="text-xs text-slate-500">Add page numbers, dates, and custom text to your document</p>
        </div>
        <button type="button" aria-label="Close" className="px-2 text-xl" onClick={onClose}>
          ×
        </button>
      </div>
      <div className="flex gap-1 border-b px-5 pt-2 text-sm">
        {(
          [
            ["content", "file-text", "Content"],
            ["layout", "ruler", "Layout"],
            ["pages", "copy", "Pages"],
          ] as const
        ).map(([id, icon, label]) => (
          <button
            key={id}
            type="button"
            className={`flex items-center gap-1.5 rounded-t px-3 py-1 ${tab === id ? "border border-b-0 bg-white font-semibold" : "text-slate-500"}`}
            onClick={() => setTab(id)}
          >
            <Icon name={icon} size={14} />
            {label}
          </button>
        ))}
      </div>
      <div className="overflow-y-auto px-5 py-4 text-sm">
        {tab === "content" ? (
          <div className="flex gap-4">
            <div>
              <div className="mb-1 text-xs font-semibold">Preview — Page {page + 1}</div>
              <div className="flex h-[420px] w-[320px] flex-col justify-between border bg-white p-3 shadow" data-testid="hf-preview">
                <div className={hasHeader ? "border-b pb-1" : ""}>{previewRow(kHeaderZones)}</div>
                <div className="flex flex-1 flex-col gap-2 py-3">
                  {Array.from({ length: 12 }, (_, i) => (
                    <div key={i} className="h-1.5 rounded bg-slate-100" style={{ width: `${70 + ((i * 13) % 30)}%` }} />
                  ))}
                </div>
                <div className={hasFooter ? "border-t pt-1" : ""}>{previewRow(kFooterZones)}</div>
              </div>
            </div>
            <div className="flex flex-1 flex-col gap-3">
              <div className="font-semibold">Header Zones</div>
              {zoneInputs(kHeaderZones)}
              <div className="font-semibold">Footer Zones</div>
              {zoneInputs(kFooterZones)}
              <div className="flex flex-wrap items-center gap-1">
                Insert:
                {kFields.map(([label, code]) => (
                  <button
                    key={code}
                    type="button"
                    className="rounded border border-slate-300 px-2 py-0.5 text-xs hover:bg-slate-100"
                    onClick={() => set({ [target]: config[target] + code } as Partial<HeaderFooterConfig>)}
                  >
                    {label}
                  </button>
                ))}
              </div>
            </div>
          </div>
        ) : null}
        {tab === "layout" ? (
          <div className="grid grid-cols-2 gap-3">
            <label className="flex flex-col gap-1">
              Font
              <select className={field} value={config.fontName} onChange={(e) => set({ fontName: e.target.value })}>
                {kFonts.map((f) => (
                  <option key={f}>{f}</option>
                ))}
              </select>
            </label>
            <label className="flex flex-col gap-1">
              Font Size (pt)
              <input
                type="number"
                min={6}
                max={24}
                className={field}
                value={config.fontSize}
                onChange={(e) => set({ fontSize: num(e.target.value) || HEADER_FOOTER_DEFAULTS.fontSize })}
              />
            </label>
            <div className="col-span-2 flex items-center gap-2">
              Text Color
              {kColours.map(([name, rgb]) => (
                <button
                  key={name}
                  type="button"
                  title={name}
                  aria-label={name}
                  className={`h-6 w-6 rounded-full border-2 ${rgb.every((v, i) => v === config.color[i]) ? "border-blue-500" : "border-white"}`}
                  style={{ background: `rgb(${rgb.map((v) => Math.round(255 * v)).join(",")})` }}
                  onClick={() => set({ color: rgb })}
                />
              ))}
            </div>
            <div className="col-span-2 font-semibold">Margins (points)</div>
            {(
              [
                ["marginTop", "Top"],
                ["marginBottom", "Bottom"],
                ["marginLeft", "Left"],
                ["marginRight", "Right"],
              ] as const
            ).map(([key, label]) => (
              <label key={key} className="flex flex-col gap-1">
                {label}
                <input
                  type="number"
                  min={0}
                  max={200}
                  className={field}
                  value={config[key]}
                  onChange={(e) => set({ [key]: num(e.target.value) } as Partial<HeaderFooterConfig>)}
                />
              </label>
            ))}
            <label className="flex flex-col gap-1">
              Start Page Numbering At
              <input
                type="number"
                min={1}
                className={field}
                value={config.startPageNumber}
                onChange={(e) => set({ startPageNumber: Math.trunc(num(e.target.value)) })}
              />
            </label>
          </div>
        ) : null}
        {tab === "pages" ? (
          <div className="flex flex-col gap-2">
            <p>Choose which pages to apply headers and footers to.</p>
            {(
              [
                ["all", `All Pages (1–${pageCount})`],
                ["odd", "Odd Pages Only"],
                ["even", "Even Pages Only"],
                ["custom", "Custom Range"],
              ] as const
            ).map(([value, label]) => (
              <label key={value} className="flex items-center gap-2">
                <input type="radio" name="hf-range" checked={config.pageRange === value} onChange={() => set({ pageRange: value })} />
                {label}
              </label>
            ))}
            {config.pageRange === "custom" ? (
              <label className="flex flex-col gap-1">
                Enter page numbers (e.g. 1-5, 8, 11-15)
                <input className={field} placeholder="1-5, 8, 11-15" value={config.customPages} onChange={(e) => set({ customPages: e.target.value })} />
              </label>
            ) : null}
          </div>
        ) : null}
      </div>
      <div className="flex items-center justify-between border-t px-5 py-3 text-sm">
        <button type="button" className="text-slate-600 hover:underline" onClick={() => setConfig(HEADER_FOOTER_DEFAULTS)}>
          Reset to Defaults
        </button>
        <div className="flex gap-2">
          {onRemove ? (
            <button type="button" className="rounded border border-red-300 px-3 py-1.5 text-red-700" onClick={onRemove}>
              Remove H/F
            </button>
          ) : null}
          <button type="button" className="rounded border border-slate-300 px-3 py-1.5" onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            disabled={!anyText}
            className="rounded bg-blue-600 px-3 py-1.5 text-white disabled:opacity-50"
            onClick={() => onApply(config)}
          >
            Apply to Document
          </button>
        </div>
      </div>
    </Modal>
  );
}

// "Add Text Watermark": a rotated, semi-transparent text on chosen pages.
// Its options outlive closing; the root sends the command.
import { useState } from "react";
import { DialogFrame } from "../../components/DialogFrame";
import type { WatermarkParams } from "../../ipc/pageAdditions";
import { parsePageList } from "../../lib/format";

type PagesType = WatermarkParams["pages_type"];

// "#ff8000" to [1, 0.50196…, 0]; anything unreadable is grey.
export function hexToRgb(hex: string): [number, number, number] {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex.trim());
  if (!m) return [0.5, 0.5, 0.5];
  return [parseInt(m[1], 16) / 255, parseInt(m[2], 16) / 255, parseInt(m[3], 16) / 255];
}

const kRotations: [number, string][] = [
  [0, "0° Flat"],
  [45, "45° Diag"],
  [-45, "-45° Diag"],
  [90, "90° Vert"],
];

export function WatermarkDialog({
  isOpen,
  onClose,
  onConfirm,
  currentPage,
  pageCount,
}: {
  isOpen: boolean;
  onClose: () => void;
  onConfirm: (params: WatermarkParams) => void;
  currentPage: number;
  pageCount: number;
}) {
  const [text, setText] = useState("CONFIDENTIAL");
  const [fontSize, setFontSize] = useState(60);
  const [color, setColor] = useState("#808080");
  const [opacity, setOpacity] = useState(30);
  const [rotation, setRotation] = useState(45);
  const [vAlign, setVAlign] = useState<WatermarkParams["v_align"]>("middle");
  const [hAlign, setHAlign] = useState<WatermarkParams["h_align"]>("center");
  const [pagesType, setPagesType] = useState<PagesType>("all");
  const [range, setRange] = useState("");
  if (!isOpen) return null;

  const apply = () => {
    if (!text.trim()) {
      window.alert("Please enter watermark text.");
      return;
    }
    let custom: number[] | undefined;
    if (pagesType === "current") custom = [currentPage];
    if (pagesType === "custom") {
      custom = parsePageList(range, pageCount);
      if (custom.length === 0) {
        window.alert("Please enter a valid page range (e.g. 1-3, 5).");
        return;
      }
    }
    const params: WatermarkParams = {
      text,
      font_size: fontSize,
      rotation,
      opacity: opacity / 100,
      color: hexToRgb(color),
      h_align: hAlign,
      v_align: vAlign,
      pages_type: pagesType,
    };
    if (custom) params.custom_pages = custom;
    onConfirm(params);
  };

  const radio = (value: PagesType, label: string) => (
    <label className="flex items-center gap-1.5">
      <input type="radio" name="wm-pages" checked={pagesType === value} onChange={() => setPagesType(value)} />
      {label}
    </label>
  );
  const box = "rounded border border-slate-200 p-3";
  const field = "w-full rounded border border-slate-300 px-2 py-1 text-sm";
  return (
    <DialogFrame title="Add Text Watermark" onClose={onClose}>
      <div className="flex w-[500px] flex-col gap-3 text-sm" data-testid="watermark-dialog">
        <label className="flex flex-col gap-1">
          Text
          <input className={field} value={text} placeholder="e.g. CONFIDENTIAL" onChange={(e) => setText(e.target.value)} />
        </label>
        <fieldset className={box}>
          <legend className="px-1 font-semibold">Styling</legend>
          <div className="grid grid-cols-3 gap-3">
            <label className="flex flex-col gap-1">
              Font Size
              <input
                type="number"
                min={8}
                max={200}
                className={field}
                value={fontSize}
                onChange={(e) => setFontSize(parseInt(e.target.value, 10) || 60)}
              />
            </label>
            <label className="flex flex-col gap-1">
              Color
              <div className="flex gap-1">
                <input className={field} value={color} onChange={(e) => setColor(e.target.value)} />
                <input type="color" aria-label="Color picker" value={color} onChange={(e) => setColor(e.target.value)} />
              </div>
            </label>
            <label className="flex flex-col gap-1">
              Opacity
              <div className="flex items-center gap-2">
                <input type="range" min={5} max={100} step={5} value={opacity} onChange={(e) => setOpacity(Number(e.target.value))} />
                <span>{opacity}%</span>
              </div>
            </label>
          </div>
        </fieldset>
        <fieldset className={box}>
          <legend className="px-1 font-semibold">Positioning</legend>
          <div className="grid grid-cols-3 gap-3">
            <label className="flex flex-col gap-1">
              Rotation
              <select className={field} value={rotation} onChange={(e) => setRotation(Number(e.target.value))}>
                {kRotations.map(([value, label]) => (
                  <option key={value} value={value}>
                    {label}
                  </option>
                ))}
              </select>
            </label>
            <label className="flex flex-col gap-1">
              Vertical
              <select className={field} value={vAlign} onChange={(e) => setVAlign(e.target.value as WatermarkParams["v_align"])}>
                <option value="top">Top</option>
                <option value="middle">Middle</option>
                <option value="bottom">Bottom</option>
              </select>
            </label>
            <label className="flex flex-col gap-1">
              Horizontal
              <select className={field} value={hAlign} onChange={(e) => setHAlign(e.target.value as WatermarkParams["h_align"])}>
                <option value="left">Left</option>
                <option value="center">Center</option>
                <option value="right">Right</option>
              </select>
            </label>
          </div>
        </fieldset>
        <fieldset className={box}>
          <legend className="px-1 font-semibold">Page Range</legend>
          <div className="flex flex-wrap items-center gap-3">
            {radio("all", "All Pages")}
            {radio("current", "Current Page")}
            {radio("even", "Even Pages")}
            {radio("odd", "Odd Pages")}
            {radio("custom", "Pages:")}
            <input
              className="w-32 rounded border border-slate-300 px-2 py-1 text-sm"
              placeholder="e.g. 1-3, 5"
              aria-label="Page range"
              value={range}
              disabled={pagesType !== "custom" && range === ""}
              onChange={(e) => {
                setRange(e.target.value);
                setPagesType("custom");
              }}
            />
          </div>
        </fieldset>
        <div className="flex justify-end gap-2">
          <button type="button" className="rounded border border-slate-300 px-3 py-1.5" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="rounded bg-blue-600 px-3 py-1.5 text-white hover:bg-blue-700" onClick={apply}>
            Apply Watermark
          </button>
        </div>
      </div>
    </DialogFrame>
  );
}

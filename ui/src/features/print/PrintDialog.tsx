import { useEffect, useMemo, useRef, useState } from "react";
import type { PageInfo } from "../../ipc/types";
import { renderPage } from "../../ipc/client";
import { listPrinters, printPdf, type PrinterInfo } from "../../ipc/services";
import {
  clampTyped,
  effectiveScale,
  paperSizeLabel,
  parsePageRange,
  type Orientation,
  type ScaleMode,
} from "./pageRange";

type PageMode = "all" | "current" | "pages";
type ToastKind = "info" | "success" | "error";

export interface PrintDialogProps {
  pageCount: number;
  currentPage: number;
  pages: PageInfo[];
  onClose: () => void;
  toast: (text: string, kind?: ToastKind) => void;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function PrintDialog({ pageCount, currentPage, pages, onClose, toast }: PrintDialogProps) {
  const [printers, setPrinters] = useState<PrinterInfo[]>([]);
  const [printer, setPrinter] = useState("");
  const [copies, setCopies] = useState(1);
  const [grayscale, setGrayscale] = useState(false);
  const [pageMode, setPageMode] = useState<PageMode>("all");
  const [rangeText, setRangeText] = useState(pageCount > 1 ? `1 - ${pageCount}` : "1");
  const [scaleMode, setScaleMode] = useState<ScaleMode>("fit");
  const [customScale, setCustomScale] = useState(100);
  const [duplex, setDuplex] = useState(false);
  const [flipShortEdge, setFlipShortEdge] = useState(false);
  const [orientation, setOrientation] = useState<Orientation>("auto");
  const [previewPage, setPreviewPage] = useState(currentPage);
  const [previewImage, setPreviewImage] = useState<string | null>(null);
  const [previewLoading, setPreviewLoading] = useState(false);
  const [printing, setPrinting] = useState(false);
  const [printerMessage, setPrinterMessage] = useState<string | null>(null);
  const alive = useRef(true);
  const previewWanted = useRef(previewPage);

  useEffect(() => {
    alive.current = true;
    listPrinters()
      .then((list) => {
        if (!alive.current) return;
        setPrinters(list);
        const chosen = list.find((p) => p.is_default) ?? list[0];
        setPrinter(chosen ? chosen.name : "");
        if (list.length === 0) setPrinterMessage("No printers were found on this computer.");
      })
      .catch((e) => alive.current && setPrinterMessage(errorText(e)));
    return () => {
      alive.current = false;
    };
  }, []);

  const selected = useMemo(() => {
    if (pageMode === "current") return [currentPage];
    if (pageMode === "pages") return parsePageRange(rangeText, pageCount);
    return Array.from({ length: pageCount }, (_, i) => i);
  }, [pageMode, rangeText, pageCount, currentPage]);

  useEffect(() => {
    if (selected.length > 0 && !selected.includes(previewPage)) setPreviewPage(selected[0]);
  }, [selected, previewPage]);

  useEffect(() => {
    previewWanted.current = previewPage;
    setPreviewLoading(true);
    renderPage(previewPage, 96)
      .then((png) => {
        if (alive.current && previewWanted.current === previewPage) setPreviewImage(png);
      })
      .catch(() => {
        if (alive.current && previewWanted.current === previewPage) setPreviewImage(null);
      })
      .finally(() => {
        if (alive.current && previewWanted.current === previewPage) setPreviewLoading(false);
      });
  }, [previewPage]);

  // Escape closes the dialog and nobody else sees it, unless a print runs.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || printing) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [printing, onClose]);

  const info = pages[previewPage] ?? pages[0];
  const pw = info?.visual_width ?? info?.width ?? 612;
  const ph = info?.visual_height ?? info?.height ?? 792;
  const scale = effectiveScale(scaleMode, customScale, orientation, pw, ph);
  const position = Math.max(0, selected.indexOf(previewPage));
  const count = Math.max(1, selected.length);

  const doPrint = async () => {
    setPrinting(true);
    try {
      await printPdf({
        printer,
        copies,
        grayscale,
        pageIndices: selected,
        scaleMode,
        customScale,
        duplex,
        flipShortEdge,
        orientation,
      });
      const n = selected.length;
      toast(`Sending ${n} ${n === 1 ? "page" : "pages"} to ${printer}…`, "success");
      onClose();
    } catch (e) {
      toast(`Print failed: ${errorText(e)}`, "error");
    } finally {
      if (alive.current) setPrinting(false);
    }
  };

  const radio = <T extends string>(name: string, value: T, current: T, set: (v: T) => void, label: string) => (
    <label className="mr-3 inline-flex items-center gap-1">
      <input type="radio" name={name} checked={current === value} onChange={() => set(value)} />
      {label}
    </label>
  );

  return (
    <div
      className="fixed inset-0 z-[100] flex items-center justify-center bg-slate-800/30"
      onMouseDown={() => !printing && onClose()}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Print"
        className="flex max-h-[92vh] w-[980px] max-w-[96vw] flex-col rounded-lg bg-white text-sm shadow-xl"
        onMouseDown={(e) => e.stopPropagation()}
      >
        <div className="flex items-center justify-between border-b px-5 py-3">
          <h2 className="text-lg font-semibold">Print</h2>
          <button type="button" aria-label="Close" disabled={printing} onClick={onClose} className="px-2 text-xl">
            ×
          </button>
        </div>
        <div className="flex gap-6 overflow-y-auto px-5 py-4">
          <div className="flex w-1/2 flex-col gap-4">
            <section>
              <label className="block font-medium">
                Printer
                <select
                  className="mt-1 block w-full rounded border px-2 py-1"
                  value={printer}
                  onChange={(e) => setPrinter(e.target.value)}
                >
                  {printers.length === 0 && <option value="">No printers found</option>}
                  {printers.map((p) => (
                    <option key={p.name} value={p.name}>
                      {p.is_default ? `${p.name} (Default)` : p.name}
                    </option>
                  ))}
                </select>
              </label>
              <label className="mt-2 block font-medium">
                Copies
                <input
                  type="number"
                  min={1}
                  max={99}
                  className="ml-2 w-20 rounded border px-2 py-1"
                  value={copies}
                  onChange={(e) => setCopies(clampTyped(e.target.value, 1, 1, 99))}
                />
              </label>
              {printerMessage && <p className="mt-1 text-amber-700">{printerMessage}</p>}
              <label className="mt-2 flex items-center gap-2">
                <input type="checkbox" checked={grayscale} onChange={(e) => setGrayscale(e.target.checked)} />
                Print in grayscale (black and white)
              </label>
            </section>
            <section>
              <h3 className="font-medium">Pages to print</h3>
              {radio("pages", "all", pageMode, setPageMode, "All")}
              {radio("pages", "current", pageMode, setPageMode, "Current")}
              {radio("pages", "pages", pageMode, setPageMode, "Pages")}
              <input
                aria-label="Page range"
                placeholder="1-3, 5"
                className="w-32 rounded border px-2 py-1"
                value={rangeText}
                onChange={(e) => {
                  setRangeText(e.target.value);
                  setPageMode("pages");
                }}
              />
              <p className="mt-1 text-slate-500">
                {selected.length === 1 ? "1 page selected" : `${selected.length} pages selected`}
              </p>
            </section>
            <section>
              <h3 className="font-medium">Page sizing &amp; handling</h3>
              {radio("scale", "fit", scaleMode, setScaleMode, "Fit")}
              {radio("scale", "actual", scaleMode, setScaleMode, "Actual size")}
              {radio("scale", "shrink", scaleMode, setScaleMode, "Shrink oversized pages")}
              <div className="mt-1">
                {radio("scale", "custom", scaleMode, setScaleMode, "Custom scale")}
                <input
                  type="number"
                  aria-label="Custom scale"
                  min={10}
                  max={400}
                  className="w-20 rounded border px-2 py-1"
                  value={customScale}
                  onChange={(e) => {
                    setScaleMode("custom");
                    setCustomScale(clampTyped(e.target.value, 100, 10, 400));
                  }}
                />
                %
              </div>
            </section>
            <section>
              <label className="flex items-center gap-2">
                <input type="checkbox" checked={duplex} onChange={(e) => setDuplex(e.target.checked)} />
                Print on both sides of paper
              </label>
              {duplex && (
                <div className="ml-6 mt-1">
                  {radio("flip", "long", flipShortEdge ? "short" : "long", () => setFlipShortEdge(false), "Flip on long edge")}
                  {radio("flip", "short", flipShortEdge ? "short" : "long", () => setFlipShortEdge(true), "Flip on short edge")}
                </div>
              )}
              <h3 className="mt-2 font-medium">Orientation</h3>
              {radio("orientation", "auto", orientation, setOrientation, "Auto")}
              {radio("orientation", "portrait", orientation, setOrientation, "Portrait")}
              {radio("orientation", "landscape", orientation, setOrientation, "Landscape")}
            </section>
          </div>
          <div className="flex w-1/2 flex-col items-center gap-2">
            <div className="flex w-full justify-between text-slate-600">
              <span>Scale: {Math.round(scale)}%</span>
              <span>{paperSizeLabel(pw, ph)}</span>
            </div>
            <div className="flex h-[50vh] w-full items-center justify-center rounded bg-slate-100">
              {previewLoading ? (
                <span>Rendering preview…</span>
              ) : previewImage ? (
                <img
                  alt={`Page ${previewPage + 1}`}
                  src={`data:image/png;base64,${previewImage}`}
                  className="max-h-full max-w-full shadow"
                  style={{
                    filter: grayscale ? "grayscale(1)" : undefined,
                    transform: orientation === "landscape" ? "rotate(90deg)" : undefined,
                  }}
                />
              ) : (
                <span>Preview unavailable</span>
              )}
            </div>
            <div className="flex items-center gap-3">
              <button
                type="button"
                disabled={position <= 0}
                onClick={() => setPreviewPage(selected[position - 1])}
                className="px-2"
              >
                ‹
              </button>
              <span>
                Page {position + 1} of {count}
              </span>
              <button
                type="button"
                disabled={position >= selected.length - 1}
                onClick={() => setPreviewPage(selected[position + 1])}
                className="px-2"
              >
                ›
              </button>
            </div>
          </div>
        </div>
        <div className="flex justify-end gap-2 border-t px-5 py-3">
          <button type="button" className="rounded border px-4 py-1" disabled={printing} onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="rounded bg-blue-600 px-4 py-1 text-white disabled:opacity-50"
            disabled={!printer || selected.length === 0 || printing}
            onClick={doPrint}
          >
            {printing ? "Printing…" : "Print"}
          </button>
        </div>
      </div>
    </div>
  );
}

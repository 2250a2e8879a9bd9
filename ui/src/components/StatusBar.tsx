import { useEffect, useRef, useState } from "react";
import type { DocInfo } from "../ipc/types";
import { Icon } from "./Icon";
import { fileNameOf, parseLeadingInt } from "../lib/format";

export const kZoomPresets = [25, 50, 75, 100, 125, 150, 200, 300, 400, 500];
export const kMinZoom = 25;
export const kMaxZoom = 500;

export function StatusBar({
  docInfo,
  dirty,
  currentPage,
  zoom,
  sidebarOpen,
  onToggleSidebar,
  onPageChange,
  onZoomChange,
  loading,
  statusMessage,
}: {
  docInfo: DocInfo;
  dirty: boolean;
  currentPage: number;
  zoom: number;
  sidebarOpen: boolean;
  onToggleSidebar: () => void;
  onPageChange: (page: number) => void;
  onZoomChange: (zoom: number) => void;
  loading: boolean;
  statusMessage: string | null;
}) {
  const [entry, setEntry] = useState<string | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    // Only when the field appears, not on every keystroke.
    if (entry !== null) inputRef.current?.select();
  }, [entry !== null]);
  const pageCount = docInfo.page_count;
  const last = Math.max(0, pageCount - 1);
  const first = currentPage <= 0;
  const atLast = currentPage >= last;
  const name = fileNameOf(docInfo.file_path);

  const commit = () => {
    if (entry === null) return;
    const n = parseLeadingInt(entry);
    if (n !== null && n >= 1 && n <= pageCount) onPageChange(n - 1);
    setEntry(null);
  };

  const navButton = "rounded px-1.5 py-0.5 hover:bg-slate-200 disabled:opacity-30 disabled:hover:bg-transparent";
  return (
    <div className="flex h-8 shrink-0 select-none items-center justify-between border-t border-[#cbd5e1] bg-[#f3f4f6] px-3 text-[11px] font-medium text-slate-700">
      <div className="flex min-w-0 flex-1 items-center gap-3">
        <button type="button" className={navButton} title={sidebarOpen ? "Hide sidebar" : "Show sidebar"} onClick={onToggleSidebar}>
          {sidebarOpen ? "◧" : "▣"}
        </button>
        {name ? (
          <span className="max-w-[300px] truncate" title={docInfo.file_path ?? undefined} data-testid="status-file">
            {name}
          </span>
        ) : (
          <span className="italic" data-testid="status-file">
            Untitled
          </span>
        )}
        {dirty ? (
          <span className="text-amber-600" title="Changes have not been saved (Ctrl+S)">
            • Unsaved changes
          </span>
        ) : null}
        {loading ? <span className="text-blue-600">{statusMessage ?? "Processing..."}</span> : null}
      </div>
      <div className="flex items-center gap-1" data-testid="page-nav">
        <button type="button" className={navButton} title="First page (Home)" disabled={first} onClick={() => onPageChange(0)}>
          <Icon name="skip-back" size={14} />
        </button>
        <button
          type="button"
          className={navButton}
          title="Previous page (←)"
          disabled={first}
          onClick={() => onPageChange(Math.max(0, currentPage - 1))}
        >
          ◀
        </button>
        {entry === null ? (
          <button
            type="button"
            className="min-w-[28px] rounded px-1.5 py-0.5 hover:bg-slate-200"
            title="Click to jump to page"
            data-testid="page-number"
            onClick={() => setEntry(String(currentPage + 1))}
          >
            {currentPage + 1}
          </button>
        ) : (
          <input
            ref={inputRef}
            aria-label="Page number"
            className="w-10 rounded border border-blue-400 px-1 text-center"
            value={entry}
            onChange={(e) => setEntry(e.target.value)}
            onBlur={commit}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                commit();
              } else if (e.key === "Escape") {
                e.preventDefault();
                setEntry(null);
              }
            }}
          />
        )}
        <span data-testid="page-count">of {pageCount}</span>
        <button
          type="button"
          className={navButton}
          title="Next page (→)"
          disabled={atLast}
          onClick={() => onPageChange(Math.min(last, currentPage + 1))}
        >
          ▶
        </button>
        <button type="button" className={navButton} title="Last page (End)" disabled={atLast} onClick={() => onPageChange(last)}>
          <Icon name="skip-forward" size={14} />
        </button>
      </div>
      <div className="flex flex-1 items-center justify-end gap-1">
        <button
          type="button"
          className={navButton}
          title="Zoom out (Ctrl + −)"
          disabled={zoom <= kMinZoom}
          onClick={() => onZoomChange(Math.max(kMinZoom, zoom - 10))}
        >
          −
        </button>
        <input
          type="range"
          min={kMinZoom}
          max={kMaxZoom}
          step={5}
          value={zoom}
          title={`Zoom: ${zoom}%`}
          aria-label="Zoom"
          className="w-24"
          onChange={(e) => onZoomChange(Number(e.target.value))}
        />
        <button
          type="button"
          className={navButton}
          title="Zoom in (Ctrl + +)"
          disabled={zoom >= kMaxZoom}
          onClick={() => onZoomChange(Math.min(kMaxZoom, zoom + 10))}
        >
          +
        </button>
        <select
          title="Zoom presets"
          aria-label="Zoom presets"
          className="rounded border border-slate-300 bg-white px-1 py-0.5"
          value={String(zoom)}
          onChange={(e) => onZoomChange(Number(e.target.value))}
        >
          {kZoomPresets.includes(zoom) ? null : (
            <option value={String(zoom)} disabled>
              {zoom}%
            </option>
          )}
          {kZoomPresets.map((z) => (
            <option key={z} value={String(z)}>
              {z}%
            </option>
          ))}
        </select>
        <button type="button" className={navButton} title="Reset zoom to 100% (Ctrl + 0)" onClick={() => onZoomChange(100)}>
          Reset
        </button>
      </div>
    </div>
  );
}

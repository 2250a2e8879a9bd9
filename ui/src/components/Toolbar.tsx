// The command row above the page: the file, history, view and page
// commands the root needs, in captioned groups.
import type { ReactNode } from "react";
import { Icon } from "./Icon";

export interface ToolbarProps {
  collapsed: boolean;
  onToggleCollapsed: () => void;
  onOpen: () => void;
  onSave: () => void;
  onSaveAs: () => void;
  onClose: () => void;
  onUndo: () => void;
  onRedo: () => void;
  canUndo: boolean;
  canRedo: boolean;
  zoom: number;
  onZoomChange: (z: number) => void;
  onRotate: (angle: 90 | 270) => void;
  currentPage: number;
  pageCount: number;
  onPageChange: (p: number) => void;
  tool: string;
  onToolChange: (t: string) => void;
}

function Button({
  icon,
  label,
  onClick,
  disabled,
  active,
  title,
}: {
  icon: string;
  label: string;
  onClick: () => void;
  disabled?: boolean;
  active?: boolean;
  title?: string;
}) {
  return (
    <button
      type="button"
      title={title ?? label}
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
      className={`flex min-w-[52px] flex-col items-center gap-0.5 rounded px-2 py-1 text-[11px] text-slate-700 hover:bg-slate-200 disabled:opacity-40 disabled:hover:bg-transparent ${
        active ? "bg-blue-100 text-blue-800" : ""
      }`}
    >
      <Icon name={icon} size={18} />
      <span>{label}</span>
    </button>
  );
}

function Group({ caption, children }: { caption: string; children: ReactNode }) {
  return (
    <div className="flex flex-col items-center border-r border-slate-300 px-2 last:border-r-0">
      <div className="flex items-center gap-0.5">{children}</div>
      <div className="mt-0.5 text-[10px] text-slate-500">{caption}</div>
    </div>
  );
}

export function Toolbar(p: ToolbarProps) {
  return (
    <div className="shrink-0 border-b border-slate-300 bg-[#f3f4f6]">
      <div className="flex h-7 items-center justify-between bg-[#3a3f44] px-3 text-xs text-slate-200">
        <span className="font-medium">Home</span>
        <button
          type="button"
          title={p.collapsed ? "Expand ribbon" : "Collapse ribbon"}
          aria-label={p.collapsed ? "Expand ribbon" : "Collapse ribbon"}
          onClick={p.onToggleCollapsed}
          className="rounded px-1 hover:bg-white/10"
        >
          <Icon name={p.collapsed ? "chevron-down" : "chevron-up"} size={14} />
        </button>
      </div>
      {p.collapsed ? null : (
        <div className="flex items-stretch overflow-x-auto px-2 py-1">
          <Group caption="File">
            <Button icon="folder" label="Open" title="Open (Ctrl+O)" onClick={p.onOpen} />
            <Button icon="save" label="Save" title="Save (Ctrl+S)" onClick={p.onSave} />
            <Button icon="save-as" label="Save As" title="Save As (Ctrl+Shift+S)" onClick={p.onSaveAs} />
            <Button icon="file-x" label="Close" title="Close (Ctrl+W)" onClick={p.onClose} />
          </Group>
          <Group caption="History">
            <Button icon="undo" label="Undo" title="Undo (Ctrl+Z)" disabled={!p.canUndo} onClick={p.onUndo} />
            <Button icon="redo" label="Redo" title="Redo (Ctrl+Y)" disabled={!p.canRedo} onClick={p.onRedo} />
          </Group>
          <Group caption="Tools">
            <Button icon="pointer" label="Select" active={p.tool === "select"} onClick={() => p.onToolChange("select")} />
            <Button icon="hand" label="Hand" active={p.tool === "hand"} onClick={() => p.onToolChange("hand")} />
          </Group>
          <Group caption="Zoom">
            <Button icon="zoom-out" label="Zoom Out" disabled={p.zoom <= 25} onClick={() => p.onZoomChange(Math.max(25, p.zoom - 25))} />
            <Button icon="zoom-in" label="Zoom In" disabled={p.zoom >= 500} onClick={() => p.onZoomChange(Math.min(500, p.zoom + 25))} />
          </Group>
          <Group caption="Pages">
            <Button icon="rotate-ccw" label="Rotate Left" onClick={() => p.onRotate(270)} />
            <Button icon="rotate-cw" label="Rotate Right" onClick={() => p.onRotate(90)} />
            <Button
              icon="chevron-left"
              label="Previous"
              disabled={p.currentPage <= 0}
              onClick={() => p.onPageChange(Math.max(0, p.currentPage - 1))}
            />
            <Button
              icon="chevron-right"
              label="Next"
              disabled={p.currentPage >= p.pageCount - 1}
              onClick={() => p.onPageChange(Math.min(p.pageCount - 1, p.currentPage + 1))}
            />
          </Group>
        </div>
      )}
    </div>
  );
}

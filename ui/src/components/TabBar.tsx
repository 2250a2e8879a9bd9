import type { TabInfo } from "../ipc/types";
import { documentName } from "../lib/format";

export function TabBar({ tabs, onSwitch, onClose }: { tabs: TabInfo[]; onSwitch: (id: string) => void; onClose: (id: string) => void }) {
  if (tabs.length <= 1) return null;
  return (
    <div role="tablist" className="flex min-h-[32px] items-end gap-[2px] overflow-x-auto bg-[#2c2f33] px-2 pt-1">
      {tabs.map((tab) => {
        const label = documentName(tab.file_path, tab.title);
        const tooltip = (tab.file_path || label) + (tab.dirty ? " (unsaved changes)" : "");
        return (
          <div
            key={tab.id}
            role="tab"
            aria-selected={tab.is_active}
            title={tooltip}
            onClick={() => onSwitch(tab.id)}
            className={`group flex max-w-[200px] cursor-pointer items-center gap-2 rounded-t px-3 py-1.5 text-xs ${
              tab.is_active ? "bg-[#dce1e5] text-slate-900" : "bg-[#3a3f44] text-slate-200 hover:bg-[#4a4f54]"
            }`}
          >
            {tab.dirty ? (
              <span
                aria-label="Unsaved changes"
                role="img"
                className={`h-2 w-2 shrink-0 rounded-full ${tab.is_active ? "bg-amber-600" : "bg-amber-400"}`}
              />
            ) : null}
            <span className="truncate">{label}</span>
            <button
              type="button"
              title="Close tab"
              aria-label="Close tab"
              onClick={(e) => {
                e.stopPropagation();
                onClose(tab.id);
              }}
              className={`shrink-0 rounded p-0.5 hover:bg-black/10 ${tab.is_active ? "opacity-60" : "opacity-0 group-hover:opacity-100"}`}
            >
              <svg width="10" height="10" viewBox="0 0 10 10" stroke="currentColor" strokeWidth="1.5" aria-hidden="true">
                <line x1="1" y1="1" x2="9" y2="9" />
                <line x1="9" y1="1" x2="1" y2="9" />
              </svg>
            </button>
          </div>
        );
      })}
    </div>
  );
}

import { useEffect, useMemo, useRef, useState } from "react";
import { filterActions, type PaletteAction } from "../lib/palette";
import { useDialogEscape } from "./Modal";

export function CommandPalette({ onClose, actions }: { onClose: () => void; actions: PaletteAction[] }) {
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  // Escape closes the palette wherever the focus is, as it does every dialog.
  useDialogEscape(panelRef, onClose);
  useEffect(() => {
    requestAnimationFrame(() => inputRef.current?.focus());
  }, []);
  const list = useMemo(() => filterActions(actions, query), [actions, query]);
  const run = (a: PaletteAction | undefined) => {
    if (!a) return;
    onClose();
    a.run();
  };
  return (
    <div className="fixed inset-0 z-[200] bg-black/40" onMouseDown={onClose}>
      <div
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-label="Command palette"
        className="absolute left-1/2 top-[12vh] flex max-h-[60vh] w-[560px] -translate-x-1/2 flex-col overflow-hidden rounded-lg bg-white shadow-2xl"
        onMouseDown={(e) => e.stopPropagation()}
      >
        <input
          ref={inputRef}
          className="border-b border-slate-200 px-4 py-3 text-sm focus:outline-none"
          placeholder="Type a command…"
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setSelected(0);
          }}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown") {
              e.preventDefault();
              setSelected((s) => Math.min(s + 1, Math.max(0, list.length - 1)));
            } else if (e.key === "ArrowUp") {
              e.preventDefault();
              setSelected((s) => Math.max(0, s - 1));
            } else if (e.key === "Enter") {
              e.preventDefault();
              run(list[selected]);
            }
          }}
        />
        <ul className="flex-1 overflow-y-auto py-1" role="listbox">
          {list.length === 0 ? (
            <li className="px-4 py-3 text-sm text-slate-500">No matching commands</li>
          ) : (
            list.map((a, i) => (
              <li
                key={a.id}
                role="option"
                aria-selected={i === selected}
                className={`flex cursor-pointer items-center justify-between px-4 py-2 text-sm ${
                  i === selected ? "bg-blue-50 text-blue-800" : "text-slate-700 hover:bg-slate-50"
                }`}
                onMouseEnter={() => setSelected(i)}
                onClick={() => run(a)}
              >
                <span>{a.label}</span>
                {a.shortcut ? <span className="font-mono text-xs text-slate-400">{a.shortcut}</span> : null}
              </li>
            ))
          )}
        </ul>
        <div className="flex gap-4 border-t border-slate-200 px-4 py-2 text-xs text-slate-400">
          <span>↑↓ navigate</span>
          <span>↵ run</span>
          <span>esc close</span>
        </div>
      </div>
    </div>
  );
}

import type { RecentEntry } from "../ipc/types";
import { formatShortDate } from "../lib/format";
import { Icon, Logo } from "./Icon";

export function StartScreen({
  recentFiles,
  onOpen,
  onNew,
  onOpenRecent,
}: {
  recentFiles: RecentEntry[];
  onOpen: () => void;
  onNew: () => void;
  onOpenRecent: (path: string) => void;
}) {
  return (
    <div className="flex h-full w-full items-center justify-center bg-[#e3e6e8] p-6">
      <div className="flex min-h-[500px] w-full max-w-5xl overflow-hidden rounded-xl bg-white shadow-2xl">
        <div className="flex w-1/2 flex-col bg-gradient-to-br from-slate-50 to-slate-200 p-10">
          <Logo size={56} />
          <h1 className="mt-6 text-4xl font-bold text-slate-900">Parvela</h1>
          <p className="mt-1 text-lg text-slate-600">Professional PDF Editor</p>
          <p className="mt-4 text-sm text-slate-600">
            View, edit, annotate, convert, merge, watermark, encrypt, and optimize PDF documents with ease.
          </p>
          <div className="mt-8 flex flex-col gap-3">
            <button
              type="button"
              onClick={onOpen}
              className="flex items-center justify-center gap-2 rounded-lg bg-[#e5492d] px-5 py-3 font-semibold text-white hover:bg-[#ff5733]"
            >
              <Icon name="folder" size={18} /> Open Computer
            </button>
            <button
              type="button"
              onClick={onNew}
              className="flex items-center justify-center gap-2 rounded-lg border border-slate-300 bg-white px-5 py-3 font-semibold text-slate-800 hover:bg-slate-50"
            >
              <Icon name="file-plus" size={18} /> Create PDF
            </button>
          </div>
          <p className="mt-auto pt-8 text-xs text-slate-500">Drag &amp; drop a PDF file or use Ctrl+O to open</p>
        </div>
        <div className="flex w-1/2 flex-col border-l border-slate-200 bg-white p-8">
          <h2 className="flex items-center gap-2 text-lg font-semibold text-slate-800">
            <Icon name="clock" size={18} /> Recent Documents
          </h2>
          {recentFiles.length === 0 ? (
            <div className="flex flex-1 flex-col items-center justify-center text-center text-slate-400">
              <Icon name="file-text" size={48} className="opacity-40" />
              <p className="mt-3 font-medium text-slate-500">No recent documents</p>
              <p className="text-sm">Files you open will appear here</p>
            </div>
          ) : (
            <ul className="mt-4 max-h-[400px] overflow-y-auto">
              {recentFiles.map((entry) => (
                <li key={entry.path}>
                  <button
                    type="button"
                    onClick={() => onOpenRecent(entry.path)}
                    className="group flex w-full items-center gap-3 rounded-lg px-3 py-2 text-left hover:bg-slate-50"
                  >
                    <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded bg-red-50 text-[#e5492d]">
                      <Icon name="file-text" size={18} />
                    </span>
                    <span className="min-w-0 flex-1">
                      <span className="block truncate font-semibold text-slate-800 group-hover:text-blue-600">{entry.name}</span>
                      <span className="block truncate text-xs text-slate-500" title={entry.path}>
                        {entry.path}
                      </span>
                    </span>
                    <span className="shrink-0 text-xs text-slate-400">{formatShortDate(entry.timestamp)}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      </div>
    </div>
  );
}

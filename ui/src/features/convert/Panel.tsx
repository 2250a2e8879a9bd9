// The modal panel of the convert dialogs: a dimmed backdrop whose click
// asks to close (the dialog decides whether it may), and a panel that
// keeps its own clicks.
import type { ReactNode } from "react";
import { Modal } from "../../components/Modal";

export function Panel({
  title,
  subtitle,
  width,
  maxHeight,
  closeMark = "×",
  closeDisabled = false,
  onBackdrop,
  onClose,
  children,
  footer,
}: {
  title: string;
  subtitle: string;
  width: string;
  maxHeight?: string;
  closeMark?: string;
  closeDisabled?: boolean;
  onBackdrop: () => void;
  onClose: () => void;
  children: ReactNode;
  footer: ReactNode;
}) {
  return (
    <Modal
      label={title}
      backdrop="bg-slate-800/30 backdrop-blur-sm"
      panel={`flex flex-col rounded-lg border border-slate-200 bg-white shadow-xl ${width} ${maxHeight ?? ""}`}
      onBackdrop={onBackdrop}
    >
      <div className="flex items-start justify-between border-b border-slate-200 px-5 py-3">
        <div>
          <h2 className="text-lg font-semibold text-slate-800">{title}</h2>
          <p className="text-xs text-slate-500">{subtitle}</p>
        </div>
        <button
          type="button"
          aria-label="Close"
          disabled={closeDisabled}
          className="rounded px-2 text-xl leading-none text-slate-500 hover:bg-slate-100 hover:text-slate-800 disabled:opacity-40"
          onClick={onClose}
        >
          {closeMark}
        </button>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4 text-sm">{children}</div>
      <div className="flex justify-end gap-2 border-t border-slate-200 px-5 py-3 text-sm">{footer}</div>
    </Modal>
  );
}

export const kButton = "rounded border border-slate-300 px-3 py-1 hover:bg-slate-50 disabled:opacity-50";
export const kPrimary = "rounded bg-blue-600 px-3 py-1 text-white hover:bg-blue-700 disabled:opacity-50";

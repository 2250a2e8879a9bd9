import type { ReactNode } from "react";
import { Modal } from "./Modal";

export function DialogFrame({ title, onClose, children }: { title: string; onClose: () => void; children: ReactNode }) {
  return (
    <Modal
      label={title}
      backdrop="bg-slate-800/30 backdrop-blur-sm"
      panel="flex max-h-[80vh] min-w-[400px] max-w-[600px] flex-col rounded-lg border border-slate-200 bg-white shadow-xl"
      onBackdrop={onClose}
    >
      <DialogTitleBar title={title} onClose={onClose} />
      <div className="overflow-y-auto px-5 py-4">{children}</div>
    </Modal>
  );
}

// A dialog's title with its close button; panels that are not modal use it too.
export function DialogTitleBar({ title, onClose }: { title: string; onClose: () => void }) {
  return (
    <div className="flex items-center justify-between border-b border-slate-200 px-5 py-3">
      <h2 className="text-lg font-semibold text-slate-800">{title}</h2>
      <button
        type="button"
        aria-label="Close"
        className="rounded px-2 text-xl leading-none text-slate-500 hover:bg-slate-100 hover:text-slate-800"
        onClick={onClose}
      >
        ×
      </button>
    </div>
  );
}

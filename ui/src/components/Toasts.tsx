import type { ReactElement } from "react";
import { Icon, Mark } from "./Icon";

export type ToastType = "info" | "success" | "error";
// A button the toast offers, such as "Save As…" beside a failure it can mend.
export interface ToastAction {
  label: string;
  run: () => void;
}
export interface Toast {
  id: number;
  text: string;
  type: ToastType;
  action?: ToastAction;
}

const look: Record<ToastType, { icon: ReactElement; cls: string }> = {
  info: { icon: <Icon name="sparkles" size={16} />, cls: "bg-white border-blue-300 text-slate-800" },
  success: { icon: <Mark name="check-circle" size={16} />, cls: "bg-green-50 border-green-300 text-green-800" },
  error: { icon: <Mark name="x-circle" size={16} />, cls: "bg-red-50 border-red-300 text-red-800" },
};

export function Toasts({ toasts, layout }: { toasts: Toast[]; layout: "document" | "start" }) {
  const place =
    layout === "document"
      ? "fixed bottom-8 right-4 z-[300] flex flex-col items-end gap-2"
      : "fixed bottom-0 left-0 right-0 z-[300] flex flex-row flex-wrap items-end";
  return (
    <div className={place} aria-live="polite">
      {toasts.map((t) => (
        <div
          key={t.id}
          role={t.type === "error" ? "alert" : "status"}
          data-toast-type={t.type}
          className={`pv-toast flex max-w-sm items-center gap-2 rounded-lg border px-4 py-2 text-sm font-medium shadow-lg ${look[t.type].cls}`}
        >
          <span aria-hidden="true" className="shrink-0">
            {look[t.type].icon}
          </span>
          {/* Drawn after the text, but the text stays the toast's last element: what reads toasts takes it there. */}
          {t.action ? (
            <button
              type="button"
              className="order-last shrink-0 rounded border border-current px-2 py-0.5 text-xs font-semibold hover:bg-white/60"
              onClick={t.action.run}
            >
              {t.action.label}
            </button>
          ) : null}
          <span>{t.text}</span>
        </div>
      ))}
    </div>
  );
}

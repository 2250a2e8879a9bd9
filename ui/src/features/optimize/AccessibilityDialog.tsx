// Lists what makes the open document hard to use with a screen reader. The
// root keeps it mounted; every opening runs the check anew.
import { useEffect, useRef, useState } from "react";
import { useDialogEscape } from "../../components/Modal";
import { checkAccessibility, type AccessibilityIssue } from "../../ipc/optimize";
import { errorText } from "../../lib/format";
import { countText } from "./sizes";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

const kBox: Record<string, string> = {
  error: "border-red-300 bg-red-50",
  warning: "border-amber-300 bg-amber-50",
};

export function AccessibilityDialog({ open, onClose, onToast }: { open: boolean; onClose: () => void; onToast: ToastFn }) {
  const [issues, setIssues] = useState<AccessibilityIssue[]>([]);
  const [loading, setLoading] = useState(false);
  const panelRef = useRef<HTMLDivElement>(null);
  useDialogEscape(panelRef, onClose);

  useEffect(() => {
    if (!open) return;
    let live = true;
    setLoading(true);
    checkAccessibility()
      .then((list) => {
        if (live) setIssues(list);
      })
      .catch((e) => {
        if (!live) return;
        onToast(errorText(e), "error");
        setIssues([]);
      })
      .finally(() => {
        if (live) setLoading(false);
      });
    return () => {
      live = false;
    };
  }, [open, onToast]);

  if (!open) return null;
  const errors = issues.filter((i) => i.severity === "error").length;
  const warnings = issues.filter((i) => i.severity === "warning").length;
  return (
    <div className="fixed inset-0 z-[100] flex items-center justify-center bg-slate-800/30">
      <div
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-label="Accessibility Check"
        className="flex max-h-[80vh] w-[640px] flex-col rounded-lg border border-slate-200 bg-white shadow-xl"
      >
        <div className="flex items-center justify-between border-b border-slate-200 px-5 py-3">
          <h2 className="text-lg font-semibold text-slate-800">Accessibility Check</h2>
          <button type="button" aria-label="Close" className="rounded px-2 text-slate-500 hover:bg-slate-100" onClick={onClose}>
            ✕
          </button>
        </div>
        <div className="min-h-0 flex-1 space-y-2 overflow-y-auto px-5 py-4 text-sm">
          {loading ? (
            <p className="text-slate-500">Checking document…</p>
          ) : issues.length === 0 ? (
            <p className="text-slate-600">No accessibility issues found.</p>
          ) : (
            <>
              <p className="flex gap-3 font-medium">
                {errors > 0 ? <span className="text-red-700">{countText(errors, "error")}</span> : null}
                {warnings > 0 ? <span className="text-amber-700">{countText(warnings, "warning")}</span> : null}
              </p>
              {issues.map((issue, i) => (
                <div key={i} className={`rounded border px-3 py-2 ${kBox[issue.severity] ?? "border-slate-200 bg-slate-50"}`}>
                  <div className="text-xs font-semibold uppercase tracking-wide text-slate-600">
                    {issue.code}
                    {issue.page !== null && issue.page !== undefined ? <span className="ml-2">Page {issue.page + 1}</span> : null}
                  </div>
                  <div className="text-slate-800">{issue.message}</div>
                </div>
              ))}
            </>
          )}
        </div>
        <div className="flex justify-end border-t border-slate-200 px-5 py-3">
          <button type="button" className="rounded border px-3 py-1.5 text-sm" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}

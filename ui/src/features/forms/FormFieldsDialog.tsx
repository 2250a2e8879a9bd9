// Every field of the document with an editor for its value; the values are
// written back together, as one undo step.
import { useState } from "react";
import { DialogFrame } from "../../components/DialogFrame";
import { withUndoGroup } from "../../ipc/client";
import { getFormFields, setFieldValue } from "../../ipc/forms";
import type { FormField } from "../../ipc/types";
import { errorText } from "../../lib/format";
import { useLoadOnce, useSaveOnce } from "../../lib/useDialogValues";
import { isTicked } from "./fieldValues";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

export function FormFieldsDialog({ onClose, toast, onSaved }: { onClose: () => void; toast: ToastFn; onSaved?: () => void }) {
  const [fields, setFields] = useState<FormField[]>([]);
  const [values, setValues] = useState<Record<string, string>>({});
  const loaded = useLoadOnce(getFormFields, (list) => {
    if (!Array.isArray(list)) return;
    setFields(list);
    const v: Record<string, string> = {};
    for (const f of list) v[f.name] = f.value ?? "";
    setValues(v);
  });

  const { busy, save } = useSaveOnce(
    async () => {
      const entries = Object.entries(values);
      await withUndoGroup(async () => {
        for (const [name, value] of entries) await setFieldValue(name, value);
      });
      toast(`${entries.length} fields updated`, "success");
      onSaved?.();
      onClose();
    },
    (e) => toast(`Error: ${errorText(e)}`, "error"),
  );

  const set = (name: string, value: string) => setValues((v) => ({ ...v, [name]: value }));

  return (
    <DialogFrame title="Interactive Form Fields" onClose={onClose}>
      {loaded && fields.length === 0 ? (
        <p className="text-sm text-slate-600">No compatible form fields found in this document.</p>
      ) : (
        <div className="flex flex-col gap-3 text-sm" data-testid="form-fields-list">
          {fields.map((f, i) => {
            const label = `${f.name} (${f.field_type})`;
            const value = values[f.name] ?? "";
            let editor: JSX.Element;
            if (f.field_type === "CheckBox") {
              editor = (
                <input
                  type="checkbox"
                  aria-label={label}
                  checked={isTicked(value)}
                  onChange={(e) => set(f.name, e.target.checked ? "Yes" : "Off")}
                />
              );
            } else if (f.options.length > 0) {
              editor = (
                <select
                  aria-label={label}
                  className="rounded border border-slate-300 px-2 py-1.5"
                  value={value}
                  onChange={(e) => set(f.name, e.target.value)}
                >
                  <option value="">—</option>
                  {f.options.map((o) => (
                    <option key={o} value={o}>
                      {o}
                    </option>
                  ))}
                </select>
              );
            } else {
              editor = (
                <input
                  aria-label={label}
                  className="rounded border border-slate-300 px-2 py-1.5"
                  value={value}
                  onChange={(e) => set(f.name, e.target.value)}
                />
              );
            }
            return (
              <label key={`${f.name}-${i}`} className="flex flex-col gap-1">
                <span className="font-medium text-slate-700">{label}</span>
                {editor}
              </label>
            );
          })}
          {loaded ? (
            <div className="mt-2 flex gap-2">
              <button
                type="button"
                className="rounded bg-blue-600 px-4 py-1.5 text-white hover:bg-blue-700 disabled:opacity-50"
                disabled={busy}
                onClick={() => void save()}
              >
                Save Form Data
              </button>
              <button
                type="button"
                className="ml-auto rounded border border-slate-300 px-4 py-1.5 hover:bg-slate-50"
                onClick={onClose}
              >
                Cancel
              </button>
            </div>
          ) : null}
        </div>
      )}
    </DialogFrame>
  );
}

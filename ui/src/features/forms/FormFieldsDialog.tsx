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

export function FormFieldsDialog({ onClose, toast }: { onClose: () => void; toast: ToastFn }) {
  const [fields, setFields] = useState<FormField[]>([]);
  const [values, setValues] = useState<Record<string, string>>({});
  const loaded = useLoadOnce(getFormFields, (list) => {
    if (!Array.isArray(list)) return;
    setFields(list);
    const v: Record<string, string> = {};
    // A push button has no value to edit; writing one would only add a /V.
    for (const f of list) if (f.field_type !== "PushButton") v[f.name] = f.value ?? "";
    setValues(v);
  });

  const { busy, save } = useSaveOnce(
    async () => {
      const entries = Object.entries(values);
      await withUndoGroup(async () => {
        for (const [name, value] of entries) await setFieldValue(name, value);
      });
      toast(`${entries.length} fields updated`, "success");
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
            if (f.field_type === "PushButton") return null;
            if (f.field_type === "RadioButton") {
              // One row per group: each button of the group is one choice,
              // named by its on state; the group is listed once.
              if (fields.findIndex((g) => g.name === f.name && g.field_type === "RadioButton") !== i) return null;
              const states = fields
                .filter((g) => g.name === f.name && g.field_type === "RadioButton" && g.on_state)
                .map((g) => g.on_state as string);
              return (
                <fieldset key={`${f.name}-${i}`} className="flex flex-col gap-1">
                  <legend className="font-medium text-slate-700">{label}</legend>
                  <div className="flex flex-wrap gap-3">
                    {[...new Set(states)].map((state) => (
                      <label key={state} className="flex items-center gap-1">
                        <input
                          type="radio"
                          name={`form-dialog-radio-${f.name}`}
                          aria-label={`${f.name}: ${state}`}
                          checked={value === state}
                          onChange={() => set(f.name, state)}
                        />
                        {state}
                      </label>
                    ))}
                  </div>
                </fieldset>
              );
            }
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

// The six text entries of the document information, saved together so one
// undo reverts them.
import { useState } from "react";
import { DialogFrame } from "../../components/DialogFrame";
import { getMetadata, setMetadata, withUndoGroup } from "../../ipc/client";
import { errorText } from "../../lib/format";
import { useLoadOnce, useSaveOnce } from "../../lib/useDialogValues";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

const kKeys = ["Title", "Author", "Subject", "Keywords", "Creator", "Producer"];

export function DocumentPropertiesDialog({
  onClose,
  toast,
  onSaved,
}: {
  onClose: () => void;
  toast: ToastFn;
  onSaved: () => void;
}) {
  const [values, setValues] = useState<Record<string, string>>({});
  const loaded = useLoadOnce(getMetadata, (v) => {
    if (v && typeof v === "object") setValues(v);
  });

  const { busy, save } = useSaveOnce(
    async () => {
      await withUndoGroup(async () => {
        for (const [key, value] of Object.entries(values)) await setMetadata(key, value);
      });
      onSaved();
      toast("Metadata updated", "success");
      onClose();
    },
    (e) => toast(`Error: ${errorText(e)}`, "error"),
  );

  return (
    <DialogFrame title="Document Properties" onClose={onClose}>
      <div className="flex flex-col gap-2 text-sm">
        {kKeys.map((key) => (
          <label key={key} className="flex flex-col gap-1">
            <span className="font-medium text-slate-700">{key}</span>
            <input
              className="rounded border border-slate-300 px-2 py-1.5"
              value={values[key] ?? ""}
              disabled={!loaded}
              onChange={(e) => setValues((v) => ({ ...v, [key]: e.target.value }))}
            />
          </label>
        ))}
        <div className="mt-2 flex gap-2">
          <button
            type="button"
            className="rounded bg-blue-600 px-4 py-1.5 text-white hover:bg-blue-700 disabled:opacity-50"
            disabled={busy}
            onClick={() => void save()}
          >
            Save Properties
          </button>
          <button type="button" className="ml-auto rounded px-4 py-1.5 hover:bg-slate-100" onClick={onClose}>
            Cancel
          </button>
        </div>
      </div>
    </DialogFrame>
  );
}

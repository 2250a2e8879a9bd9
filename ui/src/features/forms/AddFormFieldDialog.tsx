// Names and types a field for the rectangle dragged with the form-field
// tool, and creates it there.
import { useRef, useState } from "react";
import { DialogFrame } from "../../components/DialogFrame";
import { addFormField } from "../../ipc/forms";
import { errorText } from "../../lib/format";
import type { PdfRect } from "../../lib/geometry";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

export function AddFormFieldDialog({
  pageIndex,
  rect,
  onClose,
  onToast,
}: {
  pageIndex: number;
  rect: PdfRect;
  onClose: () => void;
  onToast: ToastFn;
}) {
  const [name, setName] = useState("Field1");
  const [type, setType] = useState<"text" | "checkbox">("text");
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);

  const add = async () => {
    if (busyRef.current || name.trim() === "") return;
    busyRef.current = true;
    setBusy(true);
    try {
      await addFormField(type, name, pageIndex, rect.x1, rect.y1, rect.x2, rect.y2, []);
      onToast(`Added ${type} field "${name}"`, "success");
      onClose();
    } catch (e) {
      onToast(errorText(e), "error");
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  return (
    <DialogFrame title="Add Form Field" onClose={onClose}>
      <div className="flex flex-col gap-3 text-sm">
        <p className="text-slate-600">Adds a form field on page {pageIndex + 1} at the position you selected.</p>
        <label className="flex flex-col gap-1">
          <span className="font-medium text-slate-700">Field name</span>
          <input
            className="rounded border border-slate-300 px-2 py-1.5"
            value={name}
            autoFocus
            onChange={(e) => setName(e.target.value)}
          />
        </label>
        <label className="flex flex-col gap-1">
          <span className="font-medium text-slate-700">Type</span>
          <select
            className="rounded border border-slate-300 px-2 py-1.5"
            value={type}
            onChange={(e) => setType(e.target.value === "checkbox" ? "checkbox" : "text")}
          >
            <option value="text">Text</option>
            <option value="checkbox">Checkbox</option>
          </select>
        </label>
        <div className="mt-1 flex gap-2">
          <button
            type="button"
            className="rounded bg-blue-600 px-4 py-1.5 text-white hover:bg-blue-700 disabled:opacity-50"
            disabled={busy || name.trim() === ""}
            onClick={() => void add()}
          >
            {busy ? "Adding…" : "Add Field"}
          </button>
          <button type="button" className="rounded border border-slate-300 px-4 py-1.5 hover:bg-slate-100" disabled={busy} onClick={onClose}>
            Cancel
          </button>
        </div>
      </div>
    </DialogFrame>
  );
}

// The root's side of the form dialogs: the Interactive Form Fields dialog,
// and the Add Form Field dialog for a rectangle drawn with the form-field
// tool.
import { useCallback, useState } from "react";
import type { PdfRect } from "../../lib/geometry";
import { AddFormFieldDialog } from "./AddFormFieldDialog";
import { FormFieldsDialog } from "./FormFieldsDialog";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

export function useFormDialogs({
  toast,
  setTool,
}: {
  toast: ToastFn;
  setTool: (tool: string) => void;
}) {
  const [fieldsOpen, setFieldsOpen] = useState(false);
  const [pending, setPending] = useState<{ pageIndex: number; rect: PdfRect } | null>(null);

  // A rectangle dragged with the form-field tool.
  const placeFormField = useCallback((pageIndex: number, rect: PdfRect) => setPending({ pageIndex, rect }), []);
  const closeAdd = useCallback(() => {
    setPending(null);
    setTool("select");
  }, [setTool]);

  const dialogs = (
    <>
      {fieldsOpen ? <FormFieldsDialog onClose={() => setFieldsOpen(false)} toast={toast} /> : null}
      {pending ? (
        <AddFormFieldDialog
          pageIndex={pending.pageIndex}
          rect={pending.rect}
          onClose={closeAdd}
          onToast={toast}
        />
      ) : null}
    </>
  );
  return { fieldsOpen, setFieldsOpen, placeFormField, dialogs, isOpen: fieldsOpen || pending !== null };
}

// The form-fill mode: clicks on the page fill form fields while it is on.
import { useCallback, useRef, useState } from "react";
import { getFormFields } from "../../ipc/client";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

export function useFormFill({ onTurnOn, toast }: { onTurnOn: () => void; toast: ToastFn }) {
  const [active, setActive] = useState(false);
  const activeRef = useRef(false);
  const set = useCallback((on: boolean) => {
    activeRef.current = on;
    setActive(on);
  }, []);
  const toggle = useCallback(async () => {
    const on = !activeRef.current;
    set(on);
    if (!on) {
      toast("Form fill mode off", "info");
      return;
    }
    onTurnOn();
    try {
      const fields = await getFormFields();
      const n = Array.isArray(fields) ? fields.length : 0;
      if (n === 0) toast("No interactive form fields detected. Use 'Add Field' to create fillable fields.", "info");
      else if (n === 1) toast("1 form field found. Click fields on the page to fill them.", "success");
      else toast(`${n} form fields found. Click fields on the page to fill them.`, "success");
    } catch {
      toast("Click fields on the page to fill them", "info");
    }
  }, [onTurnOn, set, toast]);
  return { active, toggle, setActive: set };
}

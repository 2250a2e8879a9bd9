// The form-fill mode: clicks on the page fill form fields while it is on.
// Each tab has its own: turning it on in one leaves the others as they were.
import { useCallback, useRef, useState } from "react";
import { getFormFields } from "../../ipc/client";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

export function useFormFill({ tabId, onTurnOn, toast }: { tabId: string | null; onTurnOn: () => void; toast: ToastFn }) {
  // The tabs whose fill mode is on.
  const [onTabs, setOnTabs] = useState<ReadonlySet<string>>(new Set());
  const tabRef = useRef(tabId ?? "");
  tabRef.current = tabId ?? "";
  const onRef = useRef(onTabs);
  onRef.current = onTabs;
  const set = useCallback((on: boolean) => {
    const tab = tabRef.current;
    if (onRef.current.has(tab) === on) return;
    const next = new Set(onRef.current);
    if (on) next.add(tab);
    else next.delete(tab);
    onRef.current = next;
    setOnTabs(next);
  }, []);
  const toggle = useCallback(async () => {
    const on = !onRef.current.has(tabRef.current);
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
  return { active: onTabs.has(tabId ?? ""), toggle, setActive: set };
}

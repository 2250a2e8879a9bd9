// The toasts shown in the window's corner: each one goes away by itself,
// one that offers an action after a longer while.
import { Toasts, type Toast, type ToastAction as ToastButton, type ToastType } from "../../components/Toasts";
import { createStore } from "../../lib/store";

const kToastMs = 3500;
const kActionToastMs = 12000;

export type ToastFn = (text: string, type?: ToastType, action?: ToastButton) => void;

type ToastAction = { type: "add"; toast: Toast } | { type: "remove"; id: number };

function reduce(list: Toast[], action: ToastAction): Toast[] {
  switch (action.type) {
    case "add":
      return [...list, action.toast];
    case "remove":
      return list.filter((t) => t.id !== action.id);
  }
}

const store = createStore("toasts", reduce, () => [] as Toast[], (dispatch) => {
  let counter = 0;
  const toast: ToastFn = (text, type = "info", action) => {
    const id = ++counter;
    const remove = () => dispatch({ type: "remove", id });
    const offered = action ? { label: action.label, run: () => (remove(), action.run()) } : undefined;
    dispatch({ type: "add", toast: { id, text, type, action: offered } });
    window.setTimeout(remove, action ? kActionToastMs : kToastMs);
  };
  return { toast };
});

export const ToastProvider = store.Provider;

export function useToast(): ToastFn {
  return store.useStore().api.toast;
}

export function ToastList({ layout }: { layout: "document" | "start" }) {
  return <Toasts toasts={store.useStore().state} layout={layout} />;
}

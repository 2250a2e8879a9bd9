// The toasts shown in the window's corner: each one goes away by itself.
import { Toasts, type Toast, type ToastType } from "../../components/Toasts";
import { createStore } from "../../lib/store";

const kToastMs = 3500;

export type ToastFn = (text: string, type?: ToastType) => void;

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
  const toast: ToastFn = (text, type = "info") => {
    const id = ++counter;
    dispatch({ type: "add", toast: { id, text, type } });
    window.setTimeout(() => dispatch({ type: "remove", id }), kToastMs);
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

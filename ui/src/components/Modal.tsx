import { useEffect, useRef, type ReactNode, type RefObject } from "react";

// Escape asks `onEscape` of the dialog whose panel `panelRef` holds, when
// it is the topmost one open. Taken in the capture phase, so it is heard
// before the viewer's keys, which would take it for leaving a tool, and
// before the dialog's own fields. Every dialog closes on Escape this way,
// the ones drawn in a `Modal` and the ones that draw their own backdrop.
export function useDialogEscape(panelRef: RefObject<HTMLElement | null>, onEscape: () => void) {
  const ask = useRef(onEscape);
  ask.current = onEscape;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      // Dialogs share one stacking layer: the one latest in the document
      // is drawn over the others.
      const open = document.querySelectorAll('[role="dialog"][aria-modal="true"]');
      if (!panelRef.current || open[open.length - 1] !== panelRef.current) return;
      e.preventDefault();
      ask.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [panelRef]);
}

// The backdrop a dialog sits on and the dialog's own panel. A press on the
// backdrop goes to `onBackdrop`; one inside the panel stops there. Escape
// asks the same (see useDialogEscape).
export function Modal({
  label,
  backdrop,
  panel,
  onBackdrop,
  children,
}: {
  label: string;
  // Classes that colour the backdrop.
  backdrop: string;
  // Classes of the panel.
  panel: string;
  onBackdrop: () => void;
  children: ReactNode;
}) {
  const panelRef = useRef<HTMLDivElement>(null);
  useDialogEscape(panelRef, onBackdrop);
  return (
    <div className={`fixed inset-0 z-[100] flex items-center justify-center ${backdrop}`} onMouseDown={onBackdrop}>
      <div ref={panelRef} role="dialog" aria-modal="true" aria-label={label} className={panel} onMouseDown={(e) => e.stopPropagation()}>
        {children}
      </div>
    </div>
  );
}

import { useEffect, useRef, type ReactNode } from "react";

// The backdrop a dialog sits on and the dialog's own panel. A press on the
// backdrop goes to `onBackdrop`; one inside the panel stops there. Escape
// asks the same, for the topmost dialog only; it is heard before the
// viewer's keys, which would take it for leaving a tool.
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
  const ask = useRef(onBackdrop);
  ask.current = onBackdrop;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      const open = document.querySelectorAll('[role="dialog"][aria-modal="true"]');
      if (open[open.length - 1] !== panelRef.current) return;
      e.preventDefault();
      ask.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
  return (
    <div className={`fixed inset-0 z-[100] flex items-center justify-center ${backdrop}`} onMouseDown={onBackdrop}>
      <div ref={panelRef} role="dialog" aria-modal="true" aria-label={label} className={panel} onMouseDown={(e) => e.stopPropagation()}>
        {children}
      </div>
    </div>
  );
}

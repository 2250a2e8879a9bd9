import type { ReactNode } from "react";

// The backdrop a dialog sits on and the dialog's own panel. A press on the
// backdrop goes to `onBackdrop`; one inside the panel stops there.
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
  return (
    <div className={`fixed inset-0 z-[100] flex items-center justify-center ${backdrop}`} onMouseDown={onBackdrop}>
      <div role="dialog" aria-modal="true" aria-label={label} className={panel} onMouseDown={(e) => e.stopPropagation()}>
        {children}
      </div>
    </div>
  );
}

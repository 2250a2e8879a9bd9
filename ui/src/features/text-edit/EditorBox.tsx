// The box that edits a span, a line or a paragraph in place, over the text
// it edits and in its font.
import { useLayoutEffect, useRef, type CSSProperties } from "react";

export function EditorBox({
  kind,
  rect,
  style,
  value,
  onChange,
  onApply,
  onCancel,
}: {
  kind: "span" | "block" | "line";
  rect: { left: number; top: number; width: number; height: number };
  style: CSSProperties;
  value: string;
  onChange: (v: string) => void;
  onApply: () => void;
  onCancel: () => void;
}) {
  const cancelled = useRef(false);
  const ref = useRef<HTMLTextAreaElement>(null);
  const width = Math.max(rect.width, kind === "block" ? 80 : 40) + 8;
  // As tall as its text, wrapped lines included, and a one-line span as
  // wide as its text, so none of it hides.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.style.width = `${width}px`;
    if (kind === "span" && el.scrollWidth > el.clientWidth) el.style.width = `${el.scrollWidth + 8}px`;
    el.style.height = "auto";
    el.style.height = `${Math.max(el.scrollHeight, rect.height)}px`;
  }, [value, rect.height, width, kind]);
  return (
    <textarea
      ref={ref}
      data-testid={`${kind}-editor`}
      autoFocus
      spellCheck={false}
      className="absolute resize-none overflow-hidden bg-white/90 p-0 outline-none ring-1 ring-blue-500 backdrop-blur-sm"
      style={{ ...style, left: rect.left, top: rect.top, width,
        caretColor: "#1d4ed8", zIndex: 30, whiteSpace: kind === "span" ? "nowrap" : "pre-wrap" }}
      title={kind === "block" ? "Enter = newline · Ctrl/Cmd+Enter = apply · Esc = cancel" : undefined}
      value={value}
      onMouseDown={(e) => e.stopPropagation()}
      onFocus={(e) => e.currentTarget.setSelectionRange(value.length, value.length)}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          cancelled.current = true;
          onCancel();
        } else if (e.key === "Enter" && (kind === "block" ? e.ctrlKey || e.metaKey : !e.shiftKey)) {
          e.preventDefault();
          // The blur that follows must not apply a second time.
          cancelled.current = true;
          onApply();
          window.setTimeout(() => (cancelled.current = false), 0);
        }
      }}
      onBlur={() => {
        if (!cancelled.current) onApply();
      }}
    />
  );
}

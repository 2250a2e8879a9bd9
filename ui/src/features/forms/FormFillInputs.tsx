// Form-fill mode: an input over every field of the page in view; a value is
// sent when it is chosen, or when typing ends (leaving the input, or Enter).
import { useEffect, useState } from "react";
import { getFormFields, setFieldValue } from "../../ipc/forms";
import type { FormField, PageInfo } from "../../ipc/types";
import { errorText } from "../../lib/format";
import { pageRectToScreen } from "../../lib/geometry";
import { isTicked } from "./fieldValues";

const kReadOnly = 1;

export function FormFillInputs({
  active,
  currentPage,
  pageInfo,
  zoom,
  refreshKey,
  onToast,
}: {
  active: boolean;
  currentPage: number;
  pageInfo: PageInfo | null;
  zoom: number;
  refreshKey: number;
  onToast: (text: string, type?: "info" | "success" | "error") => void;
}) {
  const [fields, setFields] = useState<FormField[]>([]);
  const [shown, setShown] = useState<Record<string, string>>({});

  useEffect(() => {
    if (!active) {
      setFields([]);
      setShown({});
      return;
    }
    let cancelled = false;
    getFormFields()
      .then((list) => {
        if (cancelled) return;
        const all = Array.isArray(list) ? list : [];
        setFields(all);
        const v: Record<string, string> = {};
        for (const f of all) v[f.name] = f.value ?? "";
        setShown(v);
      })
      .catch(() => {
        if (!cancelled) setFields([]);
      });
    return () => {
      cancelled = true;
    };
  }, [active, refreshKey]);

  if (!active || !pageInfo) return null;

  const send = async (name: string, value: string) => {
    try {
      await setFieldValue(name, value);
      setShown((s) => ({ ...s, [name]: value }));
    } catch (e) {
      onToast(`Failed to update ${name}: ${errorText(e)}`, "error");
    }
  };

  return (
    <>
      {fields.map((f, i) => {
        if (f.page_index !== currentPage || !f.rect) return null;
        // A push button runs an action: it has no value to fill.
        if (f.field_type === "PushButton") return null;
        const [a, b, c, d] = f.rect;
        const r = pageRectToScreen(pageInfo, zoom, {
          x: Math.min(a, c),
          y: Math.min(b, d),
          width: Math.abs(c - a),
          height: Math.abs(d - b),
        });
        const style = { left: r.left, top: r.top, width: Math.max(24, r.width), height: Math.max(18, r.height) };
        const cls = "absolute z-[25] border border-blue-500 bg-white/90 text-[10px]";
        const disabled = (f.flags & kReadOnly) !== 0;
        const value = shown[f.name] ?? "";
        const stop = (e: React.MouseEvent) => e.stopPropagation();
        const key = `${f.name}-${i}`;
        if (f.field_type === "CheckBox") {
          return (
            <div key={key} className={`${cls} flex items-center justify-center`} style={style} onMouseDown={stop}>
              <input
                type="checkbox"
                aria-label={f.name}
                data-field={f.name}
                disabled={disabled}
                checked={isTicked(value)}
                onChange={(e) => void send(f.name, e.target.checked ? "Yes" : "Off")}
              />
            </div>
          );
        }
        if (f.field_type === "RadioButton") {
          // One input per button; the group shares the field's name, and
          // choosing a button sets the field to that button's on state.
          const on = f.on_state ?? null;
          return (
            <div key={key} className={`${cls} flex items-center justify-center`} style={style} onMouseDown={stop}>
              <input
                type="radio"
                name={`form-radio-${f.name}`}
                aria-label={on ? `${f.name}: ${on}` : f.name}
                data-field={f.name}
                data-state={on ?? ""}
                disabled={disabled || on === null}
                checked={on !== null && value === on}
                onChange={() => {
                  if (on !== null) void send(f.name, on);
                }}
              />
            </div>
          );
        }
        if (f.options.length > 0) {
          return (
            <select
              key={key}
              aria-label={f.name}
              data-field={f.name}
              className={cls}
              style={style}
              disabled={disabled}
              value={value}
              onMouseDown={stop}
              onChange={(e) => void send(f.name, e.target.value)}
            >
              <option value="">—</option>
              {f.options.map((o) => (
                <option key={o} value={o}>
                  {o}
                </option>
              ))}
            </select>
          );
        }
        return (
          <input
            key={key}
            aria-label={f.name}
            data-field={f.name}
            className={`${cls} px-1`}
            style={style}
            disabled={disabled}
            value={value}
            onMouseDown={stop}
            onChange={(e) => setShown((s) => ({ ...s, [f.name]: e.target.value }))}
            onBlur={(e) => void send(f.name, e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") e.currentTarget.blur();
            }}
          />
        );
      })}
    </>
  );
}

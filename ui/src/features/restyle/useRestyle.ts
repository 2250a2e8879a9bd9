// The Font group's state and the restyling of a selected text span: the
// span is removed and written again in a standard font, in one undo group.
import { useCallback, useRef, useState } from "react";
import * as ipc from "../../ipc/client";
import type { TextSpan } from "../../ipc/types";
import { errorText } from "../../lib/format";
import { embeddedFontLabel, standardFontName, styleOfSpan, type FontFamily } from "./restyle";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

interface Controls {
  family: FontFamily;
  size: number;
  bold: boolean;
  italic: boolean;
  underline: boolean;
}

export function useRestyle({ currentPage, toast }: { currentPage: () => number; toast: ToastFn }) {
  const [controls, setControls] = useState<Controls>({ family: "Helvetica", size: 12, bold: false, italic: false, underline: false });
  const [fontLabel, setFontLabel] = useState<string | null>(null);
  const [span, setSpanState] = useState<TextSpan | null>(null);
  // Handlers read the span of the moment, not the one of their render.
  const spanRef = useRef<TextSpan | null>(null);
  const controlsRef = useRef(controls);
  controlsRef.current = controls;

  const selectSpan = useCallback((s: TextSpan | null) => {
    spanRef.current = s;
    setSpanState(s);
    if (!s) {
      setFontLabel(null);
      return;
    }
    const style = styleOfSpan(s);
    setControls((c) => ({ ...c, family: style.family, bold: style.bold, italic: style.italic, size: style.size }));
    setFontLabel(embeddedFontLabel(s));
  }, []);

  const restyle = useCallback(
    async (s: TextSpan, c: Controls) => {
      const page = currentPage();
      try {
        await ipc.withUndoGroup(async () => {
          await ipc.editText({
            pageIndex: page,
            oldText: s.text,
            newText: "",
            spanX: s.x,
            spanY: s.y,
            spanWidth: s.width,
            spanHeight: s.height,
            spanFontSize: s.font_size,
            spanFontName: s.font_name ?? null,
            spanColor: s.color ?? null,
            spanRawX: s.raw_x ?? null,
            spanRawY: s.raw_y ?? null,
            spanRawFontSize: s.raw_font_size ?? null,
          });
          await ipc.insertTextAt(page, s.x, s.y, s.text, c.size, 9999, s.color ?? null, standardFontName(c.family, c.bold, c.italic));
          if (c.underline) {
            const width = s.text.length * c.size * 0.5;
            await ipc.addUnderlineAnnotation(page, s.x, s.y - 2, s.x + width, s.y - 2 + c.size);
          }
        });
        toast("Text reformatted", "success");
        spanRef.current = null;
        setSpanState(null);
        setFontLabel(null);
      } catch (e) {
        toast(`Reformat failed: ${errorText(e)}`, "error");
      }
    },
    [currentPage, toast],
  );

  const change = useCallback(
    (patch: Partial<Controls>) => {
      const next = { ...controlsRef.current, ...patch };
      setControls(next);
      const s = spanRef.current;
      if (s) void restyle(s, next);
    },
    [restyle],
  );

  return { controls, fontLabel, span, selectSpan, change };
}

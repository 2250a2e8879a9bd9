// Editing text in place: a span with "select" and a paragraph with "text"
// are changed in the document when the editor is applied; a line with
// "text" is staged, to be committed with the others later.
import { useState } from "react";
import { editText } from "../../ipc/client";
import type { TextSpan } from "../../ipc/types";
import { errorCode, errorText } from "../../lib/format";
import { editTextBlock, type TextBlock, type TextLine } from "./textEditIpc";
import { stagedKey, useTextEdit } from "./textEditStore";
import type { TextItemKind } from "./useTextDrag";

type Toast = (text: string, type?: "info" | "success" | "error") => void;

export interface TextEditor {
  kind: TextItemKind;
  item: TextSpan;
  value: string;
}

// `onStale`: the edit was refused because the page changed since its text
// was read; the lists are to be read again.
export function useTextEditor(pageIndex: number, onToast: Toast, onStale: () => void) {
  const { get, api } = useTextEdit();
  const [editor, setEditor] = useState<TextEditor | null>(null);

  // A line opens with the text staged for it, if any.
  const open = (kind: TextItemKind, item: TextSpan) => {
    const staged = kind === "line" ? get().staged.get(stagedKey(pageIndex, item as TextLine)) : undefined;
    setEditor({ kind, item, value: staged?.newText ?? item.text });
  };

  const apply = async () => {
    const ed = editor;
    if (!ed) return;
    const item = ed.item;
    if (ed.kind === "line") {
      const line = item as TextLine;
      const current = get().staged.get(stagedKey(pageIndex, line))?.newText ?? line.text;
      setEditor(null);
      if (ed.value === current) return;
      api.stage({ pageIndex, line, newText: ed.value });
      onToast("Edit staged — will commit on save or page change", "info");
      return;
    }
    if (ed.value === item.text) {
      setEditor(null);
      return;
    }
    try {
      let n: number;
      if (ed.kind === "span") {
        n = await editText({
          pageIndex,
          oldText: item.text,
          newText: ed.value,
          spanX: item.x,
          spanY: item.y,
          spanWidth: item.width,
          spanHeight: item.height,
          spanFontSize: item.font_size,
          spanFontName: item.font_name ?? null,
          spanColor: item.color && item.color.length === 3 ? item.color : null,
          spanRawX: item.raw_x ?? null,
          spanRawY: item.raw_y ?? null,
          spanRawFontSize: item.raw_font_size ?? null,
          spanId: item.id ?? null,
        });
      } else {
        const block = item as TextBlock;
        n = await editTextBlock({
          pageIndex,
          oldLineTexts: block.line_texts,
          newText: ed.value,
          fontName: block.font_name ?? "F1",
          baseFont: block.base_font ?? "Helvetica",
          fontSize: block.raw_font_size ?? block.font_size,
          color: block.color ?? [0, 0, 0],
          rawX: block.raw_x ?? block.x,
          rawY: block.raw_y ?? block.y,
          leading: block.leading,
          blockWidth: block.width,
          mode: get().fitMode === "reflow" ? "reflow" : "fit",
          blockId: block.id ?? null,
        });
      }
      if (n > 0) {
        setEditor(null);
        onToast(ed.kind === "span" ? "Text updated" : "Paragraph updated", "success");
      } else {
        onToast(ed.kind === "span" ? "Text not found in content stream" : "Paragraph text not found in content stream", "error");
      }
    } catch (e) {
      if (errorCode(e) === "stale") {
        setEditor(null);
        onStale();
        onToast(errorText(e), "info");
        return;
      }
      onToast(`Edit failed: ${errorText(e)}`, "error");
    }
  };

  return { editor, setEditor, open, apply };
}

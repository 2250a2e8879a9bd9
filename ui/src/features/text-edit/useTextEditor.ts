// Editing text in place: a span with "select" and a paragraph with "text"
// are changed in the document when the editor is applied; a line with
// "text" is staged, to be committed with the others later.
import { useState } from "react";
import { editText } from "../../ipc/client";
import type { TextSpan } from "../../ipc/types";
import { errorText } from "../../lib/format";
import { editTextBlock, getTextBlocks, getTextSpans, type TextBlock, type TextLine } from "./textEditIpc";
import { isStaleHandle, withFreshHandle } from "./textHandles";
import { stagedKey, useTextEdit } from "./textEditStore";
import type { TextItemKind } from "./useTextDrag";

type Toast = (text: string, type?: "info" | "success" | "error") => void;

export interface TextEditor {
  kind: TextItemKind;
  item: TextSpan;
  value: string;
  // The text the editor opened with: applying it unchanged does nothing.
  opened: string;
}

// A paragraph reflowed opens as one flowing text, its line-end hyphens
// gone; fitted line for line, with its lines as the page has them.
const openingText = (kind: TextItemKind, item: TextSpan, reflow: boolean) =>
  kind === "block" && reflow ? (item as TextBlock).paragraph_text ?? item.text : item.text;

// `onStale`: the edit was refused because the page changed since its text
// was read and no longer has the text edited; the lists are to be read
// again.
export function useTextEditor(pageIndex: number, onToast: Toast, onStale: () => void) {
  const { get, api } = useTextEdit();
  const [editor, setEditor] = useState<TextEditor | null>(null);

  // A line opens with the text staged for it, if any.
  const open = (kind: TextItemKind, item: TextSpan) => {
    const staged = kind === "line" ? get().staged.get(stagedKey(pageIndex, item as TextLine)) : undefined;
    const opened = openingText(kind, item, get().fitMode === "reflow");
    setEditor({ kind, item, value: staged?.newText ?? opened, opened });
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
    if (ed.value === ed.opened) {
      setEditor(null);
      return;
    }
    try {
      let n: number;
      if (ed.kind === "span") {
        n = await withFreshHandle(
          item,
          (span) =>
            editText({
              pageIndex,
              oldText: span.text,
              newText: ed.value,
              spanX: span.x,
              spanY: span.y,
              spanWidth: span.width,
              spanHeight: span.height,
              spanFontSize: span.font_size,
              spanFontName: span.font_name ?? null,
              spanColor: span.color && span.color.length === 3 ? span.color : null,
              spanRawX: span.raw_x ?? null,
              spanRawY: span.raw_y ?? null,
              spanRawFontSize: span.raw_font_size ?? null,
              spanId: span.id ?? null,
            }),
          () => getTextSpans(pageIndex),
        );
      } else {
        n = await withFreshHandle(
          item as TextBlock,
          (block) =>
            editTextBlock({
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
            }),
          () => getTextBlocks(pageIndex),
        );
      }
      if (n > 0) {
        setEditor(null);
        onToast(ed.kind === "span" ? "Text updated" : "Paragraph updated", "success");
      } else {
        onToast(ed.kind === "span" ? "Text not found in content stream" : "Paragraph text not found in content stream", "error");
      }
    } catch (e) {
      if (isStaleHandle(e)) {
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

// The text tools over the page image: "select" picks, copies, moves and
// edits single spans; "text" (Edit Object) edits paragraphs or stages line
// edits and moves them; "insertText" (Type Text) places new text.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { createPortal } from "react-dom";
import { addUnderlineAnnotation, editText, insertTextAt } from "../../ipc/client";
import type { PageInfo, TextSpan } from "../../ipc/types";
import { errorText } from "../../lib/format";
import { pageDelta, pageRectToScreen, pageScale, screenToPage } from "../../lib/geometry";
import {
  excerpt,
  overlayColor,
  overlayFamily,
  registerStagedCommit,
  setSelectedSpan,
  standardFontName,
} from "./stagedEdits";
import {
  commitLineEdits,
  editTextBlock,
  getTextBlocks,
  getTextLines,
  getTextSpans,
  moveTextOverlay,
  moveTextRegion,
  ocrPageForEditing,
  type TextBlock,
  type TextLine,
} from "./textEditIpc";
import { listenWindowDrag } from "../../lib/windowDrag";

type Toast = (text: string, type?: "info" | "success" | "error") => void;

export interface TypeFont {
  family: string;
  size: number;
  bold: boolean;
  italic: boolean;
  underline: boolean;
}

interface Props {
  pageIndex: number;
  pageInfo: PageInfo | null;
  zoom: number;
  tool: string;
  typeFont?: TypeFont;
  onToast: Toast;
  onRefresh: () => void;
  // Where the tool's controls go: a corner of the visible viewer, so they
  // stay in sight however wide the page is. Over the page without one.
  controlsHost?: HTMLElement | null;
}

interface Staged {
  pageIndex: number;
  line: TextLine;
  newText: string;
}

interface Drag {
  kind: "span" | "block" | "line";
  item: TextSpan;
  startX: number;
  startY: number;
  dx: number;
  dy: number;
}

// Staged line edits outlive page changes and remounts of the viewer.
const staging = new Map<string, Staged>();

// Line height of placed text in ems, as the back end writes a text box.
const kTypeLineHeight = 1.2;

export function TextEditLayer({ pageIndex, pageInfo, zoom, tool, typeFont, onToast, onRefresh, controlsHost }: Props) {
  const [spans, setSpans] = useState<TextSpan[]>([]);
  const [lines, setLines] = useState<TextLine[]>([]);
  const [blocks, setBlocks] = useState<TextBlock[]>([]);
  const [selected, setSelected] = useState<number | null>(null);
  const [editMode, setEditMode] = useState<"paragraph" | "line">("paragraph");
  const [fitMode, setFitMode] = useState<"reflow" | "lineLock">("reflow");
  const [drag, setDrag] = useState<Drag | null>(null);
  const [editor, setEditor] = useState<{ kind: "span" | "block" | "line"; item: TextSpan; value: string } | null>(null);
  const [stagedCount, setStagedCount] = useState(staging.size);
  const [typeBox, setTypeBox] = useState<{ left: number; top: number; x: number; y: number; text: string } | null>(null);
  const [ocrRunning, setOcrRunning] = useState(false);
  const dragRef = useRef<Drag | null>(null);
  const placing = useRef(false);
  const s = pageScale(pageInfo, zoom);
  const listed = tool === "select" || tool === "text";

  // The lists of the page, fetched while a tool that shows them is on, and
  // again whenever the page image is rendered anew (another document, an
  // edit, undo).
  const [listKey, setListKey] = useState(0);
  useEffect(() => {
    if (!listed) {
      setSpans([]);
      setLines([]);
      setBlocks([]);
      return;
    }
    let cancelled = false;
    const load = tool === "select" ? getTextSpans(pageIndex).then((l) => !cancelled && setSpans(l))
      : Promise.all([getTextLines(pageIndex), getTextBlocks(pageIndex)]).then(([l, b]) => {
          if (cancelled) return;
          setLines(l);
          setBlocks(b);
        });
    load.catch(() => undefined);
    return () => {
      cancelled = true;
    };
  }, [pageIndex, tool, listed, listKey, pageInfo]);

  const refresh = useCallback(() => {
    onRefresh();
    setListKey((k) => k + 1);
  }, [onRefresh]);

  const commitStaged = useCallback(
    async (page?: number) => {
      const chosen = [...staging.entries()].filter(([, e]) => page === undefined || e.pageIndex === page);
      if (chosen.length === 0) return;
      const byPage = new Map<number, [string, Staged][]>();
      for (const entry of chosen) byPage.set(entry[1].pageIndex, [...(byPage.get(entry[1].pageIndex) ?? []), entry]);
      let applied = 0;
      const failed: [string, Staged][] = [];
      let error: string | null = null;
      for (const [p, entries] of byPage) {
        try {
          const n = await commitLineEdits(
            p,
            entries.map(([, e]) => ({
              old_text: e.line.text,
              new_text: e.newText,
              font_name: e.line.font_name ?? "F1",
              font_size: e.line.raw_font_size ?? e.line.font_size,
              raw_x: e.line.raw_x ?? e.line.x,
              raw_y: e.line.raw_y ?? e.line.y,
              color: e.line.color ?? [0, 0, 0],
              display_x: e.line.x,
              display_y: e.line.y,
              display_w: e.line.width,
              display_h: e.line.height,
            })),
            fitMode,
          );
          if (n > 0) applied += n;
          else failed.push(...entries);
        } catch (e) {
          error = errorText(e);
          failed.push(...entries);
        }
      }
      for (const [key] of chosen) staging.delete(key);
      for (const [key, e] of failed) staging.set(key, e);
      setStagedCount(staging.size);
      refresh();
      if (error) onToast(`Commit failed: ${error}`, "error");
      else if (failed.length > 0 && applied === 0)
        onToast("Could not apply edits — text may have changed. Try re-entering edit mode.", "error");
      else if (failed.length > 0) onToast(`Committed ${applied} edit(s); ${failed.length} could not be applied`, "info");
      else onToast(`Committed ${applied} edit(s)`, "success");
    },
    [fitMode, onToast, refresh],
  );

  // Saves wait for the staged edits; a page change or leaving the tool
  // commits them.
  useEffect(() => {
    registerStagedCommit(() => commitStaged());
    return () => registerStagedCommit(null);
  }, [commitStaged]);
  const lastPage = useRef(pageIndex);
  useEffect(() => {
    const previous = lastPage.current;
    lastPage.current = pageIndex;
    setSelected(null);
    setEditor(null);
    if (previous !== pageIndex) void commitStaged(previous);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pageIndex]);
  const lastTool = useRef(tool);
  useEffect(() => {
    if (lastTool.current === "text" && tool !== "text") void commitStaged();
    lastTool.current = tool;
    setSelected(null);
    setEditor(null);
    setTypeBox(null);
    setSelectedSpan(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tool]);

  // Dragging: the window sees the release wherever it happens.
  useEffect(() => {
    if (!drag) return;
    const move = (e: MouseEvent) => {
      const d = dragRef.current;
      if (!d) return;
      const next = { ...d, dx: e.clientX - d.startX, dy: e.clientY - d.startY };
      dragRef.current = next;
      setDrag(next);
    };
    // The release point decides the move, so a drag whose moves were not
    // all seen still lands where the pointer let go.
    const up = (e: MouseEvent) => {
      const d = dragRef.current;
      dragRef.current = null;
      setDrag(null);
      if (d) void release({ ...d, dx: e.clientX - d.startX, dy: e.clientY - d.startY });
    };
    return listenWindowDrag(move, up);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drag !== null]);

  const release = async (d: Drag) => {
    const isSpan = d.kind === "span";
    const moved = isSpan ? Math.abs(d.dx) >= 3 || Math.abs(d.dy) >= 3 : Math.hypot(d.dx, d.dy) >= 4;
    if (!moved) {
      if (isSpan) setSelectedSpan(d.item);
      return;
    }
    const delta = pageDelta(pageInfo, zoom, d.dx, d.dy);
    const span = d.item;
    if (!isSpan) await commitStaged(pageIndex);
    try {
      try {
        await moveTextRegion({
          pageIndex,
          oldX: span.x,
          oldY: span.y,
          oldWidth: span.width,
          oldHeight: span.height,
          pdfDx: delta.x,
          pdfDy: delta.y,
          hintText: span.text,
        });
      } catch (first) {
        if (!isSpan) throw first;
        await moveTextOverlay({
          pageIndex,
          oldX: span.x,
          oldY: span.y,
          oldWidth: span.width,
          oldHeight: span.height,
          newPageX: span.x + delta.x,
          newPageY: span.y + delta.y,
          text: span.text,
          fontSize: span.font_size,
          fontName: span.font_name ?? null,
          color: span.color && span.color.length === 3 ? span.color : null,
          rawX: span.raw_x ?? null,
          rawY: span.raw_y ?? null,
          rawFontSize: span.raw_font_size ?? null,
        });
      }
      onToast("Text moved", "success");
      refresh();
    } catch (e) {
      onToast(`Failed to move text: ${errorText(e)}`, "error");
    }
  };

  const startDrag = (e: React.MouseEvent, kind: Drag["kind"], item: TextSpan, index: number) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    setSelected(index);
    const d = { kind, item, startX: e.clientX, startY: e.clientY, dx: 0, dy: 0 };
    dragRef.current = d;
    setDrag(d);
  };

  const applyEditor = async () => {
    const ed = editor;
    if (!ed) return;
    const item = ed.item;
    if (ed.kind === "line") {
      const line = item as TextLine;
      const key = `${pageIndex}:${line.line_index}`;
      const current = staging.get(key)?.newText ?? line.text;
      setEditor(null);
      if (ed.value === current) return;
      staging.set(key, { pageIndex, line, newText: ed.value });
      setStagedCount(staging.size);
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
          mode: fitMode === "reflow" ? "reflow" : "fit",
        });
      }
      if (n > 0) {
        setEditor(null);
        refresh();
        onToast(ed.kind === "span" ? "Text updated" : "Paragraph updated", "success");
      } else {
        onToast(ed.kind === "span" ? "Text not found in content stream" : "Paragraph text not found in content stream", "error");
      }
    } catch (e) {
      onToast(`Edit failed: ${errorText(e)}`, "error");
    }
  };

  const placeTypeBox = async (box: NonNullable<typeof typeBox>) => {
    if (placing.current || box.text.trim() === "" || !pageInfo || !typeFont) return;
    placing.current = true;
    const fontSize = typeFont.size;
    // The first line sits on the baseline the box showed it on.
    const family = overlayFamily(standardFontName(typeFont.family, false, false));
    const baseline = box.y - firstBaseline(family, fontSize);
    try {
      await insertTextAt(pageIndex, box.x, baseline, box.text, fontSize, Math.max(pageInfo.width - box.x, 50), null,
        standardFontName(typeFont.family, typeFont.bold, typeFont.italic));
      if (typeFont.underline) {
        await addUnderlineAnnotation(pageIndex, box.x, baseline - 2, box.x + box.text.length * fontSize * 0.5, baseline - 2 + fontSize);
      }
      onToast("Text placed", "success");
      refresh();
    } catch (e) {
      onToast(`Failed: ${errorText(e)}`, "error");
    } finally {
      window.setTimeout(() => (placing.current = false), 50);
    }
  };

  if (!pageInfo) return null;
  const rectOf = (item: TextSpan, minW: number, minH: number) => {
    const r = pageRectToScreen(pageInfo, zoom, item);
    return { left: r.left, top: r.top, width: Math.max(minW, r.width), height: Math.max(minH, r.height) };
  };
  const overlayFont = (item: TextSpan): CSSProperties => ({
    fontFamily: overlayFamily(item.base_font ?? item.font_name),
    fontSize: item.font_size * s,
    color: overlayColor(item.color),
    lineHeight: kTypeLineHeight,
  });

  const boxes: JSX.Element[] = [];
  if (tool === "select" && !editor) {
    spans.forEach((span, i) => {
      const dragging = drag?.kind === "span" && drag.item === span;
      const r = rectOf(span, 4, 8);
      const isSel = selected === i;
      boxes.push(
        <div
          key={`s${i}`}
          data-testid="text-span-box"
          className={`absolute ${dragging ? "border-solid border-green-600" : isSel ? "border-solid border-blue-600 bg-blue-200/30" : "border-transparent hover:border-dashed hover:border-green-500"}`}
          style={{ ...r, borderWidth: 1.5, cursor: dragging ? "grabbing" : "grab", zIndex: dragging ? 40 : isSel ? 30 : 14,
            transform: dragging ? `translate(${drag.dx}px, ${drag.dy}px)` : undefined }}
          title={isSel ? "Selected — drag to move, double-click to edit, Ctrl+C to copy"
            : `Click to select, drag to move, double-click to edit, right-click to copy: "${excerpt(span.text, 50)}"`}
          onMouseDown={(e) => startDrag(e, "span", span, i)}
          onDoubleClick={() => setEditor({ kind: "span", item: span, value: span.text })}
          onContextMenu={(e) => {
            e.preventDefault();
            navigator.clipboard.writeText(span.text).then(() => onToast("Text copied", "info"), () => onToast("Failed to copy text", "error"));
          }}
        />,
      );
    });
  }
  if (tool === "text" && !editor) {
    const items: TextSpan[] = editMode === "paragraph" ? blocks : lines;
    items.forEach((item, i) => {
      const kind = editMode === "paragraph" ? "block" : "line";
      const dragging = drag?.kind === kind && drag.item === item;
      const r = kind === "block" ? rectOf(item, 8, 10) : rectOf(item, 4, 8);
      const isSel = selected === i;
      boxes.push(
        <div
          key={`t${i}`}
          data-testid={kind === "block" ? "text-block-box" : "text-line-box"}
          className={`absolute ${dragging ? "border-solid border-blue-600 bg-blue-200/30" : isSel ? "border-dashed border-blue-600" : "border-dashed border-slate-300 hover:border-blue-500 hover:bg-blue-100/20"}`}
          style={{ ...r, borderWidth: 1.5, cursor: dragging ? "grabbing" : isSel ? "move" : "text", zIndex: dragging ? 36 : isSel ? 22 : 15,
            transform: dragging && Math.hypot(drag.dx, drag.dy) >= 4 ? `translate(${drag.dx}px, ${drag.dy}px)` : undefined }}
          title={`Drag to move · Double-click to edit: "${excerpt(item.text.replace(/\n/g, " "), 60)}"`}
          onMouseDown={(e) => startDrag(e, kind, item, i)}
          onDoubleClick={() => {
            const staged = kind === "line" ? staging.get(`${pageIndex}:${(item as TextLine).line_index}`) : undefined;
            setEditor({ kind, item, value: staged?.newText ?? item.text });
          }}
        />,
      );
    });
  }

  const inViewer = (node: JSX.Element) => (controlsHost ? createPortal(node, controlsHost) : node);
  const stagedHere = [...staging.values()].filter((e) => e.pageIndex === pageIndex);
  const button = (active: boolean) => `rounded px-2 py-0.5 ${active ? "bg-blue-600 text-white" : "bg-slate-100 text-slate-700"}`;

  return (
    <>
      {boxes}
      {drag && (Math.abs(drag.dx) >= 3 || Math.abs(drag.dy) >= 3) ? (
        <div className="pointer-events-none absolute bg-white/90" style={{ ...(() => { const r = rectOf(drag.item, 0, 0); return { left: r.left - 1, top: r.top - 1, width: r.width + 2, height: r.height + 2 }; })(), zIndex: 32 }} />
      ) : null}
      {tool === "text"
        ? stagedHere.map((e) => (
            <div
              key={`st${e.line.line_index}`}
              className="pointer-events-none absolute whitespace-pre-wrap bg-white/90"
              data-testid="staged-line"
              style={{ ...rectOf(e.line, 4, 8), ...overlayFont(e.line), borderLeft: "2px solid #f59e0b", zIndex: 20 }}
            >
              {e.newText}
            </div>
          ))
        : null}
      {tool === "text" && (lines.length > 0 || blocks.length > 0) ? inViewer(
        <div className={`${controlsHost ? "" : "absolute right-1 top-1 "}flex items-center gap-1 rounded bg-white/95 px-2 py-1 text-xs shadow`}
          style={{ zIndex: 50 }} data-testid="text-edit-controls" onMouseDown={(e) => e.stopPropagation()}>
          <span>Edit:</span>
          <button type="button" className={button(editMode === "paragraph")} title="Click a paragraph to edit and reflow the whole block"
            onClick={() => { setEditMode("paragraph"); setEditor(null); setSelected(null); }}>Paragraph</button>
          <button type="button" className={button(editMode === "line")} title="Double-click a line to edit it in place"
            onClick={() => { setEditMode("line"); setEditor(null); setSelected(null); }}>Line</button>
          <span className="ml-2">Fit:</span>
          <button type="button" className={button(fitMode === "lineLock")} title="Fit: keep surrounding content in place (squeeze/clip to the original area)"
            onClick={() => setFitMode("lineLock")}>Fit</button>
          <button type="button" className={button(fitMode === "reflow")} title="Reflow: wrap text and push subsequent content down to make room"
            onClick={() => setFitMode("reflow")}>Reflow</button>
          {stagedCount > 0 ? (
            <>
              <span className="ml-2 rounded bg-amber-100 px-1.5 text-amber-800">{stagedCount} pending</span>
              <button type="button" className="rounded bg-amber-500 px-2 py-0.5 text-white" onClick={() => void commitStaged()}>Commit</button>
            </>
          ) : null}
        </div>,
      ) : null}
      {tool === "text" && lines.length === 0 && blocks.length === 0 ? (
        <div className="absolute left-1/2 top-2 -translate-x-1/2 rounded bg-white/95 px-3 py-2 text-center text-xs shadow" style={{ zIndex: 50 }}
          onMouseDown={(e) => e.stopPropagation()}>
          <div className="font-semibold">This page appears to be scanned</div>
          <div>Run OCR to recognize text and enable editing</div>
          <button type="button" disabled={ocrRunning} className="mt-1 rounded bg-blue-600 px-2 py-0.5 text-white disabled:opacity-50"
            onClick={() => {
              setOcrRunning(true);
              ocrPageForEditing(pageIndex)
                .then((n) => { onToast(`OCR complete — ${n} text regions detected`, "success"); refresh(); })
                .catch((e: unknown) => onToast(`OCR failed: ${errorText(e)}`, "error"))
                .finally(() => setOcrRunning(false));
            }}>{ocrRunning ? "Running OCR..." : "Make Editable"}</button>
        </div>
      ) : null}
      {editor ? (
        <EditorBox
          kind={editor.kind}
          rect={rectOf(editor.item, 40, editor.item.font_size * s * 1.1)}
          style={overlayFont(editor.item)}
          value={editor.value}
          onChange={(value) => setEditor({ ...editor, value })}
          onApply={() => void applyEditor()}
          onCancel={() => setEditor(null)}
        />
      ) : null}
      {tool === "insertText" ? (
        <div
          className="absolute inset-0"
          data-testid="type-text-surface"
          style={{ zIndex: 25, cursor: "text" }}
          onMouseDown={(e) => {
            if (e.target !== e.currentTarget) return;
            e.stopPropagation();
            // Keeps the focus on the box this press opens.
            e.preventDefault();
            if (typeBox && typeBox.text.trim() !== "") void placeTypeBox(typeBox);
            const bounds = e.currentTarget.getBoundingClientRect();
            const left = e.clientX - bounds.left;
            const top = e.clientY - bounds.top;
            const p = screenToPage(pageInfo, zoom, left, top);
            setTypeBox({ left, top, x: p.x, y: p.y, text: "" });
          }}
        >
          {typeBox ? (
            <TypeTextBox
              left={typeBox.left}
              top={typeBox.top}
              width={Math.max(pageInfo.width * s - typeBox.left, 100)}
              fontSize={(typeFont?.size ?? 12) * s}
              font={typeFont}
              value={typeBox.text}
              onChange={(text) => setTypeBox({ ...typeBox, text })}
              onCancel={() => {
                placing.current = true;
                setTypeBox(null);
                window.setTimeout(() => (placing.current = false), 50);
              }}
              onDone={() => {
                if (placing.current) return;
                const box = typeBox;
                setTypeBox(null);
                if (box.text.trim() !== "") void placeTypeBox(box);
              }}
            />
          ) : null}
        </div>
      ) : null}
    </>
  );
}

// How far below the top of a line box kTypeLineHeight ems high the
// baseline of `family` lies, in the units of `size`: half the room the
// font's ascent and descent leave, then its ascent.
function firstBaseline(family: string, size: number): number {
  const m = document.createElement("canvas").getContext("2d");
  if (!m) return 0.8 * size * kTypeLineHeight;
  m.font = `100px ${family}`;
  const t = m.measureText("Hg");
  const ascent = t.fontBoundingBoxAscent ?? 80;
  const descent = t.fontBoundingBoxDescent ?? 20;
  return ((100 * kTypeLineHeight - ascent - descent) / 2 + ascent) * (size / 100);
}

// The Type Text box: as large as the text will be placed (size and line
// height), growing with every line typed; a note under it says how to
// place it.
function TypeTextBox({
  left,
  top,
  width,
  fontSize,
  font,
  value,
  onChange,
  onCancel,
  onDone,
}: {
  left: number;
  top: number;
  width: number;
  fontSize: number;
  font?: TypeFont;
  value: string;
  onChange: (text: string) => void;
  onCancel: () => void;
  onDone: () => void;
}) {
  const ref = useRef<HTMLTextAreaElement>(null);
  const lineHeight = fontSize * kTypeLineHeight;
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.max(el.scrollHeight, lineHeight)}px`;
  }, [value, lineHeight, width]);
  return (
    <div className="absolute" style={{ left, top, width }}>
      <textarea
        ref={ref}
        data-testid="type-text-box"
        autoFocus
        rows={1}
        spellCheck={false}
        placeholder="Type here"
        aria-label="Text to place (Ctrl+Enter places it)"
        className="block w-full resize-none overflow-hidden border-0 bg-transparent p-0 outline-none ring-1 ring-blue-300"
        style={{ lineHeight: `${lineHeight}px`, fontSize, caretColor: "#2563eb",
          fontFamily: overlayFamily(standardFontName(font?.family ?? "Helvetica", false, false)),
          fontWeight: font?.bold ? 700 : 400, fontStyle: font?.italic ? "italic" : "normal",
          textDecoration: font?.underline ? "underline" : "none" }}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") onCancel();
          else if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            e.currentTarget.blur();
          }
        }}
        onBlur={onDone}
      />
      <div data-testid="type-text-hint" className="pointer-events-none mt-1 w-max rounded bg-slate-800/80 px-1.5 py-0.5 text-[11px] text-white">
        Enter: new line · Ctrl+Enter or click outside: place · Esc: cancel
      </div>
    </div>
  );
}

function EditorBox({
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

// Type Text ("insertText"): a press on the page opens a box where the text
// will be placed; clicking outside or Ctrl+Enter places it in the chosen
// font, Esc drops it.
import { useLayoutEffect, useRef, useState } from "react";
import { addUnderlineAnnotation, insertTextAt } from "../../ipc/client";
import type { PageInfo } from "../../ipc/types";
import { errorText } from "../../lib/format";
import { pageScale, screenToPage } from "../../lib/geometry";
import { overlayFamily, standardFontName } from "./textStyle";

type Toast = (text: string, type?: "info" | "success" | "error") => void;

export interface TypeFont {
  family: string;
  size: number;
  bold: boolean;
  italic: boolean;
  underline: boolean;
}

// Line height of placed text in ems, as the back end writes a text box.
export const kTypeLineHeight = 1.2;

interface TypeBox {
  left: number;
  top: number;
  x: number;
  y: number;
  text: string;
}

export function TypeTextSurface({
  pageIndex,
  pageInfo,
  zoom,
  typeFont,
  onToast,
}: {
  pageIndex: number;
  pageInfo: PageInfo;
  zoom: number;
  typeFont?: TypeFont;
  onToast: Toast;
}) {
  const [typeBox, setTypeBox] = useState<TypeBox | null>(null);
  const placing = useRef(false);
  const s = pageScale(pageInfo, zoom);

  const placeTypeBox = async (box: TypeBox) => {
    if (placing.current || box.text.trim() === "" || !typeFont) return;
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
    } catch (e) {
      onToast(`Failed: ${errorText(e)}`, "error");
    } finally {
      window.setTimeout(() => (placing.current = false), 50);
    }
  };

  return (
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


// Every page as a tile: select, drag to reorder, insert, extract, rotate and
// delete. Each change goes to the back end at once and is undoable.
import { useCallback, useEffect, useRef, useState } from "react";
import * as ipc from "../../ipc/client";
import { Icon } from "../../components/Icon";
import { errorText, fileFailureText } from "../../lib/format";
import { insertionPoint, orderAfterDrop, selectionAfterClick } from "./order";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

const kPdfFilter = [{ name: "PDF", extensions: ["pdf"] }];
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function OrganizePagesDialog({
  pageCount,
  onClose,
  onDocChanged,
  toast,
}: {
  pageCount: number;
  onClose: () => void;
  onDocChanged: () => Promise<void>;
  toast: ToastFn;
}) {
  const [selection, setSelection] = useState<Set<number>>(new Set());
  const [anchor, setAnchor] = useState<number | null>(null);
  const [dragged, setDragged] = useState<number[] | null>(null);
  const [drop, setDrop] = useState<number | null>(null);
  const [refresh, setRefresh] = useState(0);
  const [busy, setBusy] = useState(false);
  // Operations read and set this at once, so a second click while one runs
  // is refused before React has drawn the busy state.
  const busyRef = useRef(false);

  const run = useCallback(async (op: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await op();
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }, []);

  const changed = async () => {
    await onDocChanged();
    setRefresh((r) => r + 1);
  };
  const sorted = () => [...selection].sort((a, b) => a - b);

  const performDrop = () => {
    const d = dragged;
    const p = drop;
    setDragged(null);
    setDrop(null);
    if (!d || p === null || busyRef.current) return;
    const result = orderAfterDrop(pageCount, d, p);
    if (!result) return;
    void run(async () => {
      try {
        await ipc.reorderPages(result.order);
        await changed();
        const moved = new Set<number>();
        for (let i = 0; i < d.length; i++) moved.add(result.first + i);
        setSelection(moved);
        toast(`Moved ${plural(d.length, "page")}`, "success");
      } catch (e) {
        toast(`Failed to move pages: ${errorText(e)}`, "error");
      }
    });
  };

  const insertBlank = () =>
    run(async () => {
      const at = insertionPoint(selection, pageCount);
      let width = 612;
      let height = 792;
      try {
        const info = await ipc.getPageInfo(Math.max(0, Math.min(at - 1, pageCount - 1)));
        width = info.width;
        height = info.height;
      } catch {
        // the default Letter size
      }
      try {
        await ipc.insertBlankPage(at, width, height);
        await changed();
        setSelection(new Set([at]));
        toast(`Blank page inserted at position ${at + 1}`, "success");
      } catch (e) {
        toast(`Failed to insert page: ${errorText(e)}`, "error");
      }
    });

  const insertFromPdf = async () => {
    if (busyRef.current) return;
    let path: string | null;
    try {
      path = ipc.firstDialogPath(await ipc.openDialog({ multiple: false, filters: kPdfFilter }));
    } catch (e) {
      toast(`Failed to insert PDF: ${errorText(e)}`, "error");
      return;
    }
    if (!path) return;
    const source = path;
    await run(async () => {
      const at = insertionPoint(selection, pageCount);
      const before = pageCount;
      try {
        await ipc.insertPdfPages(source, at, []);
        await changed();
        const info = await ipc.getDocInfo();
        const n = Math.max(0, (info.page_count ?? 0) - before);
        const added = new Set<number>();
        for (let i = 0; i < n; i++) added.add(at + i);
        setSelection(added);
        toast(`Inserted ${plural(n, "page")} at position ${at + 1}`, "success");
      } catch (e) {
        toast(fileFailureText("Failed to insert PDF", source, errorText(e)), "error");
      }
    });
  };

  const extract = async (remove: boolean) => {
    if (busyRef.current || selection.size === 0) return;
    if (remove && selection.size >= pageCount) {
      toast("Cannot remove all pages from the document", "error");
      return;
    }
    let path: string | null;
    try {
      path = ipc.firstDialogPath(await ipc.saveDialog({ filters: kPdfFilter, defaultPath: "extracted-pages.pdf" }));
    } catch (e) {
      toast(`Extract failed: ${errorText(e)}`, "error");
      return;
    }
    if (!path) return;
    const target = path;
    const pages = sorted();
    await run(async () => {
      try {
        await ipc.extractPages(pages, target);
        if (remove) {
          await ipc.withUndoGroup(async () => {
            for (const p of [...pages].reverse()) await ipc.removePage(p);
          });
          await changed();
          setSelection(new Set());
        }
        toast(`Extracted ${plural(pages.length, "page")}${remove ? " and removed from document" : ""}`, "success");
      } catch (e) {
        toast(`Extract failed: ${errorText(e)}`, "error");
      }
    });
  };

  const rotate = (angle: 90 | 270) =>
    run(async () => {
      const pages = sorted();
      if (pages.length === 0) return;
      try {
        await ipc.withUndoGroup(async () => {
          for (const p of pages) await ipc.rotatePage(p, angle);
        });
        await changed();
        toast(`Rotated ${plural(pages.length, "page")}`, "success");
      } catch (e) {
        toast(`Rotate failed: ${errorText(e)}`, "error");
      }
    });

  const remove = async () => {
    if (busyRef.current || selection.size === 0) return;
    if (selection.size >= pageCount) {
      toast("Cannot delete all pages from the document", "error");
      return;
    }
    const pages = sorted();
    if (!window.confirm(`Delete ${plural(pages.length, "page")}? This can be undone with Ctrl+Z.`)) return;
    await run(async () => {
      try {
        await ipc.withUndoGroup(async () => {
          for (const p of [...pages].reverse()) await ipc.removePage(p);
        });
        await changed();
        setSelection(new Set());
        toast(`Deleted ${plural(pages.length, "page")}`, "success");
      } catch (e) {
        toast(`Delete failed: ${errorText(e)}`, "error");
      }
    });
  };

  // The latest handlers for the window's key listener.
  const keys = useRef({ onClose, remove, selectAll: () => {} });
  keys.current = {
    onClose,
    remove,
    selectAll: () => {
      const all = new Set<number>();
      for (let i = 0; i < pageCount; i++) all.add(i);
      setSelection(all);
    },
  };
  const hasSelection = selection.size > 0;
  const hasSelectionRef = useRef(hasSelection);
  hasSelectionRef.current = hasSelection;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const k = keys.current;
      if (e.key === "Escape") {
        e.preventDefault();
        k.onClose();
      } else if (e.key === "Delete" && hasSelectionRef.current) {
        e.preventDefault();
        void k.remove();
      } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "a") {
        e.preventDefault();
        k.selectAll();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const tool = (label: string, icon: string, onClick: () => void, enabled: boolean, extra = "", iconClass = "") => (
    <button
      type="button"
      title={label}
      aria-label={label}
      disabled={!enabled || busy}
      onClick={onClick}
      className={`flex items-center gap-1.5 rounded px-2.5 py-1.5 text-sm hover:bg-slate-100 disabled:opacity-40 disabled:hover:bg-transparent ${extra}`}
    >
      <Icon name={icon} size={16} className={iconClass} />
      {label}
    </button>
  );
  const divider = <div className="mx-1 h-6 w-px bg-slate-200" />;

  const tiles = [];
  for (let i = 0; i < pageCount; i++) {
    tiles.push(
      <PageTile
        key={`${i}-${refresh}`}
        index={i}
        selected={selection.has(i)}
        isDragSource={dragged?.includes(i) ?? false}
        dropBefore={drop === i}
        dropAfter={i === pageCount - 1 && drop === pageCount}
        onClick={(e) => {
          setSelection((s) => selectionAfterClick(s, anchor, i, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey }));
          setAnchor(i);
        }}
        onDragStart={(e) => {
          let pages: number[];
          if (selection.has(i)) pages = sorted();
          else {
            pages = [i];
            setSelection(new Set([i]));
            setAnchor(i);
          }
          setDragged(pages);
          e.dataTransfer.effectAllowed = "move";
          e.dataTransfer.setData("text/plain", pages.join(","));
        }}
        onDragOver={(e) => {
          e.preventDefault();
          e.dataTransfer.dropEffect = "move";
          const r = e.currentTarget.getBoundingClientRect();
          setDrop(e.clientX < r.left + r.width / 2 ? i : i + 1);
        }}
        onDrop={(e) => {
          e.preventDefault();
          e.stopPropagation();
          performDrop();
        }}
        onDragEnd={() => {
          setDragged(null);
          setDrop(null);
        }}
      />,
    );
  }

  return (
    <div className="fixed inset-0 z-[100] flex items-center justify-center bg-slate-800/40">
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Organize Pages"
        className="flex h-[85vh] w-[90vw] max-w-[1100px] flex-col rounded-lg border border-slate-200 bg-white shadow-2xl"
      >
        <div className="flex items-center justify-between border-b border-slate-200 px-5 py-3">
          <h2 className="text-lg font-semibold text-slate-800">Organize Pages</h2>
          <button type="button" aria-label="Close" className="rounded p-1 text-slate-500 hover:bg-slate-100" onClick={onClose}>
            <Icon name="x" size={18} />
          </button>
        </div>
        <div className="flex flex-wrap items-center border-b border-slate-200 px-3 py-2 text-slate-700">
          {tool("Insert Blank", "file-plus", () => void insertBlank(), true)}
          {tool("Insert from PDF", "folder", () => void insertFromPdf(), true)}
          {divider}
          {tool("Extract", "download", () => void extract(false), hasSelection)}
          {tool("Extract + Remove", "scissors", () => void extract(true), hasSelection)}
          {divider}
          {tool("Rotate Right", "rotate-cw", () => void rotate(90), hasSelection)}
          {tool("Rotate Left", "rotate-cw", () => void rotate(270), hasSelection, "", "-scale-x-100")}
          {divider}
          {tool("Delete", "trash-2", () => void remove(), hasSelection, "text-red-600 hover:bg-red-50")}
          <div className="ml-auto text-sm text-slate-500" data-testid="organize-count">
            {pageCount} pages{hasSelection ? ` • ${selection.size} selected` : ""}
          </div>
        </div>
        <div
          className="min-h-0 flex-1 overflow-y-auto bg-slate-50 p-4"
          onClick={(e) => {
            if (e.target === e.currentTarget) setSelection(new Set());
          }}
          onDragOver={(e) => e.preventDefault()}
          onDrop={(e) => {
            e.preventDefault();
            performDrop();
          }}
        >
          <div
            className="grid gap-4"
            style={{ gridTemplateColumns: "repeat(auto-fill, minmax(150px, 1fr))" }}
            onClick={(e) => {
              if (e.target === e.currentTarget) setSelection(new Set());
            }}
          >
            {tiles}
          </div>
          <div className="mt-4 text-center text-xs text-slate-400">
            Drag pages to rearrange • Click to select • Ctrl+Click multi-select • Shift+Click range
          </div>
        </div>
        <div className="flex justify-end border-t border-slate-200 px-5 py-3">
          <button type="button" className="rounded bg-blue-600 px-5 py-1.5 text-sm text-white hover:bg-blue-700" onClick={onClose}>
            Done
          </button>
        </div>
      </div>
    </div>
  );
}

function PageTile({
  index,
  selected,
  isDragSource,
  dropBefore,
  dropAfter,
  onClick,
  onDragStart,
  onDragOver,
  onDrop,
  onDragEnd,
}: {
  index: number;
  selected: boolean;
  isDragSource: boolean;
  dropBefore: boolean;
  dropAfter: boolean;
  onClick: (e: React.MouseEvent) => void;
  onDragStart: (e: React.DragEvent<HTMLDivElement>) => void;
  onDragOver: (e: React.DragEvent<HTMLDivElement>) => void;
  onDrop: (e: React.DragEvent<HTMLDivElement>) => void;
  onDragEnd: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [image, setImage] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    let alive = true;
    let asked = false;
    const observer = new IntersectionObserver(
      (entries) => {
        if (asked || !entries.some((e) => e.isIntersecting)) return;
        asked = true;
        observer.disconnect();
        ipc
          .renderThumbnail(index)
          .then((png) => {
            if (alive) setImage(`data:image/png;base64,${png}`);
          })
          .catch(() => {
            if (alive) setFailed(true);
          });
      },
      { rootMargin: "200px" },
    );
    observer.observe(el);
    return () => {
      alive = false;
      observer.disconnect();
    };
  }, [index]);
  return (
    <div
      ref={ref}
      draggable
      data-testid="organize-tile"
      aria-selected={selected}
      onClick={onClick}
      onDragStart={onDragStart}
      onDragOver={onDragOver}
      onDrop={onDrop}
      onDragEnd={onDragEnd}
      className={`relative cursor-pointer rounded-md border-2 p-2 ${
        selected ? "border-blue-500 bg-blue-50" : "border-transparent hover:bg-slate-100"
      }`}
      style={{ opacity: isDragSource ? 0.4 : 1 }}
    >
      {dropBefore ? <div className="absolute -left-2 bottom-2 top-2 w-1 rounded bg-blue-500" /> : null}
      {dropAfter ? <div className="absolute -right-2 bottom-2 top-2 w-1 rounded bg-blue-500" /> : null}
      <div className="flex aspect-[8.5/11] items-center justify-center border border-slate-300 bg-white shadow-sm">
        {image ? (
          <img src={image} alt={`Page ${index + 1}`} className="max-h-full max-w-full object-contain" draggable={false} />
        ) : failed ? (
          <span className="text-xs text-red-500">Failed</span>
        ) : (
          <span className="text-xs text-slate-400">Loading…</span>
        )}
      </div>
      <div className="mt-1 text-center text-xs text-slate-600">{index + 1}</div>
    </div>
  );
}

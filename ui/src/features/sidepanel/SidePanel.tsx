// The panel at the left of the document: a rail of four buttons and one
// panel at a time (page thumbnails, bookmarks, comments, signatures).
import { useEffect, useRef, useState } from "react";
import * as ipc from "../../ipc/client";
import type { BookmarkInfo, CommentInfo, SignatureInfo } from "../../ipc/types";
import { Icon } from "../../components/Icon";
import { errorText } from "../../lib/format";
import { ThumbnailList } from "./ThumbnailList";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;
type PanelTab = "thumbnails" | "bookmarks" | "comments" | "signatures";

const kTabs: { id: PanelTab; icon: string; header: string }[] = [
  { id: "thumbnails", icon: "layout", header: "Pages" },
  { id: "bookmarks", icon: "bookmark", header: "Bookmarks" },
  { id: "comments", icon: "message-square", header: "Comments" },
  { id: "signatures", icon: "pen-tool", header: "Signatures" },
];

export interface SidePanelProps {
  pageCount: number;
  currentPage: number;
  renderKey: number;
  onPageSelect: (pageIndex: number) => void;
  onMovePage: (fromIndex: number, toIndex: number) => void;
  onToast: ToastFn;
  onOpenComment: (comment: CommentInfo) => void;
  openCommentsSignal: number;
}

export function SidePanel(p: SidePanelProps) {
  const [tab, setTab] = useState<PanelTab>("thumbnails");
  useEffect(() => {
    if (p.openCommentsSignal > 0) setTab("comments");
  }, [p.openCommentsSignal]);
  const header = kTabs.find((t) => t.id === tab)!.header;
  return (
    <div className="sidebar-panel flex h-full shrink-0">
      <div className="flex w-12 flex-col items-center gap-1 border-r border-[#cbd5e1] bg-[#e2e8f0] py-2">
        {kTabs.map((t) => {
          const name = t.id[0].toUpperCase() + t.id.slice(1);
          return (
            <button
              key={t.id}
              type="button"
              title={name}
              aria-label={name}
              aria-pressed={tab === t.id}
              onClick={() => setTab(t.id)}
              className={`rounded p-2 ${
                tab === t.id
                  ? "border border-slate-300 bg-white text-blue-600 shadow-sm"
                  : "text-slate-500 hover:bg-slate-300 hover:text-slate-700"
              }`}
            >
              <Icon name={t.icon} size={20} />
            </button>
          );
        })}
      </div>
      <div className="flex w-[200px] flex-col border-r border-[#cbd5e1] bg-[#f8f9fa]">
        <div className="border-b border-[#cbd5e1] px-3 py-2 text-[11px] font-semibold uppercase tracking-wider text-slate-500">
          {header}
        </div>
        <div className="min-h-0 flex-1">
          {tab === "thumbnails" ? (
            <ThumbnailList
              pageCount={p.pageCount}
              currentPage={p.currentPage}
              renderKey={p.renderKey}
              onPageSelect={p.onPageSelect}
              onMovePage={p.onMovePage}
            />
          ) : tab === "bookmarks" ? (
            <BookmarksPanel currentPage={p.currentPage} onPageSelect={p.onPageSelect} onToast={p.onToast} />
          ) : tab === "comments" ? (
            <CommentsPanel
              currentPage={p.currentPage}
              renderKey={p.renderKey}
              onPageSelect={p.onPageSelect}
              onOpenComment={p.onOpenComment}
            />
          ) : (
            <SignaturesPanel />
          )}
        </div>
      </div>
    </div>
  );
}

function BookmarksPanel({
  currentPage,
  onPageSelect,
  onToast,
}: {
  currentPage: number;
  onPageSelect: (page: number) => void;
  onToast: ToastFn;
}) {
  const [tree, setTree] = useState<BookmarkInfo[]>([]);
  const [title, setTitle] = useState("");
  const reload = async () => {
    try {
      const list = await ipc.getBookmarks();
      if (Array.isArray(list)) setTree(list);
    } catch {
      // keep what is shown
    }
  };
  useEffect(() => {
    void reload();
  }, []);
  const add = async () => {
    if (!title.trim()) return;
    try {
      await ipc.addBookmark(title, currentPage);
      setTitle("");
      await reload();
      onToast("Bookmark added", "success");
    } catch (e) {
      onToast(`Error: ${errorText(e)}`, "error");
    }
  };
  const remove = async (b: BookmarkInfo) => {
    try {
      await ipc.deleteBookmark(b.title, typeof b.page_index === "number" ? b.page_index : null);
      await reload();
      onToast("Bookmark deleted", "success");
    } catch (e) {
      onToast(`Error: ${errorText(e)}`, "error");
    }
  };
  const rows = (list: BookmarkInfo[], level: number) => (
    <div className={level > 0 ? "ml-[14px] border-l border-slate-200" : ""}>
      {list.map((b, i) => {
        const hasPage = typeof b.page_index === "number";
        return (
          <div key={`${b.title}-${i}`}>
            <div
              className="group flex cursor-pointer items-center border-l-2 border-transparent py-1 pr-1 text-xs hover:border-blue-500 hover:bg-blue-50"
              style={{ paddingLeft: 8 + 12 * level }}
              data-testid="bookmark-row"
              onClick={() => {
                if (hasPage) onPageSelect(b.page_index as number);
              }}
            >
              <span className="min-w-0 flex-1 truncate" title={b.title}>
                {b.title}
              </span>
              {hasPage ? (
                <span className="ml-1 text-[10px] text-slate-400" data-testid="bookmark-page">
                  {(b.page_index as number) + 1}
                </span>
              ) : null}
              <button
                type="button"
                title="Delete bookmark"
                aria-label="Delete bookmark"
                className="ml-1 hidden rounded px-1 text-red-500 hover:bg-red-100 group-hover:block"
                onClick={(e) => {
                  e.stopPropagation();
                  void remove(b);
                }}
              >
                ×
              </button>
            </div>
            {b.children && b.children.length > 0 ? rows(b.children, level + 1) : null}
          </div>
        );
      })}
    </div>
  );
  return (
    <div className="flex h-full flex-col">
      <div className="border-b border-slate-200 p-2">
        <label className="mb-1 block text-[11px] text-slate-500" htmlFor="sidebar-bookmark-title">
          Add Bookmark
        </label>
        <div className="flex gap-1">
          <input
            id="sidebar-bookmark-title"
            className="min-w-0 flex-1 rounded border border-slate-300 px-1.5 py-1 text-xs"
            placeholder={`Page ${currentPage + 1}...`}
            value={title}
            onChange={(e) => setTitle(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void add();
            }}
          />
          <button
            type="button"
            title="Add Bookmark"
            aria-label="Add Bookmark"
            className="rounded bg-blue-600 px-1.5 text-white hover:bg-blue-700"
            onClick={() => void add()}
          >
            <Icon name="file-plus" size={16} />
          </button>
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto py-1">
        {tree.length === 0 ? <div className="p-3 text-xs text-slate-400">No bookmarks found</div> : rows(tree, 0)}
      </div>
    </div>
  );
}

const kCommentLabels: Record<string, string> = {
  Text: "Note",
  FreeText: "Typewriter",
  Highlight: "Highlight",
  Underline: "Underline",
  StrikeOut: "Strikeout",
  Squiggly: "Squiggly",
  Stamp: "Stamp",
  Ink: "Ink",
};

function CommentsPanel({
  currentPage,
  renderKey,
  onPageSelect,
  onOpenComment,
}: {
  currentPage: number;
  renderKey: number;
  onPageSelect: (page: number) => void;
  onOpenComment: (comment: CommentInfo) => void;
}) {
  const [list, setList] = useState<CommentInfo[] | null>(null);
  const request = useRef(0);
  useEffect(() => {
    const id = ++request.current;
    ipc
      .getAllComments()
      .then((r) => {
        if (request.current === id) setList(Array.isArray(r) ? r : []);
      })
      .catch(() => {
        if (request.current === id) setList([]);
      });
    return () => {
      request.current++;
    };
  }, [renderKey]);
  if (list === null) return <div className="p-3 text-xs text-slate-400">Loading comments…</div>;
  if (list.length === 0)
    return (
      <div className="p-3 text-xs text-slate-500">
        <p>No comments in this document.</p>
        <p className="mt-1 text-slate-400">Sticky notes, typewriter text, and comments on highlights appear here.</p>
      </div>
    );
  return (
    <div className="h-full overflow-y-auto p-2">
      <div className="mb-2 text-[11px] text-slate-500">
        {list.length} {list.length === 1 ? "comment" : "comments"}
      </div>
      {list.map((c, i) => (
        <button
          key={`${c.obj_id ?? i}-${i}`}
          type="button"
          title={c.contents ?? ""}
          onClick={() => {
            onPageSelect(c.page_index);
            onOpenComment(c);
          }}
          className={`mb-2 block w-full rounded border p-2 text-left text-xs ${
            c.page_index === currentPage ? "border-amber-300 bg-amber-50" : "border-slate-200 bg-white"
          }`}
        >
          <div className="flex justify-between text-[10px] uppercase text-slate-500">
            <span>{kCommentLabels[c.annot_type] ?? c.annot_type}</span>
            <span>p. {c.page_index + 1}</span>
          </div>
          {c.author ? <div className="font-medium text-slate-700">{c.author}</div> : null}
          <div className="line-clamp-4 whitespace-pre-line text-slate-700">{c.contents}</div>
        </button>
      ))}
    </div>
  );
}

function SignaturesPanel() {
  const [list, setList] = useState<SignatureInfo[]>([]);
  useEffect(() => {
    ipc
      .getSignatures()
      .then((r) => {
        if (Array.isArray(r)) setList(r);
      })
      .catch(() => undefined);
  }, []);
  if (list.length === 0) return <div className="p-3 text-xs text-slate-400">No digital signatures found in this document.</div>;
  return (
    <div className="h-full overflow-y-auto p-2">
      {list.map((s, i) => {
        const c = s.cert_info ?? {};
        const who = c.organization || c.common_name;
        const where = who ? `${who}${c.locality ? `, ${c.locality}` : ""}${c.country ? ` (${c.country})` : ""}` : null;
        const tip = [c.organization, c.organizational_unit, c.locality, c.country].filter((x) => x).join(", ");
        return (
          <div key={`${s.name ?? ""}-${i}`} className="mb-2 rounded border border-slate-200 bg-white p-2 text-xs">
            <div className="flex items-center gap-1 font-medium">
              <span className={s.has_contents ? "text-green-600" : "text-amber-600"}>
                <Icon name={s.has_contents ? "check-square" : "shield"} size={14} />
              </span>
              {s.name || "Unnamed"}
            </div>
            {where ? (
              <div className="text-slate-500" title={tip}>
                {where}
              </div>
            ) : null}
            {s.reason ? (
              <div className="truncate text-slate-500" title={s.reason}>
                {s.reason}
              </div>
            ) : null}
            <div className={s.has_contents ? "text-green-600" : "text-amber-600"}>{s.has_contents ? "Signed" : "Unsigned Field"}</div>
          </div>
        );
      })}
    </div>
  );
}

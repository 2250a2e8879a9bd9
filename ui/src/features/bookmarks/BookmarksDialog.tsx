// The outline as a tree: jump to an entry's page, add one for the current
// page, or remove them all.
import { useEffect, useState } from "react";
import { DialogFrame } from "../../components/DialogFrame";
import { Icon } from "../../components/Icon";
import { addBookmark, clearBookmarks, getBookmarks } from "../../ipc/client";
import type { BookmarkInfo } from "../../ipc/types";
import { errorText } from "../../lib/format";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

export function BookmarksDialog({
  onClose,
  toast,
  onGoToPage,
  currentPage,
}: {
  onClose: () => void;
  toast: ToastFn;
  onGoToPage: (page: number) => void;
  currentPage: number;
}) {
  const [tree, setTree] = useState<BookmarkInfo[]>([]);
  const [title, setTitle] = useState("");
  const reload = async () => {
    try {
      const list = await getBookmarks();
      setTree(Array.isArray(list) ? list : []);
    } catch {
      // an unreadable outline shows as empty
    }
  };
  useEffect(() => {
    void reload();
  }, []);

  const add = async () => {
    if (!title.trim()) return;
    try {
      await addBookmark(title, currentPage);
      setTitle("");
      await reload();
      toast("Bookmark added", "success");
    } catch (e) {
      toast(`Error: ${errorText(e)}`, "error");
    }
  };
  const clear = async () => {
    if (!window.confirm("Remove all bookmarks?")) return;
    try {
      await clearBookmarks();
      await reload();
      toast("Bookmarks cleared", "info");
    } catch (e) {
      toast(`Error: ${errorText(e)}`, "error");
    }
  };

  const entries = (list: BookmarkInfo[], level: number) =>
    list.map((b, i) => {
      const hasPage = typeof b.page_index === "number";
      return (
        <div key={`${b.title}-${i}`}>
          <button
            type="button"
            className="block w-full truncate rounded px-2 py-1 text-left text-sm hover:bg-slate-100"
            style={{ paddingLeft: 8 + 16 * level }}
            onClick={() => {
              if (!hasPage) return;
              onGoToPage(b.page_index as number);
              onClose();
            }}
          >
            <Icon name="bookmark" size={14} className="mr-1 inline-block align-[-2px]" />
            {b.title}
            {hasPage ? ` (p.${(b.page_index as number) + 1})` : ""}
          </button>
          {b.children && b.children.length > 0 ? entries(b.children, level + 1) : null}
        </div>
      );
    });

  return (
    <DialogFrame title="Bookmarks" onClose={onClose}>
      <div className="flex flex-col gap-3 text-sm">
        <div className="max-h-64 overflow-y-auto rounded border border-slate-200 p-1">
          {tree.length === 0 ? <div className="p-2 text-slate-400">No bookmarks in this document</div> : entries(tree, 0)}
        </div>
        <div>
          <div className="mb-1 font-medium text-slate-700">Add Bookmark for Current Page</div>
          <div className="flex gap-2">
            <input
              className="flex-1 rounded border border-slate-300 px-2 py-1.5"
              placeholder="Bookmark title..."
              value={title}
              onChange={(e) => setTitle(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") void add();
              }}
            />
            <button type="button" className="rounded bg-blue-600 px-4 py-1.5 text-white hover:bg-blue-700" onClick={() => void add()}>
              Add
            </button>
          </div>
        </div>
        {tree.length > 0 ? (
          <button type="button" className="self-start text-sm text-red-600 hover:underline" onClick={() => void clear()}>
            Clear all bookmarks
          </button>
        ) : null}
      </div>
    </DialogFrame>
  );
}

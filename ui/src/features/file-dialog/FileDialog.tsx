// The file dialog drawn in the page when the program is used from a
// browser: one component for opening files, choosing a folder and saving.
// It lists the folders and files of the machine the program runs on, one
// folder at a time, through the bridge.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { DialogFrame } from "../../components/DialogFrame";
import { Icon } from "../../components/Icon";
import {
  cancelDialog,
  listFolder,
  pickInDialog,
  type FileDialogRequest,
  type FolderEntry,
  type FolderListing,
} from "../../ipc/fileDialog";
import { errorText } from "../../lib/format";
import { filterLabel, isAbsolutePath, joinPath, namesFolder, splitPath, withExtension } from "./paths";

const kDefaultTitles = { open: "Open File", save: "Save File", folder: "Select Folder" } as const;
const kAcceptLabels = { open: "Open", save: "Save", folder: "Select Folder" } as const;

export function FileDialog({ request, onClose }: { request: FileDialogRequest; onClose: () => void }) {
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [pathText, setPathText] = useState(request.folder);
  const [selected, setSelected] = useState<string[]>([]);
  const [anchor, setAnchor] = useState<string | null>(null);
  const [name, setName] = useState(request.name);
  const [filter, setFilter] = useState(0);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const finished = useRef(false);
  const saving = request.kind === "save";
  const title = request.title || kDefaultTitles[request.kind];
  const extensions = request.filters[filter]?.extensions ?? [];

  // Lists `path`; on failure the folder shown stays and the error is
  // returned for the caller to show or to try something else. Only the
  // latest move counts: an earlier listing that answers late (the start
  // folder's, say) answers null and changes nothing.
  const latestLoad = useRef(0);
  const load = useCallback(
    async (path: string, filterIndex = filter): Promise<FolderListing | string | null> => {
      const ticket = ++latestLoad.current;
      try {
        const next = await listFolder(request.id, path, filterIndex);
        if (ticket !== latestLoad.current) return null;
        setListing(next);
        setPathText(next.path);
        setSelected([]);
        setAnchor(null);
        setError("");
        return next;
      } catch (e) {
        return ticket === latestLoad.current ? errorText(e) : null;
      }
    },
    [filter, request.id],
  );

  useEffect(() => {
    void load(request.folder).then((r) => {
      if (typeof r === "string") setError(r);
    });
    // Only the start folder; later folders are loaded by the user's moves.
  }, []);

  const finish = useCallback(() => {
    finished.current = true;
    onClose();
  }, [onClose]);

  const cancel = useCallback(async () => {
    if (finished.current) return;
    finished.current = true;
    // The bridge then answers the waiting operation as cancelled; when it
    // has already closed the dialog there is nothing left to tell.
    await cancelDialog(request.id).catch(() => undefined);
    onClose();
  }, [onClose, request.id]);

  const submit = useCallback(
    async (folder: string, names: string[]) => {
      setBusy(true);
      try {
        const answer = await pickInDialog(request.id, folder, names);
        if (answer !== null && typeof answer === "object" && !Array.isArray(answer) && "exists" in answer) {
          if (!window.confirm(`${names[0]} already exists.\nDo you want to replace it?`)) return;
          await pickInDialog(request.id, folder, names, true);
        }
        finish();
      } catch (e) {
        setError(errorText(e));
      } finally {
        setBusy(false);
      }
    },
    [finish, request.id],
  );

  // The path field: a folder is shown; a file's folder is shown with the
  // file chosen (open) or its name taken (save).
  const goToTyped = useCallback(async () => {
    const typed = pathText.trim();
    if (!typed) return;
    const direct = await load(typed);
    if (typeof direct !== "string") return;
    const { folder, name: last } = splitPath(typed);
    if (folder && last) {
      const parent = await load(folder);
      if (parent === null) return;
      if (typeof parent !== "string") {
        if (saving) setName(last);
        else if (parent.entries.some((e) => e.name === last)) setSelected([last]);
        return;
      }
    }
    setError(direct);
  }, [load, pathText, saving]);

  const entries = listing?.entries ?? [];
  const selectable = (e: FolderEntry) => (request.kind === "folder" ? e.kind === "folder" : true);

  const click = (e: FolderEntry, event: MouseEvent) => {
    if (!selectable(e)) return;
    if (saving) {
      if (e.kind === "file") setName(e.name);
      setSelected([e.name]);
      return;
    }
    const many = request.multiple;
    if (many && (event.ctrlKey || event.metaKey)) {
      setSelected((s) => (s.includes(e.name) ? s.filter((n) => n !== e.name) : [...s, e.name]));
      setAnchor(e.name);
    } else if (many && event.shiftKey && anchor !== null) {
      const names = entries.map((x) => x.name);
      const [a, b] = [names.indexOf(anchor), names.indexOf(e.name)].sort((x, y) => x - y);
      setSelected(entries.slice(a, b + 1).filter(selectable).map((x) => x.name));
    } else {
      setSelected([e.name]);
      setAnchor(e.name);
    }
  };

  const open = (e: FolderEntry) => {
    if (!listing) return;
    if (e.kind === "folder") {
      void load(joinPath(listing.path, e.name)).then((r) => typeof r === "string" && setError(r));
    } else if (saving) {
      setName(e.name);
      void submit(listing.path, [e.name]);
    } else if (request.kind === "open") {
      void submit(listing.path, [e.name]);
    }
  };

  const accept = () => {
    if (!listing || busy) return;
    const chosen = entries.filter((e) => selected.includes(e.name));
    if (saving) {
      const typed = withExtension(name.trim(), extensions);
      if (!typed) return setError("Type a file name");
      if (isAbsolutePath(typed, listing.path)) {
        const { folder, name: last } = splitPath(typed);
        return void submit(folder, [last]);
      }
      if (namesFolder(typed, listing.path)) return setError("Type a name without folders, or go to the folder first");
      return void submit(listing.path, [typed]);
    }
    if (request.kind === "folder") return void submit(listing.path, chosen.map((e) => e.name));
    // A lone folder chosen in an open dialog is entered, not returned.
    if (chosen.length === 1 && chosen[0].kind === "folder") return open(chosen[0]);
    const files = chosen.filter((e) => e.kind === "file").map((e) => e.name);
    if (files.length === 0) return setError("Choose a file");
    void submit(listing.path, files);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    // The window's own shortcuts must not act behind the dialog.
    e.stopPropagation();
    if (e.key === "Escape") {
      e.preventDefault();
      void cancel();
    }
  };

  return (
    <div onKeyDown={onKeyDown} className="contents" data-testid="file-dialog">
      <DialogFrame title={title} onClose={() => void cancel()}>
        <div className="flex w-[540px] max-w-full flex-col gap-2 text-sm">
          <div className="flex gap-2">
            <button
              type="button"
              className="rounded border border-slate-300 px-2 py-1 hover:bg-slate-100 disabled:opacity-40"
              disabled={!listing?.parent || busy}
              onClick={() => listing?.parent && void load(listing.parent).then((r) => typeof r === "string" && setError(r))}
            >
              Up
            </button>
            <input
              aria-label="Folder path"
              className="min-w-0 flex-1 rounded border border-slate-300 px-2 py-1 font-mono text-xs"
              value={pathText}
              spellCheck={false}
              onChange={(e) => setPathText(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  void goToTyped();
                }
              }}
            />
            <button type="button" className="rounded border border-slate-300 px-2 py-1 hover:bg-slate-100" onClick={() => void goToTyped()}>
              Go
            </button>
          </div>
          <ul
            role="listbox"
            aria-label="Folder contents"
            aria-multiselectable={request.multiple}
            tabIndex={0}
            autoFocus={!saving}
            className="h-64 overflow-y-auto rounded border border-slate-300 bg-white"
          >
            {entries.map((e) => (
              <li
                key={`${e.kind}:${e.name}`}
                role="option"
                aria-selected={selected.includes(e.name)}
                data-kind={e.kind}
                title={e.name}
                className={`flex cursor-default select-none items-center gap-2 truncate px-2 py-0.5 ${
                  selected.includes(e.name) ? "bg-blue-600 text-white" : selectable(e) ? "hover:bg-slate-100" : "text-slate-400"
                }`}
                onClick={(event) => click(e, event)}
                onDoubleClick={() => open(e)}
              >
                <span aria-hidden="true" className="shrink-0">
                  <Icon name={e.kind === "folder" ? "folder" : "file-text"} size={14} />
                </span>
                {e.name}
              </li>
            ))}
            {listing && entries.length === 0 ? <li className="px-2 py-1 text-slate-400">No matching files</li> : null}
          </ul>
          {listing?.truncated ? (
            <p className="text-xs text-slate-500">Only the first {entries.length} entries are shown; type a path to go further.</p>
          ) : null}
          {saving ? (
            <label className="flex items-center gap-2">
              <span className="w-20 shrink-0">File name</span>
              <input
                aria-label="File name"
                className="min-w-0 flex-1 rounded border border-slate-300 px-2 py-1"
                value={name}
                autoFocus
                spellCheck={false}
                onChange={(e) => setName(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") {
                    e.preventDefault();
                    accept();
                  }
                }}
              />
            </label>
          ) : null}
          {request.filters.length > 0 && request.kind !== "folder" ? (
            <label className="flex items-center gap-2">
              <span className="w-20 shrink-0">Show</span>
              <select
                aria-label="File type"
                className="min-w-0 flex-1 rounded border border-slate-300 px-2 py-1"
                value={filter}
                disabled={request.filters.length < 2}
                onChange={(e) => {
                  const index = Number(e.target.value);
                  setFilter(index);
                  if (listing) void load(listing.path, index);
                }}
              >
                {request.filters.map((f, i) => (
                  <option key={i} value={i}>
                    {filterLabel(f)}
                  </option>
                ))}
              </select>
            </label>
          ) : null}
          {error ? (
            <p role="alert" className="text-red-600">
              {error}
            </p>
          ) : null}
          <div className="mt-1 flex justify-end gap-2">
            <button type="button" className="rounded border border-slate-300 px-3 py-1 hover:bg-slate-100" onClick={() => void cancel()}>
              Cancel
            </button>
            <button
              type="button"
              className="rounded bg-blue-600 px-3 py-1 font-medium text-white hover:bg-blue-700 disabled:opacity-50"
              disabled={!listing || busy}
              onClick={accept}
            >
              {busy ? `${kAcceptLabels[request.kind]}…` : kAcceptLabels[request.kind]}
            </button>
          </div>
        </div>
      </DialogFrame>
    </div>
  );
}

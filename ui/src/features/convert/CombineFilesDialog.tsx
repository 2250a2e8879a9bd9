// Joins several PDF files, in an order the user arranges, into one new
// PDF, then hands the result to the root to open.
import { useEffect, useState } from "react";
import { openDialog, saveDialog, firstDialogPath } from "../../ipc/client";
import { combinePdfs } from "../../ipc/convert";
import { errorText } from "../../lib/format";
import { dialogPaths, fileNameOf, folderOf, joinFolder, plural } from "./paths";
import { Panel, kButton, kPrimary } from "./Panel";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

interface Entry {
  path: string;
  name: string;
  size: string;
}

const kPdfFilter = [{ name: "PDF Files", extensions: ["pdf"] }];

function appendNew(list: Entry[], paths: string[]): Entry[] {
  const out = [...list];
  for (const path of paths) {
    if (!path || out.some((e) => e.path === path)) continue;
    out.push({ path, name: fileNameOf(path), size: "" });
  }
  return out;
}

export function CombineFilesDialog({
  initialFiles,
  onClose,
  toast,
  onCombined,
}: {
  initialFiles: string[];
  onClose: () => void;
  toast: ToastFn;
  onCombined: (path: string) => void;
}) {
  const [files, setFiles] = useState<Entry[]>(() => appendNew([], initialFiles));
  const [selected, setSelected] = useState<number | null>(null);
  const [combining, setCombining] = useState(false);

  // Files of a further "combine" request join the list.
  useEffect(() => setFiles((list) => appendNew(list, initialFiles)), [initialFiles]);

  const add = async () => {
    const answer = await openDialog({ multiple: true, filters: kPdfFilter }).catch(() => null);
    setFiles((list) => appendNew(list, dialogPaths(answer)));
  };
  const remove = () => {
    if (selected === null) return;
    setFiles((list) => list.filter((_, i) => i !== selected));
    setSelected(null);
  };
  const move = (by: number) => {
    if (selected === null) return;
    const to = selected + by;
    if (to < 0 || to >= files.length) return;
    setFiles((list) => {
      const next = [...list];
      [next[selected], next[to]] = [next[to], next[selected]];
      return next;
    });
    setSelected(to);
  };
  const create = async () => {
    if (files.length < 2 || combining) return;
    const output = firstDialogPath(
      await saveDialog({ filters: kPdfFilter, defaultPath: joinFolder(folderOf(files[0].path), "Combined.pdf") }).catch(() => null),
    );
    if (!output) return;
    setCombining(true);
    try {
      const pages = await combinePdfs(
        files.map((f) => f.path),
        output,
      );
      toast(`Combined ${plural(files.length, "file")} (${plural(pages, "page")}) → ${fileNameOf(output)}`, "success");
      onCombined(output);
      onClose();
    } catch (e) {
      toast(`Combine failed: ${errorText(e)}`, "error");
    } finally {
      setCombining(false);
    }
  };

  return (
    <Panel
      title="Combine Files"
      subtitle="Combine multiple PDF files into one document. Add files, arrange the order, and click Create."
      width="w-[680px]"
      maxHeight="max-h-[80vh]"
      onBackdrop={onClose}
      onClose={onClose}
      footer={
        <>
          <button type="button" className={kButton} onClick={onClose}>
            Cancel
          </button>
          <button type="button" className={kPrimary} disabled={files.length < 2 || combining} onClick={() => void create()}>
            {combining ? "Combining…" : "Create"}
          </button>
        </>
      }
    >
      <div className="mb-2 font-medium text-slate-700">Files to combine</div>
      <div className="mb-2 flex items-center justify-between">
        <button type="button" className={kButton} onClick={() => void add()}>
          Add Files…
        </button>
        <div className="flex gap-2">
          <button type="button" className={kButton} disabled={selected === null} onClick={remove}>
            Remove
          </button>
          <button type="button" className={kButton} disabled={selected === null || selected === 0} onClick={() => move(-1)}>
            Move Up
          </button>
          <button
            type="button"
            className={kButton}
            disabled={selected === null || selected === files.length - 1}
            onClick={() => move(1)}
          >
            Move Down
          </button>
        </div>
      </div>
      <table className="w-full table-fixed border border-slate-200 text-left">
        <thead className="bg-slate-50 text-xs text-slate-500">
          <tr>
            <th className="w-8 px-2 py-1" aria-label="File" />
            <th className="px-2 py-1">Name</th>
            <th className="w-20 px-2 py-1">Size</th>
            <th className="px-2 py-1">Path</th>
          </tr>
        </thead>
        <tbody>
          {files.length === 0 ? (
            <tr>
              <td colSpan={4} className="px-2 py-4 text-center text-slate-500">
                No files added yet. Click "Add Files…" to get started.
              </td>
            </tr>
          ) : (
            files.map((f, i) => (
              <tr
                key={f.path}
                data-testid="combine-row"
                aria-selected={selected === i}
                className={`cursor-pointer border-t border-slate-100 ${selected === i ? "bg-blue-50" : "hover:bg-slate-50"}`}
                onClick={() => setSelected(i)}
              >
                <td className="px-2 py-1 text-slate-400">▤</td>
                <td className="truncate px-2 py-1" title={f.name}>
                  {f.name}
                </td>
                <td className="px-2 py-1">{f.size}</td>
                <td className="truncate px-2 py-1 text-slate-500" title={f.path}>
                  {folderOf(f.path)}
                </td>
              </tr>
            ))
          )}
        </tbody>
      </table>
    </Panel>
  );
}

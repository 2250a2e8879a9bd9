// "Insert Pages": a blank Letter page, or pages of another PDF, before or
// after a chosen page. Its options outlive closing; the root inserts.
import { useState } from "react";
import { DialogFrame } from "../../components/DialogFrame";
import * as ipc from "../../ipc/client";
import { parsePageList } from "../../lib/format";
import { useToast } from "../toasts/toastStore";

type Anchor = "first" | "current" | "last" | "custom";

export function insertPosition(
  location: "before" | "after",
  anchor: Anchor,
  currentPage: number,
  pageCount: number,
  customPage: number,
): number {
  const last = Math.max(0, pageCount - 1);
  const page =
    anchor === "first" ? 0 : anchor === "last" ? last : anchor === "custom" ? Math.max(0, Math.min(customPage - 1, last)) : currentPage;
  return location === "before" ? page : page + 1;
}

export function InsertPagesDialog({
  isOpen,
  onClose,
  onConfirm,
  currentPage,
  pageCount,
}: {
  isOpen: boolean;
  onClose: () => void;
  onConfirm: (source: string, path: string, position: number, indices: number[], width: number, height: number) => void;
  currentPage: number;
  pageCount: number;
}) {
  const [source, setSource] = useState<"blank" | "file">("blank");
  const [path, setPath] = useState("");
  const [pagesText, setPagesText] = useState("");
  const [location, setLocation] = useState<"before" | "after">("after");
  const [anchor, setAnchor] = useState<Anchor>("current");
  const [customPage, setCustomPage] = useState(currentPage + 1);
  const toast = useToast();
  if (!isOpen) return null;

  const browse = async () => {
    try {
      const picked = ipc.firstDialogPath(await ipc.openDialog({ multiple: false, filters: [{ name: "PDF Files", extensions: ["pdf"] }] }));
      if (picked) setPath(picked);
    } catch (e) {
      console.error("Error picking file:", e);
    }
  };
  const insert = () => {
    if (source === "file" && !path) {
      toast("Choose the PDF file to insert pages from.", "error");
      return;
    }
    const position = insertPosition(location, anchor, currentPage, pageCount, customPage);
    onConfirm(source, path, position, source === "file" ? parsePageList(pagesText) : [], 612, 792);
  };
  const box = "rounded border border-slate-200 p-3";
  return (
    <DialogFrame title="Insert Pages" onClose={onClose}>
      <div className="flex w-[460px] flex-col gap-3 text-sm">
        <fieldset className={box}>
          <legend className="px-1 font-semibold">Source</legend>
          <label className="mr-4">
            <input type="radio" name="ins-source" checked={source === "blank"} onChange={() => setSource("blank")} /> Blank Page
          </label>
          <label>
            <input type="radio" name="ins-source" checked={source === "file"} onChange={() => setSource("file")} /> From File...
          </label>
          {source === "file" ? (
            <div className="mt-2 flex flex-col gap-2">
              <div className="flex gap-2">
                <input readOnly className="flex-1 rounded border border-slate-300 px-2 py-1" placeholder="Select PDF document..." value={path} />
                <button type="button" className="rounded border border-slate-300 px-2" onClick={() => void browse()}>
                  Browse...
                </button>
              </div>
              <label className="flex flex-col gap-1">
                Pages to Insert (leave blank for all):
                <input className="rounded border border-slate-300 px-2 py-1" placeholder="e.g. 1-3, 5" value={pagesText} onChange={(e) => setPagesText(e.target.value)} />
              </label>
            </div>
          ) : null}
        </fieldset>
        <fieldset className={box}>
          <legend className="px-1 font-semibold">Destination</legend>
          <div className="flex gap-4">
            <label className="flex flex-col gap-1">
              Location
              <select className="rounded border border-slate-300 px-2 py-1" value={location} onChange={(e) => setLocation(e.target.value as "before" | "after")}>
                <option value="before">Before</option>
                <option value="after">After</option>
              </select>
            </label>
            <label className="flex flex-col gap-1">
              Page
              <select className="rounded border border-slate-300 px-2 py-1" value={anchor} onChange={(e) => setAnchor(e.target.value as Anchor)}>
                <option value="first">First</option>
                <option value="current">Current Page ({currentPage + 1})</option>
                <option value="last">Last</option>
                <option value="custom">Page No.</option>
              </select>
            </label>
          </div>
          {anchor === "custom" ? (
            <label className="mt-2 flex items-center gap-2">
              Page number:
              <input
                type="number"
                min={1}
                max={pageCount}
                className="w-20 rounded border border-slate-300 px-2 py-1"
                value={customPage}
                onChange={(e) => setCustomPage(parseInt(e.target.value, 10) || 1)}
              />
              of {pageCount}
            </label>
          ) : null}
        </fieldset>
        <div className="flex justify-end gap-2">
          <button type="button" className="rounded border border-slate-300 px-3 py-1.5" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="rounded bg-blue-600 px-3 py-1.5 text-white" onClick={insert}>
            Insert
          </button>
        </div>
      </div>
    </DialogFrame>
  );
}

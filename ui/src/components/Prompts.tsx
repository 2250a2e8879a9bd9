import { useEffect, useRef, useState } from "react";
import type { UnsavedTabInfo } from "../ipc/types";
import { documentName, type ChangedFileChoice } from "../lib/format";
import { DialogFrame } from "./DialogFrame";

export type UnsavedChoice = "save" | "discard" | "cancel";

export function UnsavedChangesPrompt({ tabs, onChoose }: { tabs: UnsavedTabInfo[]; onChoose: (c: UnsavedChoice) => void }) {
  const saveRef = useRef<HTMLButtonElement>(null);
  useEffect(() => saveRef.current?.focus(), []);
  const several = tabs.length > 1;
  const nameOf = (t: UnsavedTabInfo) => documentName(t.file_path, t.title);
  return (
    <DialogFrame title="Unsaved Changes" onClose={() => onChoose("cancel")}>
      <div
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            onChoose("cancel");
          }
        }}
      >
        {several ? (
          <>
            <p className="font-medium text-slate-800">Save changes to your documents?</p>
            <p className="mt-1 text-sm text-slate-600">
              The following documents have changes that have not been saved. If you don't save, the changes will be lost.
            </p>
            <ul className="mt-2 max-h-40 list-disc overflow-y-auto pl-6 text-sm text-slate-700">
              {tabs.map((t) => (
                <li key={t.id} title={t.file_path ?? undefined}>
                  {nameOf(t)}
                </li>
              ))}
            </ul>
          </>
        ) : (
          <>
            <p className="font-medium text-slate-800">Save changes to "{tabs[0] ? nameOf(tabs[0]) : "Untitled"}"?</p>
            <p className="mt-1 text-sm text-slate-600">Your changes will be lost if you don't save them.</p>
          </>
        )}
        <div className="mt-5 flex items-center justify-between gap-2">
          <button
            type="button"
            className="rounded px-3 py-1.5 text-sm font-medium text-red-600 hover:bg-red-50"
            onClick={() => onChoose("discard")}
          >
            Don't Save
          </button>
          <div className="flex gap-2">
            <button
              type="button"
              className="rounded border border-slate-300 px-3 py-1.5 text-sm hover:bg-slate-50"
              onClick={() => onChoose("cancel")}
            >
              Cancel
            </button>
            <button
              ref={saveRef}
              type="button"
              className="rounded bg-blue-600 px-4 py-1.5 text-sm font-medium text-white hover:bg-blue-700"
              onClick={() => onChoose("save")}
            >
              {several ? "Save All" : "Save"}
            </button>
          </div>
        </div>
      </div>
    </DialogFrame>
  );
}

export function PasswordPrompt({
  message,
  onSubmit,
  onCancel,
}: {
  message: string;
  onSubmit: (password: string) => void;
  onCancel: () => void;
}) {
  const [password, setPassword] = useState("");
  const inputRef = useRef<HTMLInputElement>(null);
  useEffect(() => inputRef.current?.focus(), []);
  const submit = () => {
    if (password !== "") onSubmit(password);
  };
  return (
    <DialogFrame title="Password Required" onClose={onCancel}>
      <p className="text-sm text-slate-700">{message}</p>
      <input
        ref={inputRef}
        type="password"
        aria-label="Password"
        placeholder="Enter password"
        autoComplete="off"
        className="mt-3 w-full rounded border border-slate-300 px-3 py-2 text-sm focus:border-blue-500 focus:outline-none"
        value={password}
        onChange={(e) => setPassword(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            submit();
          } else if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            onCancel();
          }
        }}
      />
      <div className="mt-4 flex justify-end gap-2">
        <button
          type="button"
          className="rounded border border-slate-300 px-3 py-1.5 text-sm hover:bg-slate-50"
          onClick={onCancel}
        >
          Cancel
        </button>
        <button
          type="button"
          disabled={password === ""}
          className="rounded bg-blue-600 px-4 py-1.5 text-sm font-medium text-white hover:bg-blue-700 disabled:opacity-50"
          onClick={submit}
        >
          OK
        </button>
      </div>
    </DialogFrame>
  );
}

// The file about to be saved over was changed by another program since it
// was opened. Cancel is the default: nothing is overwritten by a stray Enter.
export function ChangedFilePrompt({
  message,
  onChoose,
}: {
  message: string;
  onChoose: (c: ChangedFileChoice) => void;
}) {
  const cancelRef = useRef<HTMLButtonElement>(null);
  useEffect(() => cancelRef.current?.focus(), []);
  return (
    <DialogFrame title="The file changed on disk" onClose={() => onChoose("cancel")}>
      <div
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            onChoose("cancel");
          }
        }}
      >
        <p className="font-medium text-slate-800">{message}. Overwrite it?</p>
        <p className="mt-1 text-sm text-slate-600">
          Overwriting replaces the other program's version with this document.
        </p>
        <div className="mt-5 flex items-center justify-between gap-2">
          <button
            type="button"
            className="rounded px-3 py-1.5 text-sm font-medium text-red-600 hover:bg-red-50"
            onClick={() => onChoose("overwrite")}
          >
            Overwrite
          </button>
          <div className="flex gap-2">
            <button
              ref={cancelRef}
              type="button"
              className="rounded border border-slate-300 px-3 py-1.5 text-sm hover:bg-slate-50"
              onClick={() => onChoose("cancel")}
            >
              Cancel
            </button>
            <button
              type="button"
              className="rounded bg-blue-600 px-4 py-1.5 text-sm font-medium text-white hover:bg-blue-700"
              onClick={() => onChoose("saveAs")}
            >
              Save As…
            </button>
          </div>
        </div>
      </div>
    </DialogFrame>
  );
}

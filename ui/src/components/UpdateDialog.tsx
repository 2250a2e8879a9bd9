import { useEffect, useRef, useState } from "react";
import { checkForUpdate, downloadAndInstallUpdate } from "../ipc/client";
import type { UpdateRecord } from "../ipc/types";
import { errorText, formatBytes } from "../lib/format";
import { Icon, Mark } from "./Icon";
import { useDialogEscape } from "./Modal";

type Phase = "checking" | "available" | "uptodate" | "downloading" | "installing" | "error";

export function UpdateDialog({
  onClose,
  onToast,
  preloaded,
}: {
  onClose: () => void;
  onToast: (text: string, type?: "info" | "success" | "error") => void;
  preloaded: UpdateRecord | null;
}) {
  const [phase, setPhase] = useState<Phase>(preloaded ? "available" : "checking");
  const [record, setRecord] = useState<UpdateRecord | null>(preloaded);
  const [progress, setProgress] = useState({ downloaded: 0, total: 0 });
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (preloaded) return;
    let dropped = false;
    checkForUpdate()
      .then((r) => {
        if (dropped) return;
        setRecord(r);
        setPhase(r.available ? "available" : "uptodate");
      })
      .catch((e) => {
        if (dropped) return;
        setError(errorText(e));
        setPhase("error");
      });
    return () => {
      dropped = true;
    };
  }, [preloaded]);

  const install = async () => {
    setPhase("downloading");
    setProgress({ downloaded: 0, total: 0 });
    let reported = false;
    try {
      await downloadAndInstallUpdate((p) => {
        reported = true;
        if (p.event === "Started") setProgress({ downloaded: 0, total: p.data?.contentLength ?? 0 });
        else if (p.event === "Progress")
          setProgress((s) => ({ ...s, downloaded: s.downloaded + (p.data?.chunkLength ?? 0) }));
        else setPhase("installing");
      });
      // The update went away between the check and the install: nothing
      // was downloaded, so the dialog must not stay locked in "downloading".
      if (!reported) setPhase("uptodate");
    } catch (e) {
      const text = errorText(e);
      setError(text);
      setPhase("error");
      onToast(`Update failed: ${text}`, "error");
    }
  };

  const busy = phase === "downloading" || phase === "installing";
  const panelRef = useRef<HTMLDivElement>(null);
  // As the close button: not while an update is being installed.
  useDialogEscape(panelRef, () => {
    if (!busy) onClose();
  });
  const percent = progress.total > 0 ? Math.min(100, (progress.downloaded / progress.total) * 100) : 0;
  return (
    <div className="fixed inset-0 z-[150] flex items-center justify-center bg-black/50">
      <div ref={panelRef} role="dialog" aria-modal="true" aria-label="Software Update" className="max-h-[90vh] w-[480px] overflow-y-auto rounded-lg bg-white shadow-2xl">
        <div className="flex items-center justify-between border-b border-slate-200 px-5 py-3">
          <h2 className="flex items-center gap-2 text-base font-semibold text-slate-800">
            <Icon name="download" /> Software Update
          </h2>
          <button type="button" aria-label="Close" disabled={busy} onClick={onClose} className="text-slate-500 disabled:opacity-40">
            <Icon name="x" />
          </button>
        </div>
        <div className="px-5 py-5 text-sm text-slate-700">
          {phase === "checking" && (
            <div className="flex items-center gap-3">
              <span className="inline-block h-4 w-4 animate-spin rounded-full border-2 border-blue-500 border-t-transparent" />
              Checking for updates…
            </div>
          )}
          {phase === "uptodate" && (
            <div className="text-center">
              <Mark name="check-circle" size={40} className="mx-auto text-green-600" />
              <p className="mt-2 font-medium">Parvela is up to date</p>
              <p className="text-slate-500">Version {record?.currentVersion}</p>
            </div>
          )}
          {phase === "available" && record && (
            <div>
              <Icon name="download" size={32} className="text-blue-600" />
              <p className="mt-2 font-medium">A new version is available</p>
              <p>
                {record.currentVersion} → <span className="text-blue-600">{record.version}</span>
                {record.date ? ` · ${new Date(record.date).toLocaleDateString()}` : ""}
              </p>
              {record.body ? <pre className="mt-3 max-h-48 overflow-y-auto whitespace-pre-wrap rounded bg-slate-50 p-2 font-sans">{record.body}</pre> : null}
              <div className="mt-4 flex justify-end gap-2">
                <button type="button" className="rounded border border-slate-300 px-3 py-1.5" onClick={onClose}>
                  Later
                </button>
                <button type="button" className="rounded bg-blue-600 px-3 py-1.5 text-white" onClick={install}>
                  Download &amp; Install
                </button>
              </div>
            </div>
          )}
          {busy && (
            <div>
              <p>{phase === "downloading" ? "Downloading update…" : "Installing update…"}</p>
              <div className="mt-2 h-2 rounded bg-slate-200">
                <div className="h-2 rounded bg-blue-600" style={{ width: `${percent}%` }} />
              </div>
              <p className="mt-1 text-xs text-slate-500">
                {phase === "downloading"
                  ? `${formatBytes(progress.downloaded)} / ${formatBytes(progress.total)} (${Math.round(percent)}%)`
                  : "The app will relaunch automatically when ready."}
              </p>
            </div>
          )}
          {phase === "error" && (
            <div className="text-center">
              <Mark name="x-circle" size={40} className="mx-auto text-red-600" />
              <p className="mt-2 font-medium">Update failed</p>
              <p className="text-slate-500">{error || "Could not check for updates. Please try again later."}</p>
              <button type="button" className="mt-4 rounded border border-slate-300 px-3 py-1.5" onClick={onClose}>
                Close
              </button>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

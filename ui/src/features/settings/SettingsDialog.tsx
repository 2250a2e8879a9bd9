import { useEffect, useRef, useState } from "react";
import { useDialogEscape } from "../../components/Modal";
import { firstDialogPath, listen, openDialog } from "../../ipc/client";
import {
  downloadPaddleOcrPack,
  getAppSettings,
  getCloudOauthConfig,
  getPaddleOcrStatus,
  saveAppSettings,
  syncRecentNow,
  type AppSettings,
  type CloudOAuthInfo,
  type PaddleOcrStatus,
} from "../../ipc/services";

type ToastKind = "success" | "error";

const DEFAULTS: AppSettings = {
  ocr_engine: "tesseract",
  sync_enabled: false,
  sync_folder: "",
  dms_folders: [],
  azure_ocr_endpoint: "",
  azure_ocr_key: "",
  google_oauth_client_id: "",
  google_oauth_client_secret: "",
  microsoft_oauth_client_id: "",
};

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

interface DownloadEvent {
  file?: string;
  current?: number;
  total?: number;
  status?: string;
}

// Reading failures are silent: the dialog keeps its defaults, and pieces
// whose command is not in this build (OCR packs, cloud sign-in) stay hidden.
export function SettingsDialog({ onClose, onToast }: { onClose: () => void; onToast: (t: string, k: ToastKind) => void }) {
  const [settings, setSettings] = useState<AppSettings>(DEFAULTS);
  const [oauth, setOauth] = useState<CloudOAuthInfo | null>(null);
  const [pack, setPack] = useState<PaddleOcrStatus | null>(null);
  const [downloading, setDownloading] = useState(false);
  const [downloadMessage, setDownloadMessage] = useState("");
  const [saving, setSaving] = useState(false);
  const [syncing, setSyncing] = useState(false);
  // Set once the stored settings have been read (or failed to read).
  const [loaded, setLoaded] = useState(false);
  const panelRef = useRef<HTMLDivElement>(null);
  useDialogEscape(panelRef, onClose);

  useEffect(() => {
    let alive = true;
    getAppSettings()
      .then((s) => alive && setSettings({ ...DEFAULTS, ...s }))
      .catch(() => undefined)
      .finally(() => alive && setLoaded(true));
    getPaddleOcrStatus()
      .then((p) => alive && setPack(p))
      .catch(() => undefined);
    getCloudOauthConfig()
      .then((o) => alive && setOauth(o))
      .catch(() => undefined);
    const stop = listen("paddle-ocr-download", (payload) => {
      const ev = (payload ?? {}) as DownloadEvent;
      if (ev.status === "done") {
        setDownloading(false);
        setDownloadMessage("");
        getPaddleOcrStatus()
          .then((p) => alive && setPack(p))
          .catch(() => undefined);
        onToast("Paddle OCR engine pack installed.", "success");
      } else {
        setDownloadMessage(`Downloading ${ev.file ?? ""} (${ev.current ?? 0}/${ev.total ?? 0})…`);
      }
    });
    return () => {
      alive = false;
      stop();
    };
  }, [onToast]);

  const set = <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => setSettings((s) => ({ ...s, [key]: value }));

  const pickFolder = async (title: string) =>
    firstDialogPath(await openDialog({ directory: true, multiple: false, title }).catch(() => null));

  const browseSync = async () => {
    const folder = await pickFolder("Choose cloud sync folder");
    if (folder) setSettings((s) => ({ ...s, sync_folder: folder, sync_enabled: true }));
  };
  const addWatch = async () => {
    const folder = await pickFolder("Add DMS watch folder");
    if (folder)
      setSettings((s) => (s.dms_folders.includes(folder) ? s : { ...s, dms_folders: [...s.dms_folders, folder] }));
  };
  const syncNow = async () => {
    setSyncing(true);
    try {
      const list = await syncRecentNow();
      onToast(`Synced ${list.length} recent file(s).`, "success");
    } catch (e) {
      onToast(errorText(e), "error");
    } finally {
      setSyncing(false);
    }
  };
  const download = async () => {
    setDownloading(true);
    setDownloadMessage("Starting download…");
    try {
      await downloadPaddleOcrPack();
    } catch (e) {
      setDownloading(false);
      setDownloadMessage("");
      onToast(errorText(e), "error");
    }
  };
  const save = async () => {
    setSaving(true);
    try {
      await saveAppSettings(settings);
      onToast("Settings saved.", "success");
      onClose();
    } catch (e) {
      onToast(errorText(e), "error");
    } finally {
      setSaving(false);
    }
  };

  const section = "border-b border-slate-200 pb-4";
  return (
    <div className="fixed inset-0 z-[100] flex items-center justify-center bg-slate-800/30" onMouseDown={onClose}>
      <div
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-label="Settings"
        data-loaded={loaded}
        className="flex max-h-[90vh] w-[680px] max-w-[96vw] flex-col rounded-lg bg-white text-sm shadow-xl"
        onMouseDown={(e) => e.stopPropagation()}
      >
        <div className="flex items-center justify-between border-b px-5 py-3">
          <h2 className="text-lg font-semibold">Settings</h2>
          <button type="button" aria-label="Close" onClick={onClose} className="px-2 text-xl">
            ×
          </button>
        </div>
        <div className="flex flex-col gap-4 overflow-y-auto px-5 py-4">
          <section className={section}>
            <h3 className="font-semibold">Cloud recent-files sync</h3>
            <p className="text-slate-500">Mirror your recent-files list into a folder inside iCloud Drive, Dropbox, or OneDrive.</p>
            <label className="mt-2 flex items-center gap-2">
              <input
                type="checkbox"
                checked={settings.sync_enabled}
                onChange={(e) => set("sync_enabled", e.target.checked)}
              />
              Enable cloud sync
            </label>
            <div className="mt-2 flex gap-2">
              <input readOnly aria-label="Sync folder" className="flex-1 rounded border bg-slate-50 px-2 py-1" value={settings.sync_folder || "(not set)"} />
              <button type="button" className="rounded border px-3" onClick={browseSync}>
                Browse…
              </button>
              <button type="button" className="rounded border px-3" disabled={!settings.sync_enabled || syncing} onClick={syncNow}>
                {syncing ? "Syncing…" : "Sync now"}
              </button>
            </div>
          </section>
          <section className={section}>
            <h3 className="font-semibold">DMS watch folders</h3>
            <p className="text-slate-500">Local sync paths for OneDrive, Google Drive, or SharePoint (via OneDrive sync).</p>
            {settings.dms_folders.length === 0 ? (
              <p className="mt-2 italic text-slate-400">No folders configured</p>
            ) : (
              <ul className="mt-2">
                {settings.dms_folders.map((f) => (
                  <li key={f} className="flex items-center justify-between py-0.5">
                    <span className="truncate font-mono text-xs">{f}</span>
                    <button
                      type="button"
                      className="text-red-600"
                      onClick={() => set("dms_folders", settings.dms_folders.filter((x) => x !== f))}
                    >
                      Remove
                    </button>
                  </li>
                ))}
              </ul>
            )}
            <button type="button" className="mt-2 rounded border px-3 py-1" onClick={addWatch}>
              Add folder…
            </button>
          </section>
          {!oauth?.google_builtin_ready && (
            <section className={section}>
              <h3 className="font-semibold">Google Drive sign-in (advanced)</h3>
              <p className="text-slate-500">
                Production builds include Parvela's Google OAuth credentials. Override only for custom enterprise OAuth apps.
              </p>
              <label className="mt-2 block">
                Google OAuth client ID (optional override)
                <input
                  className="mt-1 block w-full rounded border px-2 py-1 font-mono"
                  placeholder="Leave blank to use Parvela built-in"
                  value={settings.google_oauth_client_id}
                  onChange={(e) => set("google_oauth_client_id", e.target.value)}
                />
              </label>
              <label className="mt-2 block">
                Google client secret (optional override)
                <input
                  type="password"
                  className="mt-1 block w-full rounded border px-2 py-1"
                  placeholder="Leave blank when using a production Parvela build"
                  value={settings.google_oauth_client_secret}
                  onChange={(e) => set("google_oauth_client_secret", e.target.value)}
                />
              </label>
            </section>
          )}
          <section>
            <h3 className="font-semibold">OCR engine</h3>
            {(
              [
                ["tesseract", "Tesseract (bundled / system)"],
                ["paddle", "PaddleOCR PP-OCRv4 (ONNX, English)"],
                ["azure", "Azure Document Intelligence (cloud)"],
              ] as const
            ).map(([value, label]) => (
              <label key={value} className="mt-1 flex items-center gap-2">
                <input type="radio" name="ocr" checked={settings.ocr_engine === value} onChange={() => set("ocr_engine", value)} />
                {label}
              </label>
            ))}
            {settings.ocr_engine === "azure" && (
              <div className="mt-2 flex flex-col gap-2">
                <input
                  type="url"
                  aria-label="Azure endpoint"
                  className="rounded border px-2 py-1"
                  placeholder="https://<resource-name>.cognitiveservices.azure.com/"
                  value={settings.azure_ocr_endpoint}
                  onChange={(e) => set("azure_ocr_endpoint", e.target.value)}
                />
                <input
                  type="password"
                  aria-label="Azure key"
                  className="rounded border px-2 py-1"
                  placeholder="API key"
                  value={settings.azure_ocr_key}
                  onChange={(e) => set("azure_ocr_key", e.target.value)}
                />
              </div>
            )}
            {settings.ocr_engine === "paddle" && pack && (
              <div
                className={`mt-2 rounded border px-3 py-2 ${pack.installed ? "border-green-300 bg-green-50" : "border-amber-300 bg-amber-50"}`}
              >
                <p>{pack.message}</p>
                {!pack.installed && (
                  <button type="button" className="mt-2 rounded border px-3 py-1" disabled={downloading} onClick={download}>
                    {downloading ? "Downloading…" : "Download Paddle OCR pack (~15 MB)"}
                  </button>
                )}
                {downloadMessage && <p className="mt-1 text-slate-500">{downloadMessage}</p>}
              </div>
            )}
          </section>
        </div>
        <div className="flex justify-end gap-2 border-t px-5 py-3">
          <button type="button" className="rounded bg-blue-600 px-4 py-1 text-white disabled:opacity-50" disabled={saving} onClick={save}>
            {saving ? "Saving…" : "Save"}
          </button>
          <button type="button" className="rounded border px-4 py-1" onClick={onClose}>
            Cancel
          </button>
        </div>
      </div>
    </div>
  );
}

// "Open from Google Drive": sign in, search the Drive's PDFs and pick one,
// or pick a PDF from the local watch folders. Opening is the root's work;
// the dialog only chooses.
import { useCallback, useEffect, useRef, useState } from "react";
import { Icon } from "../../components/Icon";
import {
  cloudAuthLogin,
  cloudAuthLogout,
  cloudListPdfs,
  getCloudAuthStatus,
  getCloudOAuthInfo,
  listDmsPdfs,
  type CloudAuthStatus,
  type CloudFileEntry,
  type CloudOAuthInfo,
  type DmsFileEntry,
} from "../../ipc/cloud";
import { Modal } from "../../components/Modal";

type ToastKind = "info" | "success" | "error";
type Tab = "google" | "local";

const kDriveLimit = 60;
const kLocalLimit = 80;
const kPollMs = 1500;

export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string")
    return (e as { message: string }).message;
  return String(e);
}

function modifiedText(modified: number | null | undefined): string {
  if (!modified) return "—";
  return new Date(modified * 1000).toLocaleString();
}

export interface CloudFilesDialogProps {
  onClose: () => void;
  onOpenFile: (path: string) => void;
  onOpenCloudFile: (provider: string, fileId: string, fileName: string) => void;
  onOpenSettings?: () => void;
  onToast: (text: string, kind: ToastKind) => void;
}

export function CloudFilesDialog({ onClose, onOpenFile, onOpenCloudFile, onOpenSettings, onToast }: CloudFilesDialogProps) {
  const [tab, setTab] = useState<Tab>("google");
  const [status, setStatus] = useState<CloudAuthStatus | null>(null);
  const [oauth, setOauth] = useState<CloudOAuthInfo | null>(null);
  const [files, setFiles] = useState<CloudFileEntry[]>([]);
  const [localFiles, setLocalFiles] = useState<DmsFileEntry[]>([]);
  const [query, setQuery] = useState("");
  const [loading, setLoading] = useState(false);
  const [signingIn, setSigningIn] = useState(false);
  const [signInError, setSignInError] = useState("");
  const [opening, setOpening] = useState<string | null>(null);
  const searchSeq = useRef(0);
  const connected = !!status?.google_connected;

  const refresh = useCallback(() => {
    getCloudAuthStatus()
      .then(setStatus)
      .catch(() => undefined);
    getCloudOAuthInfo()
      .then(setOauth)
      .catch(() => undefined);
  }, []);
  useEffect(refresh, [refresh]);

  const search = useCallback(
    async (text: string) => {
      // Only the answer to the latest search fills the list.
      const seq = ++searchSeq.current;
      setLoading(true);
      try {
        const trimmed = text.trim();
        const list = await cloudListPdfs("google", trimmed === "" ? null : trimmed, kDriveLimit);
        if (seq === searchSeq.current) setFiles(Array.isArray(list) ? list : []);
      } catch (e) {
        if (seq === searchSeq.current) {
          onToast(errorText(e), "error");
          setFiles([]);
        }
      } finally {
        if (seq === searchSeq.current) setLoading(false);
      }
    },
    [onToast],
  );

  const listLocal = useCallback(async () => {
    setLoading(true);
    try {
      const list = await listDmsPdfs(kLocalLimit);
      setLocalFiles(Array.isArray(list) ? list : []);
    } catch (e) {
      onToast(errorText(e), "error");
      setLocalFiles([]);
    } finally {
      setLoading(false);
    }
  }, [onToast]);

  const queryForGoogle = tab === "google" ? query : null;
  useEffect(() => {
    if (tab === "local") void listLocal();
    else if (connected) void search(queryForGoogle ?? "");
    else setFiles([]);
  }, [tab, connected, queryForGoogle, listLocal, search]);

  const signedIn = useCallback(
    (next: CloudAuthStatus) => {
      setStatus(next);
      setSignInError("");
      setTab("google");
      onToast("Signed in to Google Drive.", "success");
    },
    [onToast],
  );

  const signIn = async () => {
    setSigningIn(true);
    setSignInError("");
    onToast("Opening browser for sign-in…", "info");
    let polling = true;
    const poll = window.setInterval(() => {
      getCloudAuthStatus()
        .then((s) => {
          if (polling && s.google_connected) {
            polling = false;
            window.clearInterval(poll);
            setSigningIn(false);
            signedIn(s);
          }
        })
        .catch(() => undefined);
    }, kPollMs);
    try {
      const result = await cloudAuthLogin("google");
      setStatus(result);
      if (result.google_connected) {
        signedIn(result);
      } else {
        const text = "Sign-in completed but no session was saved. Try again.";
        setSignInError(text);
        onToast(text, "error");
      }
    } catch (e) {
      const text = errorText(e);
      setSignInError(text);
      onToast(text, "error");
    } finally {
      polling = false;
      window.clearInterval(poll);
      setSigningIn(false);
    }
  };

  const signOut = async () => {
    try {
      await cloudAuthLogout("google");
      refresh();
      setFiles([]);
      onToast("Signed out of Google Drive.", "info");
    } catch (e) {
      onToast(errorText(e), "error");
    }
  };

  const openDrive = (f: CloudFileEntry) => {
    setOpening(f.id);
    onToast(`Downloading ${f.name}…`, "info");
    onOpenCloudFile(f.provider, f.id, f.name);
    onClose();
  };

  const tabButton = (which: Tab, label: string) => (
    <button
      type="button"
      role="tab"
      aria-selected={tab === which}
      onClick={() => setTab(which)}
      className={`border-b-2 px-3 py-2 ${tab === which ? "border-blue-600 font-semibold text-blue-700" : "border-transparent text-slate-600"}`}
    >
      {label}
    </button>
  );

  const available = !!status && status.google_configured;
  let googleBody;
  if (!available) {
    googleBody = (
      <div className="space-y-3">
        <p>Google Drive sign-in is not available in this build.</p>
        {onOpenSettings ? (
          <button type="button" className="rounded border px-3 py-1.5" onClick={onOpenSettings}>
            Open Settings
          </button>
        ) : null}
      </div>
    );
  } else if (!connected) {
    googleBody = (
      <div className="space-y-3">
        <p>Sign in with Google Drive to browse, edit, and save PDFs online.</p>
        {!oauth?.google_has_secret && !oauth?.google_builtin_ready ? (
          <p className="rounded bg-amber-50 px-3 py-2 text-amber-800">
            This build is missing the embedded Google client secret. Contact support or add the secret in Settings →
            Cloud sign-in.
          </p>
        ) : null}
        {signInError ? (
          <p role="alert" className="whitespace-pre-wrap rounded border border-red-200 bg-red-50 px-3 py-2 text-red-700">
            {signInError}
          </p>
        ) : null}
        <button
          type="button"
          disabled={signingIn}
          onClick={() => void signIn()}
          className="rounded bg-blue-600 px-4 py-2 font-medium text-white disabled:opacity-60"
        >
          {signingIn ? "Completing sign-in…" : "Sign in with Google Drive"}
        </button>
        {signingIn ? (
          <div className="space-y-1 text-slate-500">
            <p>Finish sign-in in your browser, then return here.</p>
            <p>
              Google may show an "unverified app" warning until Parvela completes OAuth verification — this is normal.
              Choose Advanced → Go to Parvela to continue.
            </p>
          </div>
        ) : null}
      </div>
    );
  } else {
    googleBody = (
      <div className="space-y-3">
        <div className="flex items-center justify-between">
          <span className="rounded-full bg-green-50 px-3 py-1 text-green-800">
            {status?.google_account || "Connected to Google Drive"}
          </span>
          <button type="button" className="text-slate-600 underline" onClick={() => void signOut()}>
            Sign out
          </button>
        </div>
        <div className="flex gap-2">
          <input
            aria-label="Search PDFs"
            placeholder="Search PDFs…"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void search(query);
            }}
            className="flex-1 rounded border px-2 py-1.5"
          />
          <button type="button" className="rounded border px-3 py-1.5" onClick={() => void search(query)}>
            Search
          </button>
        </div>
        {loading ? (
          <p className="text-slate-500">Loading…</p>
        ) : files.length === 0 ? (
          <p className="text-slate-500">No PDFs found.</p>
        ) : (
          <ul className="max-h-[340px] divide-y overflow-y-auto rounded border" aria-label="Drive files">
            {files.map((f) => (
              <li key={`${f.provider}:${f.id}`}>
                <button
                  type="button"
                  disabled={opening === f.id}
                  onClick={() => openDrive(f)}
                  className="flex w-full items-center gap-3 px-3 py-2 text-left hover:bg-slate-50 disabled:opacity-50"
                >
                  <Icon name="file-text" />
                  <span className="flex-1">
                    <span className="block font-medium">{f.name}</span>
                    <span className="block text-xs text-slate-500">Google Drive</span>
                  </span>
                  <span className="text-xs text-slate-500">{modifiedText(f.modified)}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    );
  }

  return (
    <Modal
      label="Open from Google Drive"
      backdrop="bg-slate-800/30"
      panel="flex max-h-[90vh] w-[720px] max-w-[96vw] flex-col rounded-lg bg-white text-sm shadow-xl"
      onBackdrop={onClose}
    >
      <div className="flex items-center justify-between border-b px-5 py-3">
        <h2 className="text-lg font-semibold">Open from Google Drive</h2>
        <button type="button" aria-label="Close" onClick={onClose} className="px-2 text-xl">
          ×
        </button>
      </div>
      <div role="tablist" className="flex gap-2 border-b px-5">
        {tabButton("google", "Google Drive")}
        {tabButton("local", "Local folders")}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">
        {tab === "google" ? (
          <>
            {oauth?.setup_hint && !connected ? <p className="mb-3 text-xs text-slate-500">{oauth.setup_hint}</p> : null}
            {googleBody}
          </>
        ) : (
          <div className="space-y-3">
            <p className="text-slate-500">PDFs in locally synced folders (optional fallback).</p>
            {loading ? (
              <p className="text-slate-500">Scanning…</p>
            ) : localFiles.length === 0 ? (
              <p className="text-slate-500">No PDFs in watch folders. Add folders in Settings → DMS watch folders.</p>
            ) : (
              <ul className="max-h-[340px] divide-y overflow-y-auto rounded border" aria-label="Local files">
                {localFiles.map((f) => (
                  <li key={f.path}>
                    <button
                      type="button"
                      onClick={() => {
                        onOpenFile(f.path);
                        onClose();
                      }}
                      className="flex w-full items-center gap-3 px-3 py-2 text-left hover:bg-slate-50"
                    >
                      <Icon name="file-text" />
                      <span className="flex-1">
                        <span className="block font-medium">{f.name}</span>
                        <span className="block text-xs text-slate-500">{f.folder}</span>
                      </span>
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </div>
        )}
      </div>
      <div className="flex items-center justify-between border-t px-5 py-3">
        {onOpenSettings ? (
          <button type="button" className="rounded border px-3 py-1.5" onClick={onOpenSettings}>
            Settings
          </button>
        ) : (
          <span />
        )}
        <button type="button" className="rounded border px-3 py-1.5" onClick={onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}

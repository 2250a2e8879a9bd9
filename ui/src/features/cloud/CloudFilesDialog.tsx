// "Open from Google Drive": sign in, search the Drive's PDFs and pick one,
// or pick a PDF from the local watch folders. Opening is the root's work;
// the dialog only chooses. Sign-in and the lists are hooks of their own
// (useCloudSignIn, useCloudListing); each tab's body is a component.
import { useCallback, useState } from "react";
import { Modal } from "../../components/Modal";
import type { CloudFileEntry } from "../../ipc/cloud";
import { DriveFiles } from "./DriveFiles";
import { DriveSignIn, DriveUnavailable } from "./DriveSignIn";
import { LocalFolders } from "./LocalFolders";
import { useCloudListing, type CloudTab } from "./useCloudListing";
import { useCloudSignIn } from "./useCloudSignIn";

type ToastKind = "info" | "success" | "error";

export interface CloudFilesDialogProps {
  onClose: () => void;
  onOpenFile: (path: string) => void;
  onOpenCloudFile: (provider: string, fileId: string, fileName: string) => void;
  onOpenSettings?: () => void;
  onToast: (text: string, kind: ToastKind) => void;
}

export function CloudFilesDialog({ onClose, onOpenFile, onOpenCloudFile, onOpenSettings, onToast }: CloudFilesDialogProps) {
  const [tab, setTab] = useState<CloudTab>("google");
  const [opening, setOpening] = useState<string | null>(null);
  const auth = useCloudSignIn(
    onToast,
    useCallback(() => setTab("google"), []),
  );
  const listing = useCloudListing(tab, auth.connected, onToast);
  const { connected, oauth } = auth;

  const openDrive = (f: CloudFileEntry) => {
    setOpening(f.id);
    onToast(`Downloading ${f.name}…`, "info");
    onOpenCloudFile(f.provider, f.id, f.name);
    onClose();
  };

  const tabButton = (which: CloudTab, label: string) => (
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

  let googleBody;
  if (!auth.available) googleBody = <DriveUnavailable onOpenSettings={onOpenSettings} />;
  else if (!connected) googleBody = <DriveSignIn auth={auth} />;
  else {
    googleBody = (
      <DriveFiles
        account={auth.status?.google_account}
        listing={listing}
        opening={opening}
        onOpen={openDrive}
        onSignOut={() => void auth.signOut(listing.forgetDrive)}
      />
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
            {/* Without a client the body says so; the hint would say it twice. */}
            {oauth?.setup_hint && !connected && auth.available ? <p className="mb-3 text-xs text-slate-500">{oauth.setup_hint}</p> : null}
            {googleBody}
          </>
        ) : (
          <LocalFolders
            listing={listing}
            onPick={(path) => {
              onOpenFile(path);
              onClose();
            }}
          />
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

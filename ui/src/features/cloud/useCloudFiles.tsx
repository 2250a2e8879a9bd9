// The root's side of the cloud files dialog: showing it, and opening the
// Drive file it picks as a new tab that remembers where it came from.
import { useCallback, useState, type ReactNode } from "react";
import { cloudOpenPdf } from "../../ipc/cloud";
import type { DocInfo } from "../../ipc/types";
import { fileFailureText } from "../../lib/format";
import { CloudFilesDialog } from "./CloudFilesDialog";
import { errorText } from "./cloudText";

type ToastKind = "info" | "success" | "error";

export interface CloudFilesFacts {
  toast: (text: string, kind?: ToastKind) => void;
  setBusy: (busy: boolean) => void;
  installSummary: (info: DocInfo, resetZoom: boolean) => void;
  openByPath: (path: string) => Promise<void> | void;
  addRecent: (path: string, name: string) => Promise<void>;
  openSettings?: () => void;
}

export function useCloudFiles({ toast, setBusy, installSummary, openByPath, addRecent, openSettings }: CloudFilesFacts): {
  open: () => void;
  element: ReactNode;
} {
  const [shown, setShown] = useState(false);
  const close = useCallback(() => setShown(false), []);

  const openCloudFile = useCallback(
    async (provider: string, fileId: string, fileName: string) => {
      setBusy(true);
      try {
        const info = await cloudOpenPdf(provider, fileId, fileName, true);
        installSummary(info, true);
        toast(`Opened from cloud: ${fileName}`, "success");
        if (info.file_path) await addRecent(info.file_path, fileName);
      } catch (e) {
        toast(fileFailureText("Failed to open from cloud", fileName, errorText(e)), "error");
      } finally {
        setBusy(false);
      }
    },
    [addRecent, installSummary, setBusy, toast],
  );

  const element = shown ? (
    <CloudFilesDialog
      onClose={close}
      onOpenFile={(path) => void openByPath(path)}
      onOpenCloudFile={(provider, fileId, fileName) => void openCloudFile(provider, fileId, fileName)}
      onOpenSettings={
        openSettings
          ? () => {
              close();
              openSettings();
            }
          : undefined
      }
      onToast={toast}
    />
  ) : null;
  return { open: useCallback(() => setShown(true), []), element };
}

// Opening documents: from a path (with a password when the file asks for
// one), from the open dialog, from dropped bytes, a new empty document,
// and files converted to PDF first.
import { useCallback } from "react";
import * as ipc from "../../ipc/client";
import type { DocInfo, FirstPagePreview } from "../../ipc/types";
import { errorCode, errorText, fileNameOf } from "../../lib/format";
import { addRecent, removeRecent } from "../../lib/recent";
import { useDialogs } from "../dialogs/dialogStore";
import { askPasswordUntilRight } from "../dialogs/passwordRetry";
import { useToast } from "../toasts/toastStore";
import { useDocuments } from "./documentStore";
import { openFailedForMissingFile } from "./missingFile";
import { alreadyOpenText, isAlreadyOpen, kRepairedNotice, openFailedText } from "./openNotices";
import type { Summary } from "./useSummary";

export const kPdfFilter = [{ name: "PDF Files", extensions: ["pdf"] }];
const kPasswordMessage = "This document is password-protected. Enter password:";

// What an open answers: the tab's summary, marked when the file had to be
// repaired.
type Opened = DocInfo & { repaired?: true };

export function useOpening({ installSummary, refreshRecent }: Summary) {
  const { api: docs, get } = useDocuments();
  const { askPassword } = useDialogs().api;
  const toast = useToast();

  const openByPath = useCallback(
    async (path: string) => {
      const name = fileNameOf(path) || "Unknown";
      // A file open already answers with its tab, one of these.
      const tabsBefore = get().tabs;
      docs.setBusy(true);
      const stopPreview = ipc.listen("first-page-ready", (payload) => {
        const p = payload as FirstPagePreview | null;
        if (p && typeof p.png === "string") docs.setFirstPagePreview(p);
      });
      try {
        let info: Opened;
        try {
          info = await ipc.openPdfProgressive(path);
        } catch (e) {
          if (errorCode(e) !== "password_required") throw e;
          const opened = await askPasswordUntilRight(askPassword, (pw) => ipc.openPdfWithPassword(path, pw), kPasswordMessage);
          if (opened === null) return;
          info = opened;
        }
        docs.setFirstPagePreview(null);
        if (isAlreadyOpen(info, tabsBefore)) {
          // Shown as a switch to that tab shows it, as the user left it.
          installSummary(info, false);
          toast(alreadyOpenText(name), "info");
        } else {
          installSummary(info, true);
          toast(`Opened: ${name}`, "success");
          if (info.repaired) toast(kRepairedNotice, "info");
        }
        await addRecent(path, name);
        await refreshRecent();
      } catch (e) {
        const text = errorText(e);
        if (openFailedForMissingFile(e)) {
          await removeRecent(path);
          await refreshRecent();
          toast(`File not found: ${fileNameOf(path)} (removed from recent files)`, "error");
        } else {
          toast(openFailedText(name, text), "error");
        }
      } finally {
        docs.setFirstPagePreview(null);
        stopPreview();
        docs.setBusy(false);
      }
    },
    [askPassword, docs, get, installSummary, refreshRecent, toast],
  );

  const showOpenDialog = useCallback(async () => {
    try {
      const path = ipc.firstDialogPath(await ipc.openDialog({ multiple: false, filters: kPdfFilter }));
      if (path) await openByPath(path);
    } catch (e) {
      toast(`Failed to open: ${errorText(e)}`, "error");
    }
  }, [openByPath, toast]);

  const newDocument = useCallback(async () => {
    try {
      const info = await ipc.createNew();
      installSummary(info, false);
      toast("New document created", "success");
    } catch (e) {
      toast(`Error: ${errorText(e)}`, "error");
    }
  }, [installSummary, toast]);

  const openBytes = useCallback(
    async (file: File) => {
      docs.setBusy(true);
      try {
        const bytes = new Uint8Array(await file.arrayBuffer());
        const info = await ipc.openPdfBytes(bytes);
        installSummary(info, true);
        toast(`Opened: ${file.name}`, "success");
        if (info.repaired) toast(kRepairedNotice, "info");
      } catch (e) {
        toast(openFailedText(file.name, errorText(e)), "error");
      } finally {
        docs.setBusy(false);
      }
    },
    [docs, installSummary, toast],
  );

  const convertPaths = useCallback(
    async (paths: string[]) => {
      let converted = 0;
      let firstOutput: string | null = null;
      for (const path of paths) {
        try {
          const out = await ipc.convertFileToPdf(path);
          converted++;
          if (firstOutput === null) firstOutput = out;
        } catch (e) {
          toast(`${fileNameOf(path)}: ${errorText(e)}`, "error");
        }
      }
      if (converted > 0 && firstOutput) {
        toast(converted === 1 ? "Converted 1 file to PDF" : `Converted ${converted} files to PDF`, "success");
        await openByPath(firstOutput);
      }
    },
    [openByPath, toast],
  );

  return { openByPath, showOpenDialog, newDocument, openBytes, convertPaths };
}

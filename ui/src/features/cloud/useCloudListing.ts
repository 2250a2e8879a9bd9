// The cloud dialog's lists: the Drive's PDFs matching the search, and the
// PDFs of the local watch folders. Both show one loading mark.
import { useCallback, useEffect, useRef, useState } from "react";
import { cloudListPdfs, listDmsPdfs, type CloudFileEntry, type DmsFileEntry } from "../../ipc/cloud";
import { errorText } from "./cloudText";

type ToastKind = "info" | "success" | "error";
export type CloudTab = "google" | "local";

const kDriveLimit = 60;
const kLocalLimit = 80;

export function useCloudListing(tab: CloudTab, connected: boolean, onToast: (text: string, kind: ToastKind) => void) {
  const [files, setFiles] = useState<CloudFileEntry[]>([]);
  const [localFiles, setLocalFiles] = useState<DmsFileEntry[]>([]);
  const [query, setQuery] = useState("");
  const [loading, setLoading] = useState(false);
  const searchSeq = useRef(0);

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

  // Typing searches as it goes; the local list is scanned each time its
  // tab is shown.
  const queryForGoogle = tab === "google" ? query : null;
  useEffect(() => {
    if (tab === "local") void listLocal();
    else if (connected) void search(queryForGoogle ?? "");
    else setFiles([]);
  }, [tab, connected, queryForGoogle, listLocal, search]);

  const forgetDrive = useCallback(() => setFiles([]), []);

  return { files, localFiles, query, setQuery, loading, search, forgetDrive };
}

export type CloudListing = ReturnType<typeof useCloudListing>;

import { useEffect, useState } from "react";
import { firstDialogPath, saveDialog } from "../../ipc/client";
import { exportAuditLogCsv, getAuditLog, type AuditEntry } from "../../ipc/services";
import { Modal } from "../../components/Modal";

type ToastKind = "success" | "error";
const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

function lastPart(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}

export function AuditTrailDialog({ onClose, onToast }: { onClose: () => void; onToast: (t: string, k: ToastKind) => void }) {
  const [entries, setEntries] = useState<AuditEntry[]>([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let alive = true;
    getAuditLog(200)
      .then((list) => alive && setEntries(list))
      .catch(() => undefined)
      .finally(() => alive && setLoading(false));
    return () => {
      alive = false;
    };
  }, []);

  const exportCsv = async () => {
    const path = firstDialogPath(
      await saveDialog({ filters: [{ name: "CSV", extensions: ["csv"] }], defaultPath: "tamsel-audit.csv" }).catch(
        () => null,
      ),
    );
    if (!path) return;
    try {
      const n = await exportAuditLogCsv(path);
      onToast(`Exported ${n} audit entries.`, "success");
    } catch (e) {
      onToast(errorText(e), "error");
    }
  };

  return (
    <Modal
      label="Audit Trail"
      backdrop="bg-slate-800/30"
      panel="flex max-h-[85vh] w-[760px] max-w-[96vw] flex-col rounded-lg bg-white text-sm shadow-xl"
      onBackdrop={onClose}
    >
      <div className="flex items-center justify-between border-b px-5 py-3">
        <h2 className="text-lg font-semibold">Audit Trail</h2>
        <button type="button" aria-label="Close" onClick={onClose} className="px-2 text-xl">
          ×
        </button>
      </div>
      <div className="overflow-y-auto px-5 py-4">
        <p className="mb-3 text-slate-500">
          Append-only log of signatures, redactions, saves, encryption, cloud open/upload, and OCR on this device. When cloud
          recent-files sync is enabled, a copy is mirrored to your sync folder.
        </p>
        {loading ? (
          <p>Loading…</p>
        ) : entries.length === 0 ? (
          <p className="italic text-slate-400">No audit events yet.</p>
        ) : (
          <table className="w-full table-fixed text-left text-xs">
            <thead>
              <tr className="border-b">
                <th className="w-40 py-1">Time</th>
                <th className="py-1">Action</th>
                <th className="w-40 py-1">Document</th>
                <th className="w-[220px] py-1">Details</th>
              </tr>
            </thead>
            <tbody>
              {entries.map((e) => {
                const details = JSON.stringify(e.details ?? null);
                return (
                  <tr key={e.id} className="border-b border-slate-100">
                    <td className="whitespace-nowrap py-1">{new Date(e.timestamp).toLocaleString()}</td>
                    <td className="py-1 font-medium">{e.action}</td>
                    <td className="max-w-[160px] truncate py-1" title={e.document ?? ""}>
                      {e.document ? lastPart(e.document) : "—"}
                    </td>
                    <td className="max-w-[220px] truncate py-1 font-mono" title={details}>
                      {details}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </div>
      <div className="flex justify-end gap-2 border-t px-5 py-3">
        <button type="button" className="rounded border px-4 py-1" onClick={exportCsv}>
          Export CSV
        </button>
        <button type="button" className="rounded border px-4 py-1" onClick={onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}

// Writes an optimised copy of the open document with a chosen quality
// preset; the open document stays as it is.
import { useState } from "react";
import { DialogFrame } from "../../components/DialogFrame";
import { firstDialogPath, saveDialog } from "../../ipc/client";
import { compressPdf } from "../../ipc/optimize";
import { errorText, signaturesRemovedText } from "../../lib/format";
import { compressedPath, compressedText } from "./sizes";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

const kPresets = [
  { id: "lossless", label: "Lossless", description: "Recompress streams, remove unused objects. No image quality loss.", dpi: 0 },
  { id: "high", label: "High quality", description: "Downsample images to 200 DPI. Best for printing.", dpi: 200 },
  { id: "balanced", label: "Balanced", description: "Downsample images to 150 DPI. Good for sharing.", dpi: 150 },
  { id: "small", label: "Smallest size", description: "Downsample images to 96 DPI. Best for email/web.", dpi: 96 },
] as const;

export function CompressDialog({ filePath, onClose, toast }: { filePath: string | null; onClose: () => void; toast: ToastFn }) {
  const [preset, setPreset] = useState<string>("balanced");
  const [removeMetadata, setRemoveMetadata] = useState(false);
  const [compressing, setCompressing] = useState(false);
  const close = () => {
    if (!compressing) onClose();
  };

  const run = async () => {
    const dpi = kPresets.find((p) => p.id === preset)?.dpi ?? 150;
    const path = firstDialogPath(
      await saveDialog({ filters: [{ name: "PDF Files", extensions: ["pdf"] }], defaultPath: compressedPath(filePath) }).catch(
        () => null,
      ),
    );
    if (!path) return;
    setCompressing(true);
    try {
      const report = await compressPdf(path, dpi, removeMetadata);
      const { text, success } = compressedText(report.original_size, report.optimized_size);
      // The copy is written in full: its signatures could not stay valid.
      const removed = signaturesRemovedText(report.signatures_removed);
      toast(removed ? `${text}. ${removed} from the copy` : text, success ? "success" : "info");
      onClose();
    } catch (e) {
      toast(`Compression failed: ${errorText(e)}`, "error");
    } finally {
      setCompressing(false);
    }
  };

  return (
    <DialogFrame title="Compress PDF" onClose={close}>
      <div className="w-[480px] space-y-3">
        <p className="text-sm text-slate-600">
          Reduce the file size. A compressed copy is saved — your open document is not modified.
        </p>
        <div role="radiogroup" aria-label="Compression preset" className="space-y-2">
          {kPresets.map((p) => (
            <label
              key={p.id}
              className={`flex cursor-pointer gap-3 rounded border px-3 py-2 ${
                preset === p.id ? "border-blue-500 bg-blue-50" : "border-slate-200"
              }`}
            >
              <input type="radio" name="compress-preset" checked={preset === p.id} onChange={() => setPreset(p.id)} />
              <span>
                <span className="block text-sm font-medium text-slate-800">{p.label}</span>
                <span className="block text-xs text-slate-500">{p.description}</span>
              </span>
            </label>
          ))}
        </div>
        <label className="flex items-center gap-2 text-sm text-slate-700">
          <input type="checkbox" checked={removeMetadata} onChange={(e) => setRemoveMetadata(e.target.checked)} />
          Remove document metadata (author, title, XMP)
        </label>
        <div className="flex justify-end gap-2 pt-2">
          <button type="button" className="rounded border px-3 py-1.5 text-sm" disabled={compressing} onClick={close}>
            Cancel
          </button>
          <button
            type="button"
            className="rounded bg-blue-600 px-3 py-1.5 text-sm text-white disabled:opacity-50"
            disabled={compressing}
            onClick={() => void run()}
          >
            {compressing ? "Compressing…" : "Compress & Save…"}
          </button>
        </div>
      </div>
    </DialogFrame>
  );
}

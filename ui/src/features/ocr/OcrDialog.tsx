// Runs text recognition over the open document with the engine chosen in
// Settings. The engine's readiness is checked first; during a run the
// dialog shows the page being read and offers to stop.
import { useEffect, useState } from "react";
import { checkOcrSetup, type OcrProgressEvent, type OcrSetupStatus } from "../../ipc/ocr";
import { Modal } from "../../components/Modal";

const kCheckFailed: OcrSetupStatus = {
  available: false,
  engine: "tesseract",
  binary_path: null,
  version: null,
  tessdata_dir: null,
  paddle_installed: false,
  paddle_models_dir: null,
  azure_configured: false,
  message: "Could not check OCR setup.",
};

export function engineLabel(engine: string): string {
  if (engine === "paddle") return "PaddleOCR";
  if (engine === "azure") return "Azure OCR";
  return "Tesseract";
}

export function OcrDialog({
  onClose,
  onConfirm,
  onCancelRun,
  onOpenSettings,
  running = false,
  progress = null,
}: {
  onClose: () => void;
  onConfirm: (editable: boolean, enhance: boolean) => void;
  onCancelRun: () => void;
  onOpenSettings?: () => void;
  running?: boolean;
  progress?: OcrProgressEvent | null;
}) {
  const [editable, setEditable] = useState(false);
  const [enhance, setEnhance] = useState(true);
  const [status, setStatus] = useState<OcrSetupStatus | null>(null);
  const [checking, setChecking] = useState(true);

  useEffect(() => {
    let alive = true;
    checkOcrSetup()
      .then((s) => alive && setStatus(s))
      .catch(() => alive && setStatus(kCheckFailed))
      .finally(() => alive && setChecking(false));
    return () => {
      alive = false;
    };
  }, []);

  const close = () => {
    if (!running) onClose();
  };
  const label = engineLabel(status?.engine ?? "tesseract");

  return (
    <Modal
      label="Optical Character Recognition (OCR)"
      backdrop="bg-slate-800/30 backdrop-blur-sm"
      panel="flex w-[650px] flex-col rounded-lg border border-slate-200 bg-white shadow-xl"
      onBackdrop={close}
    >
      <div className="flex items-center justify-between border-b border-slate-200 px-5 py-3">
        <h2 className="text-lg font-semibold text-slate-800">Optical Character Recognition (OCR)</h2>
        {running ? null : (
          <button type="button" aria-label="Close" className="rounded px-2 text-xl leading-none text-slate-500 hover:bg-slate-100" onClick={close}>
            ×
          </button>
        )}
      </div>
      <div className="space-y-3 px-5 py-4 text-sm">
        {checking ? <div className="text-slate-500">Checking OCR setup…</div> : null}
        {!checking && status ? (
          status.available ? (
            <div data-testid="ocr-banner" data-state="ready" className="rounded border border-green-300 bg-green-50 px-3 py-2 text-green-800">
              <b>{label} ready.</b>
              {status.version ? ` ${status.version}` : null}
            </div>
          ) : (
            <div data-testid="ocr-banner" data-state="missing" className="rounded border border-red-300 bg-red-50 px-3 py-2 text-red-800">
              {status.message}
            </div>
          )
        ) : null}
        {!running && status ? (
          <div className="text-slate-600">
            Engine: {label}
            {onOpenSettings ? (
              <>
                {" · "}
                <button type="button" className="text-blue-600 underline" onClick={onOpenSettings}>
                  Change in Settings
                </button>
              </>
            ) : null}
            {status.engine === "paddle" && !status.paddle_installed && onOpenSettings ? (
              <div>Download the Paddle OCR pack in Settings before running OCR.</div>
            ) : null}
          </div>
        ) : null}
        {running && progress ? (
          <div data-testid="ocr-progress" className="font-medium text-slate-700">
            Processing page {progress.page_index + 1} of {progress.total}…
          </div>
        ) : null}
        <div className="flex items-center gap-4">
          <div aria-hidden="true" className="select-none font-bold leading-tight text-slate-400">
            <div>ABC</div>
            <div>
              DE<span className="text-blue-600">Q</span>
            </div>
          </div>
          <div>
            <div className="font-semibold text-slate-800">Make scanned documents searchable and editable</div>
            <div className="text-slate-600">Use this tool on a scanned document to search, markup, or edit text.</div>
          </div>
        </div>
        {!running ? (
          <div className="space-y-2">
            <label className="flex items-start gap-2">
              <input type="radio" name="ocr-mode" checked={!editable} onChange={() => setEditable(false)} />
              <span>
                Make Searchable
                <span className="block text-xs text-slate-500">Adds an invisible text layer for search and highlight tools.</span>
              </span>
            </label>
            <label className="flex items-start gap-2">
              <input type="radio" name="ocr-mode" checked={editable} onChange={() => setEditable(true)} />
              <span>
                Make Searchable and Editable
                <span className="block text-xs text-slate-500">Also allows direct text editing after OCR.</span>
              </span>
            </label>
            <label className="flex items-center gap-2">
              <input type="checkbox" checked={enhance} onChange={(e) => setEnhance(e.target.checked)} />
              Enhance scan before OCR (deskew, crop, contrast, background cleanup)
            </label>
          </div>
        ) : null}
      </div>
      <div className="flex items-center justify-between border-t border-slate-200 px-5 py-3 text-xs text-slate-500">
        <div>
          {!running && status?.engine === "tesseract" && status.tessdata_dir ? `Data: ${status.tessdata_dir}` : null}
          {!running && status?.engine === "paddle" && status.paddle_models_dir ? `Models: ${status.paddle_models_dir}` : null}
        </div>
        <div className="flex gap-2 text-sm">
          {running ? (
            <button type="button" className="rounded bg-red-600 px-3 py-1 text-white" onClick={onCancelRun}>
              Stop OCR
            </button>
          ) : (
            <>
              <button
                type="button"
                disabled={!status?.available}
                className="rounded bg-blue-600 px-3 py-1 text-white disabled:opacity-50"
                onClick={() => onConfirm(editable, enhance)}
              >
                OK
              </button>
              <button type="button" className="rounded border border-slate-300 px-3 py-1" onClick={close}>
                Cancel
              </button>
            </>
          )}
        </div>
      </div>
    </Modal>
  );
}

// Saves a web address, or a local HTML file, as a PDF captured by the
// back end's headless browser, then hands the result to the root to open.
import { useState } from "react";
import { firstDialogPath, openDialog, saveDialog } from "../../ipc/client";
import { webpageToPdf } from "../../ipc/convert";
import { errorText } from "../../lib/format";
import { Panel, kButton, kPrimary } from "./Panel";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

// The address is only worth sending when it holds more than a bare scheme.
export function isBlankAddress(text: string): boolean {
  const t = text.trim();
  return t === "" || t === "https://" || t === "http://";
}

export function WebpageToPdfDialog({ onClose, toast, onSaved }: { onClose: () => void; toast: ToastFn; onSaved: (path: string) => void }) {
  const [url, setUrl] = useState("https://");
  const [capturing, setCapturing] = useState(false);
  const [status, setStatus] = useState("");

  const capture = async (choosePath: boolean) => {
    if (capturing) return;
    const address = url.trim();
    if (isBlankAddress(address)) {
      toast("Enter a webpage URL", "error");
      return;
    }
    let outputPath: string | null = null;
    if (choosePath) {
      outputPath = firstDialogPath(
        await saveDialog({ filters: [{ name: "PDF", extensions: ["pdf"] }], defaultPath: "webpage.pdf" }).catch(() => null),
      );
      if (!outputPath) return;
    }
    setCapturing(true);
    setStatus("Loading page and creating PDF… (this may take a few seconds)");
    try {
      const path = await webpageToPdf(address, outputPath);
      toast("Webpage saved as PDF", "success");
      onSaved(path);
      onClose();
    } catch (e) {
      const text = errorText(e);
      toast(text, "error");
      setStatus(text);
    } finally {
      setCapturing(false);
    }
  };

  const chooseLocal = async () => {
    const path = firstDialogPath(
      await openDialog({ multiple: false, filters: [{ name: "HTML", extensions: ["html", "htm"] }] }).catch(() => null),
    );
    if (path) setUrl(path);
  };

  return (
    <Panel
      title="Save webpage as PDF"
      subtitle="Captures the live page with Chrome or Edge (layout, images, and styles)."
      width="w-[520px]"
      closeMark="✕"
      closeDisabled={capturing}
      onBackdrop={onClose}
      onClose={onClose}
      footer={
        <>
          <button type="button" className={kButton} disabled={capturing} onClick={onClose}>
            Cancel
          </button>
          <button type="button" className={kButton} disabled={capturing} onClick={() => void capture(true)}>
            Save as…
          </button>
          <button type="button" className={kPrimary} disabled={capturing} onClick={() => void capture(false)}>
            {capturing ? "Capturing…" : "Save & Open"}
          </button>
        </>
      }
    >
      <label className="mb-1 block font-medium text-slate-700" htmlFor="webpage-url">
        URL
      </label>
      <input
        id="webpage-url"
        autoFocus
        disabled={capturing}
        className="mb-2 w-full rounded border border-slate-300 px-2 py-1"
        placeholder="https://example.com/article"
        value={url}
        onChange={(e) => setUrl(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !capturing) {
            e.preventDefault();
            void capture(false);
          }
        }}
      />
      <button type="button" className={kButton} disabled={capturing} onClick={() => void chooseLocal()}>
        Choose local HTML…
      </button>
      {status ? (
        <p className="mt-2 text-slate-600" data-testid="webpage-status">
          {status}
        </p>
      ) : null}
    </Panel>
  );
}

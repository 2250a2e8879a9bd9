import { useEffect, useRef, useState, type ReactNode } from "react";
import { useDialogEscape } from "../../components/Modal";
import { firstDialogPath, saveDialog } from "../../ipc/client";
import { exportForEmail, hasAnySignatures } from "../../ipc/services";
import { withSignatureConsent } from "../../lib/format";

type ToastKind = "info" | "success" | "error";
type Stage = "checking" | "sign" | "compose";
const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

// "Contract.pdf" (any folder) proposes "Contract (Signed).pdf".
export function signedFileName(path: string | null | undefined): string {
  if (!path) return "Document (Signed).pdf";
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  return `${name.replace(/\.pdf$/i, "")} (Signed).pdf`;
}

export interface SignAndSendProps {
  onClose: () => void;
  onToast: (text: string, kind: ToastKind) => void;
  onSignFirst: () => void;
  defaultFileName?: string;
}

export function SignAndSendDialog({ onClose, onToast, onSignFirst, defaultFileName }: SignAndSendProps) {
  const [stage, setStage] = useState<Stage>("checking");
  const [flatten, setFlatten] = useState(true);
  const [recipient, setRecipient] = useState("");
  const [subject, setSubject] = useState("Signed PDF document");
  const [message, setMessage] = useState("Please find the signed PDF attached.");
  const [sending, setSending] = useState(false);
  const [skipSigning, setSkipSigning] = useState(false);
  const alive = useRef(true);
  const panelRef = useRef<HTMLDivElement>(null);
  useDialogEscape(panelRef, onClose);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // A question that fails leads to the compose step.
  useEffect(() => {
    hasAnySignatures()
      .then((signed) => alive.current && setStage(signed || skipSigning ? "compose" : "sign"))
      .catch(() => alive.current && setStage("compose"));
  }, [skipSigning]);

  const send = async () => {
    const to = recipient.trim();
    if (!to) {
      onToast("Enter a recipient email address.", "error");
      return;
    }
    setSending(true);
    try {
      const path = firstDialogPath(
        await saveDialog({
          filters: [{ name: "PDF", extensions: ["pdf"] }],
          defaultPath: defaultFileName || "Signed Document.pdf",
        }).catch(() => null),
      );
      if (!path) return;
      const result = await withSignatureConsent((consent) =>
        exportForEmail(path, flatten, to, subject.trim() || null, message.trim() || null, consent),
      );
      if (result === undefined) return;
      onToast(result.message, result.attachment_added ? "success" : "info");
      onClose();
    } catch (e) {
      onToast(errorText(e), "error");
    } finally {
      if (alive.current) setSending(false);
    }
  };

  const panel = (width: string, children: ReactNode, label: string) => (
    <div className="fixed inset-0 z-[100] flex items-center justify-center bg-slate-800/30">
      <div ref={panelRef} role="dialog" aria-modal="true" aria-label={label} className={`${width} max-w-[96vw] rounded-lg bg-white text-sm shadow-xl`}>
        {children}
      </div>
    </div>
  );
  const title = (text: string) => (
    <div className="flex items-center justify-between border-b px-5 py-3">
      <h2 className="text-lg font-semibold">{text}</h2>
      <button type="button" aria-label="Close" onClick={onClose} className="px-2">
        ✕
      </button>
    </div>
  );

  if (stage === "checking") return panel("w-[420px]", <p className="px-5 py-6">Preparing Sign &amp; Send…</p>, "Sign & Send");

  if (stage === "sign")
    return panel(
      "w-[520px]",
      <>
        {title("Sign & Send — Step 1 of 2")}
        <div className="px-5 py-4">
          <p>This document does not have a signature yet. Add your signature before sending it to the other party.</p>
          <p className="mt-3 rounded bg-blue-50 px-3 py-2 text-blue-800">
            You can draw, upload, or pick a saved signature, then place it on the page.
          </p>
        </div>
        <div className="flex justify-between border-t px-5 py-3">
          <button type="button" className="rounded border px-3 py-1" onClick={() => setSkipSigning(true)}>
            Continue without signing
          </button>
          <div className="flex gap-2">
            <button type="button" className="rounded border px-3 py-1" onClick={onClose}>
              Cancel
            </button>
            <button
              type="button"
              className="rounded bg-blue-600 px-3 py-1 text-white"
              onClick={() => {
                onSignFirst();
                onClose();
              }}
            >
              Add signature…
            </button>
          </div>
        </div>
      </>,
      "Sign & Send",
    );

  return panel(
    "w-[520px]",
    <>
      {title("Sign & Send — Step 2 of 2")}
      <div className="flex flex-col gap-3 px-5 py-4">
        <p>Save a copy of this document and open your email program with the PDF attached.</p>
        <label className="flex items-center gap-2">
          <input type="checkbox" checked={flatten} onChange={(e) => setFlatten(e.target.checked)} />
          Flatten annotations and form fields into page content
        </label>
        <label className="block">
          Recipient email <span className="text-red-600">*</span>
          <input
            type="email"
            required
            placeholder="name@example.com"
            className="mt-1 block w-full rounded border px-2 py-1"
            value={recipient}
            onChange={(e) => setRecipient(e.target.value)}
          />
        </label>
        <label className="block">
          Subject
          <input className="mt-1 block w-full rounded border px-2 py-1" value={subject} onChange={(e) => setSubject(e.target.value)} />
        </label>
        <label className="block">
          Message
          <textarea rows={3} className="mt-1 block w-full rounded border px-2 py-1" value={message} onChange={(e) => setMessage(e.target.value)} />
        </label>
      </div>
      <div className="flex justify-end gap-2 border-t px-5 py-3">
        <button type="button" className="rounded border px-3 py-1" disabled={sending} onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="rounded bg-blue-600 px-3 py-1 text-white disabled:opacity-50" disabled={sending} onClick={send}>
          {sending ? "Preparing…" : "Save & Send"}
        </button>
      </div>
    </>,
    "Sign & Send",
  );
}

// Encrypts the document into its file with chosen passwords and
// permissions, or removes the encryption of the open document.
import { useRef, useState } from "react";
import { DialogFrame } from "../../components/DialogFrame";
import { decryptPdf, encryptWithPermissions } from "../../ipc/client";
import type { PermissionsDto } from "../../ipc/types";
import { errorText, signaturesRemovedText, withSignatureConsent } from "../../lib/format";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

const kAlgorithms = [
  ["aes-256", "AES-256"],
  ["aes-128", "AES-128"],
  ["rc4-128", "RC4-128"],
  ["rc4-40", "RC4-40"],
] as const;

const kPermissionKeys: (keyof PermissionsDto)[] = [
  "print",
  "modify",
  "copy",
  "annotate",
  "fill_forms",
  "extract",
  "assemble",
  "print_high_quality",
];

const label = (key: string) =>
  key
    .split("_")
    .map((w) => w[0].toUpperCase() + w.slice(1))
    .join(" ");

export function EncryptionDialog({
  onClose,
  toast,
  askPassword,
  onEncrypted,
  onDecrypted,
}: {
  onClose: () => void;
  toast: ToastFn;
  askPassword: (message: string) => Promise<string | null>;
  // The root reads the summary again: the open document became the file.
  onEncrypted: () => Promise<void> | void;
  onDecrypted: () => Promise<void> | void;
}) {
  const [algorithm, setAlgorithm] = useState("aes-256");
  const [userPassword, setUserPassword] = useState("");
  const [ownerPassword, setOwnerPassword] = useState("");
  const [permissions, setPermissions] = useState<PermissionsDto>({
    print: true,
    modify: true,
    copy: true,
    annotate: true,
    fill_forms: true,
    extract: true,
    assemble: true,
    print_high_quality: true,
  });
  // A second click while the first call runs would write the file again.
  const [busy, setBusyState] = useState<"encrypt" | "decrypt" | null>(null);
  // Read and set at once: a second click can come before the disabled
  // button is drawn.
  const busyRef = useRef(false);
  const setBusy = (b: "encrypt" | "decrypt" | null) => {
    busyRef.current = b !== null;
    setBusyState(b);
  };

  const encrypt = async () => {
    if (busyRef.current) return;
    setBusy("encrypt");
    try {
      // A signed document asks first: the file is rewritten and its
      // signatures would no longer match.
      const answer = await withSignatureConsent((consent) =>
        encryptWithPermissions(algorithm, userPassword, ownerPassword || userPassword, permissions, consent),
      );
      if (answer === undefined) {
        setBusy(null);
        return;
      }
      await onEncrypted();
      const removed = signaturesRemovedText(answer?.signatures_removed);
      toast(removed ? `Document encrypted and saved; ${removed}` : "Document encrypted and saved", "success");
      onClose();
    } catch (e) {
      toast(`Encrypt failed: ${errorText(e)}`, "error");
      setBusy(null);
    }
  };

  const decrypt = async () => {
    if (busyRef.current) return;
    setBusy("decrypt");
    try {
      let password = userPassword;
      if (!password) password = (await askPassword("Enter decryption password:")) ?? "";
      const answer = await withSignatureConsent((consent) => decryptPdf(password, consent));
      if (answer === undefined) {
        setBusy(null);
        return;
      }
      await onDecrypted();
      const removed = signaturesRemovedText(answer?.signatures_removed);
      toast(removed ? `Document decrypted; ${removed}` : "Document decrypted", "success");
      onClose();
    } catch (e) {
      toast(`Decrypt failed: ${errorText(e)}`, "error");
      setBusy(null);
    }
  };

  const field = "w-full rounded border border-slate-300 px-2 py-1.5 text-sm";
  return (
    <DialogFrame title="Encryption & Permissions" onClose={onClose}>
      <div className="flex flex-col gap-3 text-sm">
        <label className="flex flex-col gap-1">
          <span className="font-medium text-slate-700">Algorithm</span>
          <select className={field} value={algorithm} onChange={(e) => setAlgorithm(e.target.value)}>
            {kAlgorithms.map(([value, text]) => (
              <option key={value} value={value}>
                {text}
              </option>
            ))}
          </select>
        </label>
        <label className="flex flex-col gap-1">
          <span className="font-medium text-slate-700">User Password</span>
          <input
            type="password"
            className={field}
            placeholder="Required to open"
            value={userPassword}
            onChange={(e) => setUserPassword(e.target.value)}
            autoComplete="new-password"
          />
        </label>
        <label className="flex flex-col gap-1">
          <span className="font-medium text-slate-700">Owner Password</span>
          <input
            type="password"
            className={field}
            placeholder="Required to change permissions"
            value={ownerPassword}
            onChange={(e) => setOwnerPassword(e.target.value)}
            autoComplete="new-password"
          />
        </label>
        <fieldset>
          <legend className="mb-1 font-medium text-slate-700">Permissions</legend>
          <div className="grid grid-cols-2 gap-1">
            {kPermissionKeys.map((key) => (
              <label key={key} className="flex items-center gap-2">
                <input
                  type="checkbox"
                  checked={permissions[key]}
                  onChange={() => setPermissions((p) => ({ ...p, [key]: !p[key] }))}
                />
                {label(key)}
              </label>
            ))}
          </div>
        </fieldset>
        <div className="mt-2 flex gap-2">
          <button
            type="button"
            className="rounded bg-blue-600 px-4 py-1.5 text-white hover:bg-blue-700 disabled:opacity-50"
            disabled={busy !== null}
            onClick={() => void encrypt()}
          >
            {busy === "encrypt" ? "Encrypting…" : "Encrypt"}
          </button>
          <button
            type="button"
            className="rounded border border-slate-300 px-4 py-1.5 hover:bg-slate-100 disabled:opacity-50"
            disabled={busy !== null}
            onClick={() => void decrypt()}
          >
            {busy === "decrypt" ? "Decrypting…" : "Decrypt"}
          </button>
          <button type="button" className="ml-auto rounded px-4 py-1.5 hover:bg-slate-100" onClick={onClose}>
            Cancel
          </button>
        </div>
      </div>
    </DialogFrame>
  );
}

// Encrypts the document into its file with chosen passwords and
// permissions, or removes the encryption of the open document. Each
// password is typed twice: the file is rewritten at once, and a typo would
// lock its owner out.
import { useRef, useState } from "react";
import { DialogFrame } from "../../components/DialogFrame";
import { decryptPdf, encryptWithPermissions } from "../../ipc/client";
import type { PermissionsDto } from "../../ipc/types";
import { errorText, signaturesRemovedText, withSignatureConsent } from "../../lib/format";
import { passwordMismatch } from "./passwords";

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

const kDecryptPrompt = "Enter the owner password to remove the encryption:";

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
  const [userAgain, setUserAgain] = useState("");
  const [ownerPassword, setOwnerPassword] = useState("");
  const [ownerAgain, setOwnerAgain] = useState("");
  // Why Encrypt refused the typed passwords; typing again clears it.
  const [refusal, setRefusal] = useState<string | null>(null);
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
    const mismatch = passwordMismatch({ user: userPassword, userAgain, owner: ownerPassword, ownerAgain });
    setRefusal(mismatch);
    if (mismatch) return;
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
      // Removing the protection is the owner's right: the owner password
      // field, else the prompt asks for it.
      let password = ownerPassword;
      if (!password) password = (await askPassword(kDecryptPrompt)) ?? "";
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
  const passwordField = (title: string, placeholder: string, value: string, set: (v: string) => void) => (
    <label className="flex flex-col gap-1">
      <span className="font-medium text-slate-700">{title}</span>
      <input
        type="password"
        className={field}
        placeholder={placeholder}
        value={value}
        onChange={(e) => {
          set(e.target.value);
          setRefusal(null);
        }}
        autoComplete="new-password"
      />
    </label>
  );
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
        <div className="grid grid-cols-2 gap-3">
          {passwordField("User Password", "Required to open", userPassword, setUserPassword)}
          {passwordField("Confirm User Password", "Type the user password again", userAgain, setUserAgain)}
          {passwordField("Owner Password", "Required to change permissions", ownerPassword, setOwnerPassword)}
          {passwordField("Confirm Owner Password", "Type the owner password again", ownerAgain, setOwnerAgain)}
        </div>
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
        {refusal ? (
          <p role="alert" className="rounded border border-red-300 bg-red-50 px-2 py-1.5 text-red-700">
            {refusal}
          </p>
        ) : null}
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
            title="Removes the encryption from the open document; needs the owner password"
            onClick={() => void decrypt()}
          >
            {busy === "decrypt" ? "Decrypting…" : "Decrypt"}
          </button>
          <button type="button" className="ml-auto rounded px-4 py-1.5 hover:bg-slate-100" onClick={onClose}>
            Cancel
          </button>
        </div>
        <p className="text-xs text-slate-500">
          Decrypt takes the owner password, from the Owner Password field or asked for when that is empty.
        </p>
      </div>
    </DialogFrame>
  );
}

// The wizard's Digital ID tab: where the key lives, which certificate, and
// the signer's details. Its state lives in the wizard (useDigitalId), so
// leaving the tab and coming back keeps the listing.
import { useCallback, useEffect, useRef, useState } from "react";
import { firstDialogPath, openDialog } from "../../ipc/client";
import {
  listPkcs11Certificates,
  listSystemCertificates,
  pkcs11Modules,
  type CertificateInfo,
  type DigitalSignRequest,
  type Pkcs11ModuleCandidate,
} from "../../ipc/signatures";
import { errorText } from "../../lib/format";
import { commonName } from "./signatureMath";

export type KeySource = "token" | "system" | "pfx";

const kStoreLabel = "System Certificate Store";
const kSourceLabels: Record<KeySource, string> = {
  token: "USB Token / Smart Card",
  system: kStoreLabel,
  pfx: "PFX / P12 File",
};
// Token drivers ship as shared libraries.
const kModuleExtensions = ["so"];

export function needsPin(cert: CertificateInfo | undefined): boolean {
  return !!cert && cert.login_required !== false;
}

export function useDigitalId(active: boolean) {
  const [source, setSource] = useState<KeySource>("token");
  const [certificates, setCertificates] = useState<CertificateInfo[]>([]);
  const [readers, setReaders] = useState<string[]>([]);
  const [warning, setWarning] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loadedSource, setLoadedSource] = useState<KeySource | null>(null);
  const [loading, setLoading] = useState(false);
  const [modules, setModules] = useState<Pkcs11ModuleCandidate[] | null>(null);
  const [modulePath, setModulePath] = useState("");
  const [pin, setPin] = useState("");
  const [thumbprint, setThumbprint] = useState("");
  const [signerName, setSignerName] = useState("");
  const [reason, setReason] = useState("");
  const [location, setLocation] = useState("");
  const [pfxPath, setPfxPath] = useState("");
  const [pfxPassword, setPfxPassword] = useState("");
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const latest = useRef({ modulePath, pin, thumbprint, signerName });
  latest.current = { modulePath, pin, thumbprint, signerName };
  // A choice is seen at once by a listing that answers before the next
  // render, so the answer keeps it instead of clearing it.
  const chooseThumbprint = useCallback((value: string) => {
    latest.current.thumbprint = value;
    setThumbprint(value);
  }, []);
  // Only the newest listing may fill the list.
  const listing = useRef(0);

  const list = useCallback(async (s: KeySource, opts?: { modulePath?: string; pin?: string }) => {
    if (s === "pfx") return;
    const ticket = ++listing.current;
    setLoading(true);
    setError(null);
    setWarning(null);
    try {
      const result =
        s === "token"
          ? await listPkcs11Certificates(opts?.modulePath ?? latest.current.modulePath, opts?.pin ?? latest.current.pin)
          : await listSystemCertificates();
      if (!alive.current || ticket !== listing.current) return;
      const certs = Array.isArray(result?.certificates) ? result.certificates : [];
      setCertificates(certs);
      setReaders(Array.isArray(result?.readers) ? result.readers : []);
      setWarning(result?.warning ?? null);
      setLoadedSource(s);
      if (certs.some((c) => c.thumbprint === latest.current.thumbprint)) {
        // the selection stays
      } else if (certs.length === 1) {
        setThumbprint(certs[0].thumbprint);
        if (!latest.current.signerName) setSignerName(commonName(certs[0].subject));
      } else {
        setThumbprint("");
      }
    } catch (e) {
      console.error("Failed to load certs:", e);
      if (!alive.current || ticket !== listing.current) return;
      setCertificates([]);
      setReaders([]);
      setError(errorText(e));
      setLoadedSource(s);
    } finally {
      if (alive.current && ticket === listing.current) setLoading(false);
    }
  }, []);

  // Entering the tab or changing the source lists it unless it is the one
  // listed last.
  useEffect(() => {
    if (!active || source === "pfx") return;
    if (source === "token" && modules === null) {
      pkcs11Modules()
        .then((m) => alive.current && setModules(Array.isArray(m) ? m : []))
        .catch(() => alive.current && setModules([]));
    }
    if (loadedSource !== source) {
      setCertificates([]);
      setThumbprint("");
      void list(source);
    }
    // Only a change of tab or source starts a listing here.
  }, [active, source]);

  const chosen = certificates.find((c) => c.thumbprint === thumbprint);
  const canSign =
    source === "pfx" ? pfxPath !== "" : source === "token" ? !!chosen && (!needsPin(chosen) || pin !== "") : !!chosen;

  const request = (pageIndices: number[]): DigitalSignRequest | null => {
    const common = { signerName, reason, location, pageIndices };
    if (source === "pfx") return pfxPath ? { request: { method: "pfx", pfxPath, pfxPassword }, ...common } : null;
    if (!chosen) return null;
    if (source === "system") return { request: { method: "system", cert: chosen }, ...common };
    return { request: { method: "pkcs11", cert: chosen, pin }, ...common };
  };

  return {
    source, setSource, certificates, readers, warning, error, loading, modules: modules ?? [], modulePath, setModulePath,
    pin, setPin, thumbprint, setThumbprint: chooseThumbprint, signerName, setSignerName, reason, setReason, location, setLocation,
    pfxPath, setPfxPath, pfxPassword, setPfxPassword, list, chosen, canSign, request,
  };
}

export type DigitalId = ReturnType<typeof useDigitalId>;

function certLine(c: CertificateInfo): string {
  let text = `Valid ${(c.not_before ?? "").slice(0, 10)} — ${(c.not_after ?? "").slice(0, 10)}`;
  if (c.key_algorithm) text += ` · ${c.key_algorithm}`;
  if (c.token_label) text += ` · ${c.token_label}`;
  else if (c.on_token) text += " · USB token";
  else if (c.store) text += ` · ${c.store}`;
  if (!c.has_private_key) text += " · no private key";
  return text;
}

export function DigitalIdTab({ d }: { d: DigitalId }) {
  const input = "w-full rounded border border-slate-300 px-2 py-1.5 text-sm";
  const browseModule = async () => {
    const path = firstDialogPath(
      await openDialog({ multiple: false, filters: [{ name: "PKCS#11 module", extensions: kModuleExtensions }] }).catch(() => null),
    );
    if (!path) return;
    d.setModulePath(path);
    void d.list("token", { modulePath: path });
  };
  const browsePfx = async () => {
    const path = firstDialogPath(
      await openDialog({ multiple: false, filters: [{ name: "Certificates", extensions: ["pfx", "p12"] }] }).catch(() => null),
    );
    if (path) d.setPfxPath(path);
  };
  const choose = (c: CertificateInfo) => {
    if (!c.has_private_key) return;
    d.setThumbprint(c.thumbprint);
    d.setSignerName(commonName(c.subject));
  };
  const empty = () => {
    if (d.loading) return d.source === "token" ? "Talking to the token…" : `Searching ${kStoreLabel}…`;
    if (d.error) return "The certificate source could not be queried.";
    if (d.warning) return d.warning;
    if (d.readers.length > 0) return `Token detected: ${d.readers.join(", ")}. No signing certificate found on it.`;
    return d.source === "token" ? "No USB token or smart card was detected." : `No signing certificate with a private key was found in ${kStoreLabel}.`;
  };
  const hint =
    d.source === "token"
      ? "Plug in the token and install the vendor's driver (it ships a PKCS#11 library). If the token hides its certificates until unlocked, type the PIN above and click Read Token. If the driver was installed to a custom folder, use Browse… to select its .so file."
      : "Certificates come from your NSS certificate database (~/.pki/nssdb); a token appears here once its PKCS#11 module is registered there. Otherwise use the USB Token tab with the vendor's PKCS#11 driver.";
  const candidates = d.modules;
  return (
    <div className="space-y-3 text-sm" data-testid="digital-id-tab">
      <div className="flex gap-2">
        {(Object.keys(kSourceLabels) as KeySource[]).map((s) => (
          <button
            key={s}
            type="button"
            className={`flex-1 rounded border px-2 py-2 ${d.source === s ? "border-indigo-500 bg-indigo-50 font-semibold text-indigo-700" : "border-slate-300"}`}
            onClick={() => d.setSource(s)}
          >
            {kSourceLabels[s]}
          </button>
        ))}
      </div>
      {d.source === "token" ? (
        <div className="space-y-2">
          <div className="flex gap-2">
            <select
              className={input}
              title="PKCS#11 driver library supplied by the token vendor"
              value={d.modulePath}
              onChange={(e) => {
                d.setModulePath(e.target.value);
                void d.list("token", { modulePath: e.target.value });
              }}
            >
              <option value="">
                {candidates.length > 0 ? `All detected drivers (${candidates.length})` : "No token driver detected — browse for one"}
              </option>
              {candidates.map((m) => (
                <option key={m.path} value={m.path}>{`${m.label} — ${m.path}`}</option>
              ))}
              {d.modulePath && !candidates.some((m) => m.path === d.modulePath) ? <option value={d.modulePath}>{d.modulePath}</option> : null}
            </select>
            <button type="button" className="rounded border px-3" title="Locate the vendor's PKCS#11 module (.so)" onClick={() => void browseModule()}>
              Browse…
            </button>
          </div>
          <div className="flex gap-2">
            <input
              type="password"
              autoComplete="off"
              className={input}
              placeholder="Token PIN"
              value={d.pin}
              onChange={(e) => d.setPin(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") void d.list("token");
              }}
            />
            <button type="button" className="whitespace-nowrap rounded border px-3" disabled={d.loading} onClick={() => void d.list("token")}>
              {d.loading ? "Reading token…" : "Read Token"}
            </button>
          </div>
        </div>
      ) : null}
      {d.source !== "pfx" ? (
        <div>
          <div className="mb-1 flex items-center justify-between">
            <span className="font-semibold">{d.source === "token" ? "Certificates on Token" : "Available Certificates"}</span>
            <button type="button" className="text-indigo-600" disabled={d.loading} onClick={() => void d.list(d.source)}>
              {d.loading ? "Loading..." : "↻ Refresh"}
            </button>
          </div>
          <div className="max-h-[200px] overflow-y-auto rounded border border-slate-200" data-testid="certificate-list">
            {d.certificates.length === 0 ? (
              <div className="p-3 text-slate-600">
                <div>{empty()}</div>
                {d.loading ? null : d.error ? <div className="mt-1 text-red-600">{d.error}</div> : <div className="mt-1 text-xs text-slate-500">{hint}</div>}
              </div>
            ) : (
              d.certificates.map((c) => (
                <label
                  key={c.thumbprint}
                  className={`flex cursor-pointer gap-2 border-b px-3 py-2 last:border-0 ${c.has_private_key ? "" : "opacity-50"}`}
                  title={c.has_private_key ? undefined : "No private key is available for this certificate"}
                >
                  <input type="radio" name="certificate" disabled={!c.has_private_key} checked={d.thumbprint === c.thumbprint} onChange={() => choose(c)} />
                  <span>
                    <span className="block font-bold">{commonName(c.subject)}</span>
                    <span className="block text-xs text-slate-600">Issuer: {commonName(c.issuer)}</span>
                    <span className="block text-xs text-slate-500">{certLine(c)}</span>
                  </span>
                </label>
              ))
            )}
          </div>
          {d.certificates.length > 0 ? (
            <div className="mt-1 space-y-1 text-xs text-slate-600">
              {d.warning ? <div>{d.warning}</div> : null}
              {d.readers.length > 0 ? <div>{d.source === "token" ? "Tokens" : "Readers"}: {d.readers.join(", ")}</div> : null}
              {d.source === "token" && d.chosen && needsPin(d.chosen) && d.pin === "" ? (
                <div className="text-amber-700">Enter the token PIN above to sign with this certificate.</div>
              ) : null}
            </div>
          ) : null}
        </div>
      ) : (
        <div className="space-y-2">
          <div className="flex gap-2">
            <input readOnly className={input} placeholder="Select PFX / P12 file..." value={d.pfxPath} />
            <button type="button" className="rounded border px-3" onClick={() => void browsePfx()}>
              Browse
            </button>
          </div>
          <input
            type="password"
            autoComplete="off"
            className={input}
            placeholder="Certificate password"
            value={d.pfxPassword}
            onChange={(e) => d.setPfxPassword(e.target.value)}
          />
        </div>
      )}
      <input className={input} placeholder="Signer name (defaults to the certificate's name)" value={d.signerName} onChange={(e) => d.setSignerName(e.target.value)} />
      <input className={input} placeholder="Reason (e.g., Approval)" value={d.reason} onChange={(e) => d.setReason(e.target.value)} />
      <input className={input} placeholder="Location (e.g., New York)" value={d.location} onChange={(e) => d.setLocation(e.target.value)} />
      <p className="text-xs text-slate-500">
        After clicking Sign Document, draw a rectangle on the page where the visible signature should appear. The document is signed with a
        PKCS#7 signature (SHA-256) that other PDF readers can verify.
      </p>
    </div>
  );
}

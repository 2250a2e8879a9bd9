// Digital Signatures: the document's signature fields as the file states
// them. Nothing here is verified, and the dialog says so.
import { useEffect, useState } from "react";
import { DialogFrame } from "../../components/DialogFrame";
import { invoke } from "../../ipc/transport";

interface CertificateDetails {
  common_name?: string | null;
  organization?: string | null;
  organizational_unit?: string | null;
  locality?: string | null;
  state?: string | null;
  country?: string | null;
  email?: string | null;
  serial_number?: string | null;
  issuer_cn?: string | null;
  issuer_org?: string | null;
}

export interface SignatureListEntry {
  name?: string | null;
  reason?: string | null;
  location?: string | null;
  contact_info?: string | null;
  signing_time?: string | null;
  sub_filter?: string | null;
  has_contents: boolean;
  cert_info?: CertificateDetails | null;
}

// What the back end calls a signature picture placed on pages: a drawing or
// an image, with no signature value behind it.
const kPictureFilter = "Visual Stamp";

export function SignaturesDialog({ onClose, onAddSignature }: { onClose: () => void; onAddSignature: () => void }) {
  const [list, setList] = useState<SignatureListEntry[]>([]);
  useEffect(() => {
    let alive = true;
    invoke("get_signatures")
      .then((l) => alive && setList(Array.isArray(l) ? l : []))
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, []);
  const line = (label: string, value?: string | null) => (value ? <div>{`${label} ${value}`}</div> : null);
  const digital = list.filter((s) => s.sub_filter !== kPictureFilter);
  const pictures = list.filter((s) => s.sub_filter === kPictureFilter);
  return (
    <DialogFrame title="Digital Signatures" onClose={onClose}>
      <p className="mb-3 rounded bg-blue-50 px-3 py-2 text-xs text-blue-800" data-testid="signatures-unverified-note">
        These details are read from the file as it states them; the signatures are not verified here.
      </p>
      {list.length === 0 ? (
        <div className="rounded bg-slate-100 px-3 py-4 text-center text-sm text-slate-600">
          <div>No digital signature fields found in this document.</div>
          <div>Use the Signature Wizard to add visual or digital signatures.</div>
        </div>
      ) : (
        <div className="space-y-3 text-sm">
          {digital.length > 0 ? <h3 className="text-xs font-semibold uppercase text-slate-500">Digital signatures</h3> : null}
          {digital.map((s, i) => {
            const c = s.cert_info;
            return (
              <div key={i} className="rounded border border-slate-200 p-3" data-testid="signature-card">
                <div className="font-semibold">{s.name || "Unnamed"}</div>
                {c ? (
                  <div className="mt-2 rounded bg-slate-50 p-2 text-xs">
                    <div className="mb-1 font-semibold">Certificate Details</div>
                    {line("CN:", c.common_name)}
                    {line("Org:", c.organization)}
                    {line("OU:", c.organizational_unit)}
                    {line("City:", c.locality)}
                    {line("State:", c.state)}
                    {line("Country:", c.country)}
                    {line("Email:", c.email)}
                    {line("Serial:", c.serial_number)}
                    {line("Issued by:", c.issuer_cn || c.issuer_org)}
                  </div>
                ) : null}
                <div className="mt-2 text-xs text-slate-600">
                  {line("Reason:", s.reason)}
                  {line("Location:", s.location)}
                  {line("Contact:", s.contact_info)}
                  {line("Date:", s.signing_time)}
                  <div>Filter: {s.sub_filter ?? ""}</div>
                </div>
                {s.has_contents ? (
                  <div className="mt-1 font-semibold text-green-700">✓ Signed</div>
                ) : (
                  <div className="mt-1 font-semibold text-amber-600">⚠ Empty signature field</div>
                )}
              </div>
            );
          })}
          {pictures.length > 0 ? (
            <h3 className="text-xs font-semibold uppercase text-slate-500">Signature pictures placed on pages</h3>
          ) : null}
          {pictures.map((s, i) => (
            <div key={i} className="rounded border border-slate-200 p-3" data-testid="signature-picture-card">
              <div className="font-semibold">{s.name || "Unnamed"}</div>
              <div className="mt-2 text-xs text-slate-600">
                {s.reason ? <div>{s.reason}</div> : null}
                {s.signing_time ? <div>{s.signing_time}</div> : null}
              </div>
              <div className="mt-1 text-xs font-semibold text-slate-600">Picture only, not a digital signature</div>
            </div>
          ))}
        </div>
      )}
      <div className="mt-4 flex justify-end">
        <button type="button" className="rounded bg-indigo-600 px-4 py-1.5 text-sm text-white" onClick={onAddSignature}>
          Open Signature Wizard
        </button>
      </div>
    </DialogFrame>
  );
}

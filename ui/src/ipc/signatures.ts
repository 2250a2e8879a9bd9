// The image-signature, stamp, saved-picture, certificate-listing and signing
// commands.
import { invoke } from "./transport";
import type { CertificateInfo } from "./commands.gen";

export type { SignatureMeta } from "./types";

export type { CertificateInfo };

export type { CertificateListResult } from "./commands.gen";

export type { Pkcs11ModuleCandidate } from "./commands.gen";

export type SignMethodRequest =
  | { method: "pfx"; pfxPath: string; pfxPassword: string }
  | { method: "system"; cert: CertificateInfo }
  | { method: "pkcs11"; cert: CertificateInfo; pin: string };

export interface DigitalSignRequest {
  request: SignMethodRequest;
  signerName: string;
  reason: string;
  location: string;
  pageIndices: number[];
}

export interface SignaturePlacement {
  page_index: number;
  rect: [number, number, number, number];
}

export const addImageSignature = (args: {
  pageIndices: number[];
  x: number;
  y: number;
  width: number;
  height: number;
  rgbBase64: string;
  alphaBase64: string;
  imgWidth: number;
  imgHeight: number;
  signerName: string;
}) => invoke("add_image_signature", args);
export const addSignatureStamp = (pageIndex: number, x: number, y: number, width: number, height: number, name: string, reason: string) =>
  invoke("add_signature_stamp", { pageIndex, x, y, width, height, name, reason });

export const listSavedSignatures = () => invoke("list_saved_signatures");
export const saveSignatureImage = (name: string, pngBase64: string, width: number, height: number) =>
  invoke("save_signature_image", { name, pngBase64, width, height });
export const loadSignatureImage = (id: string) => invoke("load_signature_image", { id });
export const renameSignatureImage = (id: string, name: string) => invoke("rename_signature_image", { id, name });
export const deleteSignatureImage = (id: string) => invoke("delete_signature_image", { id });

export const pkcs11Modules = () => invoke("pkcs11_modules");
// The module path and the PIN are left out of the call when empty.
export const listPkcs11Certificates = (modulePath: string, pin: string) => {
  const args: { modulePath?: string; pin?: string } = {};
  if (modulePath) args.modulePath = modulePath;
  if (pin) args.pin = pin;
  return invoke("list_pkcs11_certificates", args);
};
export const listSystemCertificates = () => invoke("list_system_certificates");

// Sends the signing command that the request's key source calls for.
export function signWithRequest(
  req: DigitalSignRequest,
  pageIndex: number,
  sigRect: [number, number, number, number],
  placements: SignaturePlacement[],
): Promise<string> {
  const common = { signerName: req.signerName, reason: req.reason, location: req.location, pageIndex, sigRect, placements };
  const r = req.request;
  if (r.method === "pfx") return invoke("sign_with_pfx", { pfxPath: r.pfxPath, pfxPassword: r.pfxPassword, ...common });
  if (r.method === "system") return invoke("sign_with_system_cert", { thumbprint: r.cert.thumbprint, ...common });
  return invoke("sign_with_pkcs11", {
    modulePath: r.cert.module_path ?? "",
    slotId: r.cert.slot_id ?? null,
    pin: r.pin,
    keyId: r.cert.key_id ?? null,
    thumbprint: r.cert.thumbprint,
    ...common,
  });
}

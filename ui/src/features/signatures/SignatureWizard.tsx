// The Signature Wizard: a picture of a signature (saved, photographed or
// drawn) or a digital ID, and the pages it goes on. It hands its result to
// the root, which lets the user place it on the page; it changes nothing in
// the document itself. Each tab is a component of its own beside this one;
// their state lives in useSignatureWizard, so it outlasts a change of tab.
import { useRef } from "react";
import { Icon } from "../../components/Icon";
import { useDialogEscape } from "../../components/Modal";
import type { DigitalSignRequest } from "../../ipc/signatures";
import { DigitalIdTab } from "./DigitalIdTab";
import { DrawTab } from "./DrawTab";
import { PagesTab } from "./PagesTab";
import { PhotoTab } from "./PhotoTab";
import { SavedTab } from "./SavedTab";
import { useSignatureWizard, type WizardTab } from "./useSignatureWizard";

export interface SignatureWizardProps {
  onClose: () => void;
  onApplyImage: (rgbBase64: string, alphaBase64: string, imgWidth: number, imgHeight: number, pageIndices: number[]) => void;
  onSignDigital: (request: DigitalSignRequest) => void;
  pageCount: number;
  currentPage: number;
}

type Wizard = ReturnType<typeof useSignatureWizard>;

function WizardFooter({ w }: { w: Wizard }) {
  if (w.tab === "digital") {
    return (
      <button type="button" className="rounded bg-indigo-600 px-4 py-1.5 text-white disabled:opacity-50" disabled={!w.digital.canSign} onClick={w.signDigital}>
        Sign Document
      </button>
    );
  }
  if (w.tab === "placement") {
    return <span className="text-xs text-slate-500">Select Saved, Photo, Draw, or Digital ID tab to apply</span>;
  }
  return (
    <button type="button" className="rounded bg-indigo-600 px-4 py-1.5 text-white disabled:opacity-50" disabled={!w.canApply} onClick={() => void w.apply()}>
      {w.tab === "saved" ? "Apply Selected Signature" : "Apply Signature"}
    </button>
  );
}

export function SignatureWizard(props: SignatureWizardProps) {
  const { onClose } = props;
  const w = useSignatureWizard(props);
  const panelRef = useRef<HTMLDivElement>(null);
  useDialogEscape(panelRef, onClose);
  const { tab } = w;

  const tabs: { id: WizardTab; label: string; icon: string }[] = [
    { id: "saved", label: `Saved (${w.saved.saved.length})`, icon: "bookmark" },
    { id: "photo", label: "Photo", icon: "image" },
    { id: "draw", label: "Draw", icon: "edit-3" },
    { id: "digital", label: "Digital ID", icon: "shield" },
    { id: "placement", label: "Pages", icon: "layers" },
  ];

  return (
    <div className="fixed inset-0 z-[100] flex items-center justify-center bg-slate-800/30">
      <div ref={panelRef} role="dialog" aria-modal="true" aria-label="Signature Wizard" className="flex max-h-[90vh] w-[750px] max-w-[96vw] flex-col rounded-lg bg-white text-sm shadow-xl">
        <div className="flex items-center justify-between border-b px-5 py-3">
          <h2 className="text-lg font-semibold">Signature Wizard</h2>
          <button type="button" aria-label="Close" className="rounded p-1 hover:bg-slate-100" onClick={onClose}>
            <Icon name="x" size={16} />
          </button>
        </div>
        <div className="flex border-b px-3" role="tablist">
          {tabs.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              aria-selected={tab === t.id}
              className={`flex items-center gap-1 border-b-2 px-3 py-2 ${tab === t.id ? "border-indigo-600 text-indigo-700" : "border-transparent text-slate-600"}`}
              onClick={() => w.setTab(t.id)}
            >
              <Icon name={t.icon} size={14} /> {t.label}
            </button>
          ))}
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">
          {tab === "saved" ? <SavedTab s={w.saved} /> : null}
          {tab === "photo" ? <PhotoTab photo={w.photo} saved={w.saved} /> : null}
          {tab === "draw" ? <DrawTab pad={w.pad} saved={w.saved} /> : null}
          {tab === "digital" ? <DigitalIdTab d={w.digital} /> : null}
          {tab === "placement" ? <PagesTab p={w.pages} /> : null}
        </div>
        <div className="flex items-center justify-end gap-2 border-t px-5 py-3">
          <button type="button" className="rounded border border-slate-300 px-4 py-1.5" onClick={onClose}>
            Cancel
          </button>
          <WizardFooter w={w} />
        </div>
      </div>
    </div>
  );
}

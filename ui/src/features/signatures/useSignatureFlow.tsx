// The root's part in signing: the Signature Wizard and Digital Signatures
// dialogs, the signature waiting to be placed, and what a placement sends.
import { useCallback, useRef, useState } from "react";
import { addImageSignature, signWithRequest, type DigitalSignRequest } from "../../ipc/signatures";
import { errorText } from "../../lib/format";
import { SignatureWizard } from "./SignatureWizard";
import { SignaturesDialog } from "./SignaturesDialog";
import type { PendingImageSignature } from "./useSignaturePlacement";

type ToastKind = "info" | "success" | "error";

export interface SignatureFlowOptions {
  docOpen: boolean;
  pageCount: number;
  currentPage: number;
  setTool: (tool: string) => void;
  setBusy: (busy: boolean) => void;
  toast: (text: string, kind?: ToastKind) => void;
  // Reads the document's summary again after it was replaced by the signed one.
  refreshDocument: () => Promise<unknown>;
  reopenSignAndSend: () => void;
}

export function useSignatureFlow(o: SignatureFlowOptions) {
  const [wizardOpen, setWizardOpen] = useState(false);
  const [listOpen, setListOpen] = useState(false);
  const [pendingSignature, setPendingSignature] = useState<PendingImageSignature | null>(null);
  const [pendingDigital, setPendingDigital] = useState<DigitalSignRequest | null>(null);
  const signThenSend = useRef(false);
  const latest = useRef(o);
  latest.current = o;

  const openWizard = useCallback(() => {
    setListOpen(false);
    setWizardOpen(true);
  }, []);
  const openList = useCallback(() => setListOpen(true), []);
  const signFirst = useCallback(() => {
    signThenSend.current = true;
    setWizardOpen(true);
  }, []);

  const closeWizard = useCallback(() => {
    setWizardOpen(false);
    if (signThenSend.current) {
      signThenSend.current = false;
      latest.current.reopenSignAndSend();
    }
  }, []);

  const applyImage = (rgbBase64: string, alphaBase64: string, imgWidth: number, imgHeight: number, pageIndices: number[]) => {
    setPendingDigital(null);
    setPendingSignature({ rgbBase64, alphaBase64, imgWidth, imgHeight, pageIndices });
    o.setTool("signature");
    o.toast("Click anywhere on the page to place the signature. Press Esc when done.", "info");
  };

  const signDigital = (request: DigitalSignRequest) => {
    setPendingSignature(null);
    setPendingDigital(request);
    o.setTool("signature");
    const n = request.pageIndices.length;
    o.toast(`Draw a rectangle on the page where you want to place the digital signature${n > 1 ? ` (will be stamped on ${n} pages)` : ""}`, "info");
  };

  const clearSignature = useCallback(() => {
    setPendingSignature(null);
    setPendingDigital(null);
    latest.current.setTool("select");
  }, []);

  const placeSignature = async (x: number, y: number, width: number, height: number) => {
    const { currentPage, setBusy, toast, refreshDocument, setTool } = latest.current;
    if (pendingDigital) {
      const req = pendingDigital;
      setBusy(true);
      try {
        const rect: [number, number, number, number] = [x, y, x + width, y + height];
        const pages = req.pageIndices.length > 0 ? req.pageIndices : [currentPage];
        const message = await signWithRequest(
          req,
          pages[0],
          rect,
          pages.map((p) => ({ page_index: p, rect })),
        );
        toast(message, "success");
        await refreshDocument().catch(() => undefined);
      } catch (e) {
        toast(errorText(e), "error");
      } finally {
        setBusy(false);
        setPendingDigital(null);
        setTool("select");
      }
      return;
    }
    const p = pendingSignature;
    if (!p) return;
    setBusy(true);
    try {
      await addImageSignature({
        pageIndices: [currentPage],
        x,
        y,
        width,
        height,
        rgbBase64: p.rgbBase64,
        alphaBase64: p.alphaBase64,
        imgWidth: p.imgWidth,
        imgHeight: p.imgHeight,
        signerName: "Signature",
      });
      toast(`Signature placed on page ${currentPage + 1}. Click to place more, or press Esc to finish.`, "success");
    } catch (e) {
      toast(errorText(e), "error");
    } finally {
      setBusy(false);
    }
  };

  const viewerProps = {
    pendingSignature,
    digitalPending: pendingDigital !== null,
    onPlaceSignature: (x: number, y: number, w: number, h: number) => void placeSignature(x, y, w, h),
    onClearSignature: clearSignature,
  };

  const element = o.docOpen ? (
    <>
      {listOpen ? <SignaturesDialog onClose={() => setListOpen(false)} onAddSignature={openWizard} /> : null}
      {wizardOpen ? (
        <SignatureWizard
          onClose={closeWizard}
          onApplyImage={applyImage}
          onSignDigital={signDigital}
          pageCount={o.pageCount}
          currentPage={o.currentPage}
        />
      ) : null}
    </>
  ) : null;

  return { openWizard, openList, signFirst, viewerProps, element, isOpen: wizardOpen || listOpen };
}

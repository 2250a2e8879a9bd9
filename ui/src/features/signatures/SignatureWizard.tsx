// The Signature Wizard: a picture of a signature (saved, photographed or
// drawn) or a digital ID, and the pages it goes on. It hands its result to
// the root, which lets the user place it on the page; it changes nothing in
// the document itself.
import { useCallback, useEffect, useRef, useState } from "react";
import { Icon } from "../../components/Icon";
import { firstDialogPath, openDialog } from "../../ipc/client";
import { readFileBase64 } from "../../ipc/pageAdditions";
import {
  deleteSignatureImage,
  listSavedSignatures,
  loadSignatureImage,
  renameSignatureImage,
  saveSignatureImage,
  type DigitalSignRequest,
  type SignatureMeta,
} from "../../ipc/signatures";
import { DigitalIdTab, useDigitalId } from "./DigitalIdTab";
import {
  base64ToBytes,
  canvasFromPlanes,
  canvasOfImage,
  canvasPngBase64,
  imageDataOf,
  loadImage,
  putImageData,
  signatureImagePlanes,
} from "./canvasPlanes";
import { clearPaper, removeBackground, selectedSignaturePages, type PageScope } from "./signatureMath";

type Tab = "saved" | "photo" | "draw" | "digital" | "placement";

export interface SignatureWizardProps {
  onClose: () => void;
  onApplyImage: (rgbBase64: string, alphaBase64: string, imgWidth: number, imgHeight: number, pageIndices: number[]) => void;
  onSignDigital: (request: DigitalSignRequest) => void;
  pageCount: number;
  currentPage: number;
}

const kLegacyKey = "tamsel_saved_signatures";
const kInks = ["#000000", "#1e3a8a", "#991b1b"];
const kPadW = 640;
const kPadH = 200;

interface LegacyEntry {
  name?: string;
  rgbBase64: string;
  alphaBase64: string;
  imgWidth: number;
  imgHeight: number;
}

// Signatures an older version kept in local storage move into the store.
async function migrateLegacySignatures(): Promise<void> {
  let list: LegacyEntry[] = [];
  try {
    const parsed = JSON.parse(localStorage.getItem(kLegacyKey) ?? "[]");
    if (Array.isArray(parsed)) list = parsed;
  } catch {
    list = [];
  }
  if (list.length === 0) return;
  for (const entry of list) {
    try {
      const canvas = canvasFromPlanes(entry.rgbBase64, entry.alphaBase64, entry.imgWidth, entry.imgHeight);
      await saveSignatureImage(entry.name ?? "", canvasPngBase64(canvas), entry.imgWidth, entry.imgHeight);
    } catch (e) {
      console.error("Failed to migrate legacy signature:", e);
    }
  }
  localStorage.removeItem(kLegacyKey);
}

function mimeOf(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  const dot = name.lastIndexOf(".");
  const ext = dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
  if (ext === "" || ext === "png") return "image/png";
  if (ext === "jpg" || ext === "jpeg") return "image/jpeg";
  if (ext === "bmp") return "image/bmp";
  return "image/webp";
}

const kPresets = [
  { id: "footer-left", label: "Footer Left" },
  { id: "footer-center", label: "Footer Center" },
  { id: "footer-right", label: "Footer Right" },
  { id: "header-left", label: "Header Left" },
  { id: "header-center", label: "Header Center" },
  { id: "header-right", label: "Header Right" },
];

function presetBox(id: string, W: number, H: number) {
  const top = id.startsWith("header");
  const y = top ? H - 96 : 36;
  if (id.endsWith("left")) return { x: 36, y, w: id === "footer-left" ? Math.min(180, 0.3 * W) : 180, h: 60 };
  if (id.endsWith("center")) return { x: (W - 180) / 2, y, w: 180, h: 60 };
  return { x: W - 216, y, w: 180, h: 60 };
}

const checker = (size: number, a: string) => ({
  backgroundImage: `linear-gradient(45deg, ${a} 25%, transparent 25%), linear-gradient(-45deg, ${a} 25%, transparent 25%), linear-gradient(45deg, transparent 75%, ${a} 75%), linear-gradient(-45deg, transparent 75%, ${a} 75%)`,
  backgroundSize: `${size * 2}px ${size * 2}px`,
  backgroundPosition: `0 0, 0 ${size}px, ${size}px -${size}px, -${size}px 0`,
  backgroundColor: "#fff",
});

function SavedCard({
  meta,
  selected,
  onSelect,
  onRename,
  onDelete,
}: {
  meta: SignatureMeta;
  selected: boolean;
  onSelect: () => void;
  onRename: () => void;
  onDelete: () => void;
}) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    loadSignatureImage(meta.id)
      .then((b64) => alive && setUrl(`data:image/png;base64,${b64}`))
      .catch(() => alive && setUrl(null));
    return () => {
      alive = false;
    };
  }, [meta.id]);
  return (
    <div
      data-testid="saved-signature-card"
      className={`relative cursor-pointer rounded border p-2 ${selected ? "border-indigo-500 ring-2 ring-indigo-200" : "border-slate-200"}`}
      onClick={onSelect}
    >
      <div className="flex h-24 items-center justify-center" style={checker(12, "#eee")}>
        {url ? <img src={url} alt={meta.name} className="max-h-full max-w-full" /> : null}
      </div>
      <div className="mt-1 flex items-center gap-1 text-sm">
        <span className="flex-1 truncate font-medium">{meta.name}</span>
        <button type="button" title="Rename signature" className="rounded p-0.5 hover:bg-slate-100" onClick={(e) => (e.stopPropagation(), onRename())}>
          <Icon name="edit-3" size={14} />
        </button>
        <button type="button" title="Delete signature" className="rounded p-0.5 text-red-600 hover:bg-red-50" onClick={(e) => (e.stopPropagation(), onDelete())}>
          <Icon name="trash-2" size={14} />
        </button>
      </div>
      <div className="text-xs text-slate-500">{new Date(meta.created_at).toLocaleDateString()}</div>
      {selected ? (
        <span className="absolute right-1 top-1 rounded-full bg-indigo-600 p-0.5 text-white">
          <Icon name="check" size={12} />
        </span>
      ) : null}
    </div>
  );
}

export function SignatureWizard({ onClose, onApplyImage, onSignDigital, pageCount, currentPage }: SignatureWizardProps) {
  const [tab, setTab] = useState<Tab>("photo");
  const [saved, setSaved] = useState<SignatureMeta[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [saveForLater, setSaveForLater] = useState(true);
  const [sigName, setSigName] = useState("");
  const [photoUrl, setPhotoUrl] = useState<string | null>(null);
  const [processedUrl, setProcessedUrl] = useState<string | null>(null);
  const [sensitivity, setSensitivity] = useState(220);
  const [smooth, setSmooth] = useState(true);
  const [ink, setInk] = useState(kInks[0]);
  const [strokeWidth, setStrokeWidth] = useState(3);
  const [hasDrawing, setHasDrawing] = useState(false);
  const [scope, setScope] = useState<PageScope>("current");
  const [rangeText, setRangeText] = useState("");
  const [preset, setPreset] = useState("footer-right");
  const processedCanvas = useRef<HTMLCanvasElement | null>(null);
  const padRef = useRef<HTMLCanvasElement | null>(null);
  const stroke = useRef<{ x: number; y: number } | null>(null);
  const alive = useRef(true);
  const tabRef = useRef(tab);
  tabRef.current = tab;
  const digital = useDigitalId(tab === "digital");

  useEffect(() => {
    alive.current = true;
    (async () => {
      await migrateLegacySignatures();
      const list = await listSavedSignatures();
      if (!alive.current) return;
      const entries = Array.isArray(list) ? list : [];
      setSaved(entries);
      if (entries.length > 0 && tabRef.current === "photo") setTab("saved");
    })().catch((e) => console.error("Failed to load saved signatures:", e));
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => () => {
    if (photoUrl) URL.revokeObjectURL(photoUrl);
  }, [photoUrl]);

  // The background is taken out afresh from the unprocessed picture.
  useEffect(() => {
    if (!photoUrl) return;
    let stale = false;
    loadImage(photoUrl)
      .then((img) => {
        if (stale) return;
        const canvas = canvasOfImage(img);
        const data = imageDataOf(canvas);
        removeBackground(data.data, canvas.width, canvas.height, sensitivity, smooth);
        putImageData(canvas, data);
        processedCanvas.current = canvas;
        setProcessedUrl(canvas.toDataURL("image/png"));
      })
      .catch((e) => console.error("Failed to load photo:", e));
    return () => {
      stale = true;
    };
  }, [photoUrl, sensitivity, smooth]);

  const choosePhoto = async () => {
    try {
      const path = firstDialogPath(
        await openDialog({ multiple: false, filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "bmp", "webp"] }] }),
      );
      if (!path) return;
      const bytes = base64ToBytes(await readFileBase64(path));
      const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: mimeOf(path) }));
      processedCanvas.current = null;
      setProcessedUrl(null);
      setPhotoUrl(url);
    } catch (e) {
      console.error("Failed to load photo:", e);
    }
  };

  // The pad: white, strokes only; the guide and the hint are an overlay.
  const clearPad = useCallback(() => {
    const c = padRef.current;
    const ctx = c?.getContext("2d");
    if (c && ctx) {
      ctx.fillStyle = "#ffffff";
      ctx.fillRect(0, 0, c.width, c.height);
    }
    setHasDrawing(false);
  }, []);
  useEffect(() => {
    if (tab === "draw") clearPad();
    else setHasDrawing(false);
  }, [tab, clearPad]);
  const padPoint = (e: React.MouseEvent<HTMLCanvasElement>) => {
    const c = e.currentTarget;
    const r = c.getBoundingClientRect();
    return { x: ((e.clientX - r.left) * c.width) / r.width, y: ((e.clientY - r.top) * c.height) / r.height };
  };
  const padDown = (e: React.MouseEvent<HTMLCanvasElement>) => {
    stroke.current = padPoint(e);
    setHasDrawing(true);
  };
  const padMove = (e: React.MouseEvent<HTMLCanvasElement>) => {
    const last = stroke.current;
    const ctx = e.currentTarget.getContext("2d");
    if (!last || !ctx) return;
    const p = padPoint(e);
    ctx.strokeStyle = ink;
    ctx.lineWidth = strokeWidth;
    ctx.lineCap = "round";
    ctx.lineJoin = "round";
    ctx.beginPath();
    ctx.moveTo(last.x, last.y);
    ctx.lineTo(p.x, p.y);
    ctx.stroke();
    stroke.current = p;
  };
  const padUp = () => {
    stroke.current = null;
  };

  const drawnCanvas = (): HTMLCanvasElement | null => {
    const pad = padRef.current;
    if (!pad) return null;
    const data = imageDataOf(pad);
    clearPaper(data.data);
    const out = document.createElement("canvas");
    out.width = pad.width;
    out.height = pad.height;
    putImageData(out, data);
    return out;
  };

  const pages = () => selectedSignaturePages(scope, rangeText, currentPage, pageCount);

  const saveForFuture = async (canvas: HTMLCanvasElement) => {
    if (!saveForLater) return;
    try {
      const name = sigName.trim() ? sigName : `Signature ${saved.length + 1}`;
      const meta = await saveSignatureImage(name, canvasPngBase64(canvas), canvas.width, canvas.height);
      if (alive.current) setSaved((list) => [meta, ...list]);
    } catch (e) {
      console.error("Failed to save signature for later use:", e);
    }
  };

  const applyCanvas = async (canvas: HTMLCanvasElement, save: boolean) => {
    const planes = signatureImagePlanes(canvas);
    if (save) await saveForFuture(canvas);
    onApplyImage(planes.rgbBase64, planes.alphaBase64, planes.w, planes.h, pages());
    onClose();
  };

  const apply = async () => {
    if (tab === "photo" && processedCanvas.current) await applyCanvas(processedCanvas.current, true);
    else if (tab === "draw" && hasDrawing) {
      const c = drawnCanvas();
      if (c) await applyCanvas(c, true);
    } else if (tab === "saved" && selectedId) {
      try {
        const b64 = await loadSignatureImage(selectedId);
        const img = await loadImage(`data:image/png;base64,${b64}`);
        await applyCanvas(canvasOfImage(img), false);
      } catch (e) {
        console.error("Failed to load saved signature:", e);
      }
    }
  };

  const rename = async (meta: SignatureMeta) => {
    const answer = window.prompt("Rename signature", meta.name);
    if (answer === null) return;
    const name = answer.trim();
    if (!name || name === meta.name.trim()) return;
    try {
      await renameSignatureImage(meta.id, name);
      setSaved((list) => list.map((m) => (m.id === meta.id ? { ...m, name } : m)));
    } catch (e) {
      console.error("Failed to rename signature:", e);
    }
  };

  // A card whose file could not be removed stays, so the list shows what
  // the store still holds.
  const remove = async (meta: SignatureMeta) => {
    try {
      await deleteSignatureImage(meta.id);
      setSaved((list) => list.filter((m) => m.id !== meta.id));
      setSelectedId((id) => (id === meta.id ? null : id));
    } catch (e) {
      console.error("Failed to delete saved signature:", e);
    }
  };

  const saveBox = (
    <div className="mt-3 space-y-2">
      <label className="flex items-center gap-2">
        <input type="checkbox" checked={saveForLater} onChange={(e) => setSaveForLater(e.target.checked)} />
        Save signature for future use
      </label>
      {saveForLater ? (
        <input className="w-full rounded border border-slate-300 px-2 py-1" placeholder="Signature name" value={sigName} onChange={(e) => setSigName(e.target.value)} />
      ) : null}
    </div>
  );

  const tabs: { id: Tab; label: string; icon: string }[] = [
    { id: "saved", label: `Saved (${saved.length})`, icon: "bookmark" },
    { id: "photo", label: "Photo", icon: "image" },
    { id: "draw", label: "Draw", icon: "edit-3" },
    { id: "digital", label: "Digital ID", icon: "shield" },
    { id: "placement", label: "Pages", icon: "layers" },
  ];

  let footer: JSX.Element;
  if (tab === "digital") {
    footer = (
      <button
        type="button"
        className="rounded bg-indigo-600 px-4 py-1.5 text-white disabled:opacity-50"
        disabled={!digital.canSign}
        onClick={() => {
          const req = digital.request(pages());
          if (!req) return;
          onSignDigital(req);
          onClose();
        }}
      >
        Sign Document
      </button>
    );
  } else if (tab === "placement") {
    footer = <span className="text-xs text-slate-500">Select Saved, Photo, Draw, or Digital ID tab to apply</span>;
  } else {
    const enabled = tab === "saved" ? selectedId !== null : tab === "photo" ? processedUrl !== null : hasDrawing;
    footer = (
      <button type="button" className="rounded bg-indigo-600 px-4 py-1.5 text-white disabled:opacity-50" disabled={!enabled} onClick={() => void apply()}>
        {tab === "saved" ? "Apply Selected Signature" : "Apply Signature"}
      </button>
    );
  }

  const previewPages = pages().length;
  const box = presetBox(preset, 612, 792);
  return (
    <div className="fixed inset-0 z-[100] flex items-center justify-center bg-slate-800/30">
      <div role="dialog" aria-modal="true" aria-label="Signature Wizard" className="flex max-h-[90vh] w-[750px] max-w-[96vw] flex-col rounded-lg bg-white text-sm shadow-xl">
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
              onClick={() => setTab(t.id)}
            >
              <Icon name={t.icon} size={14} /> {t.label}
            </button>
          ))}
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">
          {tab === "saved" ? (
            saved.length === 0 ? (
              <div className="py-8 text-center text-slate-500">
                <Icon name="bookmark" size={40} className="mx-auto text-slate-300" />
                <p className="mt-2 font-medium">No saved signatures yet</p>
                <p className="text-xs">Create a signature in the Photo or Draw tab and check "Save for future use"</p>
              </div>
            ) : (
              <div className="grid grid-cols-2 gap-3">
                {saved.map((m) => (
                  <SavedCard
                    key={m.id}
                    meta={m}
                    selected={selectedId === m.id}
                    onSelect={() => setSelectedId((id) => (id === m.id ? null : m.id))}
                    onRename={() => void rename(m)}
                    onDelete={() => void remove(m)}
                  />
                ))}
              </div>
            )
          ) : null}
          {tab === "photo" ? (
            <div>
              <p className="text-slate-600">Upload a photo or scan of your signature. Background will be automatically removed.</p>
              <button type="button" className="mt-2 rounded border border-slate-300 px-3 py-1.5" onClick={() => void choosePhoto()}>
                Choose Image...
              </button>
              {photoUrl ? (
                <div className="mt-3 space-y-2">
                  <div className="grid grid-cols-2 gap-3">
                    <div>
                      <div className="text-xs font-semibold text-slate-500">Original</div>
                      <img src={photoUrl} alt="Original" className="max-h-40 max-w-full border" />
                    </div>
                    <div>
                      <div className="text-xs font-semibold text-slate-500">Background Removed</div>
                      <div style={checker(16, "#ddd")} className="border">
                        {processedUrl ? <img src={processedUrl} alt="Background Removed" data-testid="photo-processed" className="max-h-40 max-w-full" /> : null}
                      </div>
                    </div>
                  </div>
                  <label className="flex items-center gap-2">
                    Sensitivity
                    <input type="range" min={50} max={350} value={sensitivity} onChange={(e) => setSensitivity(Number(e.target.value))} />
                    <span>{sensitivity}</span>
                  </label>
                  <label className="flex items-center gap-2">
                    <input type="checkbox" checked={smooth} onChange={(e) => setSmooth(e.target.checked)} />
                    Smooth edges (anti-alias)
                  </label>
                </div>
              ) : null}
              {processedUrl ? saveBox : null}
            </div>
          ) : null}
          {tab === "draw" ? (
            <div>
              <p className="text-slate-600">Draw your signature using your mouse or stylus.</p>
              <div className="relative mt-2 border border-slate-300">
                <canvas
                  ref={padRef}
                  width={kPadW}
                  height={kPadH}
                  data-testid="signature-pad"
                  className="block w-full"
                  style={{ cursor: "crosshair", touchAction: "none" }}
                  onMouseDown={padDown}
                  onMouseMove={padMove}
                  onMouseUp={padUp}
                  onMouseLeave={padUp}
                />
                {hasDrawing ? null : (
                  <svg className="pointer-events-none absolute inset-0 h-full w-full" viewBox={`0 0 ${kPadW} ${kPadH}`} preserveAspectRatio="none">
                    <line x1={30} y1={kPadH - 40} x2={kPadW - 30} y2={kPadH - 40} stroke="#e2e8f0" strokeWidth={1} />
                    <text x={30} y={kPadH - 20} fill="#94a3b8" fontSize={13} fontFamily="sans-serif">
                      Sign here
                    </text>
                  </svg>
                )}
              </div>
              <div className="mt-2 flex items-center gap-3">
                <span>Color:</span>
                {kInks.map((c) => (
                  <button
                    key={c}
                    type="button"
                    aria-label={c}
                    className={`h-6 w-6 rounded-full border-2 ${ink === c ? "border-indigo-400" : "border-transparent"}`}
                    style={{ background: c }}
                    onClick={() => setInk(c)}
                  />
                ))}
                <span>Stroke:</span>
                <input type="range" min={1} max={8} value={strokeWidth} onChange={(e) => setStrokeWidth(Number(e.target.value))} />
                <button type="button" className="rounded border border-slate-300 px-3 py-1" onClick={clearPad}>
                  Clear
                </button>
              </div>
              {hasDrawing ? saveBox : null}
            </div>
          ) : null}
          {tab === "digital" ? <DigitalIdTab d={digital} /> : null}
          {tab === "placement" ? (
            <div className="space-y-3">
              <p className="text-slate-600">Choose where to place the signature and on which pages.</p>
              <div>
                <div className="font-semibold">Apply to Pages</div>
                <div className="mt-1 flex gap-2">
                  {(
                    [
                      ["current", `Current (${currentPage + 1})`],
                      ["all", `All (${pageCount})`],
                      ["range", "Range"],
                    ] as const
                  ).map(([id, label]) => (
                    <button key={id} type="button" className={`rounded border px-3 py-1 ${scope === id ? "border-indigo-500 bg-indigo-50" : "border-slate-300"}`} onClick={() => setScope(id)}>
                      {label}
                    </button>
                  ))}
                </div>
                {scope === "range" ? (
                  <input className="mt-2 w-full rounded border border-slate-300 px-2 py-1" placeholder="e.g., 1-5, 8, 10-12" value={rangeText} onChange={(e) => setRangeText(e.target.value)} />
                ) : null}
              </div>
              <div className="flex gap-4">
                <div>
                  <div className="font-semibold">Position</div>
                  <div className="mt-1 grid grid-cols-3 gap-2">
                    {kPresets.map((p) => (
                      <button key={p.id} type="button" className={`rounded border px-2 py-1 text-xs ${preset === p.id ? "border-indigo-500 bg-indigo-50" : "border-slate-300"}`} onClick={() => setPreset(p.id)}>
                        {p.label}
                      </button>
                    ))}
                  </div>
                </div>
                <div>
                  <div className="relative border bg-white shadow" style={{ width: 180, height: 233 }}>
                    {[0.2, 0.35, 0.5, 0.65].map((f) => (
                      <div key={f} className="absolute left-4 right-4 h-1 bg-slate-100" style={{ top: `${f * 100}%` }} />
                    ))}
                    <div
                      className="absolute flex items-center justify-center border border-indigo-400 bg-indigo-100 text-[9px] text-indigo-700"
                      style={{ left: (box.x * 180) / 612, top: 233 - ((box.y + box.h) * 233) / 792, width: (box.w * 180) / 612, height: (box.h * 233) / 792 }}
                    >
                      Signature
                    </div>
                  </div>
                  <div className="mt-1 text-xs text-slate-500">Page preview — {previewPages} page(s) selected</div>
                </div>
              </div>
            </div>
          ) : null}
        </div>
        <div className="flex items-center justify-end gap-2 border-t px-5 py-3">
          <button type="button" className="rounded border border-slate-300 px-4 py-1.5" onClick={onClose}>
            Cancel
          </button>
          {footer}
        </div>
      </div>
    </div>
  );
}

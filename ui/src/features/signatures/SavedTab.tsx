// The wizard's saved signatures: the list in the store, the Saved tab's
// cards, and keeping a new photo or drawing for later. The state lives in
// the wizard (useSavedSignatures), so a save from the Photo or Draw tab
// shows on the Saved tab.
import { useEffect, useRef, useState } from "react";
import { Icon } from "../../components/Icon";
import {
  deleteSignatureImage,
  listSavedSignatures,
  loadSignatureImage,
  renameSignatureImage,
  saveSignatureImage,
  type SignatureMeta,
} from "../../ipc/signatures";
import { canvasPngBase64 } from "./canvasPlanes";
import { checker } from "./checker";
import { migrateLegacySignatures } from "./legacySignatures";

// `onListed` hears how many signatures the store holds once it has answered.
export function useSavedSignatures(onListed: (count: number) => void) {
  const [saved, setSaved] = useState<SignatureMeta[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [saveForLater, setSaveForLater] = useState(true);
  const [sigName, setSigName] = useState("");
  const alive = useRef(true);
  const listed = useRef(onListed);
  listed.current = onListed;

  useEffect(() => {
    alive.current = true;
    (async () => {
      await migrateLegacySignatures();
      const list = await listSavedSignatures();
      if (!alive.current) return;
      const entries = Array.isArray(list) ? list : [];
      setSaved(entries);
      listed.current(entries.length);
    })().catch((e) => console.error("Failed to load saved signatures:", e));
    return () => {
      alive.current = false;
    };
  }, []);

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

  const toggle = (id: string) => setSelectedId((current) => (current === id ? null : id));

  return { saved, selectedId, toggle, rename, remove, saveForLater, setSaveForLater, sigName, setSigName, saveForFuture };
}

export type SavedSignatures = ReturnType<typeof useSavedSignatures>;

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

export function SavedTab({ s }: { s: SavedSignatures }) {
  if (s.saved.length === 0) {
    return (
      <div className="py-8 text-center text-slate-500">
        <Icon name="bookmark" size={40} className="mx-auto text-slate-300" />
        <p className="mt-2 font-medium">No saved signatures yet</p>
        <p className="text-xs">Create a signature in the Photo or Draw tab and check "Save for future use"</p>
      </div>
    );
  }
  return (
    <div className="grid grid-cols-2 gap-3">
      {s.saved.map((m) => (
        <SavedCard
          key={m.id}
          meta={m}
          selected={s.selectedId === m.id}
          onSelect={() => s.toggle(m.id)}
          onRename={() => void s.rename(m)}
          onDelete={() => void s.remove(m)}
        />
      ))}
    </div>
  );
}

// Under a new photo or drawing: keep it for later, under this name.
export function SaveForLaterBox({ s }: { s: SavedSignatures }) {
  return (
    <div className="mt-3 space-y-2">
      <label className="flex items-center gap-2">
        <input type="checkbox" checked={s.saveForLater} onChange={(e) => s.setSaveForLater(e.target.checked)} />
        Save signature for future use
      </label>
      {s.saveForLater ? (
        <input className="w-full rounded border border-slate-300 px-2 py-1" placeholder="Signature name" value={s.sigName} onChange={(e) => s.setSigName(e.target.value)} />
      ) : null}
    </div>
  );
}

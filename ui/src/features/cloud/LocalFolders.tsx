// The Local folders tab: PDFs in the watch folders, picked by path.
import { Icon } from "../../components/Icon";
import type { CloudListing } from "./useCloudListing";

export function LocalFolders({ listing, onPick }: { listing: CloudListing; onPick: (path: string) => void }) {
  const { loading, localFiles } = listing;
  return (
    <div className="space-y-3">
      <p className="text-slate-500">PDFs in locally synced folders (optional fallback).</p>
      {loading ? (
        <p className="text-slate-500">Scanning…</p>
      ) : localFiles.length === 0 ? (
        <p className="text-slate-500">No PDFs in watch folders. Add folders in Settings → DMS watch folders.</p>
      ) : (
        <ul className="max-h-[340px] divide-y overflow-y-auto rounded border" aria-label="Local files">
          {localFiles.map((f) => (
            <li key={f.path}>
              <button type="button" onClick={() => onPick(f.path)} className="flex w-full items-center gap-3 px-3 py-2 text-left hover:bg-slate-50">
                <Icon name="file-text" />
                <span className="flex-1">
                  <span className="block font-medium">{f.name}</span>
                  <span className="block text-xs text-slate-500">{f.folder}</span>
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

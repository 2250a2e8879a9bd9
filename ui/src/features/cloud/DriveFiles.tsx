// The Google Drive tab once signed in: the account, the search box and the
// Drive's PDFs. Picking one hands it to the dialog, which opens it.
import { Icon } from "../../components/Icon";
import type { CloudFileEntry } from "../../ipc/cloud";
import { modifiedText } from "./cloudText";
import type { CloudListing } from "./useCloudListing";

export interface DriveFilesProps {
  account: string | null | undefined;
  listing: CloudListing;
  // The id of the file being opened.
  opening: string | null;
  onOpen: (f: CloudFileEntry) => void;
  onSignOut: () => void;
}

export function DriveFiles({ account, listing, opening, onOpen, onSignOut }: DriveFilesProps) {
  const { query, files, loading } = listing;
  return (
    <div className="space-y-3">
      <div className="flex items-center justify-between">
        <span className="rounded-full bg-green-50 px-3 py-1 text-green-800">{account || "Connected to Google Drive"}</span>
        <button type="button" className="text-slate-600 underline" onClick={onSignOut}>
          Sign out
        </button>
      </div>
      <div className="flex gap-2">
        <input
          aria-label="Search PDFs"
          placeholder="Search PDFs…"
          value={query}
          onChange={(e) => listing.setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void listing.search(query);
          }}
          className="flex-1 rounded border px-2 py-1.5"
        />
        <button type="button" className="rounded border px-3 py-1.5" onClick={() => void listing.search(query)}>
          Search
        </button>
      </div>
      {loading ? (
        <p className="text-slate-500">Loading…</p>
      ) : files.length === 0 ? (
        <p className="text-slate-500">No PDFs found.</p>
      ) : (
        <ul className="max-h-[340px] divide-y overflow-y-auto rounded border" aria-label="Drive files">
          {files.map((f) => (
            <li key={`${f.provider}:${f.id}`}>
              <button
                type="button"
                disabled={opening === f.id}
                onClick={() => onOpen(f)}
                className="flex w-full items-center gap-3 px-3 py-2 text-left hover:bg-slate-50 disabled:opacity-50"
              >
                <Icon name="file-text" />
                <span className="flex-1">
                  <span className="block font-medium">{f.name}</span>
                  <span className="block text-xs text-slate-500">Google Drive</span>
                </span>
                <span className="text-xs text-slate-500">{modifiedText(f.modified)}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

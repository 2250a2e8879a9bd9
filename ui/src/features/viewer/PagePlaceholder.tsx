// What the viewer shows while a page has no image: the first page's preview
// or a grey page while it renders, why it could not be rendered, or that
// there is nothing to show.
import type { FirstPagePreview, PageInfo } from "../../ipc/types";
import { pageScale, visualSize } from "../../lib/geometry";
import { Icon, Mark } from "../../components/Icon";

export function PagePlaceholder({
  loading,
  error,
  pageInfo,
  zoom,
  currentPage,
  firstPagePreview,
}: {
  loading: boolean;
  error: string | null;
  pageInfo: PageInfo | null;
  zoom: number;
  currentPage: number;
  firstPagePreview: FirstPagePreview | null;
}) {
  if (loading && !error) {
    const vs = pageInfo ? visualSize(pageInfo) : null;
    return (
      <div className="flex flex-col items-center gap-3">
        {firstPagePreview && currentPage === 0 ? (
          <div className="relative">
            <img
              src={`data:image/png;base64,${firstPagePreview.png}`}
              alt="Page 1 (preview)"
              className="block max-w-none opacity-80 shadow-lg"
            />
            <div className="absolute inset-0 flex items-center justify-center">
              <div className="flex items-center gap-2 rounded bg-white/90 px-3 py-2 text-sm text-slate-700 shadow">
                <Spinner /> Loading remaining pages…
              </div>
            </div>
          </div>
        ) : vs ? (
          <div
            className="animate-pulse bg-slate-300"
            style={{ width: Math.max(200, vs.width * pageScale(pageInfo, zoom)), height: Math.max(200, vs.height * pageScale(pageInfo, zoom)) }}
          />
        ) : null}
        {firstPagePreview ? null : (
          <div className="flex items-center gap-2 text-sm text-slate-600">
            <Spinner /> Rendering page {currentPage + 1}…
          </div>
        )}
      </div>
    );
  }
  if (error) {
    return (
      <div className="mt-16 max-w-md text-center text-slate-700" role="alert" data-testid="render-error">
        <Mark name="alert-triangle" size={40} className="mx-auto text-red-600" />
        <p className="mt-3 font-semibold">This page could not be rendered</p>
        <p className="mt-1 break-words text-sm text-red-700">{error}</p>
        <p className="mt-3 text-xs text-slate-500">
          The file may use features Parvela doesn't fully support yet. Try opening it in a browser and “Print to PDF” to create a
          flattened copy.
        </p>
      </div>
    );
  }
  return (
    <div className="mt-16 max-w-md text-center text-slate-600">
      <Icon name="file-text" size={40} className="mx-auto text-slate-400" />
      <p className="mt-3 font-semibold">No page to display</p>
      <p className="mt-1 text-xs text-slate-500">
        The document may be empty, corrupted, or password-protected. Try opening it in a browser and use “Print to PDF” to create a
        clean copy.
      </p>
    </div>
  );
}

function Spinner() {
  return <span className="inline-block h-4 w-4 animate-spin rounded-full border-2 border-blue-500 border-t-transparent" />;
}

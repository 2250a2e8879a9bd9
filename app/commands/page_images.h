// Page images for the front end: a page of the active or the comparison
// document as PNG bytes (the viewer's image resource) or as base64 PNG text
// (the render commands), answered from the render cache when it can be, and
// a page written to a PNG file. The cache keeps each page's PNG bytes once,
// whichever way it was asked for. The rendering runs on the runtime's pool
// for blocking work (thumbnails on their own pool), with the document held
// for reading for the whole render, so it never overlaps an edit but does
// overlap other renders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/state.h"
#include "app/runtime.h"
#include "engine/syntax/object.h"

namespace parvela::app {

inline constexpr double kThumbnailDpi = 72;
inline constexpr double kPngExportDpi = 300;
inline constexpr std::string_view kNoComparisonDocumentOpen = "No comparison document open";

using DocumentSlot = Shared<std::optional<engine::Document>>;

// One render of a page into a cache: what a blocking task owns.
struct RenderJob {
  DocumentSlot document;
  Shared<RenderCache> cache;
  std::uint64_t page_index = 0;
  double dpi = 0;
  // The error when the slot holds no document.
  std::string_view missing_text = kNoDocumentOpen;
  bool thumbnail = false;
  // Asked with the document held, before anything is drawn: a reason the
  // image is no longer wanted (its tab left the view while it waited), or
  // none.
  std::function<std::optional<std::string>()> refused = {};
};

// Renders with the document held and, still holding it, stores the PNG
// bytes unless the cache was emptied since the render began; the bytes.
// `before_store` runs between the two (tests use it to empty the cache
// mid-render).
CommandResult<std::string> render_page_task(const RenderJob& job, const std::function<void()>& before_store = {});

// Renders at 300 dpi without supersampling and writes the PNG to `path`
// (replacing it whole, through a temporary file); the number of bytes
// written. The render cache is neither read nor written.
CommandResult<std::uint64_t> save_page_png_task(const DocumentSlot& document, std::uint64_t page_index,
                                                const std::filesystem::path& path);

// The commands. Each answers from the cache when it holds the page at that
// resolution (to a tenth of a dpi), else renders on the blocking pool; a
// thumbnail renders where it is called (the dispatcher runs it on the
// thumbnail pool), at kThumbnailDpi without supersampling: the side panel
// shows it at a third of that size or less.
CommandResult<std::string> render_page(AppState& state, Runtime& runtime, std::uint64_t page_index, double dpi);
CommandResult<std::string> render_thumbnail(AppState& state, std::uint64_t page_index);
CommandResult<std::string> render_compare_page(AppState& state, Runtime& runtime, std::uint64_t page_index,
                                               double dpi);
CommandResult<std::uint64_t> save_page_as_png(AppState& state, Runtime& runtime, std::uint64_t page_index,
                                              const std::string& save_path);

// The page image resource: what the viewer and the side panel load as an
// image, the same pixels the render commands answer.
inline constexpr std::string_view kPageImagePath = "/page-image";

struct PageImageRequest {
  // The tab the page was asked for; empty for whichever is on view.
  std::string tab;
  std::uint64_t page_index = 0;
  // Unused for a thumbnail, which has its own resolution.
  double dpi = 0;
  bool thumbnail = false;
};

// Reads a resource query, `tab=…&page=N&dpi=D&kind=page|thumbnail`, with
// %-escapes; other keys (the token, the viewer's version key) are left to
// the caller. Refuses a missing or malformed page or dpi.
CommandResult<PageImageRequest> parse_page_image_query(std::string_view query);

using PageImageDone = std::function<void(CommandResult<std::string>)>;

// The PNG bytes of a page of the tab on view: handed to `done` at once from
// the cache, else from the pool that renders it (the blocking pool, for a
// thumbnail the thumbnail pool), stored in the cache as render_page and
// render_thumbnail store theirs. A tab that is not on view answers
// "not_found".
void page_image_png(AppState& state, Runtime& runtime, PageImageRequest request, PageImageDone done);

}  // namespace parvela::app

// Page images for the front end: a page of the active or the comparison
// document as base64 PNG text, answered from the render cache when it can
// be, and a page written to a PNG file. The rendering runs on the runtime's
// pool for blocking work (thumbnails on their own pool), with the document
// held for reading for the whole render, so it never overlaps an edit but
// does overlap other renders.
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
};

// Renders with the document held and, still holding it, stores the
// text unless the cache was emptied since the render began. `before_store`
// runs between the two (tests use it to empty the cache mid-render).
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

}  // namespace parvela::app

#include "app/commands/page_images.h"

#include <utility>

#include "app/lib/shell_helpers.h"
#include "engine/document/document.h"
#include "engine/render/renderer.h"
#include "platform/base64.h"

namespace parvela::app {

namespace {

// Supersampling draws four times the pixels. Past this size the page is
// already drawn fine enough without it, and with it a Letter page at 500
// percent would need a 210-million-pixel buffer, over the renderer's limit,
// and could not be shown at all.
constexpr double kMaxSupersampledPixels = 12'000'000;

engine::RenderOptions view_options(const engine::Document& doc, std::uint64_t page_index, double dpi,
                                   bool thumbnail) {
  engine::RenderOptions options;
  options.dpi = dpi;
  options.background = {1, 1, 1, 1};
  options.supersample = !thumbnail;
  if (thumbnail) return options;
  if (auto geometry = doc.page_geometry(static_cast<std::size_t>(page_index))) {
    const double scale = dpi / 72.0;
    const double pixels = geometry->display_width() * scale * geometry->display_height() * scale;
    if (pixels > kMaxSupersampledPixels) options.supersample = false;
  }
  return options;
}

std::optional<std::string> cached(const Shared<RenderCache>& cache, const RenderKey& key) {
  auto held = cache->lock();
  if (held->empty()) return std::nullopt;
  return held->find(key);
}

RenderKey key_of(const RenderJob& job) { return RenderKey{job.page_index, dpi_tenths(job.dpi), job.thumbnail}; }

// Looks the page up, and on a miss renders it on the blocking pool.
CommandResult<std::string> render_through_cache(Runtime& runtime, RenderJob job) {
  if (auto text = cached(job.cache, key_of(job))) return std::move(*text);
  CommandResult<std::string> result;
  auto ran = runtime.run_blocking([&] { result = render_page_task(job); });
  if (!ran) return std::unexpected(std::move(ran).error());
  return result;
}

}  // namespace

CommandResult<std::string> render_page_task(const RenderJob& job, const std::function<void()>& before_store) {
  auto doc = job.document->read();
  if (!*doc) return command_error(ErrorCode::kNoDocument, std::string(job.missing_text));
  // Read with the document locked: an emptying from here on may belong to a
  // change that is waiting for this lock, and then this image is stale.
  const std::uint64_t generation = job.cache->lock()->generation();
  auto png = engine::render_page_to_png(**doc, static_cast<std::size_t>(job.page_index),
                                        view_options(**doc, job.page_index, job.dpi, job.thumbnail));
  if (!png) return std::unexpected(engine_error(png.error()));
  std::string text = platform::base64_encode(*png);
  if (before_store) before_store();
  job.cache->lock()->store(key_of(job), text, generation);
  return text;
}

CommandResult<std::uint64_t> save_page_png_task(const DocumentSlot& document, std::uint64_t page_index,
                                                const std::filesystem::path& path) {
  auto doc = document->lock();
  if (!*doc) return no_document_error();
  engine::RenderOptions options;
  options.dpi = kPngExportDpi;
  options.background = {1, 1, 1, 1};
  options.supersample = false;
  auto png = engine::render_page_to_png(**doc, static_cast<std::size_t>(page_index), options);
  if (!png) return std::unexpected(engine_error(png.error()));
  auto written = write_user_file(path, *png);
  if (!written) return std::unexpected(system_error(written.error(), io_error_to_string(written.error())));
  return static_cast<std::uint64_t>(png->size());
}

CommandResult<std::string> render_page(AppState& state, Runtime& runtime, std::uint64_t page_index, double dpi) {
  return render_through_cache(runtime, RenderJob{state.document, state.render_cache, page_index, dpi});
}

CommandResult<std::string> render_thumbnail(AppState& state, std::uint64_t page_index) {
  RenderJob job{state.document, state.render_cache, page_index, kThumbnailDpi};
  job.thumbnail = true;
  if (auto text = cached(job.cache, key_of(job))) return std::move(*text);
  return render_page_task(job);
}

CommandResult<std::string> render_compare_page(AppState& state, Runtime& runtime, std::uint64_t page_index,
                                               double dpi) {
  return render_through_cache(runtime, RenderJob{state.compare_document, state.compare_render_cache, page_index, dpi,
                                                 kNoComparisonDocumentOpen});
}

CommandResult<std::uint64_t> save_page_as_png(AppState& state, Runtime& runtime, std::uint64_t page_index,
                                              const std::string& save_path) {
  CommandResult<std::uint64_t> result;
  DocumentSlot document = state.document;
  auto ran = runtime.run_blocking(
      [&] { result = save_page_png_task(document, page_index, std::filesystem::path(save_path)); });
  if (!ran) return std::unexpected(std::move(ran).error());
  return result;
}

}  // namespace parvela::app

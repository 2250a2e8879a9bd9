#include "app/commands/page_images.h"

#include <charconv>
#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "app/lib/shell_helpers.h"
#include "engine/document/document.h"
#include "engine/render/renderer.h"
#include "platform/base64.h"
#include "platform/system/files.h"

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

// The renders under way, each by its cache, its key and the cache's
// generation when it began. A second request for the same image while the
// first is being drawn (the first page drawn ahead on opening and the
// viewer's request for it) waits for that render rather than drawing the
// page again beside it: what it gets is what the cache would have answered
// had the first one ended.
struct Flight {
  std::uint64_t generation = 0;
  std::shared_future<CommandResult<std::string>> result;
};
using FlightKey = std::pair<const void*, RenderKey>;
std::mutex flights_mutex;
std::map<FlightKey, Flight>& flights() {
  static std::map<FlightKey, Flight> under_way;
  return under_way;
}

// The render commands answer the PNG as base64 text.
CommandResult<std::string> as_base64(CommandResult<std::string> png) {
  if (!png) return png;
  return platform::base64_encode(
      std::span(reinterpret_cast<const unsigned char*>(png->data()), png->size()));
}

// Looks the page up, and on a miss renders it on the blocking pool.
CommandResult<std::string> render_through_cache(Runtime& runtime, RenderJob job) {
  if (auto png = cached(job.cache, key_of(job))) return std::move(*png);
  CommandResult<std::string> result;
  auto ran = runtime.run_blocking([&] { result = render_page_task(job); });
  if (!ran) return std::unexpected(std::move(ran).error());
  return result;
}

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
      unsigned value = 0;
      if (i + 2 >= text.size()) return std::nullopt;
      auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      if (ec != std::errc() || end != text.data() + i + 3) return std::nullopt;
      out += static_cast<char>(value);
      i += 2;
    }
  }
  return out;
}

std::unexpected<CommandError> bad_query(std::string_view what) {
  return command_error(ErrorCode::kInvalidArgument, fmt::format("invalid page image request: {}", what));
}

// Whether the tab named is the one on view; read with the document held, as
// a tab switch changes both under one guard.
bool tab_on_view(AppState& state, const std::string& tab) {
  if (tab.empty()) return true;
  auto doc = state.document->read();
  auto active = state.active_tab.lock();
  return *active && **active == tab;
}

}  // namespace

CommandResult<std::string> render_page_task(const RenderJob& job, const std::function<void()>& before_store) {
  auto doc = job.document->read();
  if (!*doc) return command_error(ErrorCode::kNoDocument, std::string(job.missing_text));
  if (job.refused) {
    if (auto why = job.refused()) return command_error(ErrorCode::kNotFound, std::move(*why));
  }
  PV_CHECK(source_intact(**doc));
  // Read with the document locked: an emptying from here on may belong to a
  // change that is waiting for this lock, and then this image is stale.
  const std::uint64_t generation = job.cache->lock()->generation();
  const FlightKey flight_key{job.cache.get(), key_of(job)};
  std::promise<CommandResult<std::string>> mine;
  {
    std::unique_lock hold(flights_mutex);
    auto it = flights().find(flight_key);
    if (it != flights().end() && it->second.generation == generation) {
      auto theirs = it->second.result;
      hold.unlock();
      return theirs.get();
    }
    flights().insert_or_assign(flight_key, Flight{generation, mine.get_future().share()});
  }
  // Only this render's own entry is taken down: a newer one of the same key
  // may have replaced it.
  auto land = [&](auto settle) {
    std::lock_guard hold(flights_mutex);
    auto it = flights().find(flight_key);
    if (it != flights().end() && it->second.generation == generation) flights().erase(it);
    settle();
  };
  try {
    CommandResult<std::string> result = [&]() -> CommandResult<std::string> {
      auto png = engine::render_page_to_png(**doc, static_cast<std::size_t>(job.page_index),
                                            view_options(**doc, job.page_index, job.dpi, job.thumbnail));
      if (!png) return std::unexpected(engine_error(png.error()));
      // The file may have changed while the page was drawn from it.
      PV_CHECK(source_intact(**doc));
      std::string bytes(png->begin(), png->end());
      if (before_store) before_store();
      job.cache->lock()->store(key_of(job), bytes, generation);
      return bytes;
    }();
    land([&] { mine.set_value(result); });
    return result;
  } catch (...) {
    land([&] { mine.set_exception(std::current_exception()); });
    throw;
  }
}

CommandResult<std::uint64_t> save_page_png_task(const DocumentSlot& document, std::uint64_t page_index,
                                                const std::filesystem::path& path) {
  auto doc = document->lock();
  if (!*doc) return no_document_error();
  engine::RenderOptions options;
  options.dpi = kPngExportDpi;
  options.background = {1, 1, 1, 1};
  options.supersample = false;
  PV_CHECK(source_intact(**doc));
  auto png = engine::render_page_to_png(**doc, static_cast<std::size_t>(page_index), options);
  if (!png) return std::unexpected(engine_error(png.error()));
  PV_CHECK(source_intact(**doc));
  auto written = write_user_file(path, *png);
  if (!written) return std::unexpected(system_error(written.error(), io_error_to_string(written.error())));
  return static_cast<std::uint64_t>(png->size());
}

CommandResult<std::string> render_page(AppState& state, Runtime& runtime, std::uint64_t page_index, double dpi) {
  return as_base64(render_through_cache(runtime, RenderJob{state.document, state.render_cache, page_index, dpi}));
}

CommandResult<std::string> render_thumbnail(AppState& state, std::uint64_t page_index) {
  RenderJob job{state.document, state.render_cache, page_index, kThumbnailDpi};
  job.thumbnail = true;
  if (auto png = cached(job.cache, key_of(job))) return as_base64(std::move(*png));
  return as_base64(render_page_task(job));
}

CommandResult<std::string> render_compare_page(AppState& state, Runtime& runtime, std::uint64_t page_index,
                                               double dpi) {
  return as_base64(render_through_cache(runtime, RenderJob{state.compare_document, state.compare_render_cache,
                                                           page_index, dpi, kNoComparisonDocumentOpen}));
}

CommandResult<std::uint64_t> save_page_as_png(AppState& state, Runtime& runtime, std::uint64_t page_index,
                                              const std::string& save_path) {
  CommandResult<std::uint64_t> result;
  DocumentSlot document = state.document;
  auto ran = runtime.run_blocking(
      [&] { result = save_page_png_task(document, page_index, platform::path_from_utf8(save_path)); });
  if (!ran) return std::unexpected(std::move(ran).error());
  return result;
}

CommandResult<PageImageRequest> parse_page_image_query(std::string_view query) {
  PageImageRequest request;
  bool have_page = false, have_dpi = false;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    auto value = percent_decoded(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) return bad_query(fmt::format("bad escape in {}", name));
    const char* first = value->data();
    const char* last = first + value->size();
    if (name == "tab") {
      request.tab = std::move(*value);
    } else if (name == "page") {
      auto [end, ec] = std::from_chars(first, last, request.page_index);
      if (ec != std::errc() || end != last || value->empty()) return bad_query("page must be a page index");
      have_page = true;
    } else if (name == "dpi") {
      auto [end, ec] = std::from_chars(first, last, request.dpi);
      if (ec != std::errc() || end != last || !std::isfinite(request.dpi)) return bad_query("dpi must be a number");
      have_dpi = true;
    } else if (name == "kind") {
      if (*value != "page" && *value != "thumbnail") return bad_query("kind must be page or thumbnail");
      request.thumbnail = *value == "thumbnail";
    }
  }
  if (!have_page) return bad_query("no page");
  if (request.thumbnail) {
    request.dpi = kThumbnailDpi;
  } else if (!have_dpi) {
    return bad_query("no dpi");
  }
  return request;
}

void page_image_png(AppState& state, Runtime& runtime, PageImageRequest request, PageImageDone done) {
  if (!tab_on_view(state, request.tab))
    return done(command_error(ErrorCode::kNotFound, fmt::format("Tab {} is not on view", request.tab)));
  RenderJob job{state.document, state.render_cache, request.page_index,
                request.thumbnail ? kThumbnailDpi : request.dpi};
  job.thumbnail = request.thumbnail;
  if (!request.tab.empty()) {
    // A tab switch while the request waits for a thread puts another
    // document in the slot: the request is then for a page no longer shown.
    job.refused = [&state, tab = request.tab]() -> std::optional<std::string> {
      auto active = state.active_tab.lock();
      if (*active && **active == tab) return std::nullopt;
      return fmt::format("Tab {} is not on view", tab);
    };
  }
  if (auto png = cached(job.cache, key_of(job))) return done(std::move(*png));
  ThreadPool& pool = request.thumbnail ? runtime.thumbnails() : runtime.blocking();
  pool.post([job = std::move(job), done = std::move(done)] {
    CommandResult<std::string> result;
    try {
      result = render_page_task(job);
    } catch (const std::exception& e) {
      result = std::unexpected(CommandError(failed_task_text(e.what())));
    } catch (...) {
      result = std::unexpected(CommandError(failed_task_text("unknown exception")));
    }
    done(std::move(result));
  });
}

}  // namespace parvela::app

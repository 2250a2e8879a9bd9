#include "app/commands/dispatch_support.h"
#include "app/commands/page_images.h"
#include "engine/document/document.h"

namespace parvela::app::dispatch_detail {

namespace {

// Up to 200 %: past it a page's image is large enough that drawing two more
// for every page shown would cost more than the wait it saves.
constexpr double kMaxDrawnAheadDpi = 300;

// The pages either side of the one on view, drawn after it into the render
// cache at its resolution: a reader turns to one of them next, and it is
// then shown without waiting for its render. The next page is drawn first
// (the pool takes the newest job first); a page already in the cache is
// not drawn again.
void draw_neighbours_ahead(AppState& state, Runtime& runtime, std::uint64_t page, double dpi) {
  if (dpi > kMaxDrawnAheadDpi) return;
  std::uint64_t count = 0;
  {
    auto doc = state.document->read();
    if (!*doc) return;
    count = (*doc)->page_count();
  }
  const auto draw = [&state, &runtime, dpi](std::uint64_t index) {
    runtime.pages().post([&state, &runtime, index, dpi] { (void)render_page(state, runtime, index, dpi); });
  };
  if (page > 0 && page - 1 < count) draw(page - 1);
  if (page + 1 < count) draw(page + 1);
}

}  // namespace

// Every one runs as a task: a cache hit answers at once, and a miss waits
// for the blocking pool without holding up the calls behind it. The pages
// on view and the thumbnails have pools of their own: neither waits behind
// the other, nor behind the other tasks.
CommandList page_image_command_entries() {
  return {
      command(
          "render_page", request(key<std::uint64_t>("pageIndex"), key<double>("dpi")),
          [](Context& c, std::uint64_t page, double dpi) {
            auto image = render_page(c.state, c.runtime, page, dpi);
            if (image) draw_neighbours_ahead(c.state, c.runtime, page, dpi);
            return image;
          },
          Run::kPages),
      command(
          "render_thumbnail", request(key<std::uint64_t>("pageIndex")),
          [](Context& c, std::uint64_t page) { return render_thumbnail(c.state, page); }, Run::kThumbnails),
      command(
          "render_compare_page", request(key<std::uint64_t>("pageIndex"), key<double>("dpi")),
          [](Context& c, std::uint64_t page, double dpi) { return render_compare_page(c.state, c.runtime, page, dpi); },
          Run::kPages),
      command(
          "save_page_as_png", request(key<std::uint64_t>("pageIndex"), key<std::string>("savePath")),
          [](Context& c, std::uint64_t page, std::string path) {
            return save_page_as_png(c.state, c.runtime, page, path);
          },
          Run::kTask),
  };
}

}  // namespace parvela::app::dispatch_detail

#include "app/commands/dispatch_support.h"
#include "app/commands/page_images.h"

namespace parvela::app::dispatch_detail {

// Every one runs as a task: a cache hit answers at once, and a miss waits
// for the blocking pool without holding up the calls behind it. The pages
// on view and the thumbnails have pools of their own: neither waits behind
// the other, nor behind the other tasks.
CommandList page_image_command_entries() {
  return {
      command(
          "render_page", request(key<std::uint64_t>("pageIndex"), key<double>("dpi")),
          [](Context& c, std::uint64_t page, double dpi) { return render_page(c.state, c.runtime, page, dpi); },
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

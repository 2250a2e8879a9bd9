#include "app/commands/dispatch_support.h"
#include "app/commands/page_images.h"

namespace parvela::app::dispatch_detail {

// Every one runs as a task: a cache hit answers at once, and a miss waits
// for the blocking pool without holding up the calls behind it. Thumbnails
// have a pool of their own and never wait behind the main view's renders.
CommandList page_image_command_entries() {
  return legacy({
      {"render_page",
       {true, [](Context& c) {
          PV_ARG(page, std::uint64_t, "pageIndex");
          PV_ARG(dpi, double, "dpi");
          return reply(render_page(c.state, c.runtime, *page, *dpi));
        }}},
      {"render_thumbnail",
       {true,
        [](Context& c) {
          PV_ARG(page, std::uint64_t, "pageIndex");
          return reply(render_thumbnail(c.state, *page));
        },
        Lane::kThumbnails}},
      {"render_compare_page",
       {true, [](Context& c) {
          PV_ARG(page, std::uint64_t, "pageIndex");
          PV_ARG(dpi, double, "dpi");
          return reply(render_compare_page(c.state, c.runtime, *page, *dpi));
        }}},
      {"save_page_as_png",
       {true, [](Context& c) {
          PV_ARG(page, std::uint64_t, "pageIndex");
          PV_ARG(path, std::string, "savePath");
          return reply(save_page_as_png(c.state, c.runtime, *page, *path));
        }}},
  });
}

}  // namespace parvela::app::dispatch_detail

// The comparison commands: the second, read-only document and the line
// comparison of its pages with the active document's.
#include "app/commands/dispatch_support.h"

#include <cstdint>
#include <string>
#include <vector>

#include "app/commands/compare.h"

namespace parvela::app::dispatch_detail {

CommandList compare_command_entries() {
  return {
      command("open_compare_pdf", request(key<std::string>("path")),
              [](Context& c, std::string path) { return open_compare_pdf(c.state, path); }),
      command("close_compare", [](Context& c) { close_compare(c.state); }),
      command("get_compare_page_info", request(key<std::uint64_t>("pageIndex")),
              [](Context& c, std::uint64_t page) { return get_compare_page_info(c.state, page); }),
      command("compare_page_diff", request(key<std::uint64_t>("pageIndex")),
              [](Context& c, std::uint64_t page) { return compare_page_diff(c.state, page); }),
      command("compare_changed_pages", [](Context& c) { return compare_changed_pages(c.state); }),
  };
}

}  // namespace parvela::app::dispatch_detail

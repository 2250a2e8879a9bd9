// The comparison commands: the second, read-only document and the line
// comparison of its pages with the active document's.
#include "app/commands/dispatch_support.h"

#include <cstdint>
#include <string>
#include <vector>

#include "app/commands/compare.h"

namespace parvela::app::dispatch_detail {

template <>
struct IsRecordAnswer<PageInfo> : std::true_type {};
template <>
struct IsRecordAnswer<std::vector<CompareDiffEntry>> : std::true_type {};

CommandList compare_command_entries() {
  using U64 = std::uint64_t;
  return legacy({
      {"open_compare_pdf",
       {false, [](Context& c) {
          PV_ARG(path, std::string, "path");
          return reply(open_compare_pdf(c.state, *path));
        }}},
      {"close_compare",
       {false, [](Context& c) {
          close_compare(c.state);
          return Answer::value("null");
        }}},
      {"get_compare_page_info",
       {false, [](Context& c) {
          PV_ARG(index, U64, "pageIndex");
          return reply(get_compare_page_info(c.state, *index));
        }}},
      {"compare_page_diff",
       {false, [](Context& c) {
          PV_ARG(index, U64, "pageIndex");
          return reply(compare_page_diff(c.state, *index));
        }}},
      {"compare_changed_pages", {false, [](Context& c) { return reply(compare_changed_pages(c.state)); }}},
  });
}

}  // namespace parvela::app::dispatch_detail

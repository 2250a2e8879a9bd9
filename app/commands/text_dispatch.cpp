// The commands that read the active document's text: search, the text
// layers of a page, plain text, the text file and the drawing listing.
#include "app/commands/dispatch_support.h"

#include <cstdint>
#include <string>
#include <vector>

#include "app/commands/text.h"

namespace parvela::app::dispatch_detail {

template <>
struct IsRecordAnswer<std::vector<SearchHit>> : std::true_type {};
template <>
struct IsRecordAnswer<std::vector<TextSpan>> : std::true_type {};
template <>
struct IsRecordAnswer<std::vector<TextLine>> : std::true_type {};
template <>
struct IsRecordAnswer<std::vector<TextBlock>> : std::true_type {};

namespace {

using U64 = std::uint64_t;

}  // namespace

CommandList text_command_entries() {
  return legacy({
      {"search_text",
       {false, [](Context& c) {
          PV_ARG(query, std::string, "query");
          return reply(search_text(c.state, *query));
        }}},
      {"get_text_spans",
       {false, [](Context& c) {
          PV_ARG(index, U64, "pageIndex");
          return reply(get_text_spans(c.state, *index));
        }}},
      {"get_text_lines",
       {false, [](Context& c) {
          PV_ARG(index, U64, "pageIndex");
          return reply(get_text_lines(c.state, *index));
        }}},
      {"get_text_blocks",
       {false, [](Context& c) {
          PV_ARG(index, U64, "pageIndex");
          return reply(get_text_blocks(c.state, *index));
        }}},
      {"extract_text",
       {false, [](Context& c) {
          PV_ARG(index, U64, "pageIndex");
          return reply(extract_text(c.state, *index));
        }}},
      {"extract_all_text", {false, [](Context& c) { return reply(extract_all_text(c.state)); }}},
      {"save_text_to_file",
       {false, [](Context& c) {
          PV_ARG(path, std::string, "savePath");
          return reply(save_text_to_file(c.state, *path));
        }}},
      {"debug_draw_commands",
       {false, [](Context& c) {
          PV_ARG(index, U64, "pageIndex");
          return reply(debug_draw_commands(c.state, *index));
        }}},
  });
}

}  // namespace parvela::app::dispatch_detail

// The commands that read the active document's text: search, the text
// layers of a page, plain text, the text file and the drawing listing.
#include "app/commands/dispatch_support.h"

#include <cstdint>
#include <string>
#include <vector>

#include "app/commands/text.h"

namespace parvela::app::dispatch_detail {

// Ties each command name to the function that carries it out. The request part gives the
// argument's key and type, and the handler takes that value after the context, so the two types
// must agree; a command without a request part takes the context alone. The handlers only pass the
// state and argument on, which leaves page checks, permission refusals and access to the document
// to the functions called. Callers use these names and keys, so a change here must be made on
// their side too.
CommandList text_command_entries() {
  return {
      command("search_text", request(key<std::string>("query")),
              [](Context& c, std::string query) { return search_text(c.state, query); }),
      command("get_text_spans", request(key<std::uint64_t>("pageIndex")),
              [](Context& c, std::uint64_t page) { return get_text_spans(c.state, page); }),
      command("get_text_lines", request(key<std::uint64_t>("pageIndex")),
              [](Context& c, std::uint64_t page) { return get_text_lines(c.state, page); }),
      command("get_text_blocks", request(key<std::uint64_t>("pageIndex")),
              [](Context& c, std::uint64_t page) { return get_text_blocks(c.state, page); }),
      command("extract_text", request(key<std::uint64_t>("pageIndex")),
              [](Context& c, std::uint64_t page) { return extract_text(c.state, page); }),
      command("extract_all_text", [](Context& c) { return extract_all_text(c.state); }),
      command("save_text_to_file", request(key<std::string>("savePath")),
              [](Context& c, std::string path) { return save_text_to_file(c.state, path); }),
      command("debug_draw_commands", request(key<std::uint64_t>("pageIndex")),
              [](Context& c, std::uint64_t page) { return debug_draw_commands(c.state, page); }),
  };
}

}  // namespace parvela::app::dispatch_detail

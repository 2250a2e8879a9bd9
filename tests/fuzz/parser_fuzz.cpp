// Reads the input as a run of indirect objects and plain objects, once with
// stream decoding and once without, the way loading and repair walk a file.
#include <cstddef>
#include <cstdint>

#include "engine/syntax/parser.h"

namespace {

using parvela::engine::ByteSpan;
using parvela::engine::Parser;
using parvela::engine::ParseOptions;

void walk(ByteSpan input, bool decode) {
  Parser parser(input, ParseOptions{.decode_streams = decode});
  while (!parser.at_end()) {
    const std::size_t start = parser.position();
    if (!parser.parse_indirect_object()) {
      parser.set_position(start);
      if (!parser.parse_object()) parser.set_position(start);
    }
    // Every round must make progress, whatever the parser did.
    if (parser.position() <= start) parser.set_position(start + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteSpan input(data, size);
  walk(input, true);
  walk(input, false);
  (void)parvela::engine::read_name_token(input);
  (void)parvela::engine::find_endstream(input, 0);
  return 0;
}

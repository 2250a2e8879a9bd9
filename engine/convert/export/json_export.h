// The text runs of a document as one compact JSON text: every page with its
// number, media-box size and rotation, and its text fragments with font,
// style, position and link. Keys are written in a fixed order, without
// white space, so the same document always gives the same bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/convert/layout/text_runs.h"
#include "engine/syntax/error.h"

namespace parvela::engine {
class Document;
}

namespace parvela::engine::convert {

struct JsonExportOptions {
  // 0-based, inclusive; absent means from the first or to the last page.
  std::optional<std::size_t> first_page;
  std::optional<std::size_t> last_page;
  bool include_positions = true;
};

// A page whose runs cannot be read fails the export with its error; a page
// whose geometry cannot be read is written with width, height and
// rotation 0.
Result<std::string> pdf_to_json(const Document& document, const JsonExportOptions& options);

// One fragment object.
std::string json_export_text_item(const TextRun& run, bool include_positions);

// `text` as a JSON string literal, quotes included. Control characters are
// escaped, everything else (the slash, DEL, non-ASCII) is kept as it is.
void json_escape_into(std::string& out, std::string_view text);

// Fixed-point with `decimals` digits, rounded from the exact binary value
// (ties to even); a value that is not a finite number is written as 0 so
// the output always parses.
std::string json_fixed(double value, int decimals);

}  // namespace parvela::engine::convert

// A document's text as Rich Text Format: one paragraph per text line, each
// run with its font (one of three), size, bold, italic and one of four
// colours, and a page break between pages. Columns, tables, pictures and
// positions are not carried over. The output is pure ASCII.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "engine/syntax/error.h"

namespace parvela::engine {
class Document;
}

namespace parvela::engine::convert {

struct RtfExportOptions {
  // 0-based, inclusive; absent means from the first or to the last page.
  std::optional<std::size_t> first_page;
  std::optional<std::size_t> last_page;
};

// A page whose runs cannot be read fails the export with its error.
Result<std::string> pdf_to_rtf(const Document& document, const RtfExportOptions& options);

}  // namespace parvela::engine::convert

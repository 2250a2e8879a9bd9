// PDF to one self-contained HTML page: each page a box of its size, each
// text run an absolutely positioned span in its size, weight, slant and
// font family. Only text is carried over.
#pragma once

#include <string>

#include "engine/syntax/error.h"

namespace parvela::engine {
class Document;
}

namespace parvela::engine::convert {

struct HtmlExportOptions {
  // Written between two pages, on a line of its own.
  std::string page_separator = "<hr class=\"page-break\"/>";
  // Whether the fixed style block goes into the head.
  bool include_styles = true;
};

// The page as UTF-8 HTML, one CSS pixel per point. A page whose text or
// geometry cannot be read fails the export with its error.
Result<std::string> pdf_to_html(const Document& document, const HtmlExportOptions& options);
// The entry point the convert commands call.
Result<std::string> to_html(const Document& document, const HtmlExportOptions& options);

}  // namespace parvela::engine::convert

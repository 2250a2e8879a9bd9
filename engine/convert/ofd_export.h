// A document as an OFD package: a ZIP archive with a root document
// "OFD.xml" and, for every exported page, a page document that places a
// picture of the rendered page and, over it, one text object per text
// run. The structure is simplified: the page list sits in the root
// document, no resource or font files are written, and coordinates are
// PDF points.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {
class Document;
struct PageGeometry;
}

namespace parvela::engine::convert {

struct OfdExportOptions {
  // 0-based, inclusive; absent means from the first or to the last page.
  std::optional<std::size_t> first_page;
  std::optional<std::size_t> last_page;
  double image_dpi = 150.0;
};

// NoPages for a document without pages; a page whose geometry or runs
// cannot be read fails the export with its error. A page that cannot be
// rendered is written without its picture.
Result<Bytes> pdf_to_ofd(const Document& document, const OfdExportOptions& options);

// The page document of page `page_index`, the `ordinal`-th page (from 1)
// of the exported range.
Result<std::string> ofd_page_xml(const Document& document, std::size_t page_index, const PageGeometry& geometry,
                                 std::size_t ordinal);

}  // namespace parvela::engine::convert

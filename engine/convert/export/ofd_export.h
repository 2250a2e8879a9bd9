// A document as an OFD package: a ZIP archive with the entry "OFD.xml",
// the document "Doc_0/Document.xml" with its page list, its fonts
// ("PublicRes.xml") and page pictures ("DocumentRes.xml", "Res/"), and
// for every exported page "Pages/Page_<n>/Content.xml", which places a
// picture of the rendered page and, over it, the page's text as text
// objects, one per run of a line. Objects have numeric IDs unique in the
// document; coordinates are millimetres from the page's top left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {
class Document;
struct FontObjectCache;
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

struct OfdFont {
  std::uint64_t id = 0;
  std::string name;
  bool bold = false;
  bool italic = false;
};
struct OfdImage {
  std::uint64_t id = 0;
  std::string file;  // in the document's "Res" folder
};
// The document's resources and the next free object ID, filled in as the
// pages are written.
struct OfdResources {
  std::vector<OfdFont> fonts;
  std::vector<OfdImage> images;
  std::uint64_t next_id = 1;
};

// The content document of page `page_index`, showing the picture resource
// `image` when given; the fonts its text uses join `res`. `fonts`, when
// given, is the font records shared with the document's other pages.
Result<std::string> ofd_page_xml(const Document& document, std::size_t page_index, const PageGeometry& geometry,
                                 OfdResources& res, std::optional<std::uint64_t> image,
                                 const std::shared_ptr<FontObjectCache>& fonts = nullptr);

}  // namespace parvela::engine::convert

// Presentations as text PDFs: each slide's text, paragraph by paragraph,
// in black Helvetica (embedded, see import_fonts.h), every slide starting a
// new page of the slide's size.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "engine/convert/import/other_to_pdf.h"
#include "engine/document/document.h"
#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine::convert {

// A slide part of the package and the number its name gives it.
struct SlideEntry {
  std::uint64_t number = 0;
  std::string name;
};

// The slides among the entry names ("ppt/slides/slide{N}.xml"), by number.
std::vector<SlideEntry> select_slides(const std::vector<std::string>& names);

// A slide part's text: one line per DrawingML paragraph, XML references
// decoded, white space runs as one space, trimmed.
std::string slide_text(std::string_view xml);

// The slide size of ppt/presentation.xml (p:sldSz cx, cy) in points.
std::optional<std::pair<double, double>> slide_size(std::string_view presentation_xml);

// Fails with the ZIP reader's error, or "PPTX file contains no slides".
// Pages take the slide size of the presentation (the options' page size
// when it names none). Text too long for a page continues on a further
// page of the same size.
Result<Document> pptx_to_pdf(ByteSpan bytes, const TextPageOptions& options, const ImportFontSource& fonts = {});

}  // namespace parvela::engine::convert

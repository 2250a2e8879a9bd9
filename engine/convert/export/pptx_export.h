// PDF to a PresentationML package: one slide per page, one text box per
// text run, placed where the run stands on the page and scaled from the
// page onto the slide. Only text is carried over.
#pragma once

#include <cstdint>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {
class Document;
}

namespace parvela::engine::convert {

// 10 by 7.5 inches, in EMU (12,700 to the point).
inline constexpr std::uint64_t kDefaultSlideWidthEmu = 9'144'000;
inline constexpr std::uint64_t kDefaultSlideHeightEmu = 6'858'000;

// The package bytes. A page whose text or geometry cannot be read fails the
// export with its error; nothing partial is returned.
Result<Bytes> pdf_to_pptx(const Document& document, std::uint64_t slide_width, std::uint64_t slide_height);
// The entry point the convert commands call.
Result<Bytes> to_pptx(const Document& document, std::uint64_t slide_width, std::uint64_t slide_height);

}  // namespace parvela::engine::convert

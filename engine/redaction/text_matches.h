// The characters a page shows, each with its box in page space, for
// redacting every occurrence of a searched text. Unlike the text layers,
// nothing is left out: text clipped away, invisible text and text outside
// the crop box are still in the file and must be found.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/redaction/redaction.h"
#include "engine/syntax/error.h"

namespace parvela::engine {
class Document;
}

namespace parvela::engine::redaction {

struct PositionedChar {
  std::string text;  // one Unicode character, UTF-8
  Rect box{0, 0, 0, 0};  // x1 y1 x2 y2
};

// In drawing order, forms where the page draws them. PageIndex past the
// last page.
Result<std::vector<PositionedChar>> page_characters(const Document& document, std::size_t page_index);

}  // namespace parvela::engine::redaction

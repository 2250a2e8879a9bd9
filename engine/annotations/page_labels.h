// Page labels: the page numbers a viewer shows in place of the physical
// ones, written as one numbering range over the whole document.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/document/document.h"
#include "engine/syntax/error.h"

namespace parvela::engine::annotations {

// "D", "R", "r", "A" or "a"; any other text numbers in decimal.
char page_label_style(std::string_view style);

// Sets the catalog's /PageLabels to one range from the first page with the
// style and the start number, replacing any tree that was there. A start
// below 1 is refused (label numbers begin at 1); a document without pages
// is left as it is.
Result<void> set_page_labels(Document& doc, std::int64_t start, std::string_view style);

}  // namespace parvela::engine::annotations

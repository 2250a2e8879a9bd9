/*
 * Writes a single-range number tree into the document catalog, checking the start number first, so
 * a bad start is an error even for a document without pages.
 */
#include "engine/annotations/page_labels.h"

#include <fmt/format.h>

#include <string>

namespace parvela::engine::annotations {

char page_label_style(std::string_view style) {
  // The size test also keeps style[0] from being read on empty text.
  if (style.size() == 1 && std::string_view("DRrAa").find(style[0]) != std::string_view::npos) return style[0];
  return 'D';
}

Result<void> set_page_labels(Document& doc, std::int64_t start, std::string_view style) {
  if (start < 1) {
    return std::unexpected(PdfError::invalid_argument(fmt::format("Page labels must start at 1 or above (got {})", start)));
  }
  if (doc.page_count() == 0) return {};
  Dictionary range;
  range.set("S", Object::name(std::string(1, page_label_style(style))));
  range.set("St", Object::integer(start));
  Dictionary labels;
  // Key 0 is the index of the first page: start 5 with style r labels the pages v, vi, vii.
  labels.set("Nums", Object::array({Object::integer(0), Object::dictionary(std::move(range))}));
  const Object* catalog = doc.object_opt(doc.root);
  if (catalog == nullptr) return std::unexpected(PdfError::object_not_found(doc.root));
  if (catalog->dict_of() == nullptr) return {};
  doc.objects[doc.root].dict_of_mut()->set("PageLabels", Object::dictionary(std::move(labels)));
  return {};
}

}  // namespace parvela::engine::annotations

// List labels at the start of a paragraph's text: what the text flow uses
// to start a paragraph at a list item and the DOCX export to make lists.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace parvela::engine::convert {

enum class DocxListKind : std::uint8_t { None, Bullet, Numbered };

namespace docx {

struct ListMarker {
  DocxListKind kind = DocxListKind::None;
  std::size_t content_offset = 0;
  // The number of a decimal label closed by "." ("12. "); 0 for bullets
  // and for labels a decimal list cannot show ("iv. ", "A) ", "3) ").
  int number = 0;
};
// "• ", "- ", "1. ", "iv) ", "A. " and the like at the start of `text`.
ListMarker detect_list_marker(std::string_view text);

}  // namespace docx

}  // namespace parvela::engine::convert

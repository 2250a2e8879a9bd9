// List labels at the start of a paragraph's text.
#include "engine/convert/layout/list_marker.h"

#include <algorithm>
#include <iterator>

#include "engine/syntax/strings.h"

namespace parvela::engine::convert::docx {

// The first character picks the branch: ASCII bullet, digits, letters, then the other bullet
// signs. Offsets count bytes of `text`, leading white space included; no label gives None with
// offset 0.
ListMarker detect_list_marker(std::string_view text) {
  auto skip_white = [&](std::size_t pos) {
    while (pos < text.size()) {
      std::size_t next = pos;
      if (!is_unicode_white_space(read_utf8_char(text, next))) break;
      pos = next;
    }
    return pos;
  };
  auto is_space_or_tab = [&](std::size_t pos) { return pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'); };
  auto after_label = [&](std::size_t end) -> ListMarker {
    // The label must be closed by "." or ")" and a space or tab.
    if (end < text.size() && (text[end] == '.' || text[end] == ')') && is_space_or_tab(end + 1)) {
      // Steps over the closer and the blank just checked, then any further white space: "12. Foo"
      // has `end` 2 and content at 4.
      return {DocxListKind::Numbered, skip_white(end + 2)};
    }
    return {};
  };
  const std::size_t start = skip_white(0);
  if (start >= text.size()) return {};
  const char first = text[start];
  if ((first == '*' || first == '-') && is_space_or_tab(start + 1)) return {DocxListKind::Bullet, skip_white(start + 2)};
  if (first >= '0' && first <= '9') {
    std::size_t end = start;
    int number = 0;
    // Three digits at most, so the number cannot overflow; "2024. " stops before the 4, which is
    // no closer, and gives no label.
    while (end < text.size() && end - start < 3 && text[end] >= '0' && text[end] <= '9') {
      number = number * 10 + (text[end] - '0');
      ++end;
    }
    ListMarker marker = after_label(end);
    // A marker that was found proves `end` lies inside the text, so the kind must be tested first.
    if (marker.kind != DocxListKind::None && text[end] == '.') marker.number = number;
    return marker;
  }
  if (is_ascii_letter(first)) {
    // Four letters at most: "viii. " is a label, "xviii. " is not.
    std::size_t end = start;
    while (end < text.size() && end - start < 4 && is_ascii_letter(text[end])) ++end;
    const std::string_view label = text.substr(start, end - start);
    // Several letters count only when all are among c, i, l, v and x, so "to. " is text; a single
    // letter may be any.
    const bool roman = label.find_first_not_of("cilvxCILVX") == std::string_view::npos;
    if (!roman && label.size() != 1) return {};
    return after_label(end);
  }
  std::size_t pos = start;
  const char32_t c = read_utf8_char(text, pos);
  static constexpr char32_t kBullets[] = {0x2022, 0x2023, 0x2043, 0x25AA, 0x25CF, 0x25E6, 0x25A0, 0x00B7};
  // A bullet sign that ends the text has no white space after it and is no label.
  if (std::find(std::begin(kBullets), std::end(kBullets), c) != std::end(kBullets) && pos < text.size()) {
    std::size_t after = pos;
    if (is_unicode_white_space(read_utf8_char(text, after))) return {DocxListKind::Bullet, skip_white(after)};
  }
  return {};
}

}  // namespace parvela::engine::convert::docx

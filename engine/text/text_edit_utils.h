// Small services of the page editors around a text edit: moving the content
// below a line when a paragraph changes height, and list helpers of the
// block and region editors. Pure; unreadable input comes back unchanged.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syntax/object.h"

namespace parvela::engine {

// A number token of the content and its value.
struct OperandRecord {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  double value = 0;
};

// A byte range of the content and the text that takes its place.
struct Replacement {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string text;
};

// A horizontal extent of a stream's space: the column content must lie in
// to be moved. The default is the whole width.
struct HorizontalExtent {
  double left = -std::numeric_limits<double>::infinity();
  double right = std::numeric_limits<double>::infinity();
};

// Every graphic and text position below `threshold` moves down by `delta`
// (up for a negative delta), of what lies inside `within`: a text line by
// where it starts, a path or a placed image or form only when it lies
// wholly inside. Quote operators are not followed: expand them first.
Bytes shift_content_below(ByteSpan content, double threshold, double delta, HorizontalExtent within = {});
// Adds the replacement of the operand by value − delta when it lies below
// the threshold.
void shift_operand(double threshold, double delta, std::vector<Replacement>& replacements,
                   const OperandRecord& operand);
// Applies non-overlapping replacements given in stream order.
Bytes apply_replacements(ByteSpan content, const std::vector<Replacement>& replacements);

struct TextRegion {
  double left = 0, right = 0, bottom = 0, top = 0;
  double horizontal_tolerance = 0, vertical_tolerance = 0;
};

// A non-empty text whose box overlaps the region horizontally and whose
// vertical centre lies inside it, tolerances included.
bool span_in_region(std::string_view text, double x, double y, double width, double height, const TextRegion& region);

// For any span type with text, x, y, width and height.
template <class Span>
std::vector<Span> spans_in_region(const std::vector<Span>& spans, const TextRegion& region) {
  std::vector<Span> out;
  for (const Span& s : spans) {
    if (span_in_region(s.text, s.x, s.y, s.width, s.height, region)) out.push_back(s);
  }
  return out;
}

template <class Span>
std::vector<std::string> span_texts(const std::vector<Span>& spans) {
  std::vector<std::string> out;
  out.reserve(spans.size());
  for (const Span& s : spans) out.push_back(s.text);
  return out;
}

// One flag per position both lists have: the trimmed lines differ.
std::vector<bool> changed_line_flags(const std::vector<std::string>& old_lines,
                                     const std::vector<std::string>& new_lines);

// Big-endian pairs; a last single byte is a code of its own value.
std::vector<std::uint16_t> collect_u16_codes(ByteSpan bytes);

}  // namespace parvela::engine

// Positioned page text and its coarser views: one span per shown string,
// spans merged into words and phrases, lines, and paragraph blocks. The
// grouping is pure computation over lists; it reads no document and cannot
// fail.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/syntax/object_id.h"

namespace parvela::engine {

// One string of a text-showing operator: the stream that holds it, the
// operator's place among the stream's text-showing operators and the
// string's among those of its array.
struct ShowLocation {
  ObjectId stream;
  std::uint32_t ordinal = 0;
  std::uint32_t string = 0;
  bool operator==(const ShowLocation&) const = default;
};

// One shown string in page space (PDF units, y up, no rotation or crop
// offset applied).
struct TextSpan {
  std::string text;       // UTF-8
  std::string font_name;  // the Tf resource name; empty when none was set
  std::string base_font;
  // The Tf size scaled by the vertical scale of text matrix × CTM.
  double font_size = 0;
  double x = 0, y = 0, width = 0, height = 0;
  // The text matrix's translation at the show (rise included), in the user
  // space of the stream that holds the operators: what an editor writes.
  double raw_x = 0, raw_y = 0;
  double raw_font_size = 0;
  std::array<double, 3> color{};
  std::uint64_t index = 0;
  std::optional<ObjectId> source_stream;
  // Render mode 3 or 7: neither filled nor stroked (OCR text layers).
  bool invisible = false;
  // The strings the span was made of, in the order it reads them; empty
  // for text of an annotation's appearance.
  std::vector<ShowLocation> shows{};
  // The handle the application names the span by; empty until it does.
  std::string id{};
};

struct TextLine {
  std::string text;
  std::string font_name;
  std::string base_font;
  double font_size = 0;
  double x = 0, y = 0, width = 0, height = 0;
  double raw_x = 0, raw_y = 0;
  double raw_font_size = 0;
  std::array<double, 3> color{};
  std::uint64_t line_index = 0;
  std::vector<TextSpan> spans;
  std::string id{};
};

struct TextBlock {
  std::string text;
  double x = 0, y = 0, width = 0, height = 0;
  double raw_x = 0, raw_y = 0;
  double leading = 0;
  double font_size = 0;
  double raw_font_size = 0;
  std::string font_name;
  std::string base_font;
  std::array<double, 3> color{};
  std::uint64_t block_index = 0;
  std::vector<std::string> line_texts;
  // The lines as one flowing text, words a hyphen broke at a line's end
  // joined again: what a paragraph editor shows.
  std::string paragraph_text = {};
  std::string id{};
};

// The column a block stands in, found from the blocks of its page (page
// space): the extent of the blocks stacked with it, and the nearest text of
// the columns beside it, infinite where there is none.
struct TextColumn {
  double left = 0, right = 0;
  double left_limit = -std::numeric_limits<double>::infinity();
  double right_limit = std::numeric_limits<double>::infinity();
  bool beside_left() const { return std::isfinite(left_limit); }
  bool beside_right() const { return std::isfinite(right_limit); }
};
TextColumn find_text_column(const std::vector<TextBlock>& blocks, const TextBlock& block);

// Sorts into reading order (y descending, then x ascending, stable, by the
// total order of doubles) and joins neighbours of one font resource on one
// baseline; indices are renumbered. Fewer than two spans come back as given.
std::vector<TextSpan> merge_adjacent_spans(std::vector<TextSpan> spans);

// Reading order, then lines of spans close on one baseline with the same
// visibility.
std::vector<TextLine> group_spans_into_lines(std::vector<TextSpan> spans);

// Lines (in the order group_spans_into_lines gives) into paragraph blocks.
std::vector<TextBlock> group_lines_into_blocks(std::vector<TextLine> lines);

// One line from a non-empty list of spans in line order.
TextLine measure_line_spans(std::vector<TextSpan> spans, std::uint64_t line_index);
// One block from a non-empty list of lines in block order.
TextBlock measure_block_lines(std::vector<TextLine> lines, std::uint64_t block_index);

}  // namespace parvela::engine

#include "engine/text/text_layout.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <utility>

#include "engine/text/text_reading.h"

namespace parvela::engine {

namespace {

// Newest blocks a line may still join: lines of another column can come
// between two lines of one paragraph.
constexpr std::size_t kMaxOpenBlocks = 8;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Top to bottom, then left to right. The total order keeps the sort valid
// when a coordinate is NaN.
bool reading_before(const TextSpan& a, const TextSpan& b) {
  if (auto c = std::strong_order(b.y, a.y); c != 0) return c < 0;
  return std::strong_order(a.x, b.x) < 0;
}

void sort_reading_order(std::vector<TextSpan>& spans) { std::stable_sort(spans.begin(), spans.end(), reading_before); }

bool ends_with_space(const std::string& s) { return !s.empty() && s.back() == ' '; }
bool begins_with_space(const std::string& s) { return !s.empty() && s.front() == ' '; }

double gap_after(const TextSpan& left, const TextSpan& right) { return right.x - (left.x + left.width); }

bool merges_into(const TextSpan& kept, const TextSpan& s) {
  const double size = s.font_size;
  const double gap = gap_after(kept, s);
  return s.font_name == kept.font_name && std::abs(kept.y - s.y) < 0.5 * size &&
         std::abs(kept.font_size - s.font_size) < 0.5 && gap > -0.3 * size && gap < 0.6 * size;
}

void merge_into(TextSpan& kept, const TextSpan& s) {
  if (gap_after(kept, s) > 0.15 * s.font_size && !ends_with_space(kept.text) && !begins_with_space(s.text)) {
    kept.text += ' ';
  }
  kept.text += s.text;
  kept.width = s.x + s.width - kept.x;
  if (s.height > kept.height) kept.height = s.height;
  kept.invisible = kept.invisible && s.invisible;
  kept.shows.insert(kept.shows.end(), s.shows.begin(), s.shows.end());
}

// Within a band of spans on one baseline, in order along it.
bool joins_line(const TextSpan& last, const TextSpan& s) {
  return gap_after(last, s) < 1.5 * std::max(last.font_size, s.font_size) && last.invisible == s.invisible;
}

// Smallest and largest over values that are numbers: NaN loses to any
// number in fmin and fmax.
struct Bounds {
  double min_x = kNaN, min_y = kNaN, max_x = kNaN, max_y = kNaN;
  void add(double x, double y, double w, double h) {
    min_x = std::fmin(min_x, x);
    min_y = std::fmin(min_y, y);
    max_x = std::fmax(max_x, x + w);
    max_y = std::fmax(max_y, y + h);
  }
};

bool line_invisible(const TextLine& line) {
  return !line.spans.empty() &&
         std::all_of(line.spans.begin(), line.spans.end(), [](const TextSpan& s) { return s.invisible; });
}

bool joins_block(const TextLine& last, const TextLine& c, double f) {
  const double drop = last.y - c.y;
  return line_invisible(c) == line_invisible(last) && c.base_font == last.base_font &&
         std::abs(c.x - last.x) < 2.5 * f && std::abs(c.font_size - last.font_size) < 0.1 * f && drop > 0.4 * f &&
         drop < 2.2 * f && std::max(c.x, last.x) < std::min(c.x + c.width, last.x + last.width);
}

double block_leading(const std::vector<TextLine>& lines) {
  std::vector<double> distances;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const double d = std::abs(lines[i - 1].y - lines[i].y);
    if (d > 0.1) distances.push_back(d);
  }
  if (distances.empty()) return 1.2 * lines.front().font_size;
  std::sort(distances.begin(), distances.end());
  return distances[distances.size() / 2];
}

}  // namespace

std::vector<TextSpan> merge_adjacent_spans(std::vector<TextSpan> spans) {
  if (spans.size() < 2) return spans;
  sort_reading_order(spans);
  std::vector<TextSpan> out;
  out.reserve(spans.size());
  for (TextSpan& s : spans) {
    if (!out.empty() && merges_into(out.back(), s)) {
      merge_into(out.back(), s);
    } else {
      out.push_back(std::move(s));
    }
  }
  for (std::size_t i = 0; i < out.size(); ++i) out[i].index = i;
  return out;
}

std::vector<TextLine> group_spans_into_lines(std::vector<TextSpan> spans) {
  sort_reading_order(spans);
  // Bands of spans close to one baseline, top to bottom; a raised or
  // lowered run (a footnote mark, an index) stays in the band of the text
  // it belongs to. Each band is read left to right and split where a gap
  // or a change of visibility parts two lines (two columns, a table).
  std::vector<std::vector<TextSpan>> groups;
  std::size_t i = 0;
  while (i < spans.size()) {
    std::size_t j = i + 1;
    double size = spans[i].font_size;
    double top = spans[i].y;
    while (j < spans.size() && std::abs(top - spans[j].y) < 0.5 * std::max(size, spans[j].font_size)) {
      // The band's baseline follows its largest text, so a small raised
      // run that opened it does not stop the line below it from joining.
      if (spans[j].font_size > size) {
        size = spans[j].font_size;
        top = spans[j].y;
      }
      ++j;
    }
    std::stable_sort(spans.begin() + static_cast<std::ptrdiff_t>(i), spans.begin() + static_cast<std::ptrdiff_t>(j),
                     [](const TextSpan& a, const TextSpan& b) { return std::strong_order(a.x, b.x) < 0; });
    for (std::size_t k = i; k < j; ++k) {
      TextSpan& s = spans[k];
      if (k == i || !joins_line(groups.back().back(), s)) groups.emplace_back();
      groups.back().push_back(std::move(s));
    }
    i = j;
  }
  std::vector<TextLine> lines;
  lines.reserve(groups.size());
  for (auto& group : groups) lines.push_back(measure_line_spans(std::move(group), lines.size()));
  return lines;
}

TextLine measure_line_spans(std::vector<TextSpan> spans, std::uint64_t line_index) {
  TextLine line;
  if (spans.empty()) return line;
  Bounds b;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const TextSpan& s = spans[i];
    b.add(s.x, s.y, s.width, s.height);
    if (i > 0 && gap_after(spans[i - 1], s) > 0.15 * s.font_size && !ends_with_space(line.text) &&
        !begins_with_space(s.text)) {
      line.text += ' ';
    }
    line.text += s.text;
  }
  // The line's font is that of most of its text, not of a mark before it;
  // its place is where its first span on that baseline starts.
  const TextSpan& main = *std::max_element(spans.begin(), spans.end(), [](const TextSpan& a, const TextSpan& c) {
    return a.text.size() < c.text.size();
  });
  const TextSpan& first = *std::find_if(spans.begin(), spans.end(), [&](const TextSpan& s) {
    return &s == &main || (s.font_size == main.font_size && std::abs(s.raw_y - main.raw_y) < 0.1 * main.font_size);
  });
  line.font_name = main.font_name;
  line.base_font = main.base_font;
  line.font_size = main.font_size;
  line.raw_x = first.raw_x;
  line.raw_y = first.raw_y;
  line.raw_font_size = main.raw_font_size;
  line.color = main.color;
  line.x = b.min_x;
  line.y = b.min_y;
  line.width = b.max_x - b.min_x;
  line.height = b.max_y - b.min_y;
  line.line_index = line_index;
  line.spans = std::move(spans);
  return line;
}

std::vector<TextBlock> group_lines_into_blocks(std::vector<TextLine> lines) {
  std::vector<std::vector<TextLine>> groups;
  for (TextLine& c : lines) {
    const double f = std::isnan(c.font_size) ? 1.0 : std::max(c.font_size, 1.0);
    std::vector<TextLine>* target = nullptr;
    const std::size_t open = std::min(groups.size(), kMaxOpenBlocks);
    for (std::size_t k = 0; k < open && target == nullptr; ++k) {
      std::vector<TextLine>& group = groups[groups.size() - 1 - k];
      if (joins_block(group.back(), c, f)) target = &group;
    }
    if (target == nullptr) target = &groups.emplace_back();
    target->push_back(std::move(c));
  }
  std::vector<TextBlock> blocks;
  blocks.reserve(groups.size());
  for (auto& group : groups) blocks.push_back(measure_block_lines(std::move(group), blocks.size()));
  return blocks;
}

TextBlock measure_block_lines(std::vector<TextLine> lines, std::uint64_t block_index) {
  TextBlock block;
  if (lines.empty()) return block;
  Bounds b;
  for (const TextLine& line : lines) {
    b.add(line.x, line.y, line.width, line.height);
    if (!block.line_texts.empty()) block.text += '\n';
    block.text += line.text;
    block.line_texts.push_back(line.text);
  }
  // Size and font of most of the block's text; its place is its first line's.
  const TextLine& first = lines.front();
  const TextLine& main = *std::max_element(lines.begin(), lines.end(), [](const TextLine& a, const TextLine& c) {
    return a.text.size() < c.text.size();
  });
  block.x = b.min_x;
  block.y = b.min_y;
  block.width = b.max_x - b.min_x;
  block.height = b.max_y - b.min_y;
  block.raw_x = first.raw_x;
  block.raw_y = first.raw_y;
  block.leading = block_leading(lines);
  block.font_size = main.font_size;
  block.raw_font_size = main.raw_font_size;
  block.font_name = main.font_name;
  block.base_font = main.base_font;
  block.color = main.color;
  block.block_index = block_index;
  block.paragraph_text = join_broken_lines(block.line_texts);
  return block;
}

TextColumn find_text_column(const std::vector<TextBlock>& blocks, const TextBlock& block) {
  // Text wholly to one side of the block is another column's (or a note
  // beside it): the nearest such edge bounds the column. The column itself
  // is the block with the blocks above and below it that keep within those
  // bounds, so a heading across both columns does not widen it.
  constexpr double kSlack = 1;
  const double left = block.x, right = block.x + block.width;
  TextColumn column{left, right};
  const auto itself = [&](const TextBlock& b) { return b.x == block.x && b.y == block.y && b.width == block.width; };
  for (const TextBlock& b : blocks) {
    if (!std::isfinite(b.x) || !std::isfinite(b.width) || b.width <= 0 || itself(b)) continue;
    if (b.x >= right - kSlack) column.right_limit = std::min(column.right_limit, b.x);
    if (b.x + b.width <= left + kSlack) column.left_limit = std::max(column.left_limit, b.x + b.width);
  }
  for (const TextBlock& b : blocks) {
    if (!std::isfinite(b.x) || !std::isfinite(b.width) || b.width <= 0) continue;
    const double b_right = b.x + b.width;
    const bool overlaps = b.x < right && b_right > left;
    if (!overlaps || b.x < column.left_limit || b_right > column.right_limit) continue;
    column.left = std::min(column.left, b.x);
    column.right = std::max(column.right, b_right);
  }
  return column;
}

}  // namespace parvela::engine

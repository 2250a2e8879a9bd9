/*
 * Lists the characters a page shows, with a box for each, by interpreting its top-level content
 * streams and taking apart the text items that come out. page_characters runs the streams in order
 * through one interpreter state, and add_characters cuts a text item into UTF-8 characters, steps
 * along the baseline by their advances and maps the corners to page space. An error from fetching
 * the streams is passed on.
 */
#include "engine/redaction/text_matches.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/content/interpreter.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/fonts/text_string.h"
#include "engine/text/page_spans.h"

namespace parvela::engine::redaction {

namespace {

// The vertical extent of a glyph as the rewriter measures it, so that a
// match box covers the glyph boxes it will test.
constexpr double kDescent = -0.22;
constexpr double kAscent = 0.85;

void add_characters(const ContentItem::Text& t, std::vector<PositionedChar>& out) {
  std::vector<std::string> chars;
  for (std::size_t pos = 0; pos < t.text.size();) {
    const std::size_t start = pos;
    (void)read_utf8_char(t.text, pos);
    // A read that doesn't move on would keep this loop going for ever, so one byte is taken as a
    // piece of its own.
    if (pos == start) ++pos;
    chars.push_back(t.text.substr(start, pos - start));
  }
  if (chars.empty()) return;
  double total = 0;
  for (double a : t.advances) total += a;
  // Advances are used one to one when their number matches the characters. Otherwise their sum is
  // shared out: 6 and 6 over three characters give 4 apiece. Without a positive sum, a character
  // gets half the font size.
  const bool per_char = t.advances.size() == chars.size();
  const double even = per_char ? 0 : (total > 0 ? total : 0.5 * t.font_size * static_cast<double>(chars.size())) /
                                         static_cast<double>(chars.size());
  const Matrix n = matrix_concat(t.text_matrix, t.ctm);
  double x = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const double advance = per_char ? t.advances[i] : even;
    // The matrix may rotate or skew, so all four corners are mapped and the upright box around
    // them is kept.
    double min_x = std::numeric_limits<double>::infinity(), min_y = min_x, max_x = -min_x, max_y = -min_x;
    for (double cx : {x, x + advance}) {
      for (double cy : {kDescent * t.font_size, kAscent * t.font_size}) {
        const double px = n[0] * cx + n[2] * cy + n[4], py = n[1] * cx + n[3] * cy + n[5];
        if (std::isnan(px) || std::isnan(py)) continue;
        min_x = std::min(min_x, px);
        min_y = std::min(min_y, py);
        max_x = std::max(max_x, px);
        max_y = std::max(max_y, py);
      }
    }
    out.push_back({std::move(chars[i]), {min_x, min_y, max_x, max_y}});
    x += advance;
  }
}

}  // namespace

Result<std::vector<PositionedChar>> page_characters(const Document& document, std::size_t page_index) {
  PV_TRY(entries, page_content_streams(document, page_index));
  const Object* resources = page_stream_resources(entries);
  InterpreterContext context(&document, resources);
  // Lives outside the loop so that state set in one stream carries over into the next.
  InterpreterState state(context.budget->limits);
  std::vector<PositionedChar> out;
  std::vector<ContentItem> items;
  for (const ContentStreamEntry& e : entries) {
    if (!e.top_level) continue;
    const Object* stream = document.object_opt(e.stream);
    if (!stream || !stream->as_stream()) continue;
    const Bytes data = content::decode_stream_data(document, *stream->as_stream());
    items.clear();
    interpret_content_with_state(context, data, state, items);
    for (const ContentItem& item : items) {
      if (const auto* t = item.get_if<ContentItem::Text>()) add_characters(*t, out);
    }
  }
  return out;
}

}  // namespace parvela::engine::redaction

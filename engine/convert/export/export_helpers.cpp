/*
 * Turns positioned text runs into reading-order lines, writes single runs as RTF, and limits a
 * requested page range to the pages there are. rtf_run_text drives the RTF part: it picks font,
 * size and colour numbers, then sends the text through append_rtf_escaped. The functions share no
 * state.
 */
#include "engine/convert/export/export_helpers.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <fmt/format.h>

#include "engine/convert/package/xml_text.h"
#include "engine/fonts/text_string.h"

namespace parvela::engine::convert {

std::vector<std::vector<TextRun>> group_runs_into_lines(std::vector<TextRun> runs) {
  std::stable_sort(runs.begin(), runs.end(), [](const TextRun& a, const TextRun& b) {
    const std::strong_ordering by_y = std::strong_order(b.y, a.y);
    if (by_y != 0) return by_y < 0;
    return std::strong_order(a.x, b.x) < 0;
  });
  std::vector<std::vector<TextRun>> lines;
  std::vector<TextRun> line;
  double previous_y = 0;
  for (TextRun& run : runs) {
    // Each run is measured against the one before it, so y values 700, 698 and 695.5 share a line
    // although its ends are 4.5 apart.
    if (!line.empty() && std::fabs(run.y - previous_y) > kLineYTolerance) {
      lines.push_back(std::move(line));
      // A moved-from vector has unspecified contents, so it is emptied before reuse.
      line.clear();
    }
    previous_y = run.y;
    line.push_back(std::move(run));
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

namespace {

int rtf_font_number(std::string_view font) {
  if (font.find("Times") != std::string_view::npos) return 1;
  if (font.find("Courier") != std::string_view::npos) return 2;
  return 0;
}

std::uint32_t rtf_half_points(double font_size) {
  const double half_points = font_size * 2;
  if (!(half_points > 0)) return 0;  // negative sizes and NaN
  // Casting a double that the integer type cannot hold is undefined, hence the cap.
  if (half_points >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(half_points);
}

// Matches exact colours only; black and near misses give 0, for which rtf_run_text writes no
// colour command.
int rtf_color_number(const std::array<std::uint8_t, 3>& color) {
  using Rgb = std::array<std::uint8_t, 3>;
  if (color == Rgb{255, 0, 0}) return 2;
  if (color == Rgb{0, 0, 255}) return 3;
  if (color == Rgb{0, 128, 0}) return 4;
  return 0;
}

void append_rtf_unicode(std::string& out, std::uint16_t unit) {
  // RTF takes a signed 16-bit number here, so 0xD83D is written as -10179. The question mark is
  // what readers without Unicode support show.
  const int value = unit >= 0x8000 ? static_cast<int>(unit) - 0x10000 : static_cast<int>(unit);
  out += fmt::format("\\u{}?", value);
}

void append_rtf_escaped(std::string& out, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = read_utf8_char(text, pos);
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c > 0xFFFF) {
      // Units are 16 bits wide, so U+1F600 becomes the surrogate pair 0xD83D, 0xDE00.
      const char32_t v = c - 0x10000;
      append_rtf_unicode(out, static_cast<std::uint16_t>(0xD800 + (v >> 10)));
      append_rtf_unicode(out, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      append_rtf_unicode(out, static_cast<std::uint16_t>(c));
    }
  }
}

}  // namespace

std::string rtf_run_text(const TextRun& run) {
  // The closing space ends the control word; without it, text starting with a digit would extend
  // the size.
  std::string out = fmt::format("\\f{}\\fs{} ", rtf_font_number(run.font_family), rtf_half_points(run.font_size));
  if (run.bold) out += "\\b ";
  if (run.italic) out += "\\i ";
  const int color = rtf_color_number(run.color);
  if (color != 0) out += fmt::format("\\cf{} ", color);
  append_rtf_escaped(out, run.text);
  if (run.bold) out += "\\b0 ";
  if (run.italic) out += "\\i0 ";
  // A colour left on would paint the line's later black runs too.
  if (color != 0) out += "\\cf0 ";
  return out;
}

std::string escape_xml_entities(std::string_view text) { return xml_escape(text); }

ExportPageRange export_page_range(std::size_t count, std::optional<std::size_t> first,
                                  std::optional<std::size_t> last) {
  // With no pages, count - 1 below would wrap around.
  if (count == 0) return {};
  ExportPageRange r;
  r.first = first ? std::min(*first, count - 1) : 0;
  r.last = last && *last < count - 1 ? *last : count - 1;
  r.empty = r.first > r.last;
  return r;
}

}  // namespace parvela::engine::convert

// Small pieces shared by the RTF and OFD writers: reading-order lines of
// text runs, the RTF fragment of one run, and text escaped for OFD XML.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/convert/layout/text_runs.h"

namespace parvela::engine::convert {

// The pages an export covers, 0-based and inclusive. A start past the end
// counts as the last page; an end at or past the last page is the last
// page; a start after the end, or no pages, covers nothing.
struct ExportPageRange {
  std::size_t first = 0;
  std::size_t last = 0;
  bool empty = true;
};
ExportPageRange export_page_range(std::size_t count, std::optional<std::size_t> first,
                                  std::optional<std::size_t> last);

// Runs at most this far apart in y (points), one step at a time, share a line.
inline constexpr double kLineYTolerance = 3.0;

// Sorts the runs top of the page first, then left to right (a stable sort
// on the total order of doubles, so NaN positions cannot break it), and
// cuts them into lines wherever y jumps by more than kLineYTolerance from
// one run to the next. No runs give no lines.
std::vector<std::vector<TextRun>> group_runs_into_lines(std::vector<TextRun> runs);

// The RTF fragment of one run: font and size, bold and italic on, one of
// three table colours, the escaped text, bold and italic off. Font numbers
// and colour numbers are those of the RTF exporter's tables (fonts:
// Helvetica, Times New Roman, Courier New; colours: black, red, blue, green).
std::string rtf_run_text(const TextRun& run);

// The five markup characters as entities; control characters other than
// tab, line feed and carriage return become a space and U+FFFE / U+FFFF
// are dropped, so the result always fits in well-formed XML.
std::string escape_xml_entities(std::string_view text);

}  // namespace parvela::engine::convert

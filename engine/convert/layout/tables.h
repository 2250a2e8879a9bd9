// Table cells from the positioned text of one page: from the page's drawn
// grid when it has one, else from the alignment of its text, or one cell
// per line when table detection is off. Shared by the spreadsheet, CSV and
// word-processing exports. Coordinates are PDF points, y upwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/content/graphics.h"
#include "engine/convert/layout/text_runs.h"
#include "engine/syntax/strings.h"

namespace parvela::engine {
class Document;
}

namespace parvela::engine::convert {

struct TableExportOptions {
  // 0-based, inclusive; absent means from the first or to the last page.
  std::optional<std::size_t> first_page;
  std::optional<std::size_t> last_page;
  // x tolerance of vertical joining, column clustering and column spans.
  double column_tolerance = 5.0;
  // y tolerance of line grouping, rows and row spans.
  double row_tolerance = 3.0;
  // Off: one cell per text line, all in the first column.
  bool detect_tables = true;
  bool sheet_per_page = true;
};

// Positions of a page's table lines, ascending.
struct RulingGrid {
  std::vector<double> vertical_rules;
  std::vector<double> horizontal_rules;
  bool operator==(const RulingGrid&) const = default;
};

struct TableCell {
  // May hold line feeds (a heading over several lines).
  std::string text;
  std::string font_name;
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  std::uint32_t row_span = 1;
  std::uint32_t col_span = 1;
  double font_size = 0;
  bool bold = false;
  bool italic = false;
  std::array<std::uint8_t, 3> color{};
  bool operator==(const TableCell&) const = default;
};

// Nearby parallel line pieces gathered into one table line; the weight is
// their total length.
struct RulingCluster {
  double position = 0;
  double weight = 0;
};

// Which clusters are long enough to count as table lines: rows need 0.4 of
// the longest horizontal cluster, columns 0.25 of the longest vertical one
// (short column dividers are common where rows are drawn full width). A
// weight that is not a number never counts. Input order is kept.
std::vector<double> collect_row_positions(const std::vector<RulingCluster>& clusters, double largest_weight);
std::vector<double> collect_column_positions(const std::vector<RulingCluster>& clusters, double largest_weight);

// The grid the filled and stroked paths draw, or none with fewer than three
// lines either way.
std::optional<RulingGrid> ruling_grid_from_items(const std::vector<ContentItem>& items);
// The same for a page; none when its content cannot be read.
std::optional<RulingGrid> detect_ruling_grid(const Document& document, std::size_t page_index);

// The cells of one page's runs; with a grid the ruled method, else the
// alignment or plain-line methods as the options say.
std::vector<TableCell> table_cells_from_runs(std::vector<TextRun> runs, const std::optional<RulingGrid>& grid,
                                             const TableExportOptions& options);
// Asks the page for its grid when detection is on, then as above.
std::vector<TableCell> detect_table_cells(const Document& document, std::size_t page_index,
                                          std::vector<TextRun> runs, const TableExportOptions& options);

// Reading order of runs: top of the page first, then left to right.
bool run_reads_before(const TextRun& a, const TextRun& b);
// One insertion step of a sort in reading order: moves the element at
// `position` left past every element that reads after it.
void insert_run_reference(std::vector<const TextRun*>& runs, std::size_t position);
std::vector<TextRun> copy_runs(const std::vector<const TextRun*>& runs);

}  // namespace parvela::engine::convert

#include "engine/convert/layout/tables.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "engine/convert/package/xml_text.h"
#include "engine/document/document.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::convert {
namespace {

// Ruling lines: path pieces at most this far off straight, at least this
// long, and pieces this close together form one line.
constexpr double kFlattenTolerance = 1.0;
constexpr double kMaxRuleSkew = 1.5;
constexpr double kMinRuleLength = 5.0;
constexpr double kRuleClusterGap = 2.5;
constexpr double kRowRuleShare = 0.4;
constexpr double kColumnRuleShare = 0.25;
constexpr std::size_t kMinGridLines = 3;

// Ruled cells: a run sits in the box holding its middle; the middle of a
// line of text is about a third of the size above the baseline.
constexpr double kMiddleRise = 0.35;
constexpr double kNewLineShare = 0.6;
constexpr double kWordGapShare = 0.33;

// Runs on one line less than 0.15 of the size apart are one word.
constexpr double kSpaceGapShare = 0.15;
// A line under a block's first line belongs to it within this many sizes.
constexpr double kBlockLineShare = 1.2;
// How far below its baseline a block reaches, in sizes, for row spans.
constexpr double kBlockDepthShare = 0.8;

// IEEE total order, so stray NaNs cannot break the sorts.
bool total_less(double a, double b) { return std::strong_order(a, b) < 0; }

double width_of(const TextRun& run) {
  double sum = 0;
  for (double a : run.advances) sum += a;
  return sum * run.advance_scale;
}

// ---- ruling grid ----

struct RulePiece {
  double position;
  double length;
};

std::vector<RulingCluster> cluster_pieces(std::vector<RulePiece> pieces) {
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const RulePiece& a, const RulePiece& b) { return total_less(a.position, b.position); });
  std::vector<RulingCluster> clusters;
  std::size_t members = 0;
  double sum = 0;
  double previous = 0;
  for (const RulePiece& p : pieces) {
    if (members > 0 && p.position - previous > kRuleClusterGap) {
      clusters.back().position = sum / static_cast<double>(members);
      members = 0;
      sum = 0;
    }
    if (members == 0) clusters.push_back({0, 0});
    ++members;
    sum += p.position;
    clusters.back().weight += p.length;
    previous = p.position;
  }
  if (members > 0) clusters.back().position = sum / static_cast<double>(members);
  return clusters;
}

double largest_weight(const std::vector<RulingCluster>& clusters) {
  double largest = 0;
  for (const RulingCluster& c : clusters) largest = std::max(largest, c.weight);
  return largest;
}

std::vector<double> positions_with_share(const std::vector<RulingCluster>& clusters, double largest, double share) {
  std::vector<double> kept;
  for (const RulingCluster& c : clusters)
    if (c.weight >= share * largest) kept.push_back(c.position);
  return kept;
}

void collect_pieces(const Path& path, const Matrix& ctm, std::vector<RulePiece>& vertical,
                    std::vector<RulePiece>& horizontal) {
  for (const Polyline& line : flatten_path(path, kFlattenTolerance)) {
    for (std::size_t i = 1; i < line.size(); ++i) {
      Point a = apply_matrix(ctm, line[i - 1]);
      Point b = apply_matrix(ctm, line[i]);
      double dx = std::abs(b.x - a.x);
      double dy = std::abs(b.y - a.y);
      if (dx <= kMaxRuleSkew && dy >= kMinRuleLength)
        vertical.push_back({(a.x + b.x) / 2, dy});
      else if (dy <= kMaxRuleSkew && dx >= kMinRuleLength)
        horizontal.push_back({(a.y + b.y) / 2, dx});
    }
  }
}

// ---- ruled cells ----

struct GridKey {
  std::size_t row;
  std::size_t col;
  auto operator<=>(const GridKey&) const = default;
};

// The number of rules strictly above `y` (rules ascending).
std::size_t rules_above(const std::vector<double>& rules, double y) {
  return static_cast<std::size_t>(rules.end() - std::upper_bound(rules.begin(), rules.end(), y));
}

// The number of rules strictly left of `x`.
std::size_t rules_left_of(const std::vector<double>& rules, double x) {
  return static_cast<std::size_t>(std::lower_bound(rules.begin(), rules.end(), x) - rules.begin());
}

}  // namespace

namespace {

std::string join_box_runs(std::vector<const TextRun*>& box) {
  std::stable_sort(box.begin(), box.end(), [](const TextRun* a, const TextRun* b) { return run_reads_before(*a, *b); });
  std::string text;
  for (std::size_t i = 0; i < box.size(); ++i) {
    const TextRun& run = *box[i];
    if (i > 0) {
      const TextRun& p = *box[i - 1];
      double s = std::isnan(p.font_size) ? 1.0 : std::max(p.font_size, 1.0);
      bool apart = std::abs(run.y - p.y) > kNewLineShare * s || run.x - (p.x + width_of(p)) > kWordGapShare * s;
      if (apart && !text.empty() && text.back() != ' ') text += ' ';
    }
    text += run.text;
  }
  return std::string(trim_unicode_white_space(text));
}

std::vector<TableCell> ruled_cells(const std::vector<TextRun>& runs, const RulingGrid& grid) {
  std::map<GridKey, std::vector<const TextRun*>> boxes;
  for (const TextRun& run : runs) {
    double centre_x = run.x + width_of(run) / 2;
    double middle_y = run.y + kMiddleRise * run.font_size;
    const std::size_t row = rules_above(grid.horizontal_rules, middle_y);
    // Text above or below the grid is no part of it: its lines stay
    // whole in the first column rather than cut at the grid's columns.
    const bool outside = row == 0 || row == grid.horizontal_rules.size();
    const std::size_t first_column = grid.vertical_rules.empty() ? 0 : 1;
    boxes[{row, outside ? first_column : rules_left_of(grid.vertical_rules, centre_x)}].push_back(&run);
  }
  // Rows and columns of the drawn grid that hold no run get no number.
  std::map<std::size_t, std::uint32_t> row_numbers;
  std::map<std::size_t, std::uint32_t> col_numbers;
  for (const auto& [key, box] : boxes) {
    row_numbers.emplace(key.row, 0);
    col_numbers.emplace(key.col, 0);
  }
  std::uint32_t n = 0;
  for (auto& [row, number] : row_numbers) number = n++;
  n = 0;
  for (auto& [col, number] : col_numbers) number = n++;

  std::vector<TableCell> cells;
  for (auto& [key, box] : boxes) {
    std::string text = join_box_runs(box);
    if (text.empty()) continue;
    const TextRun& first = *box.front();
    TableCell cell;
    cell.text = std::move(text);
    cell.font_name = first.font_family;
    cell.color = first.color;
    cell.row = row_numbers[key.row];
    cell.col = col_numbers[key.col];
    cell.font_size = first.font_size;
    for (const TextRun* run : box) {
      if (total_less(cell.font_size, run->font_size)) cell.font_size = run->font_size;
      cell.bold = cell.bold || run->bold;
      cell.italic = cell.italic || run->italic;
    }
    cells.push_back(std::move(cell));
  }
  return cells;
}

// ---- unruled cells ----

// A run as it grows by the runs merged into it; advances are in points.
struct Segment {
  std::string text;
  std::string font_name;
  std::vector<double> advances;
  double x = 0;
  double y = 0;
  double font_size = 0;
  // Right end of the widest line, for blocks of several lines.
  double right = 0;
  bool bold = false;
  bool italic = false;
  std::array<std::uint8_t, 3> color{};
};

double advance_sum(const Segment& s) {
  double sum = 0;
  for (double a : s.advances) sum += a;
  return sum;
}

Segment segment_of(const TextRun& run) {
  Segment s;
  s.text = run.text;
  s.font_name = run.font_family;
  s.advances.reserve(run.advances.size());
  for (double a : run.advances) s.advances.push_back(a * run.advance_scale);
  s.x = run.x;
  s.y = run.y;
  s.font_size = run.font_size;
  s.bold = run.bold;
  s.italic = run.italic;
  s.color = run.color;
  return s;
}

void append_run(Segment& s, const TextRun& run) {
  s.text += run.text;
  for (double a : run.advances) s.advances.push_back(a * run.advance_scale);
}

bool segment_reads_before(const Segment& a, const Segment& b) {
  if (a.y != b.y && !(std::isnan(a.y) && std::isnan(b.y))) return total_less(b.y, a.y);
  return total_less(a.x, b.x);
}

// Runs in reading order, grouped into lines, cut into segments at wide gaps.
std::vector<Segment> line_segments(std::vector<TextRun>& runs, double row_tolerance) {
  std::stable_sort(runs.begin(), runs.end(), run_reads_before);
  std::vector<Segment> segments;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const TextRun& run = runs[i];
    bool same_line = i > 0 && std::abs(run.y - runs[line_start].y) < row_tolerance;
    if (!same_line) {
      line_start = i;
      segments.push_back(segment_of(run));
      continue;
    }
    Segment& s = segments.back();
    double gap = run.x - (s.x + advance_sum(s));
    // Only the pieces of one word join here: a right-aligned number and
    // the text of the next column may stand a blank apart, and the
    // columns sort the pieces of a cell out.
    if (gap < kSpaceGapShare * s.font_size) {
      append_run(s, run);
    } else {
      segments.push_back(segment_of(run));
    }
  }
  for (Segment& s : segments) s.right = s.x + advance_sum(s);
  return segments;
}

std::vector<TableCell> plain_line_cells(std::vector<Segment> segments, double row_tolerance) {
  std::stable_sort(segments.begin(), segments.end(), segment_reads_before);
  std::vector<TableCell> cells;
  double row_y = 0;
  for (const Segment& s : segments) {
    if (cells.empty() || !(std::abs(s.y - row_y) < row_tolerance)) {
      TableCell cell;
      cell.text = s.text;
      cell.font_name = s.font_name;
      cell.row = cells.empty() ? 0 : cells.back().row + 1;
      cell.font_size = s.font_size;
      cell.bold = s.bold;
      cell.italic = s.italic;
      cell.color = s.color;
      cells.push_back(std::move(cell));
      row_y = s.y;
    } else {
      cells.back().text += ' ';
      cells.back().text += s.text;
    }
  }
  return cells;
}

// Segments stacked at one x and less than a line apart become one block
// whose lines are separated by line feeds.
std::vector<Segment> join_blocks(std::vector<Segment> segments, double column_tolerance) {
  std::stable_sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) {
    if (a.x != b.x && !(std::isnan(a.x) && std::isnan(b.x))) return total_less(a.x, b.x);
    return total_less(b.y, a.y);
  });
  std::vector<Segment> blocks;
  for (Segment& next : segments) {
    if (!blocks.empty()) {
      Segment& current = blocks.back();
      double drop = current.y - next.y;
      if (std::abs(next.x - current.x) < column_tolerance && drop > 0 && drop < kBlockLineShare * current.font_size) {
        current.text += '\n';
        current.text += next.text;
        current.advances.insert(current.advances.end(), next.advances.begin(), next.advances.end());
        current.font_size = std::max(current.font_size, next.font_size);
        current.right = std::max(current.right, next.right);
        continue;
      }
    }
    blocks.push_back(std::move(next));
  }
  return blocks;
}

// Row positions, top first: the first y seen stands for all within the
// tolerance of it.
std::vector<double> row_positions(const std::vector<Segment>& blocks, double tolerance) {
  std::set<double> rows;
  for (const Segment& b : blocks) {
    if (!std::isfinite(b.y)) continue;
    auto near = rows.lower_bound(b.y - tolerance);
    bool taken = false;
    for (; near != rows.end() && *near < b.y + tolerance; ++near)
      if (std::abs(*near - b.y) < tolerance) taken = true;
    if (!taken) rows.insert(b.y);
  }
  return {rows.rbegin(), rows.rend()};
}

std::size_t row_index(const std::vector<double>& rows, double y, double tolerance);

// Columns: the stretches of x the blocks cover, parted by gutters that no
// block crosses, so that a column of right-aligned numbers is one column
// however its numbers start. Blocks wider than this share of all the
// text's width (titles, paragraphs) cross columns and are left out, unless
// every block is that wide.
constexpr double kSpanningShare = 0.5;
// Two stretches a blank apart in a row that holds both are the words of
// one column, unless a row has them further apart than this share of the
// size, or the first ends
// at one x (right-aligned) or the second starts at one x (left-aligned)
// in at least half of its rows.
constexpr double kCellGapShare = 0.5;
constexpr double kEdgeTolerance = 1.0;

struct ColumnBand {
  double start = 0;
  double end = 0;
};

// Whether at least half the values, and two or more, lie within the
// tolerance of one another.
bool mostly_equal(std::vector<double> values) {
  if (values.size() < 2) return false;
  std::sort(values.begin(), values.end());
  std::size_t best = 0;
  for (std::size_t i = 0, j = 0; j < values.size(); ++j) {
    while (values[j] - values[i] > kEdgeTolerance) ++i;
    best = std::max(best, j - i + 1);
  }
  return best >= 2 && 2 * best >= values.size();
}

std::vector<ColumnBand> column_bands(const std::vector<Segment>& blocks, const std::vector<double>& rows,
                                     double row_tolerance) {
  double low = HUGE_VAL, high = -HUGE_VAL;
  for (const Segment& b : blocks) {
    if (!std::isfinite(b.x) || !std::isfinite(b.right)) continue;
    low = std::min(low, b.x);
    high = std::max(high, b.right);
  }
  std::vector<const Segment*> used;
  for (const bool narrow_only : {true, false}) {
    for (const Segment& b : blocks) {
      if (!std::isfinite(b.x) || !std::isfinite(b.right)) continue;
      if (narrow_only && b.right - b.x > kSpanningShare * (high - low)) continue;
      used.push_back(&b);
    }
    if (!used.empty()) break;
  }
  std::sort(used.begin(), used.end(), [](const Segment* a, const Segment* b) { return a->x < b->x; });
  // Stretches that overlap, each with its blocks.
  std::vector<ColumnBand> bands;
  std::vector<std::vector<const Segment*>> members;
  for (const Segment* b : used) {
    if (!bands.empty() && b->x <= bands.back().end) {
      bands.back().end = std::max(bands.back().end, b->right);
      members.back().push_back(b);
    } else {
      bands.push_back({b->x, std::max(b->x, b->right)});
      members.push_back({b});
    }
  }
  // Neighbours that hold the words of one column join.
  std::vector<ColumnBand> joined;
  std::vector<const Segment*> last;
  for (std::size_t k = 0; k < bands.size(); ++k) {
    bool join = !joined.empty();
    if (join) {
      std::map<std::size_t, double> ends;  // row: the furthest end in the column so far
      std::vector<double> rights, lefts;
      for (const Segment* b : last) {
        const std::size_t row = row_index(rows, b->y, row_tolerance);
        ends[row] = std::max(ends.count(row) ? ends[row] : -HUGE_VAL, b->right);
        rights.push_back(b->right);
      }
      // Only rows that hold both tell: none, and they stay apart.
      bool shared = false;
      for (const Segment* b : members[k]) {
        lefts.push_back(b->x);
        auto it = ends.find(row_index(rows, b->y, row_tolerance));
        if (it == ends.end()) continue;
        shared = true;
        if (b->x - it->second > kCellGapShare * b->font_size) join = false;
      }
      join = join && shared;
      if (mostly_equal(rights) || mostly_equal(lefts)) join = false;
    }
    if (join) {
      joined.back().end = std::max(joined.back().end, bands[k].end);
      last.insert(last.end(), members[k].begin(), members[k].end());
    } else {
      joined.push_back(bands[k]);
      last = members[k];
    }
  }
  return joined;
}

// The column a block starting at `x` falls in: the first that ends after
// it, else the last.
std::size_t column_of(const std::vector<ColumnBand>& bands, double x) {
  auto it = std::partition_point(bands.begin(), bands.end(), [&](const ColumnBand& b) { return b.end < x; });
  if (it == bands.end()) return bands.empty() ? 0 : bands.size() - 1;
  return static_cast<std::size_t>(it - bands.begin());
}

// Rows are descending and at least the tolerance apart; the first within
// the tolerance of `y`, else row 0.
std::size_t row_index(const std::vector<double>& rows, double y, double tolerance) {
  auto it = std::partition_point(rows.begin(), rows.end(), [&](double r) { return r >= y + tolerance; });
  if (it != rows.begin()) --it;
  for (int tries = 0; tries < 3 && it != rows.end(); ++tries, ++it)
    if (std::abs(*it - y) < tolerance) return static_cast<std::size_t>(it - rows.begin());
  return 0;
}

std::uint32_t span_to(std::size_t start, std::optional<std::size_t> last) {
  if (!last) return 1;
  return static_cast<std::uint32_t>(*last - std::min(start, *last) + 1);
}

std::vector<TableCell> unruled_table_cells(std::vector<Segment> segments, const TableExportOptions& options) {
  std::vector<Segment> blocks = join_blocks(std::move(segments), options.column_tolerance);
  std::vector<double> rows = row_positions(blocks, options.row_tolerance);
  std::vector<ColumnBand> columns = column_bands(blocks, rows, options.row_tolerance);
  std::vector<TableCell> cells;
  cells.reserve(blocks.size());
  // The words of one cell join with a blank, left to right (blocks come
  // in order of x).
  std::map<GridKey, std::size_t> taken;
  for (Segment& b : blocks) {
    TableCell cell;
    cell.row = static_cast<std::uint32_t>(row_index(rows, b.y, options.row_tolerance));
    cell.col = static_cast<std::uint32_t>(column_of(columns, b.x));
    const auto [slot, added] = taken.try_emplace({cell.row, cell.col}, cells.size());
    if (!added) {
      cells[slot->second].text += ' ';
      cells[slot->second].text += b.text;
      continue;
    }
    // The widest line's end: the advances of a block's lines add up to more
    // than any one line is wide.
    std::size_t reach = static_cast<std::size_t>(
        std::partition_point(columns.begin(), columns.end(),
                             [&](const ColumnBand& c) { return c.start < b.right - options.column_tolerance; }) -
        columns.begin());
    cell.col_span = span_to(cell.col, reach > 0 ? std::optional<std::size_t>(reach - 1) : std::nullopt);
    double depth = b.y - kBlockDepthShare * b.font_size + options.row_tolerance;
    std::size_t below = static_cast<std::size_t>(
        std::partition_point(rows.begin(), rows.end(), [&](double r) { return r > depth; }) - rows.begin());
    cell.row_span = span_to(cell.row, below > 0 ? std::optional<std::size_t>(below - 1) : std::nullopt);
    cell.text = std::move(b.text);
    cell.font_name = std::move(b.font_name);
    cell.font_size = b.font_size;
    cell.bold = b.bold;
    cell.italic = b.italic;
    cell.color = b.color;
    cells.push_back(std::move(cell));
  }
  return cells;
}

}  // namespace

std::vector<double> collect_row_positions(const std::vector<RulingCluster>& clusters, double largest_weight) {
  return positions_with_share(clusters, largest_weight, kRowRuleShare);
}

std::vector<double> collect_column_positions(const std::vector<RulingCluster>& clusters, double largest_weight) {
  return positions_with_share(clusters, largest_weight, kColumnRuleShare);
}

std::optional<RulingGrid> ruling_grid_from_items(const std::vector<ContentItem>& items) {
  std::vector<RulePiece> vertical;
  std::vector<RulePiece> horizontal;
  for (const ContentItem& item : items) {
    if (const auto* fill = item.get_if<ContentItem::Fill>())
      collect_pieces(fill->path, fill->ctm, vertical, horizontal);
    else if (const auto* stroke = item.get_if<ContentItem::Stroke>())
      collect_pieces(stroke->path, stroke->ctm, vertical, horizontal);
    else if (const auto* both = item.get_if<ContentItem::FillStroke>())
      collect_pieces(both->path, both->ctm, vertical, horizontal);
  }
  std::vector<RulingCluster> columns = cluster_pieces(std::move(vertical));
  std::vector<RulingCluster> rows = cluster_pieces(std::move(horizontal));
  RulingGrid grid;
  grid.vertical_rules = collect_column_positions(columns, largest_weight(columns));
  grid.horizontal_rules = collect_row_positions(rows, largest_weight(rows));
  if (grid.vertical_rules.size() < kMinGridLines || grid.horizontal_rules.size() < kMinGridLines) return std::nullopt;
  return grid;
}

std::optional<RulingGrid> detect_ruling_grid(const Document& document, std::size_t page_index) {
  auto items = page_content_items(document, page_index);
  if (!items) return std::nullopt;
  return ruling_grid_from_items(*items);
}

std::vector<TableCell> table_cells_from_runs(std::vector<TextRun> runs, const std::optional<RulingGrid>& grid,
                                             const TableExportOptions& options) {
  if (runs.empty()) return {};
  if (options.detect_tables && grid) return ruled_cells(runs, *grid);
  std::vector<Segment> segments = line_segments(runs, options.row_tolerance);
  if (!options.detect_tables) return plain_line_cells(std::move(segments), options.row_tolerance);
  return unruled_table_cells(std::move(segments), options);
}

std::vector<TableCell> detect_table_cells(const Document& document, std::size_t page_index,
                                          std::vector<TextRun> runs, const TableExportOptions& options) {
  if (runs.empty()) return {};
  std::optional<RulingGrid> grid;
  if (options.detect_tables) grid = detect_ruling_grid(document, page_index);
  return table_cells_from_runs(std::move(runs), grid, options);
}

bool run_reads_before(const TextRun& a, const TextRun& b) {
  if (std::strong_order(a.y, b.y) != 0) return total_less(b.y, a.y);
  return total_less(a.x, b.x);
}

void insert_run_reference(std::vector<const TextRun*>& runs, std::size_t position) {
  if (position >= runs.size()) return;
  while (position > 0 && run_reads_before(*runs[position], *runs[position - 1])) {
    std::swap(runs[position], runs[position - 1]);
    --position;
  }
}

std::vector<TextRun> copy_runs(const std::vector<const TextRun*>& runs) {
  std::vector<TextRun> copies;
  copies.reserve(runs.size());
  for (const TextRun* run : runs) copies.push_back(*run);
  return copies;
}

}  // namespace parvela::engine::convert

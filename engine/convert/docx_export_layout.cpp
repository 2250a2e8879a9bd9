// Page layout of the DOCX export: how a page is carried over, and the
// lines, paragraphs, lists, headings and tables of flowing text.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "engine/content/interpreter.h"
#include "engine/convert/docx_export.h"
#include "engine/convert/tables.h"
#include "engine/convert/xml_text.h"
#include "engine/document/document.h"
#include "engine/fonts/text_string.h"
#include "engine/render/renderer.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::convert {

namespace {

// Each page takes one of three routes in convert_page: a rendered picture, text boxes placed where
// the runs stand, or flowing text. Flowing text is built in stages: runs are grouped into lines
// and segments by position, stretches of lines whose segments share left edges become tables, and
// the other lines become paragraphs with heading, list, alignment and spacing guessed from
// page-wide statistics. Where a ruling grid is detected, the runs in it form one table between the
// flowing text before and after it. Lengths are in points with y growing upwards until they are
// turned into twips or box offsets. The grouping stages pass pointers to runs, so the run vector
// must outlive them.
constexpr double kDegreesPerRadian = 57.29577951308232;
// Pages with this many runs or more skip the pairwise overlap test.
constexpr std::size_t kMaxOverlapTestRuns = 251;
// Word allows 63 columns in a table.
constexpr std::size_t kMaxTableColumns = 63;
// Text boxes are widened by this ratio plus this many points.
constexpr double kTextBoxWidthRatio = 1.2;
constexpr double kTextBoxWidthSlack = 12.0;
// Pages with fewer characters than this become pictures.
constexpr std::size_t kSparsePageCharacters = 5;

// IEEE total order: NaNs sort after (positive) or before (negative) every
// number instead of breaking the sort.
bool total_less(double a, double b) {
  // A negative double read as an integer grows with its magnitude, so its lower 63 bits are
  // flipped to reverse that order. As a result -2.0 sorts before -1.0, and -0.0 sorts just before
  // +0.0.
  auto key = [](double v) {
    auto bits = std::bit_cast<std::int64_t>(v);
    return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
  };
  return key(a) < key(b);
}

// Top of the page first, then left to right.
bool before_in_reading_order(const TextRun* a, const TextRun* b) {
  if (total_less(b->y, a->y)) return true;
  if (total_less(a->y, b->y)) return false;
  return total_less(a->x, b->x);
}

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    read_utf8_char(text, pos);
    ++count;
  }
  return count;
}

bool starts_with_white_space(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  return is_unicode_white_space(read_utf8_char(text, pos));
}

bool ends_with_white_space(std::string_view text) {
  if (text.empty()) return false;
  // The loop steps back over at most three continuation bytes, the most a UTF-8 character can
  // have, so malformed text cannot send it further back.
  std::size_t start = text.size() - 1;
  // Back to the lead byte of the last character.
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) --start;
  std::size_t pos = start;
  return is_unicode_white_space(read_utf8_char(text, pos));
}

DocxRun docx_run_of(const TextRun& run) {
  return DocxRun{run.text, run.font_family, run.uri, run.font_size, run.bold, run.italic, run.color};
}

// Sizes may differ by less than half a point. The comparison is with the merged record, which
// keeps the size of its first run, so a slow drift in size over many runs still starts a new
// record.
bool same_style(const DocxRun& record, const TextRun& run) {
  return record.font_family == run.font_family && record.bold == run.bold && record.italic == run.italic &&
         std::abs(record.font_size - run.font_size) < 0.5 && record.color == run.color && record.uri == run.uri;
}

// Every run weighs the same whatever its length, so many short runs pull the mean more than one
// long run does.
double mean_font_size(const std::vector<const TextRun*>& runs) {
  if (runs.empty()) return 0;
  double sum = 0;
  for (const TextRun* r : runs) sum += r->font_size;
  return sum / static_cast<double>(runs.size());
}

}  // namespace

namespace docx {

double run_width(const TextRun& run) {
  double sum = 0;
  for (double a : run.advances) sum += a;
  sum *= run.advance_scale;
  if (sum > 0) return sum;
  // Without a positive sum of advances the width is estimated at half the font size per character:
  // four characters at 12 points give 24.
  return static_cast<double>(count_characters(run.text)) * run.font_size * 0.5;
}

// Expects runs in any order and returns lines from the top of the page down, each split into
// segments at wide horizontal gaps. Those segments are what table detection later counts as cells.
std::vector<LayoutLine> group_runs_into_lines(const std::vector<const TextRun*>& runs, double mean_font_size) {
  std::vector<const TextRun*> order = runs;
  std::stable_sort(order.begin(), order.end(), before_in_reading_order);
  // With a mean size of 12 the tolerance is 4.8 points, enough to keep superscripts on their line;
  // the floor of 3 serves very small text.
  const double tolerance = std::max(0.4 * mean_font_size, 3.0);
  std::vector<std::vector<const TextRun*>> groups;
  for (const TextRun* run : order) {
    // The distance is taken to the first run of the group, not the latest, so a gently sloping row
    // cannot chain its way into the next line. The negated test also gives a run with a NaN
    // position a line of its own.
    if (groups.empty() || !(std::abs(run->y - groups.back().front()->y) < tolerance)) groups.emplace_back();
    groups.back().push_back(run);
  }
  std::vector<LayoutLine> lines;
  lines.reserve(groups.size());
  for (auto& group : groups) {
    // Runs arrive sorted by y first, so those of one line with slightly different baselines can be
    // out of order across it; the segment pass below needs them from left to right.
    std::stable_sort(group.begin(), group.end(), [](const TextRun* a, const TextRun* b) { return total_less(a->x, b->x); });
    LayoutLine line;
    for (const TextRun* run : group) {
      const double right = run->x + run_width(*run);
      // A gap narrower than the run's font size, or than 6 points for smaller text, stays within
      // the segment. Overlapping runs have a negative gap and join too.
      if (!line.segments.empty() && std::max(run->font_size, 6.0) > run->x - line.segments.back().right) {
        LineSegment& seg = line.segments.back();
        seg.runs.push_back(run);
        // A run can end inside an earlier, wider one, so the right edge only ever moves outwards.
        seg.right = std::max(seg.right, right);
      } else {
        line.segments.push_back(LineSegment{{run}, run->x, right});
      }
    }
    // After the second sort this is the baseline of the leftmost run, not of the highest one.
    line.y = group.front()->y;
    line.left = line.segments.front().left;
    line.right = line.segments.front().right;
    for (const LineSegment& seg : line.segments) line.right = std::max(line.right, seg.right);
    lines.push_back(std::move(line));
  }
  return lines;
}

// Joins neighbouring runs of one style and restores the spaces that the page expresses only as
// gaps. The runs must already be in the order in which they are to be read, since each gap is
// measured from the end of the run before.
std::vector<DocxRun> merge_line_runs(const std::vector<const TextRun*>& runs) {
  std::vector<DocxRun> merged;
  const TextRun* previous = nullptr;
  for (const TextRun* run : runs) {
    bool small_gap = true;
    if (previous != nullptr) {
      const double gap = run->x - (previous->x + run_width(*previous));
      // The limit is 0.168 of the larger font size: at 12 points a gap above about 2 points counts
      // as a word space, and a smaller one as kerning.
      small_gap = gap <= std::max({run->font_size, previous->font_size, 1.0}) * 0.28 * 0.6;
    }
    const bool need_space = !(small_gap || (!merged.empty() && ends_with_white_space(merged.back().text)) ||
                              starts_with_white_space(run->text));
    if (!merged.empty() && same_style(merged.back(), *run)) {
      if (need_space) merged.back().text += ' ';
      merged.back().text += run->text;
    } else {
      // The space goes to the end of the earlier record, so the new one starts with its own text.
      // This also closes a bullet set in its own font with the space that detect_list_marker looks
      // for.
      if (need_space && !merged.empty()) merged.back().text += ' ';
      merged.push_back(docx_run_of(*run));
    }
    previous = run;
  }
  return merged;
}

// Returns the kind of list and the byte offset where the content starts, past the marker and the
// white space after it. For "12. Text" that is Numbered and 4. Text without a marker gives the
// default ListMarker.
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
      return {DocxListKind::Numbered, skip_white(end + 2)};
    }
    return {};
  };
  const std::size_t start = skip_white(0);
  if (start >= text.size()) return {};
  const char first = text[start];
  if ((first == '*' || first == '-') && is_space_or_tab(start + 1)) return {DocxListKind::Bullet, skip_white(start + 2)};
  if (first >= '0' && first <= '9') {
    // Up to three digits are read, so "1234. " fails: the character after the third digit is
    // neither "." nor ")".
    std::size_t end = start;
    while (end < text.size() && end - start < 3 && text[end] >= '0' && text[end] <= '9') ++end;
    return after_label(end);
  }
  if (is_ascii_letter(first)) {
    std::size_t end = start;
    while (end < text.size() && end - start < 4 && is_ascii_letter(text[end])) ++end;
    const std::string_view label = text.substr(start, end - start);
    const bool roman = label.find_first_not_of("cilvxCILVX") == std::string_view::npos;
    // Several letters count only when all of them are among c, i, l, v and x, and no more than
    // four are read: "iv) " and "viii. " pass, "Mr. " does not. A single letter may be any.
    if (!roman && label.size() != 1) return {};
    return after_label(end);
  }
  std::size_t pos = start;
  const char32_t c = read_utf8_char(text, pos);
  static constexpr char32_t kBullets[] = {0x2022, 0x2023, 0x2043, 0x25AA, 0x25CF, 0x25E6, 0x25A0, 0x00B7};
  // A bullet that ends the text is not a marker, because white space has to follow it.
  if (std::find(std::begin(kBullets), std::end(kBullets), c) != std::end(kBullets) && pos < text.size()) {
    std::size_t after = pos;
    if (is_unicode_white_space(read_utf8_char(text, after))) return {DocxListKind::Bullet, skip_white(after)};
  }
  return {};
}

}  // namespace docx

namespace {

using docx::LayoutLine;
using docx::LineSegment;

// A stretch of lines, `first` included and `end` excluded, with the mean left edge of each column
// in ascending order.
struct TableCandidate {
  std::vector<double> columns;
  std::size_t first = 0;
  std::size_t end = 0;
};

// Looks for left edges that repeat from line to line. Lines with edges 72 and 200, then 73 and
// 201, give the columns 72.5 and 200.5.
std::optional<std::vector<double>> aligned_columns(const std::vector<LayoutLine>& lines, std::size_t first,
                                                   std::size_t end) {
  std::vector<std::pair<double, std::size_t>> lefts;
  for (std::size_t i = first; i < end; ++i) {
    for (const LineSegment& seg : lines[i].segments) lefts.emplace_back(seg.left, i);
  }
  std::stable_sort(lefts.begin(), lefts.end(), [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
  std::vector<double> columns;
  std::size_t assigned = 0;
  std::size_t at = 0;
  while (at < lefts.size()) {
    // Each edge is compared with its neighbour, not with the start of the cluster, so 100, 103 and
    // 106 form one cluster although it spans more than 4 points.
    std::size_t stop = at + 1;
    while (stop < lefts.size() && lefts[stop].first - lefts[stop - 1].first <= 4) ++stop;
    // Edges are counted by line as well, because two close segments of a single line do not show
    // any alignment.
    std::set<std::size_t> from_lines;
    double sum = 0;
    for (std::size_t k = at; k < stop; ++k) {
      from_lines.insert(lefts[k].second);
      sum += lefts[k].first;
    }
    if (from_lines.size() >= 2) {
      columns.push_back(sum / static_cast<double>(stop - at));
      assigned += stop - at;
    }
    at = stop;
  }
  // At least four fifths of the segments must fall in repeated columns; otherwise the wide gaps
  // are taken for ordinary layout and the lines become paragraphs.
  const bool table = columns.size() >= 2 && columns.size() <= kMaxTableColumns &&
                     static_cast<double>(assigned) >= 0.8 * static_cast<double>(lefts.size());
  if (!table) return std::nullopt;
  return columns;
}

// Each longest stretch of lines with two or more segments is accepted or rejected as a whole. The
// candidates come out in line order and never overlap, which layout_docx_blocks relies on when it
// walks them with a single index.
std::vector<TableCandidate> find_aligned_tables(const std::vector<LayoutLine>& lines) {
  std::vector<TableCandidate> tables;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (lines[i].segments.size() < 2) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < lines.size() && lines[end].segments.size() >= 2) ++end;
    if (end - i >= 2) {
      if (auto columns = aligned_columns(lines, i, end)) tables.push_back({std::move(*columns), i, end});
    }
    i = end;
  }
  return tables;
}

// No column gets narrower than 20 points, however close its edges are.
std::int64_t width_twips(double points) { return points_to_twips(std::max(points, 20.0)); }

DocxTable aligned_table(const std::vector<LayoutLine>& lines, const TableCandidate& candidate) {
  const std::vector<double>& columns = candidate.columns;
  DocxTable table;
  double widest = -std::numeric_limits<double>::infinity();
  for (std::size_t i = candidate.first; i < candidate.end; ++i) {
    // Every row gets a cell for every column, so a line that lacks a segment in one leaves that
    // cell empty and the others keep their places.
    std::vector<DocxCell> row(columns.size());
    for (const LineSegment& seg : lines[i].segments) {
      widest = std::max(widest, seg.right);
      std::size_t best = 0;
      // A segment goes to the column with the nearest left edge, and the left one wins a tie. Two
      // segments can therefore meet in one cell, where they are joined with a space.
      for (std::size_t c = 1; c < columns.size(); ++c) {
        if (std::abs(columns[c] - seg.left) < std::abs(columns[best] - seg.left)) best = c;
      }
      std::vector<DocxRun> runs = docx::merge_line_runs(seg.runs);
      DocxCell& cell = row[best];
      if (!cell.empty()) cell.back().text += ' ';
      for (DocxRun& r : runs) cell.push_back(std::move(r));
    }
    table.rows.push_back(std::move(row));
  }
  // The last column has no next edge to end it, so it reaches to the furthest segment, and at
  // least 40 points. Columns at 72 and 200 with text reaching 310 become 128 and 110 points wide.
  const double right = std::max(columns.back() + 40, widest);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const double width = c + 1 < columns.size() ? columns[c + 1] - columns[c] : std::max(right - columns[c], 40.0);
    table.column_widths_twips.push_back(width_twips(width));
  }
  return table;
}

struct PageStatistics {
  double left = 0;   // P
  double right = 0;  // O
  double gap = 0;    // N
};

// Measures all lines given, including those that later go into tables. The outermost edges stand
// in for the margins, and `gap` stays 0 when no two successive lines are apart vertically, which
// switches off extra paragraph spacing.
PageStatistics page_statistics(const std::vector<LayoutLine>& lines) {
  PageStatistics s;
  if (lines.empty()) return s;
  s.left = lines.front().left;
  s.right = lines.front().right;
  for (const LayoutLine& line : lines) {
    s.left = std::min(s.left, line.left);
    s.right = std::max(s.right, line.right);
  }
  std::vector<double> gaps;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const double d = lines[i - 1].y - lines[i].y;
    if (d > 0.1) gaps.push_back(d);
  }
  if (!gaps.empty()) {
    std::sort(gaps.begin(), gaps.end());
    // The median keeps a few large breaks between sections from raising the usual line distance.
    // For an even count it is the upper of the two middle values: 12, 12, 14 and 30 give 14.
    s.gap = gaps[gaps.size() / 2];
  }
  return s;
}

// With a ratio of 1.2 and a mean of 10, a line of size 19 is level 1 and one of size 13 is level
// 2. A line no smaller than the mean still becomes level 3 if all its runs are bold.
std::optional<int> heading_level(const std::vector<DocxRun>& runs, double line_size, double mean, double ratio) {
  const double r = line_size / mean;
  if (r >= 1.5 * ratio) return 1;
  if (r >= ratio) return 2;
  const bool all_bold = std::all_of(runs.begin(), runs.end(), [](const DocxRun& run) { return run.bold; });
  if (all_bold && line_size >= mean) return 3;
  return std::nullopt;
}

// `previous_y` is NaN for the first line laid out.
std::optional<DocxParagraph> line_paragraph(const LayoutLine& line, const PageStatistics& stats,
                                            double previous_y, double heading_ratio,
                                            bool detect_headings, double page_width, double mean) {
  std::vector<const TextRun*> all;
  for (const LineSegment& seg : line.segments) all.insert(all.end(), seg.runs.begin(), seg.runs.end());
  DocxParagraph p;
  p.runs = docx::merge_line_runs(all);
  if (p.runs.empty()) return std::nullopt;
  // The run with the most bytes speaks for the size of the line, so a short superscript or large
  // initial does not decide the heading level. Among equals the last one wins.
  const DocxRun* longest = &p.runs.front();
  for (const DocxRun& r : p.runs) {
    if (r.text.size() >= longest->text.size()) longest = &r;
  }
  if (detect_headings) p.heading = heading_level(p.runs, longest->font_size, mean, heading_ratio);

  const double l = line.left;
  const double r = line.right;
  // Centred lines are tested for first, as they also meet the condition for an indent. On a page
  // 612 wide with text from 72 to 540, a line from 250 to 362 has its middle at 306 and is
  // centred; a nearly full line is excluded by its width.
  if (l > stats.left + 6 && r - l < 0.85 * std::max(stats.right - stats.left, 1.0) &&
      std::abs((l + r) * 0.5 - 0.5 * page_width) < 0.05 * page_width) {
    p.alignment = DocxAlignment::Center;
  } else if (l > stats.left + 15 && std::abs(stats.right - r) < 6) {
    p.alignment = DocxAlignment::Right;
  } else if (l - stats.left > 10) {
    p.indent_twips = points_to_twips(l - stats.left);
  }
  if (stats.gap > 0 && !std::isnan(previous_y)) {
    const double gap = previous_y - line.y;
    if (gap > 1.8 * stats.gap) p.space_before_twips = points_to_twips(gap - stats.gap);
  }
  // Headings keep their numbering as text, so "1. Introduction" set as a heading does not turn
  // into a list item.
  if (!p.heading) {
    const docx::ListMarker marker = docx::detect_list_marker(p.runs.front().text);
    if (marker.kind != DocxListKind::None) {
      p.list_kind = marker.kind;
      // The list formatting replaces the indent measured from the page, and the typed marker is
      // cut from the text so that it does not appear twice.
      p.indent_twips = 0;
      std::string& first = p.runs.front().text;
      first.erase(0, std::min(marker.content_offset, first.size()));
      // A marker in a style of its own leaves its run empty once it is cut. A line that held only
      // a marker yields no paragraph at all.
      if (first.empty()) p.runs.erase(p.runs.begin());
      if (p.runs.empty()) return std::nullopt;
    }
  }
  return p;
}

}  // namespace

namespace docx {

std::vector<DocxBlock> layout_docx_blocks(const std::vector<LayoutLine>& lines, double heading_ratio,
                                          bool detect_headings, double page_width, double mean_font_size) {
  std::vector<DocxBlock> blocks;
  const PageStatistics stats = page_statistics(lines);
  const std::vector<TableCandidate> tables = find_aligned_tables(lines);
  std::size_t next_table = 0;
  std::size_t i = 0;
  while (i < lines.size()) {
    // A table takes all its lines in one step, so none of them is laid out again as a paragraph.
    if (next_table < tables.size() && tables[next_table].first == i) {
      blocks.emplace_back(aligned_table(lines, tables[next_table]));
      i = tables[next_table].end;
      ++next_table;
      continue;
    }
    // The distance is taken to the line just above even if that one went into a table or produced
    // no paragraph.
    const double previous_y = i > 0 ? lines[i - 1].y : std::numeric_limits<double>::quiet_NaN();
    if (auto p = line_paragraph(lines[i], stats, previous_y, heading_ratio, detect_headings, page_width,
                                mean_font_size)) {
      blocks.emplace_back(std::move(*p));
    }
    ++i;
  }
  return blocks;
}

}  // namespace docx

namespace {

// The mean size and the page statistics come from the runs passed in, so text before and after a
// ruled table is measured separately.
std::vector<DocxBlock> flow_blocks(const std::vector<const TextRun*>& runs, const DocxExportOptions& options,
                                   double page_width) {
  if (runs.empty()) return {};
  const double mean = mean_font_size(runs);
  return docx::layout_docx_blocks(docx::group_runs_into_lines(runs, mean), options.heading_ratio,
                                  options.detect_headings, page_width, mean);
}

// The runs inside a drawn grid as one bordered table, cells keyed by the
// rules above and left of each run's middle.
std::optional<DocxTable> ruled_table(const std::vector<std::pair<const TextRun*, std::pair<double, double>>>& inside,
                                     const std::vector<double>& xs, const std::vector<double>& ys) {
  // Keys are row then column, both counted from 1, with row 1 at the top. The map's order thus
  // visits the cells row by row.
  std::map<std::pair<std::size_t, std::size_t>, std::vector<const TextRun*>> cells;
  for (const auto& [run, point] : inside) {
    const auto [centre, mid] = point;
    // With rules at 100, 200 and 300, a middle at 250 has one rule above it and falls in row 1,
    // and one at 150 falls in row 2. Columns count the rules to the left in the same way.
    const auto row = static_cast<std::size_t>(std::count_if(ys.begin(), ys.end(), [&](double y) { return y > mid; }));
    const auto col =
        static_cast<std::size_t>(std::count_if(xs.begin(), xs.end(), [&](double x) { return x < centre; }));
    // Cell k lies between rules k - 1 and k, so indices from 1 to size - 1 are valid; the width
    // calculation below reads xs[k - 1] and depends on this.
    if (row == 0 || row >= ys.size() || col == 0 || col >= xs.size()) continue;
    cells[{row, col}].push_back(run);
  }
  if (cells.empty()) return std::nullopt;
  std::set<std::size_t> row_keys;
  std::set<std::size_t> col_keys;
  std::size_t taken = 0;
  // Rows and columns are collected from occupied cells, so a grid row without text does not appear
  // in the table.
  for (const auto& [key, runs] : cells) {
    row_keys.insert(key.first);
    if (taken++ < kMaxTableColumns) col_keys.insert(key.second);
  }
  DocxTable table;
  table.bordered = true;
  for (std::size_t k : col_keys) table.column_widths_twips.push_back(width_twips(xs[k] - xs[k - 1]));
  for (std::size_t r : row_keys) {
    std::vector<DocxCell> row;
    for (std::size_t c : col_keys) {
      auto it = cells.find({r, c});
      if (it == cells.end()) {
        // An empty cell holds the place, so later cells of the row stay under their own columns.
        row.emplace_back();
        continue;
      }
      std::vector<const TextRun*> ordered = it->second;
      std::stable_sort(ordered.begin(), ordered.end(), before_in_reading_order);
      row.push_back(docx::merge_line_runs(ordered));
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}

// Both rule lists must be non-empty and ascending, as their ends are taken as the outer borders of
// the grid.
std::vector<DocxBlock> ruled_page_blocks(const std::vector<TextRun>& runs, const std::vector<double>& xs,
                                         const std::vector<double>& ys, const DocxExportOptions& options,
                                         double page_width) {
  std::vector<const TextRun*> before;
  std::vector<const TextRun*> after;
  std::vector<std::pair<const TextRun*, std::pair<double, double>>> inside;
  for (const TextRun& run : runs) {
    // A point about a third of the font size above the baseline stands for the middle of the
    // glyphs. Testing the baseline itself could put text that sits on a rule in the wrong row.
    const double mid = run.y + 0.35 * run.font_size;
    double advance = 0;
    for (double a : run.advances) advance += a;
    const double centre = run.x + 0.5 * advance * run.advance_scale;
    // The vertical position decides first: runs above the grid come before the table and those
    // below it after. Only beside the grid do left and right decide.
    if (mid > ys.back()) {
      before.push_back(&run);
    } else if (mid < ys.front()) {
      after.push_back(&run);
    } else if (centre < xs.front()) {
      before.push_back(&run);
    } else if (centre > xs.back()) {
      after.push_back(&run);
    } else {
      inside.push_back({&run, {centre, mid}});
    }
  }
  std::vector<DocxBlock> blocks = flow_blocks(before, options, page_width);
  if (auto table = ruled_table(inside, xs, ys)) blocks.emplace_back(std::move(*table));
  for (DocxBlock& b : flow_blocks(after, options, page_width)) blocks.push_back(std::move(b));
  return blocks;
}

// ---- How a page is carried over ----

struct PageFrame {
  double width = 612;
  double height = 792;
  // Top-left corner of the media box in user space.
  double left = 0;
  double top = 792;
};

// A media box may name any two opposite corners, so minimum and maximum pick out the left and top
// edges.
PageFrame page_frame(const PageGeometry& geometry) {
  const PageBox& box = geometry.media_box;
  return PageFrame{geometry.width, geometry.height, std::min(box[0], box[2]), std::max(box[1], box[3])};
}

// Yields nothing when rendering or PNG encoding fails, and leaves the fallback to the caller.
// Pixels are turned back into points: 1275 pixels at 150 dpi are 612 points.
std::optional<DocxImagePage> image_page(const Document& document, std::size_t index, double dpi) {
  RenderOptions render;
  render.dpi = dpi;
  render.background = {1, 1, 1, 1};
  auto pixels = catch_render(document, index, render);
  if (!pixels) return std::nullopt;
  auto png = png_from_rendered_image(*pixels);
  if (!png) return std::nullopt;
  // The picture as the page shows: crop box and rotation applied.
  return DocxImagePage{std::move(*png), pixels->width * 72.0 / dpi, pixels->height * 72.0 / dpi};
}

// Baseline angles of the page's strings, in the order of the runs, negated
// (clockwise degrees); none when the page cannot be interpreted.
std::optional<std::vector<double>> text_rotations(const Document& document, std::size_t index) {
  auto items = page_content_items(document, index);
  if (!items) return std::nullopt;
  std::vector<double> rotations;
  for (const ContentItem& item : *items) {
    const auto* text = item.get_if<ContentItem::Text>();
    if (text == nullptr || text->text.empty()) continue;
    // Strings made up only of U+FFFD get no entry. Entry n is later applied to run n, so a change
    // to what is skipped here shifts the angles of all runs that follow.
    std::size_t pos = 0;
    bool only_replacement = true;
    while (pos < text->text.size() && only_replacement) only_replacement = read_utf8_char(text->text, pos) == 0xFFFD;
    if (only_replacement) continue;
    const Matrix& m = text->ctm;
    // The first row of the text matrix is the baseline direction, which the linear part of the CTM
    // carries into user space. With an identity CTM, a row of (0, 1) is text running upwards: the
    // angle is 90 and -90 is stored.
    const double a = text->text_matrix[0];
    const double b = text->text_matrix[1];
    const double angle = std::atan2(a * m[1] + b * m[3], a * m[0] + b * m[2]) * kDegreesPerRadian;
    rotations.push_back(-angle);
  }
  return rotations;
}

// Slants under 5 degrees and text within 5 degrees of upside down do not count, so 90 does and 178
// does not. A single rotated string is enough to have the whole page positioned.
bool has_rotated_text(const std::vector<double>& rotations) {
  return std::any_of(rotations.begin(), rotations.end(), [](double r) {
    return std::abs(r) >= 5 && std::abs(std::abs(r) - 180) >= 5;
  });
}

bool has_overlapping_runs(const std::vector<TextRun>& runs) {
  if (runs.size() >= kMaxOverlapTestRuns) return false;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const double right_i = runs[i].x + docx::run_width(runs[i]);
    for (std::size_t j = i + 1; j < runs.size(); ++j) {
      // Only runs on nearly the same baseline are compared; successive lines of a paragraph are
      // normally further apart than this.
      if (!(std::abs(runs[i].y - runs[j].y) < 0.45 * std::max(runs[i].font_size, 4.0))) continue;
      const double overlap =
          std::min(right_i, runs[j].x + docx::run_width(runs[j])) - std::max(runs[i].x, runs[j].x);
      // Slight overlaps from kerning are tolerated. At size 10, runs spanning 0 to 100 and 85 to
      // 150 share 15 points, more than the 8 allowed, so the page cannot be read as simple flowing
      // text.
      if (overlap > 0.8 * runs[i].font_size) return true;
    }
  }
  return false;
}

// Offsets in the box are measured from the top left corner of the page downwards, while the run's
// y is a baseline measured upwards. A run 50 points wide at size 12 gets a box 72 wide.
DocxTextBox text_box(const TextRun& run, double rotation, const PageFrame& frame) {
  DocxTextBox box;
  box.runs.push_back(docx_run_of(run));
  box.width = std::max({docx::run_width(run), 1.5 * run.font_size, 18.0});
  // Word processors keep inner margins in text frames whatever the inset
  // says, and may draw in a slightly wider substitute font: a box only as
  // wide as its run breaks the run's words over lines it has no room for.
  box.width = box.width * kTextBoxWidthRatio + kTextBoxWidthSlack;
  box.height = std::max(1.35 * run.font_size, 12.0);
  box.rotation = rotation;
  if (std::abs(rotation) < 0.5) {
    box.left = std::max(run.x - frame.left, 0.0);
    // The box starts one font size above the baseline: with the page top at 792, a baseline at 700
    // and size 12, that is 80 points down.
    box.top = std::max(frame.top - run.y - run.font_size, 0.0);
    return box;
  }
  // Word processors turn a box about its centre, so the unturned box is
  // placed where its centre lands on the turned run: half the width along
  // the baseline, and across it to the middle of the glyphs.
  const double theta = -rotation / kDegreesPerRadian;
  // (ux, uy) points along the baseline and (-uy, ux) from it towards the top of the glyphs.
  const double ux = std::cos(theta);
  const double uy = std::sin(theta);
  const double across = 0.325 * run.font_size;
  const double cx = run.x + 0.5 * box.width * ux - across * uy;
  const double cy = run.y + 0.5 * box.width * uy + across * ux;
  // Take a run 40 wide of size 10 at (100, 200) with rotation -90 and the page top at 792. Its box
  // is 60 by 13.5 and its centre lands at (96.75, 230), which gives left 66.75 and top 555.25.
  // Negative offsets are kept, since clamping them would move the centre.
  box.left = (cx - frame.left) - 0.5 * box.width;
  box.top = (frame.top - cy) - 0.5 * box.height;
  return box;
}

DocxPositionedPage positioned_page(const std::vector<TextRun>& runs, const std::vector<double>& rotations,
                                   const PageFrame& frame) {
  DocxPositionedPage page;
  for (std::size_t n = 0; n < runs.size(); ++n) {
    // Runs beyond the end of the angle list are placed unrotated.
    page.boxes.push_back(text_box(runs[n], n < rotations.size() ? rotations[n] : 0.0, frame));
  }
  return page;
}

std::size_t text_characters(const std::vector<TextRun>& runs) {
  std::size_t count = 0;
  for (const TextRun& run : runs) count += count_characters(run.text);
  return count;
}

Result<DocxPage> convert_page(const Document& document, std::size_t index, const PageFrame& frame,
                              const DocxExportOptions& options) {
  PV_TRY(runs, extract_text_runs(document, index));
  // A page without runs is tried as a picture whatever the options say. If no picture can be made,
  // an empty page becomes an empty flow page, while a sparse one goes on with its few characters.
  if (runs.empty() || (options.render_sparse_pages && text_characters(runs) < kSparsePageCharacters)) {
    if (auto image = image_page(document, index, options.image_dpi)) return DocxPage{std::move(*image)};
    if (runs.empty()) return DocxPage{DocxFlowPage{}};
  }
  // Rotated or overlapping text rules out flowing layout, so this comes before any table
  // detection. When the angles cannot be had, the overlap test is skipped as well and the page is
  // laid out as flowing text.
  if (auto rotations = text_rotations(document, index)) {
    if (has_rotated_text(*rotations) || has_overlapping_runs(runs)) {
      return DocxPage{positioned_page(runs, *rotations, frame)};
    }
  }
  if (options.detect_ruled_tables) {
    if (auto grid = detect_ruling_grid(document, index)) {
      return DocxPage{
          DocxFlowPage{ruled_page_blocks(runs, grid->vertical_rules, grid->horizontal_rules, options, frame.width)}};
    }
  }
  std::vector<const TextRun*> all;
  all.reserve(runs.size());
  for (const TextRun& run : runs) all.push_back(&run);
  return DocxPage{DocxFlowPage{flow_blocks(all, options, frame.width)}};
}

}  // namespace

Result<Bytes> pdf_to_docx(const Document& document, const DocxExportOptions& options) {
  // Sizes and pages are filled in step, one entry each per page in document order, because the
  // package writer receives them as two separate lists.
  const std::vector<PageGeometry> geometries = document.page_geometries();
  std::vector<DocxPage> pages;
  std::vector<DocxPageSize> sizes;
  pages.reserve(geometries.size());
  for (std::size_t index = 0; index < geometries.size(); ++index) {
    const PageFrame frame = page_frame(geometries[index]);
    sizes.emplace_back(frame.width, frame.height);
    PV_TRY(page, convert_page(document, index, frame, options));
    pages.push_back(std::move(page));
  }
  return write_docx_package(pages, sizes, options.keep_font_names);
}

Result<Bytes> to_docx(const Document& document, const DocxExportOptions& options) {
  return pdf_to_docx(document, options);
}

}  // namespace parvela::engine::convert

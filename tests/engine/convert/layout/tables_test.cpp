/*
 * Checks how ruled lines and positioned text become numbered table cells. Small helpers build text
 * runs of a fixed character width and stroked paths, so edges and gaps can be worked out by hand.
 * The ruling cases turn drawn items into a grid; the cell cases pass a hand-written grid, or none,
 * with runs and options to table_cells_from_runs. Cells are compared by index, so their order is
 * part of what is checked.
 */
#include "engine/convert/layout/tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace parvela::engine::convert {
namespace {

// A run whose characters are `char_width` points wide each.
TextRun run(std::string text, double x, double y, double size = 10, double char_width = 5, bool bold = false) {
  TextRun r;
  // The length must be read before the next line moves the text away. It counts bytes, one width
  // for each, so keep test texts ASCII.
  r.advances.assign(text.size(), char_width);
  r.text = std::move(text);
  r.font_family = "Helvetica";
  r.x = x;
  r.y = y;
  r.font_size = size;
  r.bold = bold;
  return r;
}

ContentItem stroke_of(Path path, Matrix ctm = kIdentityMatrix) {
  ContentItem::Stroke s;
  s.path = std::move(path);
  s.ctm = ctm;
  return ContentItem{std::move(s)};
}

Path line(double x1, double y1, double x2, double y2) {
  PathBuilder b;
  b.move_to(x1, y1);
  b.line_to(x2, y2);
  return b.take();
}

// Vertical lines at `xs` and horizontal ones at `ys`, each spanning the grid.
std::vector<ContentItem> grid_items(const std::vector<double>& xs, const std::vector<double>& ys) {
  // The ends come from the first and last entries, so both lists must be non-empty and sorted for
  // the lines to span the grid.
  std::vector<ContentItem> items;
  for (double x : xs) items.push_back(stroke_of(line(x, ys.front(), x, ys.back())));
  for (double y : ys) items.push_back(stroke_of(line(xs.front(), y, xs.back(), y)));
  return items;
}

std::vector<std::string> texts(const std::vector<TableCell>& cells) {
  std::vector<std::string> out;
  for (const TableCell& c : cells) out.push_back(c.text);
  return out;
}

TEST(RulingPositions, KeepClustersLongEnoughAgainstTheLongest) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<RulingCluster> rows = {{10, 100}, {20, 40}, {30, 39.9}, {40, nan}};
  EXPECT_EQ(collect_row_positions(rows, 100), (std::vector<double>{10, 20}));
  std::vector<RulingCluster> cols = {{10, 100}, {20, 25}, {30, 24.9}};
  EXPECT_EQ(collect_column_positions(cols, 100), (std::vector<double>{10, 20}));
  EXPECT_TRUE(collect_row_positions({}, 0).empty());
}

TEST(RulingGrid, FindsTheDrawnLinesThroughTheTransform) {
  // Drawn in a translated coordinate system; a doubled line 1 point apart
  // is one rule at their mean, and a short tick is not a rule.
  std::vector<ContentItem> items;
  // The shift moves x 62 and 63 to 72 and 73, mean 72.5, and y 600 to 620. The tick at 300 is 10
  // long against 80, under the quarter a column needs.
  const Matrix shift = translation_matrix(10, 20);
  for (double x : {62.0, 212.0, 362.0, 512.0}) items.push_back(stroke_of(line(x, 600, x, 680), shift));
  for (double y : {600.0, 620.0, 640.0, 660.0, 680.0}) items.push_back(stroke_of(line(62, y, 512, y), shift));
  items.push_back(stroke_of(line(63, 600, 63, 680), shift));
  items.push_back(stroke_of(line(300, 600, 300, 610), shift));
  // A filled thin rectangle is a rule too (its long edges cluster).
  PathBuilder rect;
  // Shifted, the long edges lie at 609.75 and 610.25, giving the rule at 610. The short sides, 0.5
  // long, fall at x 72 and 522 and must not pull the 72.5 mean.
  rect.rect(62, 589.75, 450, 0.5);
  items.push_back(ContentItem{ContentItem::Fill{rect.take(), {}, shift, false}});

  auto grid = ruling_grid_from_items(items);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->vertical_rules, (std::vector<double>{72.5, 222, 372, 522}));
  EXPECT_EQ(grid->horizontal_rules, (std::vector<double>{610, 620, 640, 660, 680, 700}));
}

// Three lines bound two bands, the least that counts as a grid; having just two in either
// direction is enough to refuse it.
TEST(RulingGrid, NeedsThreeLinesEachWay) {
  EXPECT_FALSE(ruling_grid_from_items(grid_items({72, 300}, {600, 620, 640, 660})));
  EXPECT_FALSE(ruling_grid_from_items(grid_items({72, 200, 300}, {600, 620})));
  EXPECT_TRUE(ruling_grid_from_items(grid_items({72, 200, 300}, {600, 620, 640})));
  EXPECT_FALSE(ruling_grid_from_items({}));
}

TEST(RuledCells, NumberOnlyOccupiedRowsAndColumnsAndJoinBoxRuns) {
  // Three columns by four rows of boxes. The middle column, 222 to 372, holds no run, so text at
  // 376 gets column 1, not 2. The title above the top rule takes row 0 and pushes the boxes to
  // rows 1 through 4.
  RulingGrid grid{{72, 222, 372, 522}, {620, 640, 660, 680, 700}};
  std::vector<TextRun> runs = {
      run("Title", 72, 720, 14, 7, true),
      // Same baseline, same box: 4 points apart (over 0.33 of the size)
      // gives a space, 2 points none.
      run("Apples", 76, 686), run("and", 76 + 30 + 4, 686), run("more", 76 + 30 + 4 + 15 + 2, 686),
      run("Price", 376, 686, 12, 5, true), run("7", 376, 666),
      // Only spaces: no cell, but its row still takes a number.
      run("   ", 76, 646),
      run("9", 376, 626),
  };
  auto cells = table_cells_from_runs(runs, grid, {});
  ASSERT_EQ(cells.size(), 5u);
  EXPECT_EQ(texts(cells), (std::vector<std::string>{"Title", "Apples andmore", "Price", "7", "9"}));
  struct Where { std::uint32_t row, col; };
  const Where where[] = {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {4, 1}};
  for (std::size_t i = 0; i < cells.size(); ++i) {
    SCOPED_TRACE(cells[i].text);
    EXPECT_EQ(cells[i].row, where[i].row);
    EXPECT_EQ(cells[i].col, where[i].col);
    EXPECT_EQ(cells[i].row_span, 1u);
    EXPECT_EQ(cells[i].col_span, 1u);
  }
  EXPECT_TRUE(cells[0].bold);
  EXPECT_EQ(cells[2].font_size, 12);
  EXPECT_TRUE(table_cells_from_runs({}, grid, {}).empty());
}

TEST(UnruledCells, JoinsRunsBySpacing) {
  struct Case {
    double gap;
    std::vector<std::string> want;
  };
  // "Left" is 4 x 5 = 20 wide and ends at 92, where the gap begins: a wide one splits the cells, a
  // middling one adds a space, a narrow one joins the words directly.
  const Case cases[] = {{20, {"Left", "Right"}}, {4, {"Left Right"}}, {1, {"LeftRight"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    std::vector<TextRun> runs = {run("Left", 72, 700), run("Right", 72 + 20 + c.gap, 700)};
    EXPECT_EQ(texts(table_cells_from_runs(runs, std::nullopt, {})), c.want);
  }
}

TEST(UnruledCells, HeadingLinesSpansAndRows) {
  std::vector<TextRun> runs = {
      run("Region", 72, 700), run("Sales", 200, 700), run("(units)", 200, 689), run("Share", 330, 700),
      // Further below the heading than 1.2 sizes: a row of its own.
      run("later", 200, 676),
      run("North", 72, 670), run("3", 330, 670),
      // 34 characters of 5 points: ends at 242, past the column at 200.
      run("South and the far south-west coast", 72, 650), run("4", 330, 650),
  };
  auto cells = table_cells_from_runs(runs, std::nullopt, {});
  // Cells come column by column, top to bottom within each. "(units)" lies 11 below "Sales",
  // within 1.2 x 10 = 12, and joins it; "later" is 13 below that and starts row 1.
  std::vector<std::string> want = {"Region", "North", "South and the far south-west coast",
                                   "Sales\n(units)", "later", "Share", "3", "4"};
  EXPECT_EQ(texts(cells), want);
  struct Where { std::uint32_t row, col, col_span; };
  const Where where[] = {{0, 0, 1}, {2, 0, 1}, {3, 0, 2}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}, {2, 2, 1}, {3, 2, 1}};
  ASSERT_EQ(cells.size(), std::size(where));
  for (std::size_t i = 0; i < cells.size(); ++i) {
    SCOPED_TRACE(cells[i].text);
    EXPECT_EQ(cells[i].row, where[i].row);
    EXPECT_EQ(cells[i].col, where[i].col);
    EXPECT_EQ(cells[i].col_span, where[i].col_span);
    EXPECT_EQ(cells[i].row_span, 1u);
  }
}

// The advances of a block's lines add up to more than any one of its lines
// is wide; the span follows the widest line.
TEST(UnruledCells, BlockOfShortLinesDoesNotSpan) {
  // The first two lines are 11 apart, within 1.2 sizes, so they form one block. The wider has nine
  // characters and ends at 72 + 45 = 117, short of the column at 200.
  std::vector<TextRun> runs = {run("Total of", 72, 700), run("all items", 72, 689), run("5", 200, 700),
                               run("6", 200, 670), run("x", 72, 670)};
  auto cells = table_cells_from_runs(runs, std::nullopt, {});
  ASSERT_EQ(cells.front().text, "Total of\nall items");
  EXPECT_EQ(cells.front().col_span, 1u);
}

TEST(UnruledCells, LargeTextSpansTheRowsItReachesDown) {
  // At size 30 the text takes in the row of "note", 10 points down, but not that of "low", 100
  // points down.
  std::vector<TextRun> runs = {run("BIG", 72, 700, 30, 18), run("note", 200, 690), run("low", 200, 600)};
  auto cells = table_cells_from_runs(runs, std::nullopt, {});
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0].text, "BIG");
  EXPECT_EQ(cells[0].row_span, 2u);
}

TEST(PlainLines, OneCellPerLineInTheFirstColumn) {
  TableExportOptions options;
  options.detect_tables = false;
  // With table detection off this grid must have no effect. "far" is half a point below "a" and
  // joins its line, with a single space for the wide gap.
  RulingGrid grid{{0, 100, 200}, {0, 100, 200}};
  std::vector<TextRun> runs = {run("b", 72, 680), run("a", 72, 700), run("far", 300, 699.5), run("c", 90, 660)};
  auto cells = table_cells_from_runs(runs, grid, options);
  ASSERT_EQ(texts(cells), (std::vector<std::string>{"a far", "b", "c"}));
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(cells[i].row, i);
    EXPECT_EQ(cells[i].col, 0u);
  }
}

TEST(Runs, ReadingOrderInsertionAndCopies) {
  std::vector<TextRun> runs = {run("low", 10, 100), run("top right", 50, 700), run("top left", 10, 700)};
  std::vector<const TextRun*> refs;
  for (const TextRun& r : runs) {
    refs.push_back(&r);
    // Each new reference is appended, then moved into place among the earlier ones, which are
    // already sorted: higher y first, then smaller x.
    insert_run_reference(refs, refs.size() - 1);
  }
  auto copies = copy_runs(refs);
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[0].text, "top left");
  EXPECT_EQ(copies[1].text, "top right");
  EXPECT_EQ(copies[2].text, "low");
  EXPECT_EQ(copies[2].advances, runs[0].advances);
}

}  // namespace
}  // namespace parvela::engine::convert

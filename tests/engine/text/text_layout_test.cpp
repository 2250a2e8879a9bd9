#include "engine/text/text_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parvela::engine {
namespace {

TextSpan span(std::string text, double x, double y, double width, std::string font = "F1", double size = 12) {
  TextSpan s;
  s.text = std::move(text);
  s.font_name = font;
  s.base_font = "Helvetica";
  s.font_size = size;
  s.x = x;
  s.y = y;
  s.width = width;
  s.height = size;
  return s;
}

std::vector<std::string> texts(const std::vector<TextSpan>& spans) {
  std::vector<std::string> out;
  for (const auto& s : spans) out.push_back(s.text);
  return out;
}

TEST(MergeAdjacentSpans, GapsOverlapsAndFontsDecide) {
  struct Case {
    const char* name;
    double second_x;  // the first span covers 0..30
    const char* second_font;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"gap of 3 gets a blank", 33, "F1", {"one two"}},
      {"gap of 1 joins plainly", 31, "F1", {"onetwo"}},
      {"gap of 8 stays apart", 38, "F1", {"one", "two"}},
      {"small overlap merges", 27, "F1", {"onetwo"}},
      {"overlap past 0.3 size stays apart", 26, "F1", {"one", "two"}},
      {"other font never merges", 31, "F2", {"one", "two"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto merged = merge_adjacent_spans({span("one", 0, 100, 30), span("two", c.second_x, 100, 20, c.second_font)});
    EXPECT_EQ(texts(merged), c.want);
    if (c.want.size() == 1) {
      EXPECT_DOUBLE_EQ(merged[0].width, c.second_x + 20);
    }
    for (std::size_t i = 0; i < merged.size(); ++i) EXPECT_EQ(merged[i].index, i);
  }
}

TEST(MergeAdjacentSpans, InvisibleOnlyWhenBothAndSingleSpanUntouched) {
  TextSpan a = span("a", 0, 100, 10), b = span("b", 10, 100, 10);
  a.invisible = true;
  auto merged = merge_adjacent_spans({a, b});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_FALSE(merged[0].invisible);
  b.invisible = true;
  EXPECT_TRUE(merge_adjacent_spans({a, b})[0].invisible);

  TextSpan only = span("x", 5, 5, 5);
  only.index = 7;
  auto single = merge_adjacent_spans({only});
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].index, 7u);
}

TEST(GroupSpansIntoLines, ReadingOrderVisibilityAndBlanks) {
  // The right-hand span sits 0.4 size higher: it shares the baseline band
  // and the line reads left to right; a span of another font still joins.
  auto lines = group_spans_into_lines({span("left", 0, 100, 30), span("right", 40, 104.8, 30, "F2")});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "left right");
  EXPECT_EQ(lines[0].spans.size(), 2u);
  EXPECT_DOUBLE_EQ(lines[0].x, 0);
  EXPECT_DOUBLE_EQ(lines[0].width, 70);

  TextSpan hidden = span("ocr", 31, 100, 20);
  hidden.invisible = true;
  EXPECT_EQ(group_spans_into_lines({span("seen", 0, 100, 30), hidden}).size(), 2u);
  EXPECT_TRUE(group_spans_into_lines({}).empty());
}

TEST(GroupSpansIntoLines, RaisedMarksJoinTheirLineAndColumnsStayApart) {
  // Two lines of an author block, each name followed by a raised, smaller
  // footnote mark, and a second column on the first baseline.
  TextSpan name = span("Adobe Corporation", 72, 600, 70, "F42", 9);
  name.raw_x = 72;
  name.raw_y = 602;
  TextSpan mark = span("#", 142, 603.8, 4, "F28", 6);
  mark.raw_y = 605.8;
  TextSpan next = span("Intel Corporation", 72, 584, 62, "F42", 9);
  TextSpan mark2 = span("$", 134, 587.8, 4, "F28", 6);
  TextSpan column = span("and is used for", 320, 600, 60, "F42", 9);
  auto lines = group_spans_into_lines({mark, mark2, name, next, column});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "Adobe Corporation#");
  EXPECT_EQ(lines[0].font_name, "F42");
  EXPECT_DOUBLE_EQ(lines[0].font_size, 9);
  EXPECT_DOUBLE_EQ(lines[0].raw_y, 602);
  EXPECT_EQ(lines[1].text, "and is used for");
  EXPECT_EQ(lines[2].text, "Intel Corporation$");

  // A block takes the size of most of its text, not of a small first line.
  TextLine small = lines[2];
  small.text = "x";
  small.font_size = 8.5;
  auto block = measure_block_lines({small, lines[0]}, 0);
  EXPECT_DOUBLE_EQ(block.font_size, 9);
}

TextLine line(double y, double x = 72, double width = 200, double size = 10, std::string base = "Helvetica") {
  TextLine l;
  l.text = "line at " + std::to_string(y);
  l.base_font = base;
  l.font_size = size;
  l.x = x;
  l.y = y;
  l.width = width;
  l.height = size;
  return l;
}

TEST(GroupLinesIntoBlocks, DropLimitsAndLeading) {
  // F = 10: a drop of exactly 22 or exactly 4 opens a new block.
  EXPECT_EQ(group_lines_into_blocks({line(700), line(678)}).size(), 2u);
  EXPECT_EQ(group_lines_into_blocks({line(700), line(696)}).size(), 2u);
  EXPECT_EQ(group_lines_into_blocks({line(700), line(690, 80)}).size(), 1u);
  // Another font or a far-off column does not join.
  EXPECT_EQ(group_lines_into_blocks({line(700), line(688, 72, 200, 10, "Times-Roman")}).size(), 2u);
  EXPECT_EQ(group_lines_into_blocks({line(700), line(688, 400)}).size(), 2u);

  auto blocks = group_lines_into_blocks({line(700), line(686), line(670)});
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_DOUBLE_EQ(blocks[0].leading, 16);
  EXPECT_EQ(blocks[0].line_texts.size(), 3u);
  EXPECT_EQ(blocks[0].text, blocks[0].line_texts[0] + "\n" + blocks[0].line_texts[1] + "\n" + blocks[0].line_texts[2]);
  EXPECT_DOUBLE_EQ(blocks[0].y, 670);
  EXPECT_DOUBLE_EQ(blocks[0].height, 40);

  auto one = group_lines_into_blocks({line(500)});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_DOUBLE_EQ(one[0].leading, 12);
  EXPECT_TRUE(group_lines_into_blocks({}).empty());
}

TEST(GroupLinesIntoBlocks, OnlyTheEightNewestBlocksStayOpen) {
  // Nine one-line blocks far apart, then a line that fits under the first.
  std::vector<TextLine> lines{line(700, 0, 50)};
  for (int i = 1; i <= 8; ++i) lines.push_back(line(700, 100.0 * i, 50));
  lines.push_back(line(688, 0, 50));
  EXPECT_EQ(group_lines_into_blocks(lines).size(), 10u);
  lines.erase(lines.begin() + 1);
  EXPECT_EQ(group_lines_into_blocks(lines).size(), 8u);
}


TextBlock box(double x, double y, double width, double height) {
  TextBlock b;
  b.x = x, b.y = y, b.width = width, b.height = height;
  return b;
}

// A two-column page under a title across both: each column is bounded by
// the other, not widened by the title; a page of one column is not bounded.
TEST(FindTextColumn, BoundedByTheColumnBeside) {
  const std::vector<TextBlock> page{
      box(80, 700, 450, 16),   // title across both columns
      box(54, 500, 239, 140),  // left column, a paragraph
      box(54, 440, 200, 40),   // left column, a shorter one
      box(317, 300, 239, 380), // right column
      box(54, 300, 239, 100),  // left column, lower down
  };
  const TextColumn left = find_text_column(page, page[2]);
  EXPECT_DOUBLE_EQ(left.left, 54);
  EXPECT_DOUBLE_EQ(left.right, 293);
  EXPECT_DOUBLE_EQ(left.right_limit, 317);
  EXPECT_FALSE(left.beside_left());
  const TextColumn right = find_text_column(page, page[3]);
  EXPECT_DOUBLE_EQ(right.left, 317);
  EXPECT_DOUBLE_EQ(right.right, 556);
  EXPECT_DOUBLE_EQ(right.left_limit, 293);
  EXPECT_FALSE(right.beside_right());

  const std::vector<TextBlock> single{box(72, 600, 468, 100), box(72, 500, 120, 12), box(300, 40, 12, 10)};
  const TextColumn one = find_text_column(single, single[0]);
  EXPECT_FALSE(one.beside_left() || one.beside_right());
  EXPECT_DOUBLE_EQ(one.right, 540);
}

// A block's flowing text: a word a line-end hyphen broke is whole again, a
// dash or a lone hyphen stays, other lines meet with one blank.
TEST(GroupLinesIntoBlocks, ParagraphTextJoinsBrokenWords) {
  struct Case {
    std::vector<std::string> lines;
    std::string_view want;
  };
  const Case cases[] = {
      {{"more difficult to com-", "pile than typed ones"}, "more difficult to compile than typed ones"},
      {{"a dash --", "then more"}, "a dash -- then more"},
      {{"ends in -", "next"}, "ends in - next"},
      {{"first line ", "  second", "", "third"}, "first line second third"},
      {{"na\xc3\xafve-", "ly"}, "na\xc3\xafvely"},
  };
  for (const auto& [lines, want] : cases) {
    SCOPED_TRACE(want);
    std::vector<TextLine> in;
    double y = 700;
    for (const std::string& t : lines) {
      TextLine l;
      l.text = t;
      l.x = 72, l.y = y, l.width = 200, l.height = 10, l.font_size = 10;
      in.push_back(l);
      y -= 12;
    }
    EXPECT_EQ(measure_block_lines(in, 0).paragraph_text, want);
  }
}

}  // namespace
}  // namespace parvela::engine

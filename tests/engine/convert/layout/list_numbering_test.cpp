/*
 * Checks list labels, the joining of styled text runs and the small collectors behind sheet and
 * ruling lookup, using literal inputs and expected values. The cases share no state, so they can
 * run alone or in any order.
 */
#include "engine/convert/layout/list_numbering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/convert/layout/collect.h"

namespace parvela::engine::convert {
namespace {

// Letters count without a zero digit: one and two letters cover 26 + 676 = 702 labels, so 703
// starts the three-letter ones.
TEST(ListNumbering, FormatsLabels) {
  struct Case {
    int format;
    std::uint32_t counter;
    std::string label;
  } cases[] = {
      {1, 0, "0"},      {1, 27, "27"},       {2, 1, "a"},           {2, 26, "z"},       {2, 27, "aa"},
      {2, 28, "ab"},    {2, 52, "az"},       {2, 53, "ba"},         {2, 702, "zz"},     {2, 703, "aaa"},
      {3, 18278, "ZZZ"}, {3, 18279, "AAAA"}, {4, 14, "xiv"},        {5, 1994, "MCMXCIV"},
      {5, 3999, "MMMCMXCIX"}, {5, 4000, "MMMM"}, {5, 0, ""},        {0, 3, "\u2022"},    {9, 3, "\u2022"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_list_number(static_cast<ListNumberFormat>(c.format), c.counter), c.label)
        << c.format << " " << c.counter;
}

TEST(ListNumbering, MergesRunsOfOneStyle) {
  std::vector<LineRun> runs;
  RunStyle plain{.size = 12, .red = 0, .green = 0, .blue = 0, .font_code = 1};
  push_run_text(runs, "a", plain);
  push_run_text(runs, " ", plain);
  push_run_text(runs, "b", plain);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].text, "a b");
  RunStyle other = plain;
  other.font_code = 2;
  push_run_text(runs, "c", other);
  RunStyle odd = plain;
  // NaN never equals itself, so the two runs in this style stay apart: with "a b" and "c" that
  // makes four.
  odd.red = std::nan("");
  push_run_text(runs, "d", odd);
  push_run_text(runs, "e", odd);
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[1].text, "c");
}

TEST(CollectionHelpers, SelectWorksheetsAndRulings) {
  std::vector<ZipEntry> entries;
  for (const char* name : {"xl/worksheets/sheet1.xml", "xl/worksheets/_rels/sheet1.xml.rels", "xl/workbook.xml",
                           "xl/worksheets/.xml", "xl/worksheets", "xl/worksheets/sub/s2.xml", "XL/worksheets/s.xml"})
    entries.push_back({.name = name});
  EXPECT_EQ(collect_worksheet_entries(entries),
            (std::vector<std::string>{"xl/worksheets/sheet1.xml", "xl/worksheets/.xml", "xl/worksheets/sub/s2.xml"}));

  // A loader that returns nothing drops that one sheet and the rest go on; the results are the
  // name lengths.
  auto sheets = collect_sheet_cells<int>({"a", "bad", "c"}, [](std::string name) -> std::optional<int> {
    if (name == "bad") return std::nullopt;
    return static_cast<int>(name.size());
  });
  EXPECT_EQ(sheets, (std::vector<int>{1, 1}));

  const double nan = std::nan("");
  // Rows need 40 percent of the longest length and columns 25, the limit included; NaN fails the
  // comparison and is dropped.
  EXPECT_EQ(collect_row_positions({{1, 100}, {2, 40}, {3, 39.9}, {4, nan}}, 100), (std::vector<double>{1, 2}));
  EXPECT_EQ(collect_column_positions({{1, 100}, {2, 25}, {3, 24.9}}, 100), (std::vector<double>{1, 2}));
  EXPECT_TRUE(collect_row_positions({}, 0).empty());
}

}  // namespace
}  // namespace parvela::engine::convert

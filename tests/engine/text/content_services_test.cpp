/*
 * Feeds short content streams and one small path to the content helpers and compares what comes
 * back. No document is opened: bytes() lends a literal to the helper as a view, and text() copies
 * rewritten output into a string for comparison. The scanners are told apart by near misses, where
 * one operand is missing, misplaced or followed by another operator.
 */
#include "engine/text/content_services.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

namespace parvela::engine {
namespace {

ByteSpan bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
std::string text(const Bytes& b) { return {b.begin(), b.end()}; }

TEST(ExpandQuoteOperators, SpellsOutQuotesAndKeepsEverythingElse) {
  struct Case {
    std::string_view in, want;
  };
  // The double quote takes the two numbers nearest its string: in "5 1 2 <0041>" the 1 becomes Tw
  // and the 2 Tc, while the 5 stays in front untouched.
  const Case cases[] = {
      {"BT (a) Tj (b) ' ET", "BT (a) Tj T* (b) Tj ET"},
      {"1 2 (c)\"", "1 Tw 2 Tc T* (c) Tj"},
      {"5 1 2 <0041> \" x", "5 1 Tw 2 Tc T* <0041> Tj x"},
      // Fewer than two numbers, a quote glued to a letter, or no string
      // since the last operator: unchanged.
      {"2 (c) \"", "2 (c) \""},
      {"(a) 'x", "(a) 'x"},
      {"(a) Tj ' ", "(a) Tj ' "},
      {"(it's) Tj % don't\n", "(it's) Tj % don't\n"},
      {"(x\\)y) '", "T* (x\\)y) Tj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(text(expand_quote_operators(bytes(c.in))), c.want);
  }
}

TEST(LastFontSelection, TakesTheLastNameNumberTf) {
  EXPECT_EQ(last_font_selection(bytes("BT /F1 12 Tf (a) Tj /F2  9.5\nTf ET")), "F2");
  EXPECT_EQ(last_font_selection(bytes("/F1 12 Tf /GS0 gs /Im1 Do")), "F1");
  // /F1 has no number before Tf, and /F2 12 ends in TJ, so neither counts as a selection.
  EXPECT_EQ(last_font_selection(bytes("/F1 Tf 12 /F2 12 TJ")), std::nullopt);
  EXPECT_EQ(last_font_selection(bytes("")), std::nullopt);
}

TEST(XObjectNamesDrawn, NamesDirectlyBeforeDo) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(xobject_names_drawn(bytes("/Im1 Do /GS0 gs /Fm2 Do /Im1 Do")), (Names{"Im1", "Fm2", "Im1"}));
  EXPECT_EQ(xobject_names_drawn(bytes("/Im1 3 Do /Im2 (x) Do /Im3 cm Do")), Names{});
  EXPECT_EQ(xobject_names_drawn(bytes("/Fm1 % a comment\n Do")), Names{"Fm1"});
}

TEST(PathBounds, ControlPointsCountAndEmptyIsZero) {
  Path path{{PathSegment::Kind::MoveTo, {10, 10}},
            {PathSegment::Kind::CurveTo, {0, 50, 40, -5, 20, 20}},
            {PathSegment::Kind::LineTo, {NAN, 99}},
            {PathSegment::Kind::Close, {}}};
  // The matrix maps x to 2x + 100 and keeps y, so x from 0 to 40 becomes 100 to 180. The NAN point
  // is dropped whole: its y of 99 doesn't raise max_y above 50.
  const DeviceRect b = path_bounds(path, {2, 0, 0, 1, 100, 0});
  EXPECT_DOUBLE_EQ(b.min_x, 100);
  EXPECT_DOUBLE_EQ(b.max_x, 180);
  EXPECT_DOUBLE_EQ(b.min_y, -5);
  EXPECT_DOUBLE_EQ(b.max_y, 50);
  const DeviceRect empty = path_bounds({}, kIdentityMatrix);
  EXPECT_EQ(empty.min_x + empty.min_y + empty.max_x + empty.max_y, 0);
}

}  // namespace
}  // namespace parvela::engine

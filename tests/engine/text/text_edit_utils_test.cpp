#include "engine/text/text_edit_utils.h"

#include <gtest/gtest.h>

#include "tests/engine/text_edit/text_edit_fixtures.h"

namespace parvela::engine {
namespace {

namespace fx = test::text_fixture;

std::string shifted(std::string_view content) {
  return fx::content_text(shift_content_below(as_bytes(content), 400, 14));
}

TEST(TextEditUtils, ShiftContentBelow) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"10 300 m 20 500 l 30 500 m", "10 286 m 20 500 l 30 500 m"},
      {"BT 72 390 Td (a) Tj ET", "BT 72 376 Td (a) Tj ET"},
      // Crossing the line with T* adds the delta once; later lines follow.
      {"BT 14 TL 72 410 Td (a) Tj T* (b) Tj T* (c) Tj ET", "BT 14 TL 72 410 Td (a) Tj 0 -28 Td (b) Tj T* (c) Tj ET"},
      // After a Tm below the line (itself moved) relative moves stay.
      {"BT 1 0 0 1 72 300 Tm 0 -14 Td ET", "BT 1 0 0 1 72 286 Tm 0 -14 Td ET"},
      // A relative move back above the line takes the delta back.
      {"BT 1 0 0 1 72 300 Tm 0 200 Td ET", "BT 1 0 0 1 72 286 Tm 0 214 Td ET"},
      {"1 300 3 350 y", "1 286 3 336 y"},
      {"1 2 3 4 5 380 c 0 390 100 20 re", "1 -12 3 -10 5 366 c 0 376 100 20 re"},
      // A matrix that places an image moves with it; one that sets up the
      // space of the whole page stays, or everything would move twice.
      {"q 100 0 0 50 10 300 cm /Im Do Q q 1 0 0 1 0 300 cm BI /W 1 ID x EI Q",
       "q 100 0 0 50 10 286 cm /Im Do Q q 1 0 0 1 0 286 cm BI /W 1 ID x EI Q"},
      {"1 0 0 1 0 0 cm BT 1 0 0 1 72 300 Tm ET", "1 0 0 1 0 0 cm BT 1 0 0 1 72 286 Tm ET"},
      {"(300 m) Tj /N 300 m 500 600 l", "(300 m) Tj /N 300 m 500 600 l"},
      {"q 10 399.99995 m Q", "q 10 386 m Q"}, {"q 10 399.5 m Q", "q 10 385.5 m Q"},
      // Line moves are in the units of the line matrix: a line scaled by 10
      // crosses the line after 3 units and takes a tenth of the delta; a
      // flipped one moves up on a negative offset.
      {"BT 10 0 0 10 72 420 Tm 0 -3 Td (a) Tj ET", "BT 10 0 0 10 72 420 Tm 0 -4.4 Td (a) Tj ET"},
      {"BT 1 0 0 -1 72 390 Tm 0 -20 Td ET", "BT 1 0 0 -1 72 376 Tm 0 -34 Td ET"},
      // A line moved inside q ... Q is back where it was after the Q, and so
      // is whether it was moved: the next line above the line stays.
      {"BT 1 0 0 1 72 700 Tm q 0 -400 Td Q 0 -14 Td (x) Tj ET", "BT 1 0 0 1 72 700 Tm q 0 -414 Td Q 0 -14 Td (x) Tj ET"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(shifted(in), want);
  }
}

// Words below the line move down exactly by the delta; the others stay.
TEST(TextEditUtils, ShiftedPageReadsLowerInPoppler) {
  TEXT_FIXTURE_NEED("pdftotext");
  TEXT_FIXTURE_NEED("qpdf");
  const std::string content =
      "BT /F1 12 Tf 14 TL 72 500 Td (Above) Tj T* (Still) Tj 0 -100 Td (Below) Tj T* (Lower) Tj ET\n"
      "BT /F1 12 Tf 1 0 0 1 300 300 Tm (Apart) Tj ET\n";
  test::TempDir dir("shift_below");
  const std::string before = fx::one_page_pdf(content, {fx::helvetica()});
  const std::string after = fx::one_page_pdf(shifted(content), {fx::helvetica()});
  fx::expect_qpdf_clean(dir, after);
  const auto old_words = fx::bbox_words(dir, before);
  const auto new_words = fx::bbox_words(dir, after);
  ASSERT_EQ(old_words.size(), 5u);
  ASSERT_EQ(new_words.size(), 5u);
  for (std::size_t i = 0; i < old_words.size(); ++i) {
    SCOPED_TRACE(old_words[i].text);
    const double baseline_y = 792 - old_words[i].y_max;  // y grows downwards in the output
    const double want_move = baseline_y < 400 ? 14 : 0;
    EXPECT_EQ(new_words[i].text, old_words[i].text);
    EXPECT_NEAR(new_words[i].y_min - old_words[i].y_min, want_move, 1e-6);
    EXPECT_NEAR(new_words[i].x_min, old_words[i].x_min, 1e-6);
  }
}

// Held to a column from 50 to 300: a line moves by where it starts, a
// path or placed image only when all of it lies inside; a chain of moves
// into the other column takes the shift back there.
TEST(TextEditUtils, ShiftContentBelowInAColumn) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"BT 72 390 Td (a) Tj ET BT 320 390 Td (b) Tj ET", "BT 72 376 Td (a) Tj ET BT 320 390 Td (b) Tj ET"},
      // Left column down to below the line, then up and across to the
      // right one, then down it: only the left line moves.
      {"BT 72 410 Td (a) Tj 0 -20 Td (b) Tj 248 300 Td (c) Tj 0 -320 Td (d) Tj ET",
       "BT 72 410 Td (a) Tj 0 -34 Td (b) Tj 248 314 Td (c) Tj 0 -320 Td (d) Tj ET"},
      {"BT 14 TL 1 0 0 1 320 410 Tm (a) Tj T* (b) Tj ET", "BT 14 TL 1 0 0 1 320 410 Tm (a) Tj T* (b) Tj ET"},
      {"60 300 m 290 300 l S 60 200 m 560 200 l S", "60 286 m 290 286 l S 60 200 m 560 200 l S"},
      {"60 300 200 10 re f 60 280 400 10 re f", "60 286 200 10 re f 60 280 400 10 re f"},
      {"q 100 0 0 50 60 300 cm /Im Do Q q 100 0 0 50 320 300 cm /Im Do Q",
       "q 100 0 0 50 60 286 cm /Im Do Q q 100 0 0 50 320 300 cm /Im Do Q"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(fx::content_text(shift_content_below(as_bytes(in), 400, 14, {50, 300})), want);
  }
}

struct Span {
  std::string text;
  double x, y, width, height;
};

TEST(TextEditUtils, ListHelpers) {
  const std::vector<Span> spans = {
      {"in", 10, 10, 20, 10}, {"", 10, 10, 20, 10}, {"left", -30, 10, 28, 10}, {"high", 10, 100, 5, 10},
      {"edge", 102, 10, 5, 10},
  };
  const TextRegion region{0, 100, 0, 50, 2.5, 4};
  const auto picked = spans_in_region(spans, region);
  EXPECT_EQ(span_texts(picked), (std::vector<std::string>{"in", "left", "edge"}));

  EXPECT_EQ(changed_line_flags({" a ", "b", "c"}, {"a", "x"}), (std::vector<bool>{false, true}));
  EXPECT_EQ(collect_u16_codes(Bytes{0x12, 0x34, 0x56}), (std::vector<std::uint16_t>{0x1234, 0x56}));
}

}  // namespace
}  // namespace parvela::engine

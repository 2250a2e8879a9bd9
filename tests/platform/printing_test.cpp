// The sheet layout of the print step and its grey conversion.
#include <gtest/gtest.h>

#include "platform/printing.h"

namespace parvela::platform {
namespace {

// Sizes are in points, 72 to the inch: 612 x 792 is 8.5 x 11 inches.
constexpr double kLetterW = 612;
constexpr double kLetterH = 792;

TEST(PrintLayout, OrientationAndScaleFollowTheDialogsChoices) {
  // For "fit", a 200 x 100 page could grow by 468 / 200 = 2.34 or 648 / 100 = 6.48; the smaller
  // factor wins and gives 468 x 234. "Shrink" works the same way but never goes above 1.
  struct Case {
    const char* name;
    double page_w, page_h;
    const char* orientation;
    const char* mode;
    // A percentage that matters in "custom" mode only; 0 there means 100.
    double custom;
    bool landscape;
    double width, height;
  };
  // Letter less one inch all round leaves 468 x 648 (648 x 468 turned).
  const Case cases[] = {
      {"auto turns a wide page", 842, 595, "auto", "actual", 100, true, 842, 595},
      {"auto keeps a square page upright", 300, 300, "auto", "actual", 100, false, 300, 300},
      {"forced landscape", 300, 400, "LANDSCAPE", "actual", 100, true, 300, 400},
      {"shrink keeps a small page", 200, 100, "portrait", "shrink", 100, false, 200, 100},
      {"fit enlarges the same page", 200, 100, "portrait", "fit", 100, false, 468, 234},
      {"shrink reduces a large page", 936, 1296, "portrait", "Shrink", 100, false, 468, 648},
      {"custom zero prints at 100", 200, 100, "portrait", "custom", 0, false, 200, 100},
      {"custom 50", 200, 100, "portrait", "custom", 50, false, 100, 50},
      {"unknown mode is natural size", 700, 900, "portrait", "zoom", 100, false, 700, 900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SheetLayout s = layout_print_page(c.page_w, c.page_h, kLetterW, kLetterH, c.orientation, c.mode, c.custom);
    EXPECT_EQ(s.landscape, c.landscape);
    // Turning the sheet swaps its sides, so a landscape sheet is 792 wide.
    EXPECT_DOUBLE_EQ(s.sheet_width, c.landscape ? kLetterH : kLetterW);
    EXPECT_NEAR(s.width, c.width, 1e-9);
    EXPECT_NEAR(s.height, c.height, 1e-9);
    // Centred in the area inside the margins, spilling evenly when larger.
    EXPECT_NEAR(s.x + s.width / 2, s.sheet_width / 2, 1e-9);
    // An 842 x 595 page on the turned 792 x 612 sheet starts at x = -25 and y = 8.5, so a negative
    // origin is a valid result.
    EXPECT_NEAR(s.y + s.height / 2, s.sheet_height / 2, 1e-9);
  }
}

// The expected values follow the usual luma weights 0.299, 0.587 and 0.114, rounded to nearest.
// For 10, 200, 30 that is 2.99 + 117.4 + 3.42 = 123.81, so 124; cutting off the fraction would
// give 123.
TEST(PrintLayout, GreyMatrixGivesEqualChannels) {
  std::vector<std::uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 10, 200, 30};
  // Works in place on packed triples, so the buffer keeps its 15 bytes for five pixels.
  apply_gray_matrix(rgb);
  const std::uint8_t expected[] = {76, 150, 29, 255, 124};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(rgb[3 * i], expected[i]) << i;
    EXPECT_EQ(rgb[3 * i + 1], expected[i]) << i;
    EXPECT_EQ(rgb[3 * i + 2], expected[i]) << i;
  }
}

}  // namespace
}  // namespace parvela::platform

// Reducing signature pictures, their soft mask, and the stamp's content.
#include "engine/signatures/image_signature.h"

#include <gtest/gtest.h>

#include "engine/signatures/stamp.h"

namespace parvela::engine::signatures {
namespace {

// Colour and alpha are separate planes, with three bytes and one byte per pixel. Widening before
// the multiplication keeps large sizes from wrapping at 32 bits.
RgbaPlanes solid(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
  const std::size_t n = static_cast<std::size_t>(w) * h;
  return RgbaPlanes{std::vector<std::uint8_t>(n * 3, 40), std::vector<std::uint8_t>(n, alpha), w, h};
}

TEST(ImageSignature, LargePicturesShrinkByWholeFactors) {
  struct Case {
    std::uint32_t w, h, out_w, out_h;
  };
  // The limit is 1200 on the longer side, and both sides are divided by the same whole factor,
  // rounding up. 1201 needs factor 2 and gives 601; 3000 x 100 needs 3 and gives 1000 x 34. A
  // picture with no pixels keeps its size, even with a side over the limit.
  for (const Case c : {Case{1200, 400, 1200, 400}, Case{1201, 400, 601, 200}, Case{3000, 100, 1000, 34},
                       Case{100, 2401, 34, 801}, Case{0, 5000, 0, 5000}}) {
    const SourceImage image = signature_source_image(solid(c.w, c.h, 255));
    EXPECT_EQ(image.width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(image.height, c.out_h) << c.w << "x" << c.h;
    EXPECT_EQ(image.data.size(), static_cast<std::size_t>(c.out_w) * c.out_h * 3);
  }
}

TEST(ImageSignature, ShrinkAveragesBlocksIncludingPartialEdges) {
  // 3 x 1 by 2: the first block averages 0 and 255 alpha, the last holds
  // one pixel alone.
  RgbaPlanes image{{0, 0, 0, 200, 100, 50, 9, 9, 9}, {0, 255, 77}, 3, 1};
  const RgbaPlanes out = shrink_rgba_image(image, 2);
  ASSERT_EQ(out.width, 2u);
  ASSERT_EQ(out.height, 1u);
  // Colours are averaged without regard to alpha: 0 and 200 give 100. Alpha 127.5 rounds up to
  // 128.
  EXPECT_EQ(out.rgb, (std::vector<std::uint8_t>{100, 50, 25, 9, 9, 9}));
  EXPECT_EQ(out.alpha, (std::vector<std::uint8_t>{128, 77}));
}

TEST(ImageSignature, SoftMaskOnlyWhenSomePixelIsTranslucent) {
  EXPECT_FALSE(signature_source_image(solid(4, 3, 255)).alpha.has_value());
  RgbaPlanes one = solid(4, 3, 255);
  // One pixel just below opaque is enough to need a mask.
  one.alpha[7] = 254;
  const SourceImage image = signature_source_image(one);
  ASSERT_TRUE(image.alpha.has_value());
  EXPECT_EQ(image.alpha->at(7), 254);
}

TEST(SignatureStamp, FrameNumbersAndFontSize) {
  EXPECT_EQ(shortest_decimal(0.1), "0.1");
  EXPECT_EQ(shortest_decimal(1e21), "1000000000000000000000");
  EXPECT_EQ(shortest_decimal(-0.0), "0");
  EXPECT_EQ(shortest_decimal(72), "72");
  EXPECT_EQ(stamp_frame_content(StampSpec{10, 20.5, 200, 40, "", ""}),
            "q\n0.85 0.85 0.95 rg\n10 20.5 200 40 re\nf\n0.2 0.2 0.5 RG\n1 w\n10 20.5 200 40 re\nS\nQ\n");
  // The sizes fit a quarter of the height held between 6 and 14: 40 gives 10, 100 would give 25
  // and 16 would give 4.
  EXPECT_EQ(stamp_font_size(40), 10);
  EXPECT_EQ(stamp_font_size(100), 14);
  EXPECT_EQ(stamp_font_size(16), 6);
}

}  // namespace
}  // namespace parvela::engine::signatures

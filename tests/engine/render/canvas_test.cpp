#include "engine/render/canvas.h"

#include <gtest/gtest.h>

#include <array>

namespace parvela::engine {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

constexpr PaintColor kWhite{1, 1, 1, 1};
constexpr PaintColor kTransparent{0, 0, 0, 0};
constexpr PaintColor kRed{1, 0, 0, 1};
constexpr PaintColor kBlue{0, 0, 1, 1};

Canvas make(std::uint32_t w, std::uint32_t h, PaintColor bg, CanvasLimits limits = {}) {
  auto c = Canvas::create(w, h, bg, limits);
  EXPECT_TRUE(c);
  return std::move(*c);
}

Pixel pixel(const Canvas& c, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(c.width) + x) * 4;
  return {c.pixels[i], c.pixels[i + 1], c.pixels[i + 2], c.pixels[i + 3]};
}

CoverageMask full_mask(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, std::uint8_t v = 255) {
  return {std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, v), x, y, w, h};
}

TEST(Canvas, BlendChannelTable) {
  struct Case {
    std::uint8_t mode;
    double cb, cs, want;
  };
  constexpr Case kCases[] = {
      {kBlendMultiply, 0.5, 0.4, 0.2},   {kBlendScreen, 0.5, 0.5, 0.75},    {kBlendOverlay, 0.25, 0.5, 0.25},
      {kBlendOverlay, 0.75, 0.5, 0.75},  {kBlendDarken, 0.3, 0.6, 0.3},     {kBlendLighten, 0.3, 0.6, 0.6},
      {kBlendColorDodge, 0.5, 1, 1},     {kBlendColorDodge, 0, 1, 0},       {kBlendColorDodge, 0.25, 0.5, 0.5},
      {kBlendColorBurn, 1, 0, 1},        {kBlendColorBurn, 0.5, 0, 0},      {kBlendColorBurn, 0.75, 0.5, 0.5},
      {kBlendHardLight, 0.5, 0.25, 0.25}, {kBlendSoftLight, 0.5, 0.5, 0.5},  {kBlendSoftLight, 0.25, 1, 0.5},
      {kBlendDifference, 0.2, 0.7, 0.5}, {kBlendExclusion, 0.5, 0.5, 0.5},  {kBlendNormal, 0.2, 0.7, 0.7},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << int(c.mode) << " " << c.cb << " " << c.cs);
    EXPECT_NEAR(blend_channel(c.mode, c.cb, c.cs), c.want, 1e-12);
  }
}

TEST(Canvas, NonSeparableModesKeepLuminosityAndHue) {
  const std::array<double, 3> gray{0.5, 0.5, 0.5};
  const std::array<double, 3> red{1, 0, 0};
  // Luminosity of gray, colour of red.
  const auto color = blend_colors(kBlendColor, gray, red);
  EXPECT_NEAR(0.3 * color[0] + 0.59 * color[1] + 0.11 * color[2], 0.5, 1e-9);
  EXPECT_GT(color[0], color[1]);
  EXPECT_DOUBLE_EQ(color[1], color[2]);
  // Luminosity mode onto red with gray's luminosity: the hue stays red.
  const auto l = blend_colors(kBlendLuminosity, red, gray);
  EXPECT_NEAR(0.3 * l[0] + 0.59 * l[1] + 0.11 * l[2], 0.5, 1e-9);
  // Saturation of a gray source removes all colour.
  const auto s = blend_colors(kBlendSaturation, red, gray);
  EXPECT_NEAR(s[0], s[1], 1e-9);
  EXPECT_NEAR(s[1], s[2], 1e-9);
  for (double v : blend_colors(kBlendHue, red, std::array<double, 3>{0, 0, 1})) EXPECT_TRUE(v >= -1e-9 && v <= 1 + 1e-9);
}

TEST(Canvas, PixelCompositing) {
  auto c = make(4, 1, kWhite);
  c.blend_pixel(0, 0, {0, 0, 0, 1}, 128);
  EXPECT_EQ(pixel(c, 0, 0), (Pixel{127, 127, 127, 255}));
  c.blend_pixel(1, 0, {0, 0, 0, 0.0004}, 255);
  EXPECT_EQ(pixel(c, 1, 0), (Pixel{255, 255, 255, 255}));
  c.blend_mode = kBlendMultiply;
  c.blend_pixel(2, 0, kRed, 255);
  EXPECT_EQ(pixel(c, 2, 0), (Pixel{255, 0, 0, 255}));
  c.blend_pixel(-1, 0, kRed, 255);  // outside: ignored
  c.blend_pixel(4, 0, kRed, 255);

  auto t = make(16, 1, kTransparent);
  for (std::uint8_t mode = 0; mode < 16; ++mode) {
    t.blend_mode = mode;
    t.blend_pixel(mode, 0, kRed, 255);
    EXPECT_EQ(pixel(t, mode, 0), (Pixel{255, 0, 0, 255})) << int(mode);
  }

  auto s = make(1, 1, {128 / 255.0, 128 / 255.0, 128 / 255.0, 1});
  s.blend_mode = kBlendScreen;
  s.blend_pixel(0, 0, {128 / 255.0, 128 / 255.0, 128 / 255.0, 1}, 255);
  EXPECT_EQ(pixel(s, 0, 0), (Pixel{192, 192, 192, 255}));
}

TEST(Canvas, PaintMaskMatchesPixelByPixel) {
  // The row painter's shortcuts must give exactly what blend_pixel gives.
  CoverageMask mask{{}, -2, 1, 9, 3};
  for (std::uint32_t i = 0; i < 27; ++i) mask.coverage.push_back(i % 3 == 0 ? 255 : static_cast<std::uint8_t>(i * 37 % 256));
  CoverageMask clip_mask{{}, 0, 1, 5, 3};
  for (std::uint32_t i = 0; i < 15; ++i) clip_mask.coverage.push_back(i % 4 == 0 ? 0 : (i % 4 == 1 ? 255 : 90));
  for (const PaintColor color : {PaintColor{0.2, 0.6, 0.9, 1}, PaintColor{0.9, 0.1, 0.3, 0.6}}) {
    for (const PaintColor bg : {kWhite, PaintColor{0.3, 0.3, 0.8, 0.5}}) {
      for (const bool clipped : {false, true}) {
        auto fast = make(6, 5, bg);
        auto slow = make(6, 5, bg);
        if (clipped) {
          fast.intersect_clip(clip_mask);
          slow.intersect_clip(clip_mask);
        }
        fast.paint_mask(mask, color);
        for (std::uint32_t r = 0; r < mask.height; ++r) {
          for (std::uint32_t col = 0; col < mask.width; ++col) {
            const std::uint8_t v = mask.coverage[r * mask.width + col];
            if (v) slow.blend_pixel(mask.x + static_cast<int>(col), mask.y + static_cast<int>(r), color, v);
          }
        }
        EXPECT_EQ(fast.pixels, slow.pixels) << "clipped " << clipped;
      }
    }
  }
}

TEST(Canvas, ClipLimitsPaintAndEmptyClipHidesAll) {
  auto c = make(4, 4, kWhite);
  c.intersect_clip(full_mask(1, 1, 2, 2, 128));
  c.paint_mask(full_mask(0, 0, 4, 4), {0, 0, 0, 1});
  EXPECT_EQ(pixel(c, 0, 0), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(pixel(c, 1, 1), (Pixel{127, 127, 127, 255}));
  c.intersect_clip(std::nullopt);
  c.paint_mask(full_mask(0, 0, 4, 4), kRed);
  EXPECT_EQ(pixel(c, 1, 1), (Pixel{127, 127, 127, 255}));
  EXPECT_EQ(c.clip_rect().x1, 0);
}

TEST(Canvas, KnockoutGroupReplacesEarlierPaint) {
  auto c = make(2, 1, kWhite);
  ASSERT_TRUE(c.begin_group({1, nullptr, kBlendNormal, true, true}));
  c.blend_pixel(0, 0, kRed, 255);
  c.blend_pixel(0, 0, kBlue, 255);
  c.blend_pixel(1, 0, kRed, 255);
  c.blend_pixel(1, 0, kBlue, 128);
  c.end_group();
  EXPECT_EQ(pixel(c, 0, 0), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(pixel(c, 1, 0), (Pixel{127, 0, 128, 255}));
}

TEST(Canvas, GroupOpacityAndPlaceholderDepth) {
  auto c = make(1, 1, kWhite);
  ASSERT_TRUE(c.begin_group({0.5, nullptr, kBlendNormal, true, false}));
  c.settle();
  EXPECT_EQ(pixel(c, 0, 0), (Pixel{0, 0, 0, 0}));
  c.blend_pixel(0, 0, kRed, 255);
  c.end_group();
  EXPECT_EQ(pixel(c, 0, 0), (Pixel{255, 128, 128, 255}));

  for (std::size_t i = 0; i < kMaxGroupLayers + 3; ++i) ASSERT_TRUE(c.begin_group({0.5, nullptr, kBlendNormal, true, false}));
  EXPECT_FALSE(c.layers.back().has_buffer);
  for (std::size_t i = 0; i < kMaxGroupLayers + 4; ++i) c.end_group();  // one extra: ignored
  EXPECT_TRUE(c.layers.empty());
  EXPECT_EQ(c.blend_mode, kBlendNormal);
}

TEST(Canvas, LayerAndMaskMemoryIsBounded) {
  // Room for two 100x100 layers and little else.
  auto c = make(100, 100, kWhite, {2 * 100 * 100 * 4 + 100});
  ASSERT_TRUE(c.begin_group({}));
  ASSERT_TRUE(c.begin_group({}));
  auto third = c.begin_group({});
  ASSERT_FALSE(third);
  EXPECT_NE(third.error().display().find("lower the zoom"), std::string::npos);
  EXPECT_FALSE(c.status());
  c.blend_pixel(5, 5, kRed, 255);  // still paints, into the second layer
  c.end_group();
  c.end_group();
  c.end_group();
  EXPECT_TRUE(c.layers.empty());
  EXPECT_EQ(pixel(c, 5, 5), (Pixel{255, 0, 0, 255}));

  // Layers give their bytes back; a soft-mask canvas then fits once, not
  // twice (painted corner to corner, its mask is canvas-sized).
  auto nested = c.create_nested(kTransparent);
  ASSERT_TRUE(nested);
  nested->blend_pixel(0, 0, kRed, 255);
  nested->blend_pixel(99, 99, kRed, 255);
  auto mask = c.soft_mask_from(*nested, false, 0, {});
  ASSERT_TRUE(mask);
  EXPECT_FALSE(c.create_nested(kTransparent));
}

// Page-sized buffers are reused within a render: best fit first, small
// ones left to the allocator, and the number and bytes kept bounded.
TEST(Canvas, SpareBuffersAreReusedWithinBounds) {
  RenderBudget budget(kMaxLayerAndMaskBytes);
  auto buffer = [](std::size_t bytes) {
    std::vector<std::uint8_t> v;
    v.reserve(bytes);
    return v;
  };
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  budget.give_back(buffer(kMinSpareBufferBytes / 2));  // too small to keep
  EXPECT_EQ(budget.take_spare(1).capacity(), 0u);
  budget.give_back(buffer(4 * kMiB));
  budget.give_back(buffer(2 * kMiB));
  budget.give_back(buffer(8 * kMiB));
  EXPECT_EQ(budget.take_spare(3 * kMiB).capacity(), 4 * kMiB);  // the smallest that fits
  EXPECT_EQ(budget.take_spare(9 * kMiB).capacity(), 0u);        // none fits: a fresh one
  EXPECT_EQ(budget.take_spare(kMiB).capacity(), 2 * kMiB);
  EXPECT_EQ(budget.take_spare(kMiB).capacity(), 8 * kMiB);
  EXPECT_EQ(budget.take_spare(kMiB).capacity(), 0u);

  // A kept buffer comes back empty for a mask and sized for a layer.
  budget.give_back(std::vector<std::uint8_t>(kMiB, 7));
  EXPECT_TRUE(budget.take_spare(kMiB).empty());
  budget.give_back(std::vector<std::uint8_t>(kMiB, 7));
  EXPECT_EQ(budget.take_spare_sized(kMiB / 2).size(), kMiB / 2);
  EXPECT_EQ(budget.take_spare_sized(kMiB).size(), kMiB);

  // At most kMaxSpareBuffers are kept, larger ones pushing smaller ones out.
  for (std::size_t i = 0; i <= kMaxSpareBuffers; ++i) budget.give_back(buffer((i + 1) * kMiB));
  std::size_t kept = 0;
  while (budget.take_spare(0).capacity() != 0) ++kept;
  EXPECT_EQ(kept, kMaxSpareBuffers);
  // And never more bytes than kMaxSpareBufferBytes.
  budget.give_back(buffer(kMaxSpareBufferBytes / 2 + kMiB));
  budget.give_back(buffer(kMaxSpareBufferBytes / 2 + kMiB));
  EXPECT_NE(budget.take_spare(0).capacity(), 0u);
  EXPECT_EQ(budget.take_spare(0).capacity(), 0u);
}

// A group opened on a reused buffer starts transparent, whatever the buffer
// held before.
TEST(Canvas, ReusedGroupLayerStartsTransparent) {
  auto c = make(300, 300, kWhite);
  ASSERT_TRUE(c.begin_group({}));
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 300; ++x) c.blend_pixel(x, y, kRed, 255);
  }
  c.end_group();
  ASSERT_TRUE(c.begin_group({}));
  c.settle();
  EXPECT_EQ(pixel(c, 150, 150), (Pixel{0, 0, 0, 0}));
  c.blend_pixel(0, 0, kBlue, 255);
  c.end_group();
  EXPECT_EQ(pixel(c, 0, 0), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(pixel(c, 150, 150), (Pixel{255, 0, 0, 255}));
}

// Group layers and soft-mask canvases reuse page buffers that still hold an
// earlier group's paint and are cleared only where painting reaches; none
// of those stale bytes may show.
TEST(Canvas, LazilyClearedLayersShowNoStaleBytes) {
  constexpr int kSize = 300;  // large enough for its buffers to be kept
  auto c = make(kSize, kSize, kWhite);
  const CoverageMask page = full_mask(0, 0, kSize, kSize);
  const auto leave_blue_buffer = [&] {
    ASSERT_TRUE(c.begin_group({}));
    c.paint_mask(page, kBlue);
    c.end_group();
    c.paint_mask(page, kWhite);
  };

  // A translucent group painting one corner leaves the rest of the page.
  leave_blue_buffer();
  ASSERT_TRUE(c.begin_group({0.5, nullptr, kBlendNormal, true, false}));
  c.paint_mask(full_mask(0, 0, 20, 20), kRed);
  c.end_group();
  EXPECT_EQ(pixel(c, 150, 150), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(pixel(c, 299, 299), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(pixel(c, 5, 5), (Pixel{255, 128, 128, 255}));

  // A knockout group that is not isolated composites over its parent
  // group's backdrop, which must read as transparent where unpainted.
  // The group holds the paint at 8-bit alpha before it is composited.
  auto reference = make(kSize, kSize, kWhite);
  reference.blend_pixel(150, 150, {1, 0, 0, 128 / 255.0}, 255);
  leave_blue_buffer();
  ASSERT_TRUE(c.begin_group({}));
  c.paint_mask(full_mask(0, 0, 4, 4), kRed);
  ASSERT_TRUE(c.begin_group({1, nullptr, kBlendNormal, false, true}));
  c.blend_pixel(150, 150, {1, 0, 0, 0.5}, 255);
  c.end_group();
  c.end_group();
  EXPECT_EQ(pixel(c, 150, 150), pixel(reference, 150, 150));
  EXPECT_EQ(pixel(c, 200, 200), (Pixel{255, 255, 255, 255}));

  // A group painted far apart grows its rows more than once; what it
  // painted first must survive each move.
  ASSERT_TRUE(c.begin_group({}));
  c.paint_mask(full_mask(250, 2, 5, 3), kRed);
  c.blend_pixel(200, 290, kRed, 255);
  c.paint_mask(full_mask(100, 100, 5, 5), kRed);
  c.end_group();
  for (auto [x, y] : {std::pair{252, 3}, {200, 290}, {102, 102}}) {
    SCOPED_TRACE(testing::Message() << x << "," << y);
    EXPECT_EQ(pixel(c, x, y), (Pixel{255, 0, 0, 255}));
  }
  EXPECT_EQ(pixel(c, 250, 60), (Pixel{255, 255, 255, 255}));

  // A soft mask's canvas starts as its backdrop colour everywhere, also on
  // a reused buffer full of other bytes.
  c.recycle(std::vector<std::uint8_t>(c.byte_size(), 0xAB));
  auto group = c.create_nested({0.2, 0.2, 0.2, 1});
  ASSERT_TRUE(group);
  group->blend_pixel(150, 150, kWhite, 255);
  auto mask = c.soft_mask_from(*group, true, 0.2, {});
  ASSERT_TRUE(mask);
  const std::uint8_t backdrop = static_cast<std::uint8_t>(255 * 0.2 + 0.5);
  for (auto [x, y] : {std::pair{0, 0}, {299, 299}, {149, 150}, {0, 299}}) {
    SCOPED_TRACE(testing::Message() << x << "," << y);
    EXPECT_EQ((*mask)->at(x, y), backdrop);
  }
  EXPECT_EQ((*mask)->at(150, 150), 255);
  group->settle();
  EXPECT_EQ(pixel(*group, 10, 290), (Pixel{51, 51, 51, 255}));
}

TEST(Canvas, SoftMaskFromGroupPixels) {
  auto c = make(2, 1, kWhite);
  auto group = c.create_nested({0, 0, 0, 0});
  ASSERT_TRUE(group);
  group->blend_pixel(0, 0, {1, 1, 1, 1}, 255);
  auto lum = c.soft_mask_from(*group, true, 0.3 * 0.2, {});
  ASSERT_TRUE(lum);
  EXPECT_EQ((*lum)->at(0, 0), 255);
  EXPECT_EQ((*lum)->at(1, 0), static_cast<std::uint8_t>(255 * 0.06 + 0.5));
  auto alpha = c.soft_mask_from(*group, false, 0, [](double l) { return 1 - l; });
  ASSERT_TRUE(alpha);
  EXPECT_EQ((*alpha)->at(0, 0), 0);
  EXPECT_EQ((*alpha)->at(1, 0), 255);

  c.soft_mask = *alpha;
  c.blend_pixel(0, 0, kRed, 255);
  c.blend_pixel(1, 0, kRed, 255);
  EXPECT_EQ(pixel(c, 0, 0), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(pixel(c, 1, 0), (Pixel{255, 0, 0, 255}));
}

// Where the group's background gives 0, the mask holds only the rectangle
// the group painted and reads 0 around it; any other background needs the
// whole canvas.
TEST(Canvas, SoftMaskOfAPaintedCornerCoversThatCorner) {
  auto c = make(200, 100, kWhite);
  auto group = c.create_nested(kTransparent);
  ASSERT_TRUE(group);
  group->blend_pixel(150, 70, kWhite, 255);
  group->blend_pixel(160, 80, {1, 1, 1, 0.5}, 255);
  auto mask = c.soft_mask_from(*group, false, 0, {});
  ASSERT_TRUE(mask);
  EXPECT_LT((*mask)->coverage.size(), 200u * 100u / 10);
  EXPECT_EQ((*mask)->at(150, 70), 255);
  EXPECT_EQ((*mask)->at(160, 80), 128);
  EXPECT_EQ((*mask)->at(155, 75), 0);
  EXPECT_EQ((*mask)->at(0, 0), 0);
  EXPECT_EQ((*mask)->at(199, 99), 0);

  auto inverted = c.soft_mask_from(*group, false, 0, [](double l) { return 1 - l; });
  ASSERT_TRUE(inverted);
  EXPECT_EQ((*inverted)->coverage.size(), 200u * 100u);
  EXPECT_EQ((*inverted)->at(0, 0), 255);
  EXPECT_EQ((*inverted)->at(155, 75), 255);
  EXPECT_EQ((*inverted)->at(150, 70), 0);

  auto blank = c.create_nested(kTransparent);
  ASSERT_TRUE(blank);
  auto nothing = c.soft_mask_from(*blank, true, 0, {});
  ASSERT_TRUE(nothing);
  EXPECT_TRUE((*nothing)->empty());
  EXPECT_EQ((*nothing)->at(10, 10), 0);
}

// Mask bytes are remembered per pixel value; many distinct values (more than
// any memo holds, colliding in it) must each still get their own result,
// and the transfer function runs once per value while it stays remembered.
TEST(Canvas, SoftMaskTransferOverManyPixelValues) {
  constexpr std::uint32_t kW = 300;
  constexpr std::uint32_t kH = 200;
  auto c = make(kW, kH, kWhite);
  auto group = c.create_nested({0, 0, 0, 0});
  ASSERT_TRUE(group);
  group->settle();  // its bytes are written directly below
  for (std::size_t k = 0; k < group->pixels.size() / 4; ++k) {
    const std::size_t v = (k % (kW * kH / 2)) * 7919;  // every value twice, far apart
    for (int i = 0; i < 4; ++i) group->pixels[k * 4 + i] = static_cast<std::uint8_t>(v >> (5 * i));
  }
  int calls = 0;
  const auto transfer = [&calls](double l) {
    ++calls;
    return l * l;
  };
  auto mask = c.soft_mask_from(*group, true, 0.25, transfer);
  ASSERT_TRUE(mask);
  std::size_t wrong = 0;
  for (std::size_t k = 0; k < group->pixels.size() / 4; ++k) {
    const std::uint8_t* p = &group->pixels[k * 4];
    const double a = p[3] / 255.0;
    const double l = (1 - a) * 0.25 + a * (0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2]) / 255.0;
    const auto want = static_cast<std::uint8_t>(255 * std::clamp(l * l, 0.0, 1.0) + 0.5);
    wrong += (*mask)->coverage[k] != want;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_LE(calls, static_cast<int>(kW * kH));

  auto flat = c.create_nested({0.2, 0.4, 0.6, 1});
  ASSERT_TRUE(flat);
  calls = 0;
  ASSERT_TRUE(c.soft_mask_from(*flat, true, 0, transfer));
  EXPECT_EQ(calls, 1);
}

// The buffer is written once with the background; sizes that are not a
// multiple of the fill block and uneven colours must still cover every byte.
TEST(Canvas, EveryPixelStartsAsTheBackground) {
  struct Case {
    PaintColor bg;
    Pixel want;
  };
  const Case cases[] = {
      {kWhite, {255, 255, 255, 255}},
      {kTransparent, {0, 0, 0, 0}},
      {kRed, {255, 0, 0, 255}},
      {PaintColor{0.5, 2, -1, 0.25}, {128, 255, 0, 64}},
  };
  for (const auto& [w, h] : {std::pair{1u, 1u}, std::pair{1025u, 3u}, std::pair{613u, 791u}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << " " << int(c.want[0]) << "," << int(c.want[1]));
      const Canvas canvas = make(w, h, c.bg);
      ASSERT_EQ(canvas.pixels.size(), std::size_t{w} * h * 4);
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < canvas.pixels.size(); ++i) wrong += canvas.pixels[i] != c.want[i % 4];
      EXPECT_EQ(wrong, 0u);
    }
  }
}

TEST(Canvas, OversizedCanvasIsRefused) {
  EXPECT_FALSE(Canvas::create(0xFFFFFFFFu, 0xFFFFFFFFu, kWhite));
  EXPECT_FALSE(Canvas::create(0x80000000u, 1, kWhite));
}

TEST(Canvas, CoverageGammaEntries) {
  const auto& g = coverage_gamma();
  EXPECT_EQ(g[0], 0);
  EXPECT_EQ(g[1], 4);
  EXPECT_EQ(g[128], 153);
  EXPECT_EQ(g[255], 255);
}

TEST(Canvas, GlyphMasks) {
  const std::uint8_t bits[] = {255, 0, 255, 255};  // 2x2
  const GlyphCoverage glyph{bits, 2, 2, 0, 0};
  auto c = make(6, 4, kWhite);
  c.draw_glyph_mask(glyph, 1, 3, 2.0, {0, 0, 0, 1}, 0);
  // Stretch 2: every source column twice; the top row's right half is blank.
  EXPECT_EQ(pixel(c, 1, 1), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(pixel(c, 2, 1), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(pixel(c, 3, 1), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(pixel(c, 4, 2), (Pixel{0, 0, 0, 255}));

  auto t = make(4, 4, kWhite);
  t.text_clip = full_mask(0, 0, 4, 4, 0);
  t.draw_glyph_mask(glyph, 0, 2, 1.0, {0, 0, 0, 1}, 7);
  EXPECT_EQ(pixel(t, 0, 0), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(t.text_clip->at(0, 0), 255);
  EXPECT_EQ(t.text_clip->at(1, 0), 0);

  t.draw_glyph_mask(GlyphCoverage{bits, 0, 2, 0, 0}, 0, 2, 1.0, {0, 0, 0, 1}, 0);
  t.draw_glyph_mask(glyph, 0, 2, 1e300, {0, 0, 0, 1}, 0);  // huge stretch stays on the canvas

  // Scaled by 2 through the matrix: a solid 4x4 glyph covers 8x8 pixels.
  const std::vector<std::uint8_t> solid(16, 255);
  auto r = make(12, 12, kWhite);
  r.draw_glyph_mask_transformed(GlyphCoverage{solid.data(), 4, 4, 0, 0}, {2, 0, 0, 2}, 1, 2, 10, {0, 0, 0, 1}, 0);
  EXPECT_EQ(pixel(r, 5, 5), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(pixel(r, 8, 3), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(pixel(r, 11, 5), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(pixel(r, 0, 0), (Pixel{255, 255, 255, 255}));
  r.draw_glyph_mask_transformed(GlyphCoverage{solid.data(), 4, 4, 0, 0}, {1e300, 1e300, 1e-300, 1e300}, 1, 0, 0,
                                {0, 0, 0, 1}, 0);  // absurd matrices finish
}

}  // namespace
}  // namespace parvela::engine

/*
 * Checks the path from polylines to coverage masks: shapes become an edge list, either directly or
 * through the stroker, and rasterize_edges turns the edges into a mask of one byte per pixel,
 * clipped to a rectangle. The small helpers run that path with an identity transform and measure
 * the result as an area, so most tests compare it with plain geometry rather than stored images.
 * Other tests feed non-finite, huge or random input and check only that masks stay inside the clip
 * and work stays bounded. An empty optional means that nothing was drawn.
 */
#include "engine/render/raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

// The far edges are exclusive: a shape covering it all gives a mask 200 wide whose last pixel is
// 199.
constexpr PixelRect kPage{0, 0, 200, 200};
const DeviceTransform kIdentity{};

// The first corner is not repeated, since filling closes the shape. The corner order is fixed, so
// two of these overlapping wind the same way and add up to 2.
Polyline rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// An n-sided polygon inscribed in the circle, so its area is slightly below pi r squared; compare
// it with polygon_area instead.
Polyline circle(double cx, double cy, double r, int n) {
  Polyline pts;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * std::numbers::pi * i / n;
    pts.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
  }
  return pts;
}

std::optional<CoverageMask> fill(const std::vector<Polyline>& shape, bool even_odd = false, PixelRect clip = kPage) {
  EdgeList edges;
  edges.add_polylines(shape, kIdentity);
  return rasterize_edges(edges, even_odd, clip);
}

// The outline is filled nonzero, so parts of it that overlap in the same direction stay solid.
// Even-odd would punch holes there.
std::optional<CoverageMask> stroke(const std::vector<Polyline>& lines, const StrokeStyle& style) {
  return rasterize_edges(stroke_to_edges(lines, style, 1.0, kIdentity, kPage), false, kPage);
}

// In units of whole pixels: a byte of 255 counts as 1 and 191 as about 0.75. A missing mask counts
// as 0, so it can be compared like any other.
double covered_area(const std::optional<CoverageMask>& m) {
  if (!m) return 0;
  double sum = 0;
  for (std::uint8_t b : m->coverage) sum += b;
  return sum / 255.0;
}

// Shoelace formula; the modulo closes the shape and fabs ignores its direction. For rect(0, 0, 2,
// 3) the terms are 0, 6, 6, 0, so twice is 12 and the area 6. It holds only for outlines that do
// not cross themselves.
double polygon_area(const Polyline& p) {
  double twice = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Point a = p[i];
    const Point b = p[(i + 1) % p.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return std::fabs(twice / 2);
}

TEST(Raster, FractionalRectangleColumnsAreExact) {
  auto m = fill({rect(10.25, 10, 20.75, 20)});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->x, 10);
  EXPECT_EQ(m->y, 10);
  // Column 10 is covered from 10.25 to 11, and 0.75 * 255 = 191.25 is stored as 191. Column 20 is
  // covered by the same share from its left side.
  EXPECT_EQ(m->at(10, 15), 191);
  EXPECT_EQ(m->at(15, 15), 255);
  EXPECT_EQ(m->at(20, 15), 191);
  EXPECT_EQ(m->at(21, 15), 0);
  EXPECT_EQ(m->at(15, 20), 0);
}

TEST(Raster, CoverageSumsToGeometricArea) {
  struct Case {
    const char* name;
    Polyline shape;
  };
  const Case cases[] = {
      {"fractional rectangle", rect(10.3, 20.7, 150.6, 61.15)},
      {"circle", circle(100.37, 99.61, 63.2, 720)},
      {"small circle", circle(50.5, 50.25, 2.3, 64)},
      {"thin sliver", {{10, 10}, {190, 12.4}, {190, 12.9}}},
  };
  for (const auto& [name, shape] : cases) {
    SCOPED_TRACE(name);
    const double want = polygon_area(shape);
    // Each pixel is rounded to a byte, so large shapes get 0.3 percent: about 37.6 for the big
    // circle. The sliver's area of 45 would allow only 0.135, hence the floor of 0.5.
    EXPECT_NEAR(covered_area(fill({shape})), want, std::max(0.5, want * 0.003));
  }
}

TEST(Raster, NonzeroAndEvenOddDifferOnOverlaps) {
  // A pentagram: its centre pentagon is wound twice.
  Polyline star;
  for (int i = 0; i < 5; ++i) {
    // Each step turns 144 degrees, two fifths of a circle, so the line joins every second corner.
    // It starts at (100, 20), the top point as y grows downwards.
    const double t = -std::numbers::pi / 2 + i * 4 * std::numbers::pi / 5;
    star.push_back({100 + 80 * std::cos(t), 100 + 80 * std::sin(t)});
  }
  auto nonzero = fill({star}, false);
  auto even_odd = fill({star}, true);
  ASSERT_TRUE(nonzero && even_odd);
  EXPECT_EQ(nonzero->at(100, 100), 255);
  EXPECT_EQ(even_odd->at(100, 100), 0);
  EXPECT_EQ(nonzero->at(100, 30), 255);  // a point of the star
  EXPECT_EQ(even_odd->at(100, 30), 255);

  // Two same-direction squares overlapping.
  auto both_nz = fill({rect(10, 10, 50, 50), rect(30, 30, 70, 70)}, false);
  auto both_eo = fill({rect(10, 10, 50, 50), rect(30, 30, 70, 70)}, true);
  ASSERT_TRUE(both_nz && both_eo);
  // Pixel (40, 40) lies in both squares and has winding 2, which is nonzero but even; (20, 20)
  // lies in the first alone.
  EXPECT_EQ(both_nz->at(40, 40), 255);
  EXPECT_EQ(both_eo->at(40, 40), 0);
  EXPECT_EQ(both_eo->at(20, 20), 255);
}

TEST(Raster, SmallAlignedSquareIsExactWithPaddingColumnAndRow) {
  auto m = fill({rect(5, 5, 8, 8)});
  ASSERT_TRUE(m);
  // The square covers 3 x 3 pixels, but the mask carries one more column and row, which must read
  // as zero. Code that uses the mask size as the shape's size would be off by one.
  EXPECT_EQ(m->width, 4u);
  EXPECT_EQ(m->height, 4u);
  for (int y = 5; y < 9; ++y) {
    for (int x = 5; x < 9; ++x) EXPECT_EQ(m->at(x, y), (x < 8 && y < 8) ? 255 : 0) << x << "," << y;
  }
}

TEST(Raster, NothingToDrawGivesNoMask) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(fill({}));
  EXPECT_FALSE(fill({rect(300, 300, 400, 400)}));                     // outside the clip
  // PixelGridTest expects a page fill of no height to show, so that darkening cannot come from
  // plain edges, which give nothing here.
  EXPECT_FALSE(fill({rect(10, 10, 20, 10)}));                         // no height
  EXPECT_FALSE(fill({{{10, 10}, {nan, 50}, {50, 50}, {50, 10}}}));     // NaN corner
  EXPECT_FALSE(fill({{{10, 10}, {inf, 50}, {50, 50}}}));
  // A broken polygon beside a good one must not flood rows to the right.
  auto m = fill({rect(10, 10, 20, 20), {{30, 10}, {nan, 20}, {40, 20}}});
  ASSERT_TRUE(m);
  // Only the 10 x 10 square counts, so the triangle must be dropped whole. Dropping just the edges
  // that touch the NaN corner would leave (40, 20) to (30, 10) unmatched, and the winding would
  // never return to zero to its right.
  EXPECT_NEAR(covered_area(m), 100, 0.01);
}

TEST(Raster, HugeGeometryStaysBoundedByTheClip) {
  const double start = test::thread_cpu_seconds();
  auto m = fill({rect(-1e300, -1e300, 1e300, 1e300)});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->width, 200u);
  EXPECT_EQ(m->at(199, 199), 255);

  StrokeStyle wide;
  wide.line_width = 1e300;
  // The result is ignored here and for the dashes below; finishing in time is what counts.
  stroke({{{10, 10}, {50, 50}}}, wide);
  StrokeStyle tiny_dashes;
  // Dashes this short would give 1e15 boundaries along the line below, and 2e11 even within the
  // 200 units of the clip, so clipping alone does not bound the work.
  tiny_dashes.dash = {1e-9};
  stroke({{{0, 100}, {1e6, 100}}}, tiny_dashes);
  // Generous: this guards against hangs, not speed, and CTest runs in parallel.
  EXPECT_LT(test::thread_cpu_seconds() - start, 30.0);
}

TEST(Raster, HostileGeometryKeepsMasksInsideTheClip) {
  // Coordinates and styles as a crafted file could give them.
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300, -1e300, 1e-300, 0, 3e9, -3e9};
  // A fixed seed repeats the same generator sequence on each run, so a failing round can be found
  // again.
  std::mt19937 rng(1234);
  auto number = [&]() -> double {
    if (rng() % 4 == 0) return specials[rng() % std::size(specials)];
    return std::uniform_real_distribution<double>(-50, 250)(rng);
  };
  // Starts off the origin and at a negative x, so a mask placed relative to the clip instead of
  // the page would be noticed.
  const PixelRect clip{-5, 7, 150, 120};
  for (int round = 0; round < 300; ++round) {
    std::vector<Polyline> shape(1 + rng() % 3);
    for (Polyline& sub : shape) {
      // Zero to six points, so empty and single-point outlines occur too.
      for (unsigned i = rng() % 7; i > 0; --i) sub.push_back({number(), number()});
    }
    StrokeStyle style;
    style.line_width = rng() % 3 == 0 ? number() : 3;
    // The value 3 lies past the three cap and join styles PDF defines, so unknown styles are tried
    // as well.
    style.cap = static_cast<std::uint8_t>(rng() % 4);
    style.join = static_cast<std::uint8_t>(rng() % 4);
    style.miter_limit = number();
    // fabs removes the sign but keeps NaN and infinity, so these dashes still include unusable
    // lengths.
    if (rng() % 2) style.dash = {std::fabs(number()), std::fabs(number())};
    style.dash_phase = number();
    EdgeList filled;
    filled.add_polylines(shape, kIdentity);
    for (const auto& m : {rasterize_edges(filled, round % 2 == 0, clip),
                          rasterize_edges(stroke_to_edges(shape, style, 1.0, kIdentity, clip), false, clip)}) {
      if (!m) continue;
      EXPECT_EQ(m->coverage.size(), std::size_t{m->width} * m->height);
      EXPECT_GE(m->x, clip.x0);
      EXPECT_GE(m->y, clip.y0);
      // Widened to keep the sum signed: in unsigned 32-bit arithmetic a mask at x -5 of width 3
      // would end at 4294967294 instead of -2.
      EXPECT_LE(std::int64_t{m->x} + m->width, clip.x1);
      EXPECT_LE(std::int64_t{m->y} + m->height, clip.y1);
    }
  }
}

TEST(Raster, StrokeHasItsWidth) {
  StrokeStyle style;
  style.line_width = 4;
  auto m = stroke({{{10, 50}, {90, 50}}}, style);
  ASSERT_TRUE(m);
  int column = 0;
  for (int y = 40; y < 60; ++y) column += m->at(50, y);
  // Summing down the column gives the width however it is spread over rows; here rows 48 to 51 are
  // full.
  EXPECT_EQ(column, 4 * 255);
  EXPECT_EQ(m->at(9, 50), 0);  // butt cap ends at the endpoint
  EXPECT_NEAR(covered_area(m), 80 * 4, 0.5);

  // A diagonal stroke: area is length times width.
  style.line_width = 6;
  // The line runs 120 across and 90 down, so it is 150 long.
  EXPECT_NEAR(covered_area(stroke({{{20, 20}, {140, 110}}}, style)), 150 * 6, 2);

  // Square caps add half a width at each end.
  style.cap = 2;
  EXPECT_NEAR(covered_area(stroke({{{20, 50}, {120, 50}}}, style)), 106 * 6, 1);
}

TEST(Raster, LonePointDependsOnCap) {
  StrokeStyle style;
  style.line_width = 10;
  // With no length and no direction, only a cap can make a point visible: a round one gives a disc
  // of radius 5, a square one a 10 x 10 square.
  EXPECT_FALSE(stroke({{{50, 50}, {50, 50}}}, style));  // butt
  style.cap = 1;
  EXPECT_NEAR(covered_area(stroke({{{50, 50}}}, style)), std::numbers::pi * 25, 2);
  style.cap = 2;
  EXPECT_NEAR(covered_area(stroke({{{50, 50}}}, style)), 100, 0.5);
}

TEST(Raster, MiterLimitChoosesBevelOrMiter) {
  StrokeStyle style;
  style.line_width = 10;
  const std::vector<Polyline> corner{{{10, 10}, {50, 10}, {50, 50}}};
  // A right angle needs a miter ratio of 1 / sin(45 degrees), about 1.414, so a limit of 1.0
  // bevels it and 1.5 keeps the point.
  style.miter_limit = 1.0;
  auto beveled = stroke(corner, style);
  style.miter_limit = 1.5;
  auto mitered = stroke(corner, style);
  ASSERT_TRUE(beveled && mitered);
  EXPECT_EQ(beveled->at(54, 5), 0);
  EXPECT_EQ(mitered->at(54, 5), 255);
  // The bevel cuts off the triangle between (50, 5), (55, 5) and (55, 10): 5 * 5 / 2 = 12.5.
  EXPECT_NEAR(covered_area(mitered) - covered_area(beveled), 12.5, 0.5);
}

TEST(Raster, ReturningPolylineIsJoinedNotCapped) {
  StrokeStyle style;
  style.line_width = 4;
  auto closed = stroke({{{10, 10}, {50, 10}, {50, 50}, {10, 50}, {10, 10}}}, style);
  // Ending half a unit short of the start is enough to make the line open, so closing depends on
  // the end points meeting.
  auto open = stroke({{{10, 10}, {50, 10}, {50, 50}, {10, 50}, {10, 10.5}}}, style);
  ASSERT_TRUE(closed && open);
  EXPECT_EQ(closed->at(8, 8), 255);  // mitred start corner
  EXPECT_EQ(open->at(8, 8), 0);      // butt ends leave the notch
}

TEST(Raster, DashPatterns) {
  const Polyline line{{0, 0}, {20, 0}};
  auto starts = [&](const std::vector<double>& dash, double phase) {
    std::vector<std::pair<double, double>> out;
    std::size_t budget = kMaxStrokeDashBoundaries;
    for (const Polyline& piece : dash_polyline(line, false, dash, phase, budget)) {
      out.push_back({piece.front().x, piece.back().x});
    }
    return out;
  };
  using Pieces = std::vector<std::pair<double, double>>;
  // Phase 4 is 4 units into a period of 5, leaving 1 unit of gap; dashes then start at 1 and every
  // 5 units after.
  EXPECT_EQ(starts({3, 2}, 4), (Pieces{{1, 4}, {6, 9}, {11, 14}, {16, 19}}));
  // A single length serves for both dash and gap, and the last dash is cut at the line's end, 20
  // instead of 21.
  EXPECT_EQ(starts({3}, 0), (Pieces{{0, 3}, {6, 9}, {12, 15}, {18, 20}}));

  // Arrays that cannot dash draw the plain line.
  StrokeStyle plain;
  plain.line_width = 2;
  const double plain_area = covered_area(stroke({{{10, 50}, {90, 50}}}, plain));
  for (const std::vector<double>& dash :
       {std::vector<double>{0, 0}, {-1, 2}, {3, std::numeric_limits<double>::quiet_NaN()}}) {
    StrokeStyle s = plain;
    s.dash = dash;
    EXPECT_EQ(covered_area(stroke({{{10, 50}, {90, 50}}}, s)), plain_area);
  }
  StrokeStyle dashed = plain;
  dashed.dash = {3, 2};
  dashed.dash_phase = 4;
  auto m = stroke({{{10, 50}, {30, 50}}}, dashed);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at(10, 50), 0);    // the phase starts in a gap
  EXPECT_EQ(m->at(12, 50), 255);  // then 3 on
  EXPECT_EQ(m->at(14, 50), 0);
}

TEST(Raster, LeavingOutOffClipPiecesChangesNothingVisible) {
  StrokeStyle style;
  style.line_width = 7;
  style.cap = 1;
  style.join = 1;
  style.dash = {9, 4};
  const std::vector<Polyline> lines{{{-300, -120}, {80, 90}, {500, 40}, {120, 380}}, {{-50, 150}, {260, 150}}};
  // Spans the whole 32-bit range, so no piece is off the clip. Its width does not fit a signed
  // 32-bit integer, so code given this clip must not compute it in one.
  constexpr PixelRect kEverywhere{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  auto culled = rasterize_edges(stroke_to_edges(lines, style, 1.0, kIdentity, kPage), false, kPage);
  // Only the stroker's clip differs; both masks are rasterized to the page, so any difference
  // comes from pieces left out.
  auto full = rasterize_edges(stroke_to_edges(lines, style, 1.0, kIdentity, kEverywhere), false, kPage);
  ASSERT_TRUE(culled && full);
  int differing = 0;
  for (int y = kPage.y0; y < kPage.y1; ++y) {
    for (int x = kPage.x0; x < kPage.x1; ++x) differing += culled->at(x, y) != full->at(x, y);
  }
  EXPECT_EQ(differing, 0);
  // Two blank masks would also agree, so this makes sure something was drawn.
  EXPECT_GT(covered_area(culled), 1000);
}

TEST(Raster, IntersectMultipliesOverTheCommonRectangle) {
  CoverageMask a{std::vector<std::uint8_t>(4 * 4, 255), 0, 0, 4, 4};
  CoverageMask b{std::vector<std::uint8_t>(4 * 4, 128), 2, 2, 4, 4};
  auto r = CoverageMask::intersect(a, b);
  EXPECT_EQ(r.x, 2);
  EXPECT_EQ(r.y, 2);
  EXPECT_EQ(r.width, 2u);
  EXPECT_EQ(r.height, 2u);
  // 255 * 128 / 255 = 128: full coverage leaves the other mask's value unchanged.
  EXPECT_EQ(r.at(3, 3), 128);
  CoverageMask far{std::vector<std::uint8_t>(1, 255), 100, 100, 1, 1};
  auto none = CoverageMask::intersect(a, far);
  EXPECT_TRUE(none.empty());
  // Without a common area the result is reset to the origin as well as emptied.
  EXPECT_EQ(none.x, 0);
  EXPECT_TRUE(none.coverage.empty());
}

// Masks written into reused memory must not keep any of its old bytes:
// rows the shape never reaches, and the columns around it, read as zero.
TEST(Raster, ReusedMemoryLeavesNoStaleBytes) {
  // Larger than the 200 x 150 = 30000 pixels of the clip, and nonzero throughout, so a byte left
  // unwritten shows up as 0xAB.
  const std::vector<std::uint8_t> dirty(64 * 1024, 0xAB);
  // Two rectangles with empty rows between them and below the last.
  const std::vector<Polyline> shape = {rect(10.3, 5.5, 40.7, 20.2), rect(60, 80.5, 90.5, 120)};
  EdgeList edges;
  edges.add_polylines(shape, kIdentity);
  const PixelRect clip{0, 0, 200, 150};
  auto fresh = rasterize_edges(edges, false, clip);
  auto reused = rasterize_edges(edges, false, clip, dirty);
  ASSERT_TRUE(fresh && reused);
  EXPECT_EQ(reused->coverage, fresh->coverage);
  EXPECT_EQ(std::tie(reused->x, reused->y, reused->width, reused->height),
            std::tie(fresh->x, fresh->y, fresh->width, fresh->height));

  CoverageMask a{std::vector<std::uint8_t>(30 * 30, 200), 0, 0, 30, 30};
  CoverageMask b{std::vector<std::uint8_t>(30 * 30, 100), 5, 5, 30, 30};
  // The common area is 25 x 25, so comparing the vectors also checks that the reused memory was
  // cut down to 625 bytes.
  EXPECT_EQ(CoverageMask::intersect(a, b, dirty).coverage, CoverageMask::intersect(a, b).coverage);
}

TEST(Raster, PageTransformFlipsY) {
  const double ctm[6] = {1, 0, 0, 1, 10, 0};
  const DeviceTransform t = DeviceTransform::from_page(ctm, 2.0, 0, 0, 100);
  const Point p = t.apply({5, 10});
  EXPECT_DOUBLE_EQ(p.x, 30);
  // The matrix moves the point to (15, 10) and the scale doubles it to (30, 20). The height of 100
  // is already in device units: y is 100 - 20, not (100 - 10) * 2.
  EXPECT_DOUBLE_EQ(p.y, 80);
}

}  // namespace
}  // namespace parvela::engine

// Coverage and compositing of large paths at a letter page rendered at
// 150 dpi (1275 x 1650 pixels).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "engine/render/canvas.h"
#include "engine/render/raster.h"

namespace {

using namespace parvela::engine;

constexpr std::uint32_t kWidth = 1275;
constexpr std::uint32_t kHeight = 1650;
// Letter paper is 8.5 x 11 inches, so 8.5 * 150 = 1275 and 11 * 150 = 1650.
constexpr PixelRect kPage{0, 0, static_cast<std::int32_t>(kWidth), static_cast<std::int32_t>(kHeight)};

// The first point is not repeated at the end; closing the outline is left to the fill.
Polyline circle(double cx, double cy, double r, int n) {
  Polyline pts;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * std::numbers::pi * i / n;
    pts.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
  }
  return pts;
}

// A {points/step} star polygon: every edge crosses many others.
Polyline star(double cx, double cy, double r, int points, int step) {
  Polyline pts;
  for (int i = 0; i < points; ++i) {
    // Jumps `step` vertices at a time around the circle. With 101 and 37 the order is 0, 37, 74,
    // 10, 47 and so on, reaching all 101 because the numbers share no factor; with a common factor
    // it would retrace a smaller figure.
    const double t = 2 * std::numbers::pi * ((i * step) % points) / points;
    pts.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
  }
  return pts;
}

Polyline zigzag(int n) {
  Polyline pts;
  // Needs n of at least 2, because x is spread over n - 1 gaps from 40 to 1235. Odd points are
  // pushed down by 1450 * 0.02 = 29, so with n = 2000 point 1 lies near (40.6, 130.45).
  for (int i = 0; i < n; ++i) pts.push_back({40 + 1195.0 * i / (n - 1), 100 + 1450.0 * ((i % 2) ? 1 : 0) * 0.02 + 1.45 * i});
  return pts;
}

Canvas page() { return std::move(*Canvas::create(kWidth, kHeight, {1, 1, 1, 1})); }

void fill_bench(benchmark::State& state, const std::vector<Polyline>& shape, bool even_odd) {
  // Made once, so each iteration paints over the last one's result; building the edges, the
  // coverage and the painting are all timed.
  Canvas canvas = page();
  for (auto _ : state) {
    EdgeList edges;
    edges.add_polylines(shape, DeviceTransform{});
    auto mask = rasterize_edges(edges, even_odd, kPage);
    if (mask) canvas.paint_mask(*mask, {0.2, 0.4, 0.8, 1});
    benchmark::DoNotOptimize(canvas.pixels.data());
  }
}

// 4000 points on a radius of 600 give edges about 0.94 units long, so this measures many tiny
// edges.
void BM_FillCircle(benchmark::State& state) { fill_bench(state, {circle(637.5, 825, 600, 4000)}, false); }
BENCHMARK(BM_FillCircle)->Unit(benchmark::kMillisecond);

void BM_FillStarEvenOdd(benchmark::State& state) { fill_bench(state, {star(637.5, 825, 620, 101, 37)}, true); }
BENCHMARK(BM_FillStarEvenOdd)->Unit(benchmark::kMillisecond);

void BM_StrokeDashedPolyline(benchmark::State& state) {
  Canvas canvas = page();
  StrokeStyle style;
  style.line_width = 3;
  // Zigzag segments are about 30 long and the dash period is 9, so each segment is cut into
  // several dashes.
  style.dash = {6, 3};
  style.join = 0;
  const std::vector<Polyline> line{zigzag(2000)};
  for (auto _ : state) {
    // Filled without the even-odd rule, so places where pieces of the stroke overlap stay painted
    // instead of cancelling out.
    auto mask = rasterize_edges(stroke_to_edges(line, style, 1.0, DeviceTransform{}, kPage), false, kPage);
    if (mask) canvas.paint_mask(*mask, {0, 0, 0, 1});
    benchmark::DoNotOptimize(canvas.pixels.data());
  }
}
BENCHMARK(BM_StrokeDashedPolyline)->Unit(benchmark::kMillisecond);

// The same circle as BM_FillCircle at half opacity, so comparing the two shows what blending with
// the page costs.
void BM_TranslucentFillOverPage(benchmark::State& state) {
  Canvas canvas = page();
  const std::vector<Polyline> shape{circle(637.5, 825, 600, 4000)};
  for (auto _ : state) {
    EdgeList edges;
    edges.add_polylines(shape, DeviceTransform{});
    auto mask = rasterize_edges(edges, false, kPage);
    if (mask) canvas.paint_mask(*mask, {0.9, 0.1, 0.1, 0.5});
    benchmark::DoNotOptimize(canvas.pixels.data());
  }
}
BENCHMARK(BM_TranslucentFillOverPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Scan conversion of vector outlines into 8-bit anti-aliased coverage masks
// in device pixels: polygon edge lists, fills under the nonzero and even-odd
// rules, stroke outlines (joins, caps, dashes) and mask intersection.
//
// The rasteriser knows nothing of paths or graphics state: callers flatten
// their curves and hand over polylines, either already in device space or in
// user space together with the affine map to device pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/content/geometry.h"

namespace parvela::engine {

// The affine map from user space to device pixels (y down):
//   x' = a*x + c*y + e,  y' = b*x + d*y + f.
struct DeviceTransform {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  // The map of a page-space matrix [a b c d e f] onto a canvas that shows
  // page point (origin_x, origin_y) at its bottom-left corner, `scale`
  // pixels per unit, `height` pixels tall.
  static DeviceTransform from_page(const double (&ctm)[6], double scale, double origin_x, double origin_y,
                                   double height);

  Point apply(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
};

// Coverage over a rectangle of device pixels; 0 uncovered, 255 covered.
struct CoverageMask {
  std::vector<std::uint8_t> coverage;  // width * height, rows from the top
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool empty() const { return width == 0 || height == 0; }
  // The byte at device pixel (px, py), 0 outside the rectangle.
  std::uint8_t at(std::int64_t px, std::int64_t py) const;

  // The product of two masks over the intersection of their rectangles,
  // written into `storage`'s memory.
  static CoverageMask intersect(const CoverageMask& a, const CoverageMask& b, std::vector<std::uint8_t> storage = {});
};

struct Edge {
  double x_top = 0;  // x at the upper end (smaller y)
  double y_top = 0;
  double y_bottom = 0;  // y_top < y_bottom
  double dx_dy = 0;
  std::int32_t winding = 0;  // +1 downwards, -1 upwards
};

struct EdgeList {
  std::vector<Edge> edges;
  double min_x = __builtin_inf();
  double min_y = __builtin_inf();
  double max_x = -__builtin_inf();
  double max_y = -__builtin_inf();

  // Adds the edges of one closed device-space polygon (the closing edge
  // included). Edges with a non-finite coordinate, and horizontal ones, are
  // dropped.
  void add_polygon(const Polyline& points);
  // Maps every subpath through `to_device` and adds it as a closed polygon.
  void add_polylines(const std::vector<Polyline>& subpaths, const DeviceTransform& to_device);
  // add_polylines for a fill: a subpath of no area that lies along one
  // pixel row (or column), as a rule drawn as a rectangle of no height,
  // still covers an eighth of the pixels it crosses in that row (column),
  // as poppler's scan conversion draws it.
  void add_fill_polylines(const std::vector<Polyline>& subpaths, const DeviceTransform& to_device);
};

// The share of a pixel a fill of no height (or width) covers along its row.
inline constexpr double kFlatFillCoverage = 0.125;

struct StrokeStyle {
  std::vector<double> dash;
  double dash_phase = 0;
  double line_width = 1;
  double miter_limit = 10;
  std::uint8_t cap = 0;   // 0 butt, 1 round, 2 projecting square
  std::uint8_t join = 0;  // 0 miter, 1 round, 2 bevel (others bevel too)
};

// Half-open device rectangle.
struct PixelRect {
  std::int32_t x0 = 0;
  std::int32_t y0 = 0;
  std::int32_t x1 = 0;
  std::int32_t y1 = 0;
};

// Disc polygons never have more vertices than this, however wide the line.
inline constexpr int kMaxArcVertices = 96;
// Dash boundaries processed per polyline; tiny dashes on a long line stop
// here rather than producing millions of pieces.
inline constexpr std::size_t kMaxDashBoundaries = 200'000;

// Dash boundaries processed for one whole stroke, over all its polylines:
// the per-polyline bound alone lets a path of many long subpaths run for
// minutes.
inline constexpr std::size_t kMaxStrokeDashBoundaries = 2'000'000;

// The outline of the stroke of user-space polylines, as a union of equally
// oriented polygons (fill it with the nonzero rule). `scale` is the device
// size of one user unit; it chooses how finely round parts are drawn.
// Pieces of the outline that lie wholly outside `visible` are left out:
// they cannot cover a pixel there, and a long dashed line far off the page
// would otherwise produce millions of edges.
EdgeList stroke_to_edges(const std::vector<Polyline>& subpaths, const StrokeStyle& style, double scale,
                         const DeviceTransform& to_device, PixelRect visible);

// Cuts a polyline into its dashes, spending at most kMaxDashBoundaries
// boundaries and at most `budget` (which is reduced by what was used).
std::vector<Polyline> dash_polyline(const Polyline& points, bool closed, const std::vector<double>& dash,
                                    double phase, std::size_t& budget);

// Scan-converts `edges` inside `clip`. None when nothing is covered.
std::optional<CoverageMask> rasterize_edges(const EdgeList& edges, bool even_odd, PixelRect clip,
                                            std::vector<std::uint8_t> storage = {});

}  // namespace parvela::engine

// The painter's two arms that sample a source per device pixel instead of
// filling with one colour: images (and stencil masks) and shadings. Both
// find the pixels to touch with a coverage mask, map each pixel centre back
// into the source's own space and composite through the canvas (a pixel or,
// for shadings, a row at a time), so clip, soft mask, blend mode and groups
// apply as to any fill. Mesh shadings are filled triangle by triangle.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/content/image.h"
#include "engine/content/image_decode.h"
#include "engine/document/document.h"
#include "engine/render/image_cache.h"
#include "engine/render/renderer.h"
#include "engine/content/shading.h"

namespace parvela::engine {

namespace {

constexpr double kDegenerate = 1e-12;
// Reduction factors beyond this gain nothing: the block average of a
// 4096-wide block already stands for one device pixel.
constexpr std::uint32_t kMaxReduction = 4096;
// Distance in pixels a pixel centre may lie outside a mesh triangle and
// still be painted by it, so shared edges leave no gaps.
constexpr double kEdgeSlack = 0.002;

std::optional<Matrix> inverse(const Matrix& m) {
  const double det = m[0] * m[3] - m[1] * m[2];
  if (!(std::abs(det) >= kDegenerate)) return std::nullopt;
  const double a = m[3] / det, b = -m[1] / det, c = -m[2] / det, d = m[0] / det;
  return Matrix{a, b, c, d, -(m[4] * a + m[5] * c), -(m[4] * b + m[5] * d)};
}

// The page point at the centre of device pixel (column, row).
Point pixel_centre(const Canvas& canvas, std::int64_t column, std::int64_t row) {
  return {(static_cast<double>(column) + 0.5) / canvas.scale + canvas.origin_x,
          (static_cast<double>(canvas.height) - (static_cast<double>(row) + 0.5)) / canvas.scale + canvas.origin_y};
}

Point to_device(const Canvas& canvas, Point page) {
  return {(page.x - canvas.origin_x) * canvas.scale,
          static_cast<double>(canvas.height) - (page.y - canvas.origin_y) * canvas.scale};
}

PaintColor paint_of(const Rgba& c, double opacity) { return {c.r, c.g, c.b, c.a * opacity}; }

// Floor and ceiling, held within +-1e9 (NaN gives 0), without the library
// calls.
constexpr double kCoordinateLimit = 1e9;
std::int64_t floor_of(double v) {
  v = v > -kCoordinateLimit ? (v < kCoordinateLimit ? v : kCoordinateLimit) : (v == v ? -kCoordinateLimit : 0.0);
  const auto i = static_cast<std::int64_t>(v);
  return static_cast<double>(i) > v ? i - 1 : i;
}
std::int64_t ceil_of(double v) {
  v = v > -kCoordinateLimit ? (v < kCoordinateLimit ? v : kCoordinateLimit) : (v == v ? -kCoordinateLimit : 0.0);
  const auto i = static_cast<std::int64_t>(v);
  return static_cast<double>(i) < v ? i + 1 : i;
}

// Visits every pixel of the area with its coverage: the mask when there is
// one, else the whole rectangle at full coverage.
template <class Visit>
void for_area(const std::optional<CoverageMask>& mask, const PixelRect& rect, Visit visit) {
  if (mask) {
    for (std::uint32_t y = 0; y < mask->height; ++y) {
      const std::size_t row = std::size_t{y} * mask->width;
      for (std::uint32_t x = 0; x < mask->width; ++x) {
        const std::uint8_t v = mask->coverage[row + x];
        if (v != 0) visit(std::int64_t{mask->x} + x, std::int64_t{mask->y} + y, v);
      }
    }
    return;
  }
  for (std::int32_t y = rect.y0; y < rect.y1; ++y) {
    for (std::int32_t x = rect.x0; x < rect.x1; ++x) visit(x, y, std::uint8_t{255});
  }
}

struct ImagePlanes {
  const Bytes* rgb = nullptr;    // null for a stencil mask
  const Bytes* alpha = nullptr;  // null: opaque
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::uint8_t alpha_at(const ImagePlanes& p, std::size_t index, bool& inside) {
  if (p.alpha == nullptr) return 255;
  if (index >= p.alpha->size()) {
    inside = false;
    return 0;
  }
  return (*p.alpha)[index];
}

// Nearest sample at source position (x, y); false when the pixel is not
// painted.
bool sample_nearest(const ImagePlanes& p, double x, double y, std::array<double, 4>& out) {
  const std::size_t index = static_cast<std::size_t>(y) * p.width + static_cast<std::size_t>(x);
  if (p.rgb != nullptr && index * 3 + 2 >= p.rgb->size()) return false;
  bool inside = true;
  const std::uint8_t a = alpha_at(p, index, inside);
  if (!inside || a == 0) return false;
  if (p.rgb != nullptr) {
    for (int k = 0; k < 3; ++k) out[k] = (*p.rgb)[index * 3 + k];
  }
  out[3] = a;
  return true;
}

bool sample_bilinear(const ImagePlanes& p, double x, double y, std::array<double, 4>& out) {
  x -= 0.5;
  y -= 0.5;
  const double w1 = static_cast<double>(p.width) - 1, h1 = static_cast<double>(p.height) - 1;
  const double x0 = std::clamp(std::floor(x), 0.0, w1);
  const double y0 = std::clamp(std::floor(y), 0.0, h1);
  const double x1 = std::min(x0 + 1, w1), y1 = std::min(y0 + 1, h1);
  const double fx = std::clamp(x - x0, 0.0, 1.0), fy = std::clamp(y - y0, 0.0, 1.0);
  const std::size_t idx[4] = {static_cast<std::size_t>(y0 * p.width + x0), static_cast<std::size_t>(y0 * p.width + x1),
                              static_cast<std::size_t>(y1 * p.width + x0), static_cast<std::size_t>(y1 * p.width + x1)};
  auto mix = [&](auto read) {
    const double top = read(idx[0]) + (read(idx[1]) - read(idx[0])) * fx;
    const double bottom = read(idx[2]) + (read(idx[3]) - read(idx[2])) * fx;
    return std::trunc(std::clamp(top + (bottom - top) * fy + 0.5, 0.0, 255.0));
  };
  if (p.rgb != nullptr) {
    for (std::size_t k = 0; k < 3; ++k) {
      out[k] = mix([&](std::size_t i) { return i * 3 + k < p.rgb->size() ? double((*p.rgb)[i * 3 + k]) : 0.0; });
    }
  }
  out[3] = p.alpha == nullptr ? 255.0
                              : mix([&](std::size_t i) { return i < p.alpha->size() ? double((*p.alpha)[i]) : 0.0; });
  return out[3] > 0;
}

// Where a shading paints: the rows and columns of its clip mask, or of the
// clip rectangle, with the coverage of each pixel. Colours are gathered a
// row at a time and handed to the canvas together.
// A triangle's edge from p to q, p above q: its x at any height, held to
// the edge's ends.
class Edge {
 public:
  Edge(const MeshVertex& p, const MeshVertex& q)
      : x_(p.x), y0_(p.y), y1_(q.y), slope_(q.y > p.y ? (q.x - p.x) / (q.y - p.y) : 0) {}
  bool rises() const { return y1_ > y0_; }
  double at(double y) const { return x_ + (std::clamp(y, y0_, y1_) - y0_) * slope_; }

 private:
  double x_, y0_, y1_, slope_;
};

// Four colour lanes (r, g, b, a) computed together.
using Lanes = float __attribute__((vector_size(16)));
using IntLanes = std::int32_t __attribute__((vector_size(16)));
// A lane value held where float keeps it (NaN stays NaN).
float lane(double v) { return static_cast<float>(std::clamp(v, -1e6, 1e6)); }

class ShadingArea {
 public:
  ShadingArea(Canvas& canvas, const std::optional<CoverageMask>& mask, const PixelRect& rect, double opacity)
      : canvas_(canvas), mask_(mask), opacity_(opacity) {
    if (mask) {
      bounds_ = {mask->x, mask->y, static_cast<std::int32_t>(std::int64_t{mask->x} + mask->width),
                 static_cast<std::int32_t>(std::int64_t{mask->y} + mask->height)};
    } else {
      bounds_ = rect;
    }
    canvas.prepare_area(bounds_);
    // Opaque paint without a clip mask stores its bytes straight into the
    // rows when the canvas lets it.
    if (!mask && opacity >= 0.999) direct_ = canvas.replaceable_rows(bounds_, stride_);
    const std::int64_t columns = std::max<std::int64_t>(std::int64_t{bounds_.x1} - bounds_.x0, 0);
    colors_.resize(static_cast<std::size_t>(columns));
    coverage_.resize(static_cast<std::size_t>(columns));
  }

  const PixelRect& bounds() const { return bounds_; }

  // Paints every pixel of the area that color(x, y, Rgba&) answers true
  // for, with that colour.
  template <class Color>
  void paint(Color color) {
    const auto columns = static_cast<std::size_t>(std::max<std::int64_t>(std::int64_t{bounds_.x1} - bounds_.x0, 0));
    for (std::int32_t y = bounds_.y0; y < bounds_.y1; ++y) {
      paint_span(y, bounds_.x0, columns,
                 [&](std::size_t i, Rgba& c) { return color(bounds_.x0 + static_cast<std::int32_t>(i), y, c); });
    }
  }

  // Paints the covered pixels (x0 + i, y), i below `count`, of a span
  // within the area that color(i, Rgba&) answers true for, with that
  // colour; color is asked only where the clip covers the pixel.
  template <class Color>
  void paint_span(std::int32_t y, std::int32_t x0, std::size_t count, Color color) {
    const std::uint8_t* cover = coverage_row(y, x0);
    Rgba c;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t v = cover != nullptr ? cover[i] : std::uint8_t{255};
      coverage_[i] = v != 0 && color(i, c) ? v : std::uint8_t{0};
      if (coverage_[i] != 0) colors_[i] = paint_of(c, opacity_);
    }
    canvas_.blend_row(y, x0, std::span<const PaintColor>(colors_.data(), count), coverage_.data());
  }

  // Whether the clip covers any pixel of columns x0 .. x1 in rows y0 .. y1
  // (ends included, within the area).
  bool covers_any(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) const {
    if (!mask_) return true;
    const auto count = static_cast<std::size_t>(x1 - x0 + 1);
    for (std::int32_t y = y0; y <= y1; ++y) {
      const std::uint8_t* row = coverage_row(y, x0);
      if (std::any_of(row, row + count, [](std::uint8_t v) { return v != 0; })) return true;
    }
    return false;
  }

  // Gouraud-shades the device-space triangle: each pixel whose centre lies
  // inside (within kEdgeSlack) takes the colours interpolated there. Rows
  // are walked along the edges, so a thin triangle costs its pixels, not
  // its bounding box.
  void triangle(const MeshVertex& a, const MeshVertex& b, const MeshVertex& c) {
    const double area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    if (!(std::abs(area) >= kDegenerate)) return;
    std::array<const MeshVertex*, 3> v{&a, &b, &c};
    std::sort(v.begin(), v.end(), [](const MeshVertex* p, const MeshVertex* q) { return p->y < q->y; });
    const MeshVertex& top = *v[0];
    const MeshVertex& mid = *v[1];
    const MeshVertex& bottom = *v[2];
    const double lo_x = std::min({a.x, b.x, c.x}), hi_x = std::max({a.x, b.x, c.x});
    if (!std::isfinite(lo_x) || !std::isfinite(hi_x) || !std::isfinite(top.y) || !std::isfinite(bottom.y)) return;
    // Rows whose centres lie within the triangle's height, in the area.
    const std::int64_t y0 = std::max<std::int64_t>(bounds_.y0, ceil_of(top.y - kEdgeSlack - 0.5));
    const std::int64_t y1 = std::min<std::int64_t>(bounds_.y1 - std::int64_t{1}, floor_of(bottom.y + kEdgeSlack - 0.5));
    const std::int64_t x0 = std::max<std::int64_t>(bounds_.x0, ceil_of(lo_x - kEdgeSlack - 0.5));
    const std::int64_t x1 = std::min<std::int64_t>(bounds_.x1 - std::int64_t{1}, floor_of(hi_x + kEdgeSlack - 0.5));
    if (y0 > y1 || x0 > x1) return;
    // The colour planes: colour = at + dx * (x - a.x) + dy * (y - a.y).
    const auto plane = [&](double ca, double cb, double cc) {
      return std::pair{((cb - ca) * (c.y - a.y) - (cc - ca) * (b.y - a.y)) / area,
                       ((cc - ca) * (b.x - a.x) - (cb - ca) * (c.x - a.x)) / area};
    };
    const auto [r_dx, r_dy] = plane(a.rgba.r, b.rgba.r, c.rgba.r);
    const auto [g_dx, g_dy] = plane(a.rgba.g, b.rgba.g, c.rgba.g);
    const auto [b_dx, b_dy] = plane(a.rgba.b, b.rgba.b, c.rgba.b);
    const Edge along(top, bottom), upper(top, mid), lower(mid, bottom);
    for (std::int64_t y = y0; y <= y1; ++y) {
      const double cy = static_cast<double>(y) + 0.5;
      const double x_along = along.at(cy);
      const double x_other = (cy < mid.y && upper.rises()) || !lower.rises() ? upper.at(cy) : lower.at(cy);
      const std::int64_t first = std::max(x0, ceil_of(std::min(x_along, x_other) - kEdgeSlack - 0.5));
      const std::int64_t last = std::min(x1, floor_of(std::max(x_along, x_other) + kEdgeSlack - 0.5));
      if (first > last) continue;
      const auto count = static_cast<std::size_t>(last - first + 1);
      const double fx = static_cast<double>(first) + 0.5 - a.x, fy = cy - a.y;
      const double r = a.rgba.r + r_dx * fx + r_dy * fy;
      const double g = a.rgba.g + g_dx * fx + g_dy * fy;
      const double bl = a.rgba.b + b_dx * fx + b_dy * fy;
      const auto row = static_cast<std::int32_t>(y);
      const auto from = static_cast<std::int32_t>(first);
      if (direct_ != nullptr) {
        std::uint8_t* px = direct_ + static_cast<std::size_t>(y - bounds_.y0) * stride_ + static_cast<std::size_t>(first) * 4;
        // Colours scaled to bytes and rounded as the canvas would, the
        // three channels and alpha of a pixel at once.
        const Lanes start{lane(r * 255 + 0.5), lane(g * 255 + 0.5), lane(bl * 255 + 0.5), 255.5f};
        const Lanes step{lane(r_dx * 255), lane(g_dx * 255), lane(b_dx * 255), 0.0f};
        for (std::size_t i = 0; i < count; ++i, px += 4) {
          Lanes v = start + step * static_cast<float>(i);
          v = v > 0.0f ? v : 0.0f;
          v = v < 255.0f ? v : 255.0f;
          const auto bytes = __builtin_convertvector(v, IntLanes);
          for (int k = 0; k < 4; ++k) px[k] = static_cast<std::uint8_t>(bytes[k]);
        }
        continue;
      }
      for (std::size_t i = 0; i < count; ++i) {
        const double k = static_cast<double>(i);
        colors_[i] = {r + r_dx * k, g + g_dx * k, bl + b_dx * k, opacity_};
      }
      canvas_.blend_row(row, from, std::span<const PaintColor>(colors_.data(), count), coverage_row(row, from));
    }
  }

 private:
  // The mask's coverage from pixel (x, y) on; null for full coverage.
  const std::uint8_t* coverage_row(std::int32_t y, std::int32_t x) const {
    if (!mask_) return nullptr;
    return &mask_->coverage[static_cast<std::size_t>(y - mask_->y) * mask_->width + static_cast<std::size_t>(x - mask_->x)];
  }

  Canvas& canvas_;
  const std::optional<CoverageMask>& mask_;
  double opacity_;
  PixelRect bounds_;
  std::uint8_t* direct_ = nullptr;
  std::size_t stride_ = 0;
  std::vector<PaintColor> colors_;
  std::vector<std::uint8_t> coverage_;
};

// Function-based shadings: a calculator function runs its whole program
// for every point, and the colour space may convert through further
// functions, so the function is not asked at every pixel. The area is cut
// into tiles of kFunctionTile pixels a side. A tile is evaluated along its
// border and at its centre; when all of those lie inside the shading and
// within kFunctionTolerance of the bilinear fill from the corners, that
// fill stands for the tile's inner pixels. Otherwise the tile is cut in
// four and each quarter tested alike, down to pixels evaluated one by one:
// steps and the domain's edge keep the function's own values, and a line
// or step that crosses a tile is found where it crosses the border. Only a
// spot lying wholly inside a tile, clear of its centre, can go unseen.
constexpr std::int32_t kFunctionTile = 16;
// Largest difference of a colour channel (0 to 1) between the function and
// the fill at a tested point that still lets the fill stand.
constexpr double kFunctionTolerance = 0.5 / 255;
// Columns held at once: a very wide area is worked in strips of this many.
constexpr std::int32_t kFunctionStrip = 2048;

// `exact(x, y, Rgba&)` answers whether the shading paints device pixel
// (x, y) and with which colour.
template <class Exact>
class FunctionLattice {
 public:
  FunctionLattice(ShadingArea& area, Exact exact) : area_(area), exact_(std::move(exact)) {}

  void paint() {
    const PixelRect& b = area_.bounds();
    if (b.x1 <= b.x0 || b.y1 <= b.y0) return;
    for (std::int64_t strip = b.x0; strip < b.x1; strip += kFunctionStrip) {
      left_ = static_cast<std::int32_t>(strip);
      const std::int32_t right = static_cast<std::int32_t>(std::min<std::int64_t>(strip + kFunctionStrip, b.x1) - 1);
      width_ = static_cast<std::size_t>(right - left_ + 1);
      cells_.assign(width_ * (kFunctionTile + 1), Cell{});
      for (std::int32_t top = b.y0;; top += kFunctionTile) {
        // The band's rows top .. bottom; its last row is the next band's
        // first and is carried over.
        const std::int32_t bottom = std::min(top + kFunctionTile, b.y1 - 1);
        if (top != b.y0) {
          std::copy_n(cells_.begin() + kFunctionTile * static_cast<std::ptrdiff_t>(width_), width_, cells_.begin());
          std::fill(cells_.begin() + static_cast<std::ptrdiff_t>(width_), cells_.end(), Cell{});
        }
        top_ = top;
        for (std::int32_t x = left_;; x += kFunctionTile) {
          const std::int32_t x1 = std::min(x + kFunctionTile, right);
          // Pixels the clip leaves out are never asked for.
          if (area_.covers_any(x, top, x1, bottom)) fill(x, top, x1, bottom);
          if (x1 == right) break;
        }
        const bool last = bottom == b.y1 - 1;
        for (std::int32_t y = top; y < bottom || (last && y == bottom); ++y) {
          Cell* row = &cell(left_, y);
          area_.paint_span(y, left_, width_, [&](std::size_t i, Rgba& out) {
            Cell& c = row[i];
            if (c.state == State::Unknown) probe(c, left_ + static_cast<std::int32_t>(i), y);
            out = c.color;
            return c.state != State::Outside;
          });
        }
        if (last) break;
      }
    }
  }

 private:
  enum class State : std::uint8_t { Unknown, Inside, Outside, Filled };
  struct Cell {
    Rgba color;
    State state = State::Unknown;
  };

  Cell& cell(std::int32_t x, std::int32_t y) {
    return cells_[static_cast<std::size_t>(y - top_) * width_ + static_cast<std::size_t>(x - left_)];
  }
  // The cell with the function's own answer; a filled cell is asked again.
  const Cell& probe(Cell& c, std::int32_t x, std::int32_t y) {
    if (c.state == State::Unknown || c.state == State::Filled) {
      c.state = exact_(x, y, c.color) ? State::Inside : State::Outside;
    }
    return c;
  }
  const Cell& probe(std::int32_t x, std::int32_t y) { return probe(cell(x, y), x, y); }

  // Fills the pixels x0 .. x1 by y0 .. y1 (both ends included) not yet
  // known, as the comment above kFunctionTile tells.
  void fill(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    const std::int32_t w = x1 - x0, h = y1 - y0;
    // Visits every pixel of the border once.
    const auto border = [&](auto visit) {
      for (std::int32_t x = x0; x <= x1; ++x) {
        visit(x, y0);
        if (h > 0) visit(x, y1);
      }
      for (std::int32_t y = y0 + 1; y < y1; ++y) {
        visit(x0, y);
        if (w > 0) visit(x1, y);
      }
    };
    bool inside = true;
    border([&](std::int32_t x, std::int32_t y) { inside = probe(x, y).state == State::Inside && inside; });
    if (w <= 1 || h <= 1) return;  // every pixel is on the border
    const std::int32_t cx = x0 + w / 2, cy = y0 + h / 2;
    inside = probe(cx, cy).state == State::Inside && inside;
    if (w <= 2 && h <= 2) return;  // the centre was the one pixel inside
    const Rgba& c00 = cell(x0, y0).color;
    const Rgba& c10 = cell(x1, y0).color;
    const Rgba& c01 = cell(x0, y1).color;
    const Rgba& c11 = cell(x1, y1).color;
    const double sx = 1.0 / w, sy = 1.0 / h;
    const auto bilinear = [&](std::int32_t x, std::int32_t y) {
      const double fx = (x - x0) * sx, fy = (y - y0) * sy;
      const auto mix = [&](double a, double b, double c, double d) {
        const double top = a + (b - a) * fx;
        return top + (c + (d - c) * fx - top) * fy;
      };
      return Rgba{mix(c00.r, c10.r, c01.r, c11.r), mix(c00.g, c10.g, c01.g, c11.g), mix(c00.b, c10.b, c01.b, c11.b),
                  mix(c00.a, c10.a, c01.a, c11.a)};
    };
    bool smooth = inside;
    const auto near = [&](std::int32_t x, std::int32_t y) {
      if (!smooth) return;
      const Rgba& a = cell(x, y).color;
      const Rgba b = bilinear(x, y);
      smooth = std::abs(a.r - b.r) <= kFunctionTolerance && std::abs(a.g - b.g) <= kFunctionTolerance &&
               std::abs(a.b - b.b) <= kFunctionTolerance && std::abs(a.a - b.a) <= kFunctionTolerance;
    };
    near(cx, cy);
    border(near);
    if (smooth) {
      for (std::int32_t y = y0 + 1; y < y1; ++y) {
        Cell* row = &cell(x0, y);
        for (std::int32_t x = x0 + 1; x < x1; ++x) {
          Cell& c = row[x - x0];
          if (c.state != State::Unknown) continue;
          c.color = bilinear(x, y);
          c.state = State::Filled;
        }
      }
      return;
    }
    fill(x0, y0, cx, cy);
    fill(cx, y0, x1, cy);
    fill(x0, cy, cx, y1);
    fill(cx, cy, x1, y1);
  }

  ShadingArea& area_;
  Exact exact_;
  std::int32_t left_ = 0, top_ = 0;
  std::size_t width_ = 0;
  std::vector<Cell> cells_;
};

// Deviation from the true patch, in device pixels, that cutting a patch
// into flat cells may leave.
constexpr double kPatchFlatness = 0.5;
// Cells per patch side at the most; the patch's own size in pixels bounds
// them first.
constexpr int kMaxPatchSteps = 256;

// Steps per side for a patch whose control points are in device space: as
// many as keep every cell within kPatchFlatness of the surface and its
// bilinear colours within half a colour level of their Gouraud shading,
// but never cells narrower than a pixel.
std::pair<int, int> patch_steps(const MeshPatch& patch) {
  const auto& p = patch.p;
  const auto length = [](Point a) { return std::hypot(a.x, a.y); };
  const auto second = [&](Point a, Point b, Point c) { return length({a.x - 2 * b.x + c.x, a.y - 2 * b.y + c.y}); };
  double bend_u = 0, bend_v = 0, twist = 0, extent_u = 0, extent_v = 0;
  for (int a = 0; a < 4; ++a) {
    double along_u = 0, along_v = 0;
    for (int b = 0; b < 4; ++b) {
      if (b < 2) {
        bend_u = std::max(bend_u, second(p[b][a], p[b + 1][a], p[b + 2][a]));
        bend_v = std::max(bend_v, second(p[a][b], p[a][b + 1], p[a][b + 2]));
      }
      if (b < 3) {
        along_u += length({p[b + 1][a].x - p[b][a].x, p[b + 1][a].y - p[b][a].y});
        along_v += length({p[a][b + 1].x - p[a][b].x, p[a][b + 1].y - p[a][b].y});
        if (a < 3) {
          twist = std::max(twist, length({p[a][b].x - p[a + 1][b].x - p[a][b + 1].x + p[a + 1][b + 1].x,
                                          p[a][b].y - p[a + 1][b].y - p[a][b + 1].y + p[a + 1][b + 1].y}));
        }
      }
    }
    extent_u = std::max(extent_u, along_u);
    extent_v = std::max(extent_v, along_v);
  }
  const auto& c = patch.c;
  const double color_twist = std::max({std::abs(c[0].r - c[1].r + c[2].r - c[3].r),
                                       std::abs(c[0].g - c[1].g + c[2].g - c[3].g),
                                       std::abs(c[0].b - c[1].b + c[2].b - c[3].b)});
  // A cubic's chord over a step h strays at most h^2 / 8 of its second
  // derivative, which is at most 6 times the control points' largest
  // second difference; a cell split in two triangles strays a quarter of
  // the mixed derivative (at most 9 times the largest twist) times h_u h_v.
  const auto clamp_steps = [](double steps, double extent) {
    const double cap = std::clamp(std::ceil(extent), 1.0, double(kMaxPatchSteps));
    return static_cast<int>(std::clamp(std::isnan(steps) ? 1.0 : std::ceil(steps), 1.0, cap));
  };
  int steps_u = clamp_steps(std::sqrt(0.75 * bend_u / kPatchFlatness), extent_u);
  int steps_v = clamp_steps(std::sqrt(0.75 * bend_v / kPatchFlatness), extent_v);
  // The products the twists ask for, shared evenly by both sides.
  const double cells = std::max(2.25 * twist / kPatchFlatness, color_twist * 255.0 / 2.0);
  if (double(steps_u) * steps_v < cells) {
    const double side = std::sqrt(cells);
    steps_u = std::max(steps_u, clamp_steps(side, extent_u));
    steps_v = std::max(steps_v, clamp_steps(side, extent_v));
  }
  return {steps_u, steps_v};
}

// The patch mapped by `m` into device space, cut into cells fine enough
// for the pixels and painted with greater v over smaller v, and at the
// same v greater u over smaller u, as a patch folding over itself shows.
void paint_patch(const Canvas& canvas, ShadingArea& area, const MeshPatch& patch, const Matrix& m,
                 std::vector<MeshVertex>& grid) {
  MeshPatch device = patch;
  double lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
  for (auto& row : device.p) {
    for (Point& q : row) {
      q = to_device(canvas, apply_matrix(m, q));
      lo_x = std::fmin(lo_x, q.x);
      lo_y = std::fmin(lo_y, q.y);
      hi_x = std::fmax(hi_x, q.x);
      hi_y = std::fmax(hi_y, q.y);
    }
  }
  // The patch lies within its control points' hull.
  const PixelRect& b = area.bounds();
  if (!(hi_x >= b.x0 - 1 && lo_x <= b.x1 + 1 && hi_y >= b.y0 - 1 && lo_y <= b.y1 + 1)) return;
  const auto [steps_u, steps_v] = patch_steps(device);
  evaluate_patch(device, steps_u, steps_v, grid);
  const auto columns = static_cast<std::size_t>(steps_v) + 1;
  const auto at = [&](int i, int j) -> const MeshVertex& {
    return grid[static_cast<std::size_t>(i) * columns + static_cast<std::size_t>(j)];
  };
  for (int j = 0; j < steps_v; ++j) {
    for (int i = 0; i < steps_u; ++i) {
      area.triangle(at(i, j), at(i, j + 1), at(i + 1, j));
      area.triangle(at(i, j + 1), at(i + 1, j + 1), at(i + 1, j));
    }
  }
}

// An image edge this close to a pixel boundary lies on it.
constexpr double kGridSlack = 0.01;

// The device span [a, b] (either way round) widened to whole pixels.
std::pair<double, double> widened_span(double a, double b) {
  const double lo = std::floor(std::min(a, b) + kGridSlack);
  const double hi = std::ceil(std::max(a, b) - kGridSlack);
  return a <= b ? std::pair{lo, std::max(hi, lo + 1)} : std::pair{std::max(hi, lo + 1), lo};
}

// The placement of an upright image widened to the whole pixels it
// touches, as other renderers place images: an image filling a page of a
// fractional height, or abutting another, leaves no half-painted row. A
// turned or slanted image keeps its placement.
Matrix grid_fitted(const Canvas& canvas, const Matrix& m) {
  if (m[1] != 0 || m[2] != 0 || !(canvas.scale > 0)) return m;
  const double s = canvas.scale;
  const double height = static_cast<double>(canvas.height);
  const auto [x0, x1] = widened_span((m[4] - canvas.origin_x) * s, (m[0] + m[4] - canvas.origin_x) * s);
  const auto [y0, y1] = widened_span(height - (m[5] - canvas.origin_y) * s, height - (m[3] + m[5] - canvas.origin_y) * s);
  const Matrix out{(x1 - x0) / s, 0, 0, (y0 - y1) / s, x0 / s + canvas.origin_x, canvas.origin_y + (height - y0) / s};
  for (const double v : out) {
    if (!std::isfinite(v)) return m;
  }
  return out;
}

// A one-input shading's colours tabulated over its domain, read with linear
// interpolation between neighbouring entries.
class ColorRamp {
 public:
  ColorRamp(const Shading& shading, std::size_t entries) : entries_(std::max<std::size_t>(entries, 2)) {
    const double t0 = shading.t_domain[0], t1 = shading.t_domain[1];
    table_.reserve(entries_);
    for (std::size_t i = 0; i < entries_; ++i) {
      const double t = t0 + (t1 - t0) * static_cast<double>(i) / static_cast<double>(entries_ - 1);
      table_.push_back(shading_color_at(shading, std::span(&t, 1)));
    }
  }
  // The colour at s in [0, 1] of the domain.
  Rgba at(double s) const {
    const double position = std::clamp(s, 0.0, 1.0) * static_cast<double>(entries_ - 1);
    const auto i = std::min(static_cast<std::size_t>(position), entries_ - 2);
    const double f = position - static_cast<double>(i);
    const Rgba& a = table_[i];
    const Rgba& b = table_[i + 1];
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f, a.a + (b.a - a.a) * f};
  }

 private:
  std::size_t entries_;
  std::vector<Rgba> table_;
};

// Entries of a colour ramp: enough that neighbours differ by a fraction of
// a colour level on any gradient, few enough that a small shading does not
// cost more to tabulate than to paint.
constexpr std::size_t kMaxRampEntries = 1024;
constexpr std::size_t kMinRampEntries = 64;

}  // namespace

namespace {

// The reduction an image drawn under `m` is painted at: the whole number of
// its pixels per device pixel on the axis that has fewer.
std::uint32_t reduction_for(const Canvas& canvas, const Matrix& m, std::uint32_t width, std::uint32_t height,
                            double& sx, double& sy) {
  sx = std::hypot(m[0], m[1]) * canvas.scale;
  sy = std::hypot(m[2], m[3]) * canvas.scale;
  const double fx = std::floor(width / std::max(sx, 1e-9));
  const double fy = std::floor(height / std::max(sy, 1e-9));
  const double f = std::isnan(fx) ? fy : std::isnan(fy) ? fx : std::min(fx, fy);
  return static_cast<std::uint32_t>(std::clamp(std::isnan(f) ? 1.0 : f, 1.0, double(kMaxReduction)));
}

// The opacity of one block of a stencil mask, reduced as downsample_image
// reduces the mask's plane of 0 and 255: `painted` of its `count` pixels
// paint. A thin line keeps its full strength rather than fading away.
std::uint8_t stencil_block_alpha(std::uint64_t painted, std::uint64_t count) {
  if (painted == 0) return 0;
  const std::uint64_t mean = 255 * painted / count;
  return static_cast<std::uint8_t>(4 * mean < 255 ? 255 : std::min<std::uint64_t>(mean, 255));
}

// A stencil mask's opacity reduced by `factor`, without a plane of its
// full size: `count(y, x0, x1)` gives the painting pixels of row y in
// [x0, x1).
template <class Count>
Bytes reduce_stencil(std::uint32_t width, std::uint32_t height, std::uint32_t factor, Count count) {
  const std::size_t t = factor;
  const std::size_t ow = (width + t - 1) / t;
  const std::size_t oh = (height + t - 1) / t;
  Bytes out(ow * oh);
  std::vector<std::uint64_t> sums(ow);
  for (std::size_t oy = 0; oy < oh; ++oy) {
    std::fill(sums.begin(), sums.end(), 0);
    const std::size_t y0 = oy * t, y1 = std::min<std::size_t>(y0 + t, height);
    for (std::size_t y = y0; y < y1; ++y) {
      for (std::size_t ox = 0; ox < ow; ++ox) sums[ox] += count(y, ox * t, std::min<std::size_t>(ox * t + t, width));
    }
    for (std::size_t ox = 0; ox < ow; ++ox) {
      const std::size_t wide = std::min<std::size_t>(ox * t + t, width) - ox * t;
      out[oy * ow + ox] = stencil_block_alpha(sums[ox], (y1 - y0) * wide);
    }
  }
  return out;
}

// Set bits per byte value: the build targets processors without a
// population-count instruction, where the builtin is a library call.
constexpr std::array<std::uint8_t, 256> kBitsSet = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) table[v] = static_cast<std::uint8_t>((v & 1u) + table[v >> 1]);
  return table;
}();

// Set bits of `row` among pixels [x0, x1), x1 > x0.
std::uint64_t set_bits(const std::uint8_t* row, std::size_t x0, std::size_t x1) {
  std::size_t first = x0 / 8;
  const std::size_t last = (x1 - 1) / 8;
  const unsigned head = 0xFFu >> (x0 % 8);
  const unsigned tail = (0xFFu << (7 - (x1 - 1) % 8)) & 0xFFu;
  if (first == last) return kBitsSet[row[first] & head & tail];
  std::uint64_t n = kBitsSet[row[first++] & head];
  for (; first < last; ++first) n += kBitsSet[row[first]];
  return n + kBitsSet[row[last] & tail];
}

// The opacity plane of a stencil mask built from its rows of bits as they
// come, top first: 0 or 255 at factor 1, else reduced as reduce_stencil
// reduces, keeping only the sums of the output row under way. A row shorter
// than the width (data that ends early) has the rest of its pixels absent.
class StencilRows {
 public:
  StencilRows(std::uint32_t width, std::uint32_t height, std::uint32_t factor, bool invert)
      : width_(width), height_(height), t_(std::max<std::uint32_t>(factor, 1)), invert_(invert),
        ow_((std::size_t{width} + t_ - 1) / t_), out_(ow_ * ((std::size_t{height} + t_ - 1) / t_)), sums_(ow_) {}

  void row(ByteSpan bits) {
    if (y_ >= height_) return;
    if (t_ == 1) {
      std::uint8_t* out = out_.data() + y_ * std::size_t{width_};
      for (std::size_t x = 0; x < width_; ++x) out[x] = painted(bits, x) ? 255 : 0;
    } else {
      const bool whole = bits.size() >= (std::size_t{width_} + 7) / 8;
      for (std::size_t ox = 0; ox < ow_; ++ox) {
        const std::size_t x0 = ox * t_, x1 = std::min<std::size_t>(x0 + t_, width_);
        if (whole) {
          const std::uint64_t set = set_bits(bits.data(), x0, x1);
          sums_[ox] += invert_ ? set : (x1 - x0) - set;
        } else {
          for (std::size_t x = x0; x < x1; ++x) sums_[ox] += painted(bits, x) ? 1 : 0;
        }
      }
      if ((y_ + 1) % t_ == 0 || y_ + 1 == height_) emit();
    }
    ++y_;
  }

  // Rows never handed in are absent.
  Bytes take() {
    while (y_ < height_) row({});
    return std::move(out_);
  }

 private:
  bool painted(ByteSpan bits, std::size_t x) const {
    const bool present = x / 8 < bits.size();
    const bool bit = present && ((bits[x / 8] >> (7 - x % 8)) & 1u) != 0;
    return invert_ ? (bit || !present) : (present && !bit);
  }

  void emit() {
    const std::size_t oy = y_ / t_;
    const std::size_t tall = y_ + 1 - oy * t_;
    for (std::size_t ox = 0; ox < ow_; ++ox) {
      const std::size_t wide = std::min<std::size_t>(ox * t_ + t_, width_) - ox * t_;
      out_[oy * ow_ + ox] = stencil_block_alpha(sums_[ox], tall * wide);
    }
    std::fill(sums_.begin(), sums_.end(), 0);
  }

  std::uint32_t width_, height_, t_;
  bool invert_;
  std::size_t ow_;
  Bytes out_;
  std::vector<std::uint64_t> sums_;
  std::size_t y_ = 0;
};

// The opacity plane of a stencil mask given as bits.
Bytes stencil_alpha_of(const StencilBits& mask, std::uint32_t factor) {
  const std::size_t row_bytes = (std::size_t{mask.width} + 7) / 8;
  const ByteSpan data = mask.data;
  StencilRows rows(mask.width, mask.height, factor, mask.invert);
  for (std::size_t at = 0; at < data.size(); at += row_bytes) {
    rows.row(data.subspan(at, std::min(row_bytes, data.size() - at)));
  }
  return rows.take();
}

// What an image paints from at `factor`, as views into `samples` and
// `alpha` or into the buffers given for a stencil's opacity and a reduced
// copy. Nothing when the samples fall short of the size.
std::optional<ImagePlanes> planes_at(const Bytes& samples, const std::optional<Bytes>& alpha, std::uint32_t width,
                                     std::uint32_t height, bool is_mask, std::uint32_t factor, Bytes& stencil_alpha,
                                     DownsampledImage& reduced) {
  // Stencil masks paint the fill colour where a sample is set.
  if (is_mask && factor < 2) stencil_alpha = mask_samples_to_alpha(samples);
  ImagePlanes planes;
  planes.rgb = is_mask ? nullptr : &samples;
  planes.alpha = is_mask ? &stencil_alpha : (alpha ? &*alpha : nullptr);
  planes.width = width;
  planes.height = height;
  if (factor < 2) return planes;
  const std::size_t pixels = std::size_t{width} * height;
  if (is_mask) {
    if (samples.size() < pixels) return std::nullopt;
    reduced.alpha = reduce_stencil(width, height, factor, [&](std::size_t y, std::size_t x0, std::size_t x1) {
      const auto row = samples.begin() + static_cast<std::ptrdiff_t>(y * width);
      return static_cast<std::uint64_t>(std::count_if(row + static_cast<std::ptrdiff_t>(x0),
                                                      row + static_cast<std::ptrdiff_t>(x1),
                                                      [](std::uint8_t v) { return v != 0; }));
    });
    planes.alpha = &*reduced.alpha;
    planes.width = (width + factor - 1) / factor;
    planes.height = (height + factor - 1) / factor;
    return planes;
  }
  if (samples.size() < pixels * 3) return std::nullopt;
  const ByteSpan rgb = samples;
  std::optional<ByteSpan> alpha_span;
  if (planes.alpha != nullptr) {
    if (planes.alpha->size() < pixels) return std::nullopt;
    alpha_span = ByteSpan(*planes.alpha);
  }
  reduced = downsample_image(rgb, alpha_span, width, height, factor);
  if (reduced.width == 0 || reduced.height == 0) return std::nullopt;
  planes.rgb = &reduced.rgb;
  planes.alpha = reduced.alpha ? &*reduced.alpha : nullptr;
  planes.width = reduced.width;
  planes.height = reduced.height;
  return planes;
}

// The planes of a decoded colour image at `factor`, taking its samples.
PaintPlanes owned_planes(DecodedImage&& decoded, std::uint32_t factor) {
  PaintPlanes out;
  if (decoded.samples.empty()) return out;
  Bytes stencil_alpha;
  DownsampledImage reduced;
  const auto planes =
      planes_at(decoded.samples, decoded.alpha, decoded.width, decoded.height, false, factor, stencil_alpha, reduced);
  if (!planes) return out;
  out.width = planes->width;
  out.height = planes->height;
  if (factor >= 2) {
    out.rgb = std::move(reduced.rgb);
    out.alpha = std::move(reduced.alpha);
  } else {
    out.rgb = std::move(decoded.samples);
    out.alpha = std::move(decoded.alpha);
  }
  return out;
}

// The planes of a deferred image at `factor`, decoded now: owned, so the
// cache can keep them. Empty planes when it does not decode.
// The opacity of a deferred stencil mask at `factor`. Only the opacity is
// wanted: a fax-coded mask is reduced line by line as it is decoded, others
// from their bits, an eighth of a plane of bytes.
PaintPlanes stencil_planes(const Document& document, const ContentItem::Image& item, std::uint32_t factor) {
  PaintPlanes out;
  out.width = factor < 2 ? item.width : (item.width + factor - 1) / factor;
  out.height = factor < 2 ? item.height : (item.height + factor - 1) / factor;
  bool invert = false;
  std::optional<StencilRows> streamed;
  const FaxRowSink sink = [&](ByteSpan row) {
    if (!streamed) streamed.emplace(item.width, item.height, factor, invert);
    streamed->row(row);
  };
  if (decode_stencil_rows(document, *item.source, sink, invert)) {
    if (!streamed) return PaintPlanes{};
    out.alpha = streamed->take();
    return out;
  }
  std::optional<StencilBits> bits = decode_stencil_bits(document, *item.source, item.source_resources);
  if (!bits || bits->data.empty() || bits->width != item.width || bits->height != item.height) return PaintPlanes{};
  out.alpha = stencil_alpha_of(*bits, factor);
  return out;
}

PaintPlanes decode_planes(const Document& document, const ContentItem::Image& item, std::uint32_t factor) {
  if (item.is_mask) return stencil_planes(document, item, factor);
  // A JPEG drawn at half its size or less is decoded at the smallest scale
  // libjpeg offers that still has a pixel for every device pixel on both
  // axes; the rest of the reduction is averaged as for any image.
  if (factor >= 2) {
    const unsigned scale = factor >= 8 ? 8 : factor >= 4 ? 4 : 2;
    if (auto reduced = decode_image_reduced(document, *item.source, item.source_resources, scale)) {
      return owned_planes(std::move(*reduced), std::max<std::uint32_t>(1, factor / scale));
    }
  }
  std::optional<DecodedImage> decoded = decode_image(document, *item.source, item.source_resources, 0);
  if (!decoded || decoded->width != item.width || decoded->height != item.height) return PaintPlanes{};
  return owned_planes(std::move(*decoded), factor);
}

// The planes of a deferred image: from the document's cache when it holds
// them at this reduction, else decoded and kept there.
std::shared_ptr<const PaintPlanes> deferred_planes(const ContentItem::Image& item, std::uint32_t factor,
                                                   const PaintContext& context) {
  if (context.document == nullptr || item.source == nullptr) return nullptr;
  const Document& document = *context.document;
  if (context.images != nullptr && item.source_id) {
    if (auto kept = context.images->find(document, *item.source_id, factor)) return kept;
  }
  auto planes = std::make_shared<const PaintPlanes>(decode_planes(document, item, factor));
  if (context.images != nullptr && item.source_id) {
    context.images->add(document, *item.source_id, *item.source, factor, planes);
  }
  return planes;
}

}  // namespace

void paint_image_item(Canvas& canvas, const ContentItem::Image& item) { paint_image_item(canvas, item, {}); }

void paint_image_item(Canvas& canvas, const ContentItem::Image& item, const PaintContext& context) {
  const Matrix m = grid_fitted(canvas, item.ctm);
  const bool deferred = item.source != nullptr;
  if (item.width == 0 || item.height == 0 || (!deferred && item.samples.empty())) return;
  const std::optional<Matrix> back = inverse(m);
  if (!back) return;

  // The pixels to touch first: an image that covers none is not decoded.
  PathBuilder unit;
  unit.rect(0, 0, 1, 1);
  std::optional<CoverageMask> mask = path_mask(canvas, unit.segments(), false, m);
  if (!mask || mask->empty()) return;

  double sx = 0, sy = 0;
  const std::uint32_t factor = reduction_for(canvas, m, item.width, item.height, sx, sy);
  std::optional<ImagePlanes> found;
  std::shared_ptr<const PaintPlanes> kept;
  Bytes stencil_alpha;
  DownsampledImage reduced;
  if (deferred) {
    kept = deferred_planes(item, factor, context);
    if (!kept || kept->empty()) {
      canvas.recycle(std::move(mask->coverage));
      return;
    }
    found = ImagePlanes{item.is_mask ? nullptr : &kept->rgb, kept->alpha ? &*kept->alpha : nullptr, kept->width,
                        kept->height};
  } else {
    found = planes_at(item.samples, item.alpha, item.width, item.height, item.is_mask, factor, stencil_alpha, reduced);
    if (!found) {
      canvas.recycle(std::move(mask->coverage));
      return;
    }
  }
  const ImagePlanes& planes = *found;
  const bool bilinear = item.interpolate && factor == 1 && (sx > item.width || sy > item.height);

  const double w = planes.width, h = planes.height;
  std::array<double, 4> s{};
  for_area(mask, {}, [&](std::int64_t c, std::int64_t r, std::uint8_t v) {
    const Point uv = apply_matrix(*back, pixel_centre(canvas, c, r));
    const double x = std::clamp(uv.x * w, 0.0, w - 1e-6);
    const double y = std::clamp((1 - uv.y) * h, 0.0, h - 1e-6);
    if (std::isnan(x) || std::isnan(y)) return;
    if (!(bilinear ? sample_bilinear(planes, x, y, s) : sample_nearest(planes, x, y, s))) return;
    PaintColor color;
    if (item.is_mask) {
      color = {item.fill_color[0], item.fill_color[1], item.fill_color[2], s[3] * item.opacity / 255.0};
    } else {
      // Fill opacity applies to images too, as it does to every other
      // painting operation.
      color = {s[0] / 255.0, s[1] / 255.0, s[2] / 255.0, s[3] / 255.0 * item.opacity};
    }
    canvas.blend_pixel(static_cast<std::int32_t>(c), static_cast<std::int32_t>(r), color, v);
  });
  canvas.recycle(std::move(mask->coverage));
}

void paint_shading_item(Canvas& canvas, const ContentItem::Shading& item) {
  if (!item.shading) return;
  const Shading& shading = *item.shading;
  std::optional<CoverageMask> mask;
  PixelRect rect = canvas.clip_rect();
  if (item.clip) {
    mask = path_mask(canvas, *item.clip, item.even_odd, item.ctm);
    if (!mask || mask->empty()) return;
  } else if (rect.x1 <= rect.x0 || rect.y1 <= rect.y0) {
    return;
  }
  ShadingArea area(canvas, mask, rect, item.opacity);

  if (shading.kind == ShadingKind::Unsupported) {
    const Rgba c = shading_average_color(shading);
    area.paint([&](std::int32_t, std::int32_t, Rgba& out) {
      out = c;
      return true;
    });
    return;
  }
  const std::optional<Matrix> back = inverse(item.shading_matrix);
  // Whether the shading-space point `q` lies inside the shading's BBox.
  const auto in_box = [&shading](const Point& q) {
    if (!shading.bbox) return true;
    const auto& b = *shading.bbox;
    return q.x >= b[0] && q.x <= b[2] && q.y >= b[1] && q.y <= b[3];
  };
  if (item.background && shading.background) {
    const Rgba c = *shading.background;
    area.paint([&](std::int32_t x, std::int32_t y, Rgba& out) {
      if (shading.bbox && (!back || !in_box(apply_matrix(*back, pixel_centre(canvas, x, y))))) return false;
      out = c;
      return true;
    });
  }

  if (shading.kind == ShadingKind::Mesh) {
    for (const MeshTriangle& t : shading.triangles) {
      std::array<MeshVertex, 3> v = t.v;
      for (MeshVertex& p : v) {
        const Point d = to_device(canvas, apply_matrix(item.shading_matrix, {p.x, p.y}));
        p.x = d.x;
        p.y = d.y;
      }
      area.triangle(v[0], v[1], v[2]);
    }
    std::vector<MeshVertex> grid;
    for (const MeshPatch& patch : shading.patches) paint_patch(canvas, area, patch, item.shading_matrix, grid);
    return;
  }

  if (!back) return;
  if (shading.kind == ShadingKind::Function) {
    const std::optional<Matrix> domain_back = inverse(shading.matrix);
    if (!domain_back) return;
    const auto& d = shading.xy_domain;
    FunctionLattice lattice(area, [&](std::int32_t x, std::int32_t y, Rgba& out) {
      const Point q = apply_matrix(*back, pixel_centre(canvas, x, y));
      if (!in_box(q)) return false;
      const Point u = apply_matrix(*domain_back, q);
      if (u.x < std::min(d[0], d[1]) || u.x > std::max(d[0], d[1]) || u.y < std::min(d[2], d[3]) ||
          u.y > std::max(d[2], d[3]) || std::isnan(u.x) || std::isnan(u.y)) {
        return false;
      }
      const double in[2] = {u.x, u.y};
      out = shading_color_at(shading, in);
      return true;
    });
    lattice.paint();
    return;
  }
  const PixelRect& b = area.bounds();
  const auto pixels = static_cast<std::size_t>(std::max<std::int64_t>(std::int64_t{b.x1} - b.x0, 0)) *
                      static_cast<std::size_t>(std::max<std::int64_t>(std::int64_t{b.y1} - b.y0, 0));
  const ColorRamp ramp(shading, std::clamp(pixels / 4, kMinRampEntries, kMaxRampEntries));
  const ShadingParameter parameter(shading);
  // Pixel (x, y) to shading space: its centre on the page, then back.
  const Matrix to_shading = matrix_concat(
      {1 / canvas.scale, 0, 0, -1 / canvas.scale, canvas.origin_x + 0.5 / canvas.scale,
       canvas.origin_y + (static_cast<double>(canvas.height) - 0.5) / canvas.scale},
      *back);
  area.paint([&](std::int32_t x, std::int32_t y, Rgba& out) {
    const Point q = apply_matrix(to_shading, {static_cast<double>(x), static_cast<double>(y)});
    if (!in_box(q)) return false;
    const std::optional<double> s = parameter.at(q.x, q.y);
    if (!s) return false;
    out = ramp.at(*s);
    return true;
  });
}

}  // namespace parvela::engine

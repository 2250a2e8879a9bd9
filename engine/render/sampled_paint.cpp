// The painter's two arms that sample a source per device pixel instead of
// filling with one colour: images (and stencil masks) and shadings. Both
// find the pixels to touch with a coverage mask, map each pixel centre back
// into the source's own space and composite through Canvas::blend_pixel, so
// clip, soft mask, blend mode and groups apply as to any fill.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "engine/content/image.h"
#include "engine/render/renderer.h"
#include "engine/content/shading.h"

namespace parvela::engine {

namespace {

constexpr double kDegenerate = 1e-12;
// Reduction factors beyond this gain nothing: the block average of a
// 4096-wide block already stands for one device pixel.
constexpr std::uint32_t kMaxReduction = 4096;
// Barycentric weight a pixel centre may lie outside a mesh triangle and
// still be painted by it, so shared edges leave no gaps.
constexpr double kEdgeSlack = -0.002;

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

// Gouraud-shades each triangle, mapped by `m`, within the mask or the
// rectangle.
void paint_triangles(Canvas& canvas, std::span<const MeshTriangle> triangles, const Matrix& m,
                     const std::optional<CoverageMask>& mask, const PixelRect& rect, double opacity) {
  for (const MeshTriangle& t : triangles) {
    std::array<Point, 3> p;
    for (int k = 0; k < 3; ++k) p[k] = to_device(canvas, apply_matrix(m, {t.v[k].x, t.v[k].y}));
    const double area = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
    if (!(std::abs(area) >= kDegenerate)) continue;
    // Rows and columns of the bounding box, kept within the area.
    std::int64_t x0 = rect.x0, y0 = rect.y0, x1 = rect.x1, y1 = rect.y1;
    if (mask) {
      x0 = mask->x;
      y0 = mask->y;
      x1 = std::int64_t{mask->x} + mask->width;
      y1 = std::int64_t{mask->y} + mask->height;
    }
    const double lo_x = std::min({p[0].x, p[1].x, p[2].x}), hi_x = std::max({p[0].x, p[1].x, p[2].x});
    const double lo_y = std::min({p[0].y, p[1].y, p[2].y}), hi_y = std::max({p[0].y, p[1].y, p[2].y});
    if (!std::isfinite(lo_x) || !std::isfinite(hi_x) || !std::isfinite(lo_y) || !std::isfinite(hi_y)) continue;
    x0 = std::max<std::int64_t>(x0, static_cast<std::int64_t>(std::floor(std::max(lo_x - 1, -1e9))));
    y0 = std::max<std::int64_t>(y0, static_cast<std::int64_t>(std::floor(std::max(lo_y - 1, -1e9))));
    x1 = std::min<std::int64_t>(x1, static_cast<std::int64_t>(std::ceil(std::min(hi_x + 1, 1e9))));
    y1 = std::min<std::int64_t>(y1, static_cast<std::int64_t>(std::ceil(std::min(hi_y + 1, 1e9))));
    for (std::int64_t y = y0; y < y1; ++y) {
      for (std::int64_t x = x0; x < x1; ++x) {
        const std::uint8_t v = mask ? mask->at(x, y) : 255;
        if (v == 0) continue;
        const double cx = static_cast<double>(x) + 0.5, cy = static_cast<double>(y) + 0.5;
        const double w1 = ((p[1].x - cx) * (p[2].y - cy) - (p[2].x - cx) * (p[1].y - cy)) / area;
        const double w2 = ((p[2].x - cx) * (p[0].y - cy) - (p[0].x - cx) * (p[2].y - cy)) / area;
        const double w3 = 1 - w1 - w2;
        if (w1 < kEdgeSlack || w2 < kEdgeSlack || w3 < kEdgeSlack) continue;
        const PaintColor c{w1 * t.v[0].rgba.r + w2 * t.v[1].rgba.r + w3 * t.v[2].rgba.r,
                           w1 * t.v[0].rgba.g + w2 * t.v[1].rgba.g + w3 * t.v[2].rgba.g,
                           w1 * t.v[0].rgba.b + w2 * t.v[1].rgba.b + w3 * t.v[2].rgba.b, opacity};
        canvas.blend_pixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), c, v);
      }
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

}  // namespace

void paint_image_item(Canvas& canvas, const ContentItem::Image& item) {
  const Matrix m = grid_fitted(canvas, item.ctm);
  if (item.width == 0 || item.height == 0 || item.samples.empty()) return;
  const std::optional<Matrix> back = inverse(m);
  if (!back) return;

  // Stencil masks paint the fill colour where a sample is set.
  Bytes stencil_alpha;
  if (item.is_mask) stencil_alpha = mask_samples_to_alpha(item.samples);
  ImagePlanes planes;
  planes.rgb = item.is_mask ? nullptr : &item.samples;
  planes.alpha = item.is_mask ? &stencil_alpha : (item.alpha ? &*item.alpha : nullptr);
  planes.width = item.width;
  planes.height = item.height;

  const double sx = std::hypot(m[0], m[1]) * canvas.scale;
  const double sy = std::hypot(m[2], m[3]) * canvas.scale;
  const double fx = std::floor(item.width / std::max(sx, 1e-9));
  const double fy = std::floor(item.height / std::max(sy, 1e-9));
  const double f = std::isnan(fx) ? fy : std::isnan(fy) ? fx : std::min(fx, fy);
  const auto factor = static_cast<std::uint32_t>(std::clamp(std::isnan(f) ? 1.0 : f, 1.0, double(kMaxReduction)));

  DownsampledImage reduced;
  if (factor >= 2) {
    const std::size_t pixels = std::size_t{item.width} * item.height;
    Bytes zero_rgb;
    ByteSpan rgb;
    if (item.is_mask) {
      zero_rgb.assign(pixels * 3, 0);
      rgb = zero_rgb;
    } else {
      if (item.samples.size() < pixels * 3) return;
      rgb = item.samples;
    }
    std::optional<ByteSpan> alpha;
    if (planes.alpha != nullptr) {
      if (planes.alpha->size() < pixels) return;
      alpha = ByteSpan(*planes.alpha);
    }
    reduced = downsample_image(rgb, alpha, item.width, item.height, factor);
    if (reduced.width == 0 || reduced.height == 0) return;
    planes.rgb = item.is_mask ? nullptr : &reduced.rgb;
    planes.alpha = reduced.alpha ? &*reduced.alpha : nullptr;
    planes.width = reduced.width;
    planes.height = reduced.height;
  }
  const bool bilinear = item.interpolate && factor == 1 && (sx > item.width || sy > item.height);

  PathBuilder unit;
  unit.rect(0, 0, 1, 1);
  std::optional<CoverageMask> mask = path_mask(canvas, unit.segments(), false, m);
  if (!mask || mask->empty()) return;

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
  const double opacity = item.opacity;

  if (shading.kind == ShadingKind::Unsupported) {
    const PaintColor c = paint_of(shading_average_color(shading), opacity);
    for_area(mask, rect, [&](std::int64_t x, std::int64_t y, std::uint8_t v) {
      canvas.blend_pixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), c, v);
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
    const PaintColor c = paint_of(*shading.background, opacity);
    for_area(mask, rect, [&](std::int64_t x, std::int64_t y, std::uint8_t v) {
      if (shading.bbox && (!back || !in_box(apply_matrix(*back, pixel_centre(canvas, x, y))))) return;
      canvas.blend_pixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), c, v);
    });
  }

  if (shading.kind == ShadingKind::Mesh) {
    visit_mesh_triangles(shading, [&](std::span<const MeshTriangle> triangles) {
      paint_triangles(canvas, triangles, item.shading_matrix, mask, rect, opacity);
    });
    return;
  }

  if (!back) return;
  std::optional<Matrix> domain_back;
  if (shading.kind == ShadingKind::Function) {
    domain_back = inverse(shading.matrix);
    if (!domain_back) return;
  }
  const auto& d = shading.xy_domain;
  const double t0 = shading.t_domain[0], t1 = shading.t_domain[1];
  for_area(mask, rect, [&](std::int64_t x, std::int64_t y, std::uint8_t v) {
    const Point q = apply_matrix(*back, pixel_centre(canvas, x, y));
    if (!in_box(q)) return;
    Rgba color;
    if (shading.kind == ShadingKind::Function) {
      const Point u = apply_matrix(*domain_back, q);
      if (u.x < std::min(d[0], d[1]) || u.x > std::max(d[0], d[1]) || u.y < std::min(d[2], d[3]) ||
          u.y > std::max(d[2], d[3]) || std::isnan(u.x) || std::isnan(u.y)) {
        return;
      }
      const double in[2] = {u.x, u.y};
      color = shading_color_at(shading, in);
    } else {
      const std::optional<double> s = shading_parameter_at(shading, q.x, q.y);
      if (!s) return;
      const double t = t0 + std::clamp(*s, 0.0, 1.0) * (t1 - t0);
      color = shading_color_at(shading, std::span(&t, 1));
    }
    canvas.blend_pixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), paint_of(color, opacity), v);
  });
}

}  // namespace parvela::engine

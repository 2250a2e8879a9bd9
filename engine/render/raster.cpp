#include "engine/render/raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace parvela::engine {

namespace {

// Float-to-integer conversion that saturates instead of invoking undefined
// behaviour; NaN becomes 0. Coordinates come straight from files.
std::int64_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<std::int64_t>(v);
}

bool near_point(Point a, Point b) { return std::fabs(a.x - b.x) <= 1e-9 && std::fabs(a.y - b.y) <= 1e-9; }

bool finite_point(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

Point add(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point mul(Point a, double k) { return {a.x * k, a.y * k}; }
Point left_normal(Point u) { return {-u.y, u.x}; }

// The box around a non-empty polyline's points.
struct Extent {
  double x0, y0, x1, y1;
};
Extent extent_of(const Polyline& points) {
  Extent e{points[0].x, points[0].y, points[0].x, points[0].y};
  for (const Point& p : points) {
    e.x0 = std::min(e.x0, p.x);
    e.x1 = std::max(e.x1, p.x);
    e.y0 = std::min(e.y0, p.y);
    e.y1 = std::max(e.y1, p.y);
  }
  return e;
}

// ---------------------------------------------------------------------------
// Scan conversion

struct ActiveEdge {
  double x = 0;  // crossing on the current sample line
  double x_top = 0;
  double y_top = 0;
  double y_bottom = 0;
  double dx_dy = 0;
  double x_lo = 0;  // the edge's x extent; keeps rounding (and a 0 * inf slope on a
  double x_hi = 0;  // vanishingly short edge) from throwing a crossing off the edge
  std::int32_t winding = 0;
};

// One pixel row of accumulation cells. `area` holds the partial coverage of
// span ends; the interior of a span is added as +weight / -weight in
// `delta`, so a span costs O(1) however wide it is, and one prefix sum per
// row resolves it. The columns where anything was added are remembered:
// between two of them the coverage is constant and is written with memset.
class RowCells {
 public:
  explicit RowCells(std::uint32_t width) : width_(width), area_(width + 1u, 0.0f), delta_(width + 1u, 0.0f) {}

  // Adds [xa, xb) (columns relative to the row start, already clamped to
  // [0, width]) with `weight`.
  void add_span(double xa, double xb, float weight) {
    const auto ia = static_cast<std::uint32_t>(xa);
    const auto ib = static_cast<std::uint32_t>(xb);
    touched_ = true;
    events_.push_back(ia);  // ia < width since xa < xb <= width
    if (ia == ib) {
      area_[ia] += static_cast<float>(xb - xa) * weight;
      return;
    }
    area_[ia] += static_cast<float>(ia + 1 - xa) * weight;
    if (ib > ia + 1) {
      delta_[ia + 1] += weight;
      delta_[ib] -= weight;
      events_.push_back(ia + 1);
    }
    area_[ib] += static_cast<float>(xb - ib) * weight;  // ib <= width; column width is padding
    events_.push_back(ib);
  }

  bool touched() const { return touched_; }

  // Writes the row's bytes and clears the cells for the next row.
  void flush(std::uint8_t* out) {
    // With many crossings in the row, sorting the columns costs more than
    // one straight pass.
    if (events_.size() * 8 > width_) {
      flush_dense(out);
      return;
    }
    std::sort(events_.begin(), events_.end());
    events_.erase(std::unique(events_.begin(), events_.end()), events_.end());
    float running = 0;
    std::uint32_t next = 0;  // first column not yet written
    for (std::uint32_t c : events_) {
      if (c > next) std::memset(out + next, to_byte(running), c - next);
      running += delta_[c];
      if (c < width_) out[c] = to_byte(area_[c] + running);
      area_[c] = 0;
      delta_[c] = 0;
      next = c + 1;
    }
    events_.clear();
    touched_ = false;
  }

 private:
  void flush_dense(std::uint8_t* out) {
    const std::uint32_t lo = *std::min_element(events_.begin(), events_.end());
    const std::uint32_t hi = *std::max_element(events_.begin(), events_.end());
    float running = 0;
    for (std::uint32_t c = lo; c <= hi && c < width_; ++c) {
      running += delta_[c];
      out[c] = to_byte(area_[c] + running);
    }
    std::fill(area_.begin() + lo, area_.begin() + hi + 1, 0.0f);
    std::fill(delta_.begin() + lo, delta_.begin() + hi + 1, 0.0f);
    events_.clear();
    touched_ = false;
  }

  static std::uint8_t to_byte(float v) {
    v = v < 0 ? 0 : (v > 1 ? 1 : v);
    return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
  }

  std::uint32_t width_;
  std::vector<float> area_;
  std::vector<float> delta_;
  std::vector<std::uint32_t> events_;
  bool touched_ = false;
};

// Sorts active edges by their crossing. Between sample lines the order
// barely changes, so insertion sort is linear in practice; a large batch of
// newly activated edges goes through std::sort instead.
void sort_crossings(std::vector<ActiveEdge>& active, std::size_t newly_added) {
  if (newly_added > 32) {
    std::sort(active.begin(), active.end(), [](const ActiveEdge& l, const ActiveEdge& r) { return l.x < r.x; });
    return;
  }
  for (std::size_t i = 1; i < active.size(); ++i) {
    if (!(active[i].x < active[i - 1].x)) continue;
    ActiveEdge moving = active[i];
    std::size_t j = i;
    while (j > 0 && moving.x < active[j - 1].x) {
      active[j] = active[j - 1];
      --j;
    }
    active[j] = moving;
  }
}

struct Scan {
  const std::vector<Edge>& sorted;  // by y_top
  std::size_t next = 0;             // first edge not yet activated
  std::vector<ActiveEdge> active;
  bool even_odd = false;
  double x0 = 0;
  double x1 = 0;

  // Updates the active set for sample line `sy` and adds its spans.
  void sample_line(double sy, float weight, RowCells& cells) {
    std::size_t added = 0;
    while (next < sorted.size() && sorted[next].y_top <= sy) {
      const Edge& e = sorted[next++];
      const double x_bottom = e.x_top + (e.y_bottom - e.y_top) * e.dx_dy;
      active.push_back({0, e.x_top, e.y_top, e.y_bottom, e.dx_dy, std::fmin(e.x_top, x_bottom),
                        std::fmax(e.x_top, x_bottom), e.winding});
      ++added;
    }
    std::erase_if(active, [sy](const ActiveEdge& a) { return a.y_bottom <= sy; });
    if (active.size() < 2) return;
    for (ActiveEdge& a : active) {
      const double x = a.x_top + (sy - a.y_top) * a.dx_dy;
      a.x = x >= a.x_lo ? (x <= a.x_hi ? x : a.x_hi) : a.x_lo;  // NaN lands on x_lo
    }
    sort_crossings(active, added);
    if (even_odd) {
      for (std::size_t i = 0; i + 1 < active.size(); i += 2) span(active[i].x, active[i + 1].x, weight, cells);
      return;
    }
    std::int32_t sum = 0;
    double start = 0;
    for (const ActiveEdge& a : active) {
      const std::int32_t before = sum;
      sum += a.winding;
      if (before == 0 && sum != 0) start = a.x;
      if (before != 0 && sum == 0) span(start, a.x, weight, cells);
    }
  }

  void span(double xa, double xb, float weight, RowCells& cells) const {
    xa = std::max(xa, x0);
    xb = std::min(xb, x1);
    if (!(xa < xb)) return;
    cells.add_span(xa - x0, xb - x0, weight);
  }

  bool finished() const { return active.empty() && next == sorted.size(); }
};

// ---------------------------------------------------------------------------
// Strokes

// Relative to the first point, so a small polygon far from the origin keeps
// its precision.
double signed_area(const Polyline& pts) {
  const Point o = pts[0];
  double twice = 0;
  for (std::size_t i = 1; i + 1 < pts.size(); ++i) {
    const Point p = sub(pts[i], o);
    const Point q = sub(pts[i + 1], o);
    twice += p.x * q.y - q.x * p.y;
  }
  return twice / 2;
}

struct StrokeBuilder {
  const StrokeStyle& style;
  const DeviceTransform& to_device;
  PixelRect visible;
  double h = 0;
  std::vector<Point> unit_circle;
  std::size_t dash_budget = kMaxStrokeDashBoundaries;
  EdgeList out;

  // Whether a device box can touch the visible rectangle (a pixel of slack
  // for rounding). NaN boxes count as visible; add_polygon drops them.
  bool box_visible(double x0, double y0, double x1, double y1) const {
    return !(x1 < visible.x0 - 1.0 || x0 > visible.x1 + 1.0 || y1 < visible.y0 - 1.0 || y0 > visible.y1 + 1.0);
  }

  void add_polygon(const Polyline& user) {
    if (user.size() < 3) return;
    Polyline device(user.size());
    if (signed_area(user) < 0) {
      std::transform(user.rbegin(), user.rend(), device.begin(), [&](Point p) { return to_device.apply(p); });
    } else {
      std::transform(user.begin(), user.end(), device.begin(), [&](Point p) { return to_device.apply(p); });
    }
    const auto [x0, y0, x1, y1] = extent_of(device);
    if (box_visible(x0, y0, x1, y1)) out.add_polygon(device);
  }

  void disc(Point c) {
    // Cheap test first: a disc's device extent is at most h times the row
    // sums of the matrix.
    const Point d = to_device.apply(c);
    const double rx = h * (std::fabs(to_device.a) + std::fabs(to_device.c));
    const double ry = h * (std::fabs(to_device.b) + std::fabs(to_device.d));
    if (!box_visible(d.x - rx, d.y - ry, d.x + rx, d.y + ry)) return;
    Polyline pts(unit_circle.size());
    for (std::size_t j = 0; j < unit_circle.size(); ++j) pts[j] = add(c, mul(unit_circle[j], h));
    add_polygon(pts);
  }

  void square(Point c) { add_polygon({{c.x - h, c.y - h}, {c.x + h, c.y - h}, {c.x + h, c.y + h}, {c.x - h, c.y + h}}); }

  void join(Point t, Point u_in, Point u_out) {
    const double dot = u_in.x * u_out.x + u_in.y * u_out.y;
    const double cross = u_in.x * u_out.y - u_in.y * u_out.x;
    if (dot > 0 && std::fabs(cross) < 1e-9) return;
    if (style.join == 1) {
      disc(t);
      return;
    }
    const double side = cross > 0 ? -1.0 : 1.0;
    const Point a = add(t, mul(left_normal(u_in), side * h));
    const Point b = add(t, mul(left_normal(u_out), side * h));
    if (style.join == 0) {
      const double w = std::sqrt(std::max(0.0, (1 - std::clamp(-dot, -1.0, 1.0)) / 2));
      const Point m = sub(mul(add(a, b), 0.5), t);
      const double m_len2 = m.x * m.x + m.y * m.y;
      if (w > 1e-9 && 1 / w <= std::fmax(style.miter_limit, 1.0) && std::sqrt(m_len2) > 1e-12) {
        add_polygon({t, a, add(t, mul(m, h * h / m_len2)), b});
        return;
      }
    }
    add_polygon({t, a, b});
  }

  void polyline(const Polyline& pts, bool closed) {
    const std::size_t count = pts.size();
    const std::size_t segs = closed ? count : count - 1;
    std::vector<Point> dirs(segs);
    for (std::size_t i = 0; i < segs; ++i) {
      const Point v = sub(pts[(i + 1) % count], pts[i]);
      const double len = std::hypot(v.x, v.y);
      dirs[i] = len < 1e-12 ? Point{1, 0} : mul(v, 1 / len);
    }
    const bool square_caps = !closed && style.cap == 2;
    for (std::size_t i = 0; i < segs; ++i) {
      Point p = pts[i];
      Point q = pts[(i + 1) % count];
      if (square_caps && i == 0) p = sub(p, mul(dirs[i], h));
      if (square_caps && i + 1 == segs) q = add(q, mul(dirs[i], h));
      const Point o = mul(left_normal(dirs[i]), h);
      add_polygon({add(p, o), add(q, o), sub(q, o), sub(p, o)});
    }
    if (closed) {
      for (std::size_t k = 0; k < count; ++k) join(pts[k], dirs[(k + segs - 1) % segs], dirs[k]);
    } else {
      for (std::size_t k = 1; k + 1 < count; ++k) join(pts[k], dirs[k - 1], dirs[k]);
      if (style.cap == 1) {
        disc(pts.front());
        disc(pts.back());
      }
    }
  }

  void subpath(const Polyline& raw) {
    Polyline pts;
    for (const Point& p : raw) {
      // A point that is not finite has no place on the outline; keeping it
      // would leave polygons with dropped edges and unbalanced winding.
      if (!finite_point(p)) continue;
      if (pts.empty() || !near_point(p, pts.back())) pts.push_back(p);
    }
    bool closed = false;
    if (pts.size() > 2 && near_point(pts.front(), pts.back())) {
      closed = true;
      pts.pop_back();
    }
    if (pts.empty()) return;
    if (pts.size() == 1) {
      if (style.cap == 1) disc(pts[0]);
      if (style.cap == 2) square(pts[0]);
      return;
    }
    if (!dash_applies()) {
      polyline(pts, closed);
      return;
    }
    for (const Polyline& piece : dash_polyline(pts, closed, style.dash, style.dash_phase, dash_budget)) {
      if (piece.size() == 1) {
        if (style.cap == 1) disc(piece[0]);
      } else {
        polyline(piece, false);
      }
    }
  }

  bool dash_applies() const {
    bool any_positive = false;
    for (double d : style.dash) {
      if (!std::isfinite(d) || d < 0) return false;
      if (d > 0) any_positive = true;
    }
    return any_positive;
  }
};

}  // namespace

DeviceTransform DeviceTransform::from_page(const double (&ctm)[6], double scale, double origin_x, double origin_y,
                                           double height) {
  return {ctm[0] * scale,
          -ctm[1] * scale,
          ctm[2] * scale,
          -ctm[3] * scale,
          (ctm[4] - origin_x) * scale,
          height - (ctm[5] - origin_y) * scale};
}

std::uint8_t CoverageMask::at(std::int64_t px, std::int64_t py) const {
  const std::int64_t cx = px - x;
  const std::int64_t cy = py - y;
  if (cx < 0 || cy < 0 || cx >= width || cy >= height) return 0;
  return coverage[static_cast<std::size_t>(cy) * width + static_cast<std::size_t>(cx)];
}

CoverageMask CoverageMask::intersect(const CoverageMask& a, const CoverageMask& b, std::vector<std::uint8_t> storage) {
  const std::int64_t left = std::max<std::int64_t>(a.x, b.x);
  const std::int64_t top = std::max<std::int64_t>(a.y, b.y);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
  if (left >= right || top >= bottom) return {};
  CoverageMask out;
  out.coverage = std::move(storage);
  out.coverage.clear();
  out.x = static_cast<std::int32_t>(left);
  out.y = static_cast<std::int32_t>(top);
  out.width = static_cast<std::uint32_t>(right - left);
  out.height = static_cast<std::uint32_t>(bottom - top);
  // Both inputs hold width * height bytes already, so this cannot overflow.
  // Each row is added just before it is written, so the result is not
  // zeroed first.
  out.coverage.reserve(static_cast<std::size_t>(out.width) * out.height);
  for (std::uint32_t row = 0; row < out.height; ++row) {
    const std::int64_t py = top + row;
    const std::uint8_t* ra = &a.coverage[static_cast<std::size_t>(py - a.y) * a.width + (left - a.x)];
    const std::uint8_t* rb = &b.coverage[static_cast<std::size_t>(py - b.y) * b.width + (left - b.x)];
    out.coverage.resize((static_cast<std::size_t>(row) + 1) * out.width);
    std::uint8_t* ro = &out.coverage[static_cast<std::size_t>(row) * out.width];
    for (std::uint32_t c = 0; c < out.width; ++c) ro[c] = static_cast<std::uint8_t>((ra[c] * rb[c] + 127) / 255);
  }
  return out;
}

void EdgeList::add_polygon(const Polyline& points) {
  if (points.size() < 2) return;
  // A polygon with a point at infinity (or NaN) would lose only the edges
  // touching that point, leaving an unbalanced outline that floods whole
  // rows; the shape is meaningless anyway, so it is dropped entirely.
  if (!std::all_of(points.begin(), points.end(), finite_point)) return;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point s = points[i];
    const Point e = points[(i + 1) % points.size()];
    if (s.y == e.y) continue;
    const bool down = e.y > s.y;
    const Point& top = down ? s : e;
    const Point& bottom = down ? e : s;
    edges.push_back({top.x, top.y, bottom.y, (e.x - s.x) / (e.y - s.y), down ? 1 : -1});
    min_x = std::min({min_x, s.x, e.x});
    max_x = std::max({max_x, s.x, e.x});
    min_y = std::min(min_y, top.y);
    max_y = std::max(max_y, bottom.y);
  }
}

void EdgeList::add_polylines(const std::vector<Polyline>& subpaths, const DeviceTransform& to_device) {
  Polyline device;
  for (const Polyline& sub : subpaths) {
    device.resize(sub.size());
    std::transform(sub.begin(), sub.end(), device.begin(), [&](Point p) { return to_device.apply(p); });
    add_polygon(device);
  }
}

namespace {

// A device-space extent this small is a line, not an area.
constexpr double kFlatExtent = 1e-6;

// The thin band a flat subpath stands for, inside the pixel row (column)
// its line falls in; none for a subpath with an area, or a single point.
std::optional<Polyline> flat_fill_band(const Polyline& points) {
  if (points.size() < 2) return std::nullopt;
  const auto [x0, y0, x1, y1] = extent_of(points);
  if (!std::isfinite(x0 + x1 + y0 + y1)) return std::nullopt;
  const bool flat_y = y1 - y0 < kFlatExtent;
  const bool flat_x = x1 - x0 < kFlatExtent;
  if (flat_y == flat_x) return std::nullopt;
  const double lo = 0.5 - kFlatFillCoverage / 2;
  const double hi = 0.5 + kFlatFillCoverage / 2;
  if (flat_y) {
    const double row = std::floor(y0);
    return Polyline{{x0, row + lo}, {x1, row + lo}, {x1, row + hi}, {x0, row + hi}};
  }
  const double column = std::floor(x0);
  return Polyline{{column + lo, y0}, {column + hi, y0}, {column + hi, y1}, {column + lo, y1}};
}

}  // namespace

void EdgeList::add_fill_polylines(const std::vector<Polyline>& subpaths, const DeviceTransform& to_device) {
  Polyline device;
  for (const Polyline& sub : subpaths) {
    device.resize(sub.size());
    std::transform(sub.begin(), sub.end(), device.begin(), [&](Point p) { return to_device.apply(p); });
    if (auto band = flat_fill_band(device)) {
      add_polygon(*band);
    } else {
      add_polygon(device);
    }
  }
}

std::vector<Polyline> dash_polyline(const Polyline& points, bool closed, const std::vector<double>& dash,
                                    double phase, std::size_t& budget) {
  std::vector<double> lengths(dash.size());
  double total = 0;
  for (std::size_t i = 0; i < dash.size(); ++i) {
    lengths[i] = dash[i] > 0 ? dash[i] : 0;  // negatives and NaN become 0
    total += lengths[i];
  }
  if (!(std::isfinite(total) && total > 0) || points.size() < 2) return {points};

  const std::size_t count = lengths.size();
  std::size_t index = 0;
  double remaining = lengths[0];
  if (std::isfinite(phase)) {
    const double period = count % 2 == 1 ? 2 * total : total;
    double p = std::fmod(std::max(phase, 0.0), period);
    while (p > 0) {
      if (p < remaining) {
        remaining -= p;
        break;
      }
      p -= remaining;
      index = (index + 1) % count;
      remaining = lengths[index];
    }
  }

  std::vector<Polyline> pieces;
  Polyline current;
  bool on = index % 2 == 0;
  if (on) current.push_back(points[0]);
  std::size_t boundaries = 0;
  const std::size_t segs = closed ? points.size() : points.size() - 1;
  for (std::size_t s = 0; s < segs; ++s) {
    const Point a = points[s];
    const Point b = points[(s + 1) % points.size()];
    const double m = std::hypot(b.x - a.x, b.y - a.y);
    double t = 0;
    while (remaining < m - t) {
      if (++boundaries > kMaxDashBoundaries || budget == 0) {
        std::erase_if(pieces, [](const Polyline& p) { return p.empty(); });
        return pieces;
      }
      --budget;
      t += remaining;
      const Point p = add(a, mul(sub(b, a), t / m));
      if (on) {
        current.push_back(p);
        pieces.push_back(std::move(current));
        current.clear();
      } else {
        current.push_back(p);
      }
      on = !on;
      index = (index + 1) % count;
      remaining = lengths[index];
    }
    remaining -= m - t;
    if (on) current.push_back(b);
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  std::erase_if(pieces, [](const Polyline& p) { return p.empty(); });
  return pieces;
}

EdgeList stroke_to_edges(const std::vector<Polyline>& subpaths, const StrokeStyle& style, double scale,
                         const DeviceTransform& to_device, PixelRect visible) {
  const double h = style.line_width / 2;
  if (!(std::isfinite(h) && h > 0)) return {};
  const double wanted = std::ceil(scale * h * 2 * std::numbers::pi / 1.5);
  const int n_arc = wanted > kMaxArcVertices ? kMaxArcVertices : (wanted > 8 ? static_cast<int>(wanted) : 8);
  StrokeBuilder b{style, to_device, visible, h, {}, kMaxStrokeDashBoundaries, {}};
  b.unit_circle.resize(static_cast<std::size_t>(n_arc));
  for (int j = 0; j < n_arc; ++j) {
    const double angle = 2 * std::numbers::pi * j / n_arc;
    b.unit_circle[static_cast<std::size_t>(j)] = {std::cos(angle), std::sin(angle)};
  }
  for (const Polyline& sub : subpaths) b.subpath(sub);
  return std::move(b.out);
}

namespace {

// The pixel rectangle of the edges within the clip, as a mask with room for
// its bytes but none written yet; none when it is empty.
std::optional<CoverageMask> mask_window(const EdgeList& list, PixelRect clip, std::vector<std::uint8_t>& storage) {
  const std::int64_t x0 = std::max<std::int64_t>(clip.x0, saturate_i32(std::floor(list.min_x)));
  const std::int64_t y0 = std::max<std::int64_t>(clip.y0, saturate_i32(std::floor(list.min_y)));
  const std::int64_t x1 = std::min<std::int64_t>(clip.x1, saturate_i32(std::ceil(list.max_x)) + 1);
  const std::int64_t y1 = std::min<std::int64_t>(clip.y1, saturate_i32(std::ceil(list.max_y)) + 1);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  CoverageMask mask;
  mask.x = static_cast<std::int32_t>(x0);
  mask.y = static_cast<std::int32_t>(y0);
  mask.width = static_cast<std::uint32_t>(x1 - x0);
  mask.height = static_cast<std::uint32_t>(y1 - y0);
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::size_t>(mask.width), static_cast<std::size_t>(mask.height), &bytes)) {
    return std::nullopt;
  }
  mask.coverage = std::move(storage);
  mask.coverage.clear();
  mask.coverage.reserve(bytes);
  return mask;
}

}  // namespace

std::optional<CoverageMask> rasterize_edges(const EdgeList& list, bool even_odd, PixelRect clip,
                                            std::vector<std::uint8_t> storage) {
  if (list.edges.empty()) return std::nullopt;
  auto window = mask_window(list, clip, storage);
  if (!window) return std::nullopt;
  CoverageMask mask = std::move(*window);
  const std::int64_t x0 = mask.x;
  const std::int64_t y0 = mask.y;
  const std::uint32_t width = mask.width;
  const std::uint32_t height = mask.height;

  // Small or thin shapes get finer vertical sampling: four sample lines put
  // a horizontal edge up to an eighth of a pixel off, which shows on a
  // hairline or a small glyph-sized shape but not on a large one.
  const bool small = (list.max_x - list.min_x) < 6 || (list.max_y - list.min_y) < 6;
  const int n = small ? 16 : 4;
  const float weight = 1.0f / static_cast<float>(n);

  std::vector<Edge> sorted = list.edges;
  std::sort(sorted.begin(), sorted.end(), [](const Edge& a, const Edge& b) { return a.y_top < b.y_top; });

  Scan scan{sorted, 0, {}, even_odd, static_cast<double>(x0), static_cast<double>(x0 + width)};
  RowCells cells(width);
  bool any = false;
  for (std::uint32_t r = 0; r < height; ++r) {
    // Rows above the next edge with nothing active stay empty; jump ahead.
    if (scan.active.empty() && scan.next < sorted.size()) {
      const double gap = std::floor(sorted[scan.next].y_top - static_cast<double>(y0));
      if (gap > r) {
        if (gap >= height) break;
        r = static_cast<std::uint32_t>(gap);
      }
    }
    const double row_top = static_cast<double>(y0) + r;
    for (int q = 0; q < n; ++q) scan.sample_line(row_top + (q + 0.5) / n, weight, cells);
    if (cells.touched()) {
      // Rows are added as they are reached (rows skipped on the way come as
      // zeros), so a page-sized clip is written once, not zeroed and then
      // written again.
      mask.coverage.resize((static_cast<std::size_t>(r) + 1) * width);
      cells.flush(&mask.coverage[static_cast<std::size_t>(r) * width]);
      any = true;
    } else if (scan.finished()) {
      break;
    }
  }
  if (!any) return std::nullopt;
  mask.coverage.resize(static_cast<std::size_t>(width) * height);
  return mask;
}

}  // namespace parvela::engine

/*
 * Paths are collected here in page space and, when painted, written back byte for byte or replaced
 * by pieces cut around the areas. RedactionPath maps each point through the matrix given with it,
 * and paint_held_back_path compares the bounds of all points with the areas. If one is reached,
 * cut_fill and cut_stroke run the shapes through the areas one after another, the pieces left by
 * one area being the input for the next. The result goes back through the inverse matrix, because
 * the output is still drawn under the current transformation.
 */
#include "engine/redaction/path_clip.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace parvela::engine::redaction {

namespace {

PathPoint map_point(const Matrix6& m, double x, double y) {
  return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

// Starts inverted, with infinite minimum and negative infinite maximum, so the first added point
// sets all four sides.
struct Bounds {
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = std::numeric_limits<double>::infinity();
  double max_x = -std::numeric_limits<double>::infinity();
  double max_y = -std::numeric_limits<double>::infinity();
  bool any = false;

  void add(PathPoint p) {
    min_x = std::min(min_x, p.x);
    min_y = std::min(min_y, p.y);
    max_x = std::max(max_x, p.x);
    max_y = std::max(max_y, p.y);
    any = true;
  }
  // The comparisons are strict, so a shape that only touches an edge of the area does not reach
  // it. A flat line has no height but still reaches an area it runs through, since each axis is
  // tested as an interval. The area must have its smaller corner first.
  bool reaches(const Rect& a) const {
    return any && max_x > a[0] && min_x < a[2] && max_y > a[1] && min_y < a[3];
  }
};

Bounds bounds_of(const std::vector<PathPoint>& points) {
  Bounds b;
  for (PathPoint p : points) b.add(p);
  return b;
}

// Shoelace formula; the modulo joins the last point to the first, and the absolute value makes the
// winding direction irrelevant.
double polygon_area(const std::vector<PathPoint>& p) {
  double sum = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const PathPoint& a = p[i];
    const PathPoint& b = p[(i + 1) % p.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return std::fabs(sum) / 2;
}

// Splits the plane outside the rectangle into four convex regions that meet only at their borders:
// left, right, and the parts below and above between the two vertical edges. For 10 20 30 40 the
// first plane is -x + 10 >= 0, so x <= 10. Overlapping regions would return the same part of a
// fill twice, which even-odd filling would turn into a hole.
std::vector<std::vector<HalfPlane>> outside_regions(const Rect& r) {
  return {
      {{-1, 0, r[0]}},
      {{1, 0, -r[2]}},
      {{1, 0, -r[0]}, {-1, 0, r[2]}, {0, -1, r[1]}},
      {{1, 0, -r[0]}, {-1, 0, r[2]}, {0, 1, -r[3]}},
  };
}

// Both ends are clamped to the source, and the start to the end, so a range past the end or a
// reversed one appends nothing.
void append_range(ByteSpan source, ByteRange r, std::string& out) {
  const std::uint64_t end = std::min<std::uint64_t>(r.end, source.size());
  const std::uint64_t start = std::min(r.start, end);
  out.append(as_text(source.subspan(start, end - start)));
}

std::vector<std::vector<PathPoint>> cut_fill(const std::vector<Rect>& areas, const std::vector<Subpath>& subpaths) {
  std::vector<std::vector<PathPoint>> polygons;
  for (const Subpath& s : subpaths) {
    if (s.points.size() > 2) polygons.push_back(s.points);
  }
  for (const Rect& area : areas) {
    std::vector<std::vector<PathPoint>> next;
    for (auto& polygon : polygons) {
      if (!bounds_of(polygon).reaches(area)) {
        next.push_back(std::move(polygon));
        continue;
      }
      // A polygon that reaches the area is replaced by up to four pieces, one per region; one
      // lying wholly inside leaves none. Pieces with fewer than three points or almost no area are
      // dropped, as clipping can leave slivers along an edge.
      for (const auto& region : outside_regions(area)) {
        std::vector<PathPoint> piece = clip_polygon(polygon, region);
        if (piece.size() > 2 && polygon_area(piece) > 1e-6) next.push_back(std::move(piece));
      }
    }
    polygons = std::move(next);
  }
  return polygons;
}

std::vector<std::vector<PathPoint>> cut_stroke(const std::vector<Rect>& areas, const std::vector<Subpath>& subpaths,
                                               bool close_all) {
  std::vector<std::vector<PathPoint>> lines;
  for (const Subpath& s : subpaths) {
    if (s.points.size() < 2) continue;
    std::vector<PathPoint> line = s.points;
    // The pieces are later written as open lines, so the closing edge has to become a real segment
    // here or it would be lost. It is not added when the line already ends at its start.
    if ((s.closed || close_all) && !(line.back() == line.front())) line.push_back(line.front());
    lines.push_back(std::move(line));
  }
  for (const Rect& area : areas) {
    std::vector<std::vector<PathPoint>> next;
    for (auto& line : lines) {
      if (!bounds_of(line).reaches(area)) {
        next.push_back(std::move(line));
        continue;
      }
      for (auto& piece : polyline_outside(line, area)) next.push_back(std::move(piece));
    }
    lines = std::move(next);
  }
  return lines;
}

}  // namespace

// The stored point is in page space, while current_ and start_ stay in the coordinates of the
// operands, because curve_to mixes the current point with control points before mapping.
void RedactionPath::move_to(double x, double y, const Matrix6& m) {
  subpaths_.push_back({{map_point(m, x, y)}, false});
  current_ = start_ = {x, y};
}

void RedactionPath::line_to(double x, double y, const Matrix6& m) {
  if (subpaths_.empty()) return move_to(x, y, m);
  subpaths_.back().points.push_back(map_point(m, x, y));
  current_ = {x, y};
}

void RedactionPath::curve_to(double x1, double y1, double x2, double y2, double x3, double y3, const Matrix6& m) {
  if (subpaths_.empty()) move_to(x1, y1, m);
  const PathPoint p0 = current_;
  // Evaluates the cubic at t = i / 16. Step 0 is skipped because the start point is already
  // stored, and the last step has t = 1, which gives the end point. Halfway the four weights are
  // 1/8, 3/8, 3/8 and 1/8.
  for (int i = 1; i <= kCurveSegments; ++i) {
    const double t = static_cast<double>(i) / kCurveSegments;
    const double u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    subpaths_.back().points.push_back(
        map_point(m, a * p0.x + b * x1 + c * x2 + d * x3, a * p0.y + b * y1 + c * y2 + d * y3));
  }
  current_ = {x3, y3};
}

void RedactionPath::curve_v(double x2, double y2, double x3, double y3, const Matrix6& m) {
  curve_to(current_.x, current_.y, x2, y2, x3, y3, m);
}

void RedactionPath::curve_y(double x1, double y1, double x3, double y3, const Matrix6& m) {
  curve_to(x1, y1, x3, y3, x3, y3, m);
}

void RedactionPath::rect(double x, double y, double w, double h, const Matrix6& m) {
  subpaths_.push_back(
      {{map_point(m, x, y), map_point(m, x + w, y), map_point(m, x + w, y + h), map_point(m, x, y + h)}, true});
  current_ = start_ = {x, y};
}

void RedactionPath::close() {
  if (!subpaths_.empty()) subpaths_.back().closed = true;
  current_ = start_;
}

void RedactionPath::clear() {
  subpaths_.clear();
  current_ = start_ = {};
}

void write_held_back_path(ByteSpan source, const std::vector<ByteRange>& ranges, const ContentOp& paint,
                          std::string& out) {
  for (ByteRange r : ranges) {
    append_range(source, r, out);
    out.push_back('\n');
  }
  append_range(source, {paint.start, paint.end}, out);
  out.push_back('\n');
}

bool paint_held_back_path(const std::vector<Rect>& areas, const RedactionPath& path,
                          const std::vector<ByteRange>& ranges, std::string_view pending_clip, const ContentOp& paint,
                          const Matrix6& ctm, ByteSpan source, std::string& out) {
  Bounds all;
  for (const Subpath& s : path.subpaths()) {
    for (PathPoint p : s.points) all.add(p);
  }
  const bool reaches = std::any_of(areas.begin(), areas.end(), [&](const Rect& a) { return all.reaches(a); });
  if (!reaches) {
    write_held_back_path(source, ranges, paint, out);
    return false;
  }
  // A clip set on this path must keep its full shape for the content that follows, so the original
  // construction is written first and ended without painting. The cut pieces then form a path of
  // their own.
  if (!pending_clip.empty()) {
    for (ByteRange r : ranges) {
      append_range(source, r, out);
      out.push_back('\n');
    }
    out += ContentWriter().end_path().str();
  }
  const auto [a, b, c, d, e, f] = ctm;
  const double det = a * d - b * c;
  // Without an inverse the page points cannot be expressed in the current coordinates, so nothing
  // is painted and the path still counts as changed. The negated comparison also catches a
  // determinant that is not a number.
  if (!(std::fabs(det) >= 1e-12)) return true;
  // For a matrix 2 0 0 2 10 0 the determinant is 4 and the inverse 0.5 0 0 0.5 -5 0, which takes
  // page point (20, 8) back to (5, 4).
  const Matrix6 inverse{d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};

  const std::string& op = paint.op;
  const bool fill = op == "f" || op == "F" || op == "f*" || op == "B" || op == "B*" || op == "b" || op == "b*";
  const bool stroke = op == "S" || op == "s" || op == "B" || op == "B*" || op == "b" || op == "b*";
  const bool close_all = op == "s" || op == "b" || op == "b*";
  const bool even_odd = op == "f*" || op == "B*" || op == "b*";
  ContentWriter paths(NumberFormat::rounded(4));
  if (fill) {
    const auto polygons = cut_fill(areas, path.subpaths());
    // All polygons go into one path under a single fill operator, so subpaths that cut holes into
    // each other still do. The fill comes before the stroke, as in the combined operators, and no
    // operator is written when nothing is left.
    for (const auto& polygon : polygons) write_polygon_path(paths, polygon, inverse, true);
    if (!polygons.empty()) paths.op(even_odd ? "f*" : "f");
  }
  if (stroke) {
    const auto lines = cut_stroke(areas, path.subpaths(), close_all);
    for (const auto& line : lines) write_polygon_path(paths, line, inverse, false);
    if (!lines.empty()) paths.stroke();
  }
  out += paths.str();
  return true;
}

std::vector<PathPoint> clip_polygon(std::vector<PathPoint> polygon, const std::vector<HalfPlane>& planes) {
  for (const HalfPlane& h : planes) {
    if (polygon.empty()) break;
    std::vector<PathPoint> next;
    const auto value = [&](PathPoint p) { return h.a * p.x + h.b * p.y + h.c; };
    PathPoint s = polygon.back();
    for (PathPoint e : polygon) {
      const double ds = value(s), de = value(e);
      const auto cross = [&] {
        // One of the two values is negative and the other is not, so the divisor is never zero.
        // With ds = -2 and de = 6, t is 0.25, a quarter of the way from s to e.
        const double t = ds / (ds - de);
        return PathPoint{s.x + (e.x - s.x) * t, s.y + (e.y - s.y) * t};
      };
      if (de >= 0) {
        if (ds < 0) next.push_back(cross());
        next.push_back(e);
      } else if (ds >= 0) {
        next.push_back(cross());
      }
      s = e;
    }
    polygon = std::move(next);
  }
  return polygon;
}

std::vector<std::vector<PathPoint>> polyline_outside(const std::vector<PathPoint>& line, const Rect& area) {
  std::vector<std::vector<PathPoint>> pieces;
  std::vector<PathPoint> current;
  const auto finish = [&] {
    if (current.size() >= 2) pieces.push_back(std::move(current));
    current.clear();
  };
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const PathPoint p0 = line[i], p1 = line[i + 1];
    double t_in = 0, t_out = 1;
    bool outside = false;
    // Narrows the part of the segment inside the area, one axis at a time. For (0, 5) to (10, 5)
    // and an area 4 0 6 10, x gives 0.4 to 0.6, and y, which does not change, only checks that 5
    // lies between 0 and 10. The pieces are x 0 to 4 and 6 to 10.
    const auto limit = [&](double from, double delta, double lo, double hi) {
      if (std::fabs(delta) < 1e-12) {
        if (!(lo <= from && from <= hi)) outside = true;
        return;
      }
      const double ta = (lo - from) / delta, tb = (hi - from) / delta;
      t_in = std::max(t_in, std::min(ta, tb));
      t_out = std::min(t_out, std::max(ta, tb));
    };
    limit(p0.x, p1.x - p0.x, area[0], area[2]);
    limit(p0.y, p1.y - p0.y, area[1], area[3]);
    // An empty or point-like overlap, such as a corner just touched, keeps the whole segment. The
    // start is added only to an empty piece, since otherwise the piece already ends there.
    if (outside || !(t_in < t_out - 1e-9)) {
      if (current.empty()) current.push_back(p0);
      current.push_back(p1);
      continue;
    }
    const auto at = [&](double t) { return PathPoint{p0.x + t * (p1.x - p0.x), p0.y + t * (p1.y - p0.y)}; };
    if (t_in > 1e-9) {
      if (current.empty()) current.push_back(p0);
      current.push_back(at(t_in));
      finish();
    } else {
      finish();
    }
    // The part after the area starts a new piece that the next segment can extend. If the segment
    // ends inside, current stays empty.
    if (t_out < 0.999999999) current = {at(t_out), p1};
  }
  finish();
  return pieces;
}

void write_polygon_path(ContentWriter& out, const std::vector<PathPoint>& points, const Matrix6& m, bool closed) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    const PathPoint p = map_point(m, points[i].x, points[i].y);
    if (i == 0) {
      out.move_to(p.x, p.y);
    } else {
      out.line_to(p.x, p.y);
    }
  }
  if (closed) out.close_path();
}

}  // namespace parvela::engine::redaction

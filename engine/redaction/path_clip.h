// Painted paths under redaction areas: the path under construction is kept
// in page space while its operators are held back, and at the painting
// operator it is either written back as it stood or cut so that nothing is
// painted inside an area (fills lose the area, strokes are cut at its
// edges). Clipping paths are never cut.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/content/content_ops.h"
#include "engine/redaction/redaction.h"
#include "engine/syntax/content_writer.h"
#include "engine/syntax/object.h"

namespace parvela::engine::redaction {

using Matrix6 = std::array<double, 6>;

struct PathPoint {
  double x = 0;
  double y = 0;
  bool operator==(const PathPoint&) const = default;
};

struct Subpath {
  std::vector<PathPoint> points;  // page space
  bool closed = false;
};

// a·x + b·y + c >= 0 is inside.
struct HalfPlane {
  double a = 0;
  double b = 0;
  double c = 0;
};

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Curves are flattened into this many segments.
inline constexpr int kCurveSegments = 16;

class RedactionPath {
 public:
  void move_to(double x, double y, const Matrix6& m);
  void line_to(double x, double y, const Matrix6& m);
  void curve_to(double x1, double y1, double x2, double y2, double x3, double y3, const Matrix6& m);
  // The "v" and "y" forms: the first control point is the current point,
  // or the second is the end point.
  void curve_v(double x2, double y2, double x3, double y3, const Matrix6& m);
  void curve_y(double x1, double y1, double x3, double y3, const Matrix6& m);
  void rect(double x, double y, double w, double h, const Matrix6& m);
  void close();
  void clear();

  const std::vector<Subpath>& subpaths() const { return subpaths_; }

 private:
  std::vector<Subpath> subpaths_;
  PathPoint current_;
  PathPoint start_;
};

// The recorded ranges of the source, each with a line feed, then the
// painting operation's own bytes and a line feed.
void write_held_back_path(ByteSpan source, const std::vector<ByteRange>& ranges, const ContentOp& paint,
                          std::string& out);

// Writes the held-back path for the painting operation, cut by the areas
// when it reaches one; true when it reached one (and was changed).
bool paint_held_back_path(const std::vector<Rect>& areas, const RedactionPath& path,
                          const std::vector<ByteRange>& ranges, std::string_view pending_clip, const ContentOp& paint,
                          const Matrix6& ctm, ByteSpan source, std::string& out);

// Sutherland-Hodgman against each half-plane in turn.
std::vector<PathPoint> clip_polygon(std::vector<PathPoint> polygon, const std::vector<HalfPlane>& planes);

// The pieces of an open polyline that lie outside the area.
std::vector<std::vector<PathPoint>> polyline_outside(const std::vector<PathPoint>& line, const Rect& area);

void write_polygon_path(ContentWriter& out, const std::vector<PathPoint>& points, const Matrix6& m, bool closed);

}  // namespace parvela::engine::redaction

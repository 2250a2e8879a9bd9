/*
 * Builds and reshapes vector paths, turns them into polylines, and reads numbers, matrices and
 * stream data out of parsed objects. Paths are flat lists of segments: a builder appends them, and
 * other functions close, measure or flatten the finished list. Flattening halves curves until they
 * are nearly straight, under limits on depth and point count that bound the work on hostile or
 * huge coordinates. The object helpers go through one resolving step, except those that take
 * operands or a stream directly. Bad input mostly yields a default such as an empty list or the
 * identity matrix instead of an error.
 */
#include "engine/content/graphics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/document/document.h"
#include "engine/syntax/parser.h"

namespace parvela::engine {

// The result applies m1 first and m2 second, in the row-vector convention, so the order of
// arguments matters. A move by 10 in x followed by a scale of 2 gives e = 10 * 2 + 0 * 0 + 0 = 20;
// swapped, the offset stays 10.
Matrix matrix_concat(const Matrix& m1, const Matrix& m2) {
  const auto [a1, b1, c1, d1, e1, f1] = m1;
  const auto [a2, b2, c2, d2, e2, f2] = m2;
  return {a1 * a2 + b1 * c2,      a1 * b2 + b1 * d2,      c1 * a2 + d1 * c2,
          c1 * b2 + d1 * d2,      e1 * a2 + f1 * c2 + e2, e1 * b2 + f1 * d2 + f2};
}

// ---- PathBuilder ----

void PathBuilder::move_to(double x, double y) {
  // Unused coordinates are zero, so readers must go by the kind to know how many of the six count.
  segments_.push_back({PathSegment::Kind::MoveTo, {x, y, 0, 0, 0, 0}});
}

void PathBuilder::line_to(double x, double y) {
  segments_.push_back({PathSegment::Kind::LineTo, {x, y, 0, 0, 0, 0}});
}

void PathBuilder::curve_to(double x1, double y1, double x2, double y2, double x3, double y3) {
  segments_.push_back({PathSegment::Kind::CurveTo, {x1, y1, x2, y2, x3, y3}});
}

void PathBuilder::close() { segments_.push_back({PathSegment::Kind::Close, {}}); }

// Corners run counterclockwise (y up) when w and h are positive. One negative size reverses the
// winding, which matters to nonzero filling.
void PathBuilder::rect(double x, double y, double w, double h) {
  move_to(x, y);
  line_to(x + w, y);
  line_to(x + w, y + h);
  line_to(x, y + h);
  close();
}

Point PathBuilder::current_point() const {
  for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) {
    switch (it->kind) {
      case PathSegment::Kind::MoveTo:
      case PathSegment::Kind::LineTo:
        return {it->v[0], it->v[1]};
      case PathSegment::Kind::CurveTo:
        // A curve stores its end point last, after the two control points.
        return {it->v[4], it->v[5]};
      case PathSegment::Kind::Close:
        break;
    }
  }
  return {0, 0};
}

Path PathBuilder::take() {
  Path out = std::move(segments_);
  // A moved-from vector has unspecified contents; clearing it makes the builder ready for a new
  // path.
  segments_.clear();
  return out;
}

// Ends each subpath that has drawn something with an explicit Close. The flag is set only by lines
// and curves, so a lone MoveTo gains no Close and an already closed subpath gets no second one.
// Move, line, move, line becomes move, line, close, move, line, close.
Path closed_subpaths(const Path& path) {
  Path out;
  out.reserve(path.size() + 1);
  bool open = false;
  for (const PathSegment& seg : path) {
    switch (seg.kind) {
      case PathSegment::Kind::MoveTo:
        if (open) out.push_back({PathSegment::Kind::Close, {}});
        out.push_back(seg);
        open = false;
        break;
      case PathSegment::Kind::LineTo:
      case PathSegment::Kind::CurveTo:
        out.push_back(seg);
        open = true;
        break;
      case PathSegment::Kind::Close:
        out.push_back(seg);
        open = false;
        break;
    }
  }
  if (open) out.push_back({PathSegment::Kind::Close, {}});
  return out;
}

// Transforms every point before comparing, since a rotation can make a different point the extreme
// one. A path that supplies no points gives no box, as distinct from an empty box at the origin.
std::optional<DeviceRect> device_bounds(const Path& path, const Matrix& m) {
  std::optional<DeviceRect> box;
  auto add = [&](double x, double y) {
    const Point p = apply_matrix(m, {x, y});
    if (!box) {
      box = DeviceRect{p.x, p.y, p.x, p.y};
      return;
    }
    // fmin/fmax keep the finite bound when one side is NaN.
    box->min_x = std::fmin(box->min_x, p.x);
    box->min_y = std::fmin(box->min_y, p.y);
    box->max_x = std::fmax(box->max_x, p.x);
    box->max_y = std::fmax(box->max_y, p.y);
  };
  for_each_path_point(path, add);
  return box;
}

// ---- Flattening ----

namespace {

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

Point mid(Point p, Point q) { return {(p.x + q.x) * 0.5, (p.y + q.y) * 0.5}; }

// Measures how far both control points lie from the chord p0-p3, as cross product over chord
// length. With p0 (0,0), p3 (10,0) and p1 (3,4), d1 is |10 * 4 - 0 * 3| / 10 = 4.
bool curve_is_flat(Point p0, Point p1, Point p2, Point p3, double tolerance) {
  const double cx = p3.x - p0.x;
  const double cy = p3.y - p0.y;
  const double l2 = cx * cx + cy * cy;
  double d1 = 0;
  double d2 = 0;
  // The ends nearly coincide, as in a loop, so dividing by the chord length is meaningless; plain
  // distances from p0 are used.
  if (l2 < 1e-12) {
    d1 = std::hypot(p1.x - p0.x, p1.y - p0.y);
    d2 = std::hypot(p2.x - p0.x, p2.y - p0.y);
  } else {
    const double len = std::sqrt(l2);
    d1 = std::fabs(cx * (p1.y - p0.y) - cy * (p1.x - p0.x)) / len;
    d2 = std::fabs(cx * (p2.y - p0.y) - cy * (p2.x - p0.x)) / len;
  }
  // Coordinates so large that the distances overflow would need hundreds of
  // halvings to come down; such a curve is drawn as its chord.
  if (!std::isfinite(d1) || !std::isfinite(d2)) return true;
  return tolerance >= std::max(d1, d2);
}

// Recursion is bounded by kMaxCurveDepth; past it the piece counts as flat.
void flatten_curve(Point p0, Point p1, Point p2, Point p3, double tolerance, unsigned depth, Polyline& out) {
  while (true) {
    if (depth >= kMaxCurveDepth || out.size() >= kMaxFlattenedPoints ||
        curve_is_flat(p0, p1, p2, p3, tolerance)) {
      // Only the end point is emitted, so the start must already be known to the caller; this
      // keeps joints between pieces from appearing twice.
      out.push_back(p3);
      return;
    }
    // De Casteljau halving: for (0,0), (0,8), (8,8), (8,0), p012 is (2,6), p123 is (6,6) and the
    // split point m is (4,6).
    const Point p01 = mid(p0, p1);
    const Point p12 = mid(p1, p2);
    const Point p23 = mid(p2, p3);
    const Point p012 = mid(p01, p12);
    const Point p123 = mid(p12, p23);
    const Point m = mid(p012, p123);
    // The first half must be finished before the loop goes on with the second, or the points would
    // come out of order.
    flatten_curve(p0, p01, p012, m, tolerance, depth + 1, out);
    p0 = m;
    p1 = p123;
    p2 = p23;
    ++depth;
  }
}

}  // namespace

std::vector<Polyline> flatten_path(const Path& path, double tolerance) {
  std::vector<Polyline> result;
  Polyline line;
  Point current{0, 0};
  Point start{0, 0};
  // A tolerance that is NaN or not positive would subdivide every curve to
  // the depth limit; a tiny positive one keeps the work bounded all the same.
  if (!(tolerance > 0)) tolerance = 1e-9;
  std::size_t points = 0;
  for (const PathSegment& seg : path) {
    if (points + line.size() >= kMaxFlattenedPoints) break;
    // Adds the current polyline to the total before it is moved out below, while its size is still
    // known.
    if (seg.kind == PathSegment::Kind::MoveTo || seg.kind == PathSegment::Kind::Close) points += line.size();
    const Point p{seg.v[0], seg.v[1]};
    switch (seg.kind) {
      case PathSegment::Kind::MoveTo:
        // A coordinate that is not finite ends flattening, but what was gathered before it is
        // still returned.
        if (!finite(p)) goto done;
        if (!line.empty()) result.push_back(std::move(line));
        line.assign(1, p);
        current = start = p;
        break;
      case PathSegment::Kind::LineTo:
        if (!finite(p)) goto done;
        line.push_back(p);
        current = p;
        break;
      case PathSegment::Kind::CurveTo: {
        const Point c2{seg.v[2], seg.v[3]};
        const Point end{seg.v[4], seg.v[5]};
        if (!finite(p) || !finite(c2) || !finite(end)) goto done;
        flatten_curve(current, p, c2, end, tolerance, 0, line);
        current = end;
        break;
      }
      case PathSegment::Kind::Close:
        if (!line.empty()) {
          // Repeating the start point makes the closing edge explicit in the polyline.
          line.push_back(start);
          result.push_back(std::move(line));
          line.clear();
        }
        current = start;
        break;
    }
  }
done:
  if (!line.empty()) result.push_back(std::move(line));
  return result;
}

// ---- Colours and state ----

Rgba cmyk_to_rgba(double c, double m, double y, double k) {
  // Components are expected in 0 to 1 and are not clamped. For c = 0.2 and k = 0.5, red is 0.8 *
  // 0.5 = 0.4.
  return {(1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k), 1};
}

GraphicsState clone_graphics_state(const GraphicsState& state) { return state; }

StrokeParams stroke_params_of(const GraphicsState& state) {
  return {state.dash_array, state.line_width, state.miter_limit, state.dash_phase, state.line_cap,
          state.line_join};
}

ContentItem::TextBox::TextBox(Text text) : text_(std::make_unique<Text>(std::move(text))) {}
ContentItem::TextBox::TextBox(const TextBox& other)
    : text_(other.text_ ? std::make_unique<Text>(*other.text_) : nullptr) {}
ContentItem::TextBox& ContentItem::TextBox::operator=(const TextBox& other) {
  // The new text is built before the old one is released, and an empty box copies as empty.
  if (this != &other) text_ = other.text_ ? std::make_unique<Text>(*other.text_) : nullptr;
  return *this;
}
ContentItem::TextBox::~TextBox() = default;

const char* content_kind_name(ContentItem::Kind kind) {
  // Indexed by the enum's numeric value, so the names must stay in the order of the kinds.
  static constexpr const char* kNames[] = {"fill",        "stroke",       "fill_stroke", "text",
                                           "image",       "clip",         "stroke_clip", "text_clip_end",
                                           "soft_mask",   "group_begin",  "group_end",   "shading",
                                           "save",        "restore"};
  const auto i = static_cast<std::size_t>(kind);
  return i < std::size(kNames) ? kNames[i] : "unknown";
}

SharedSoftMask moved_soft_mask(const SharedSoftMask& mask, const Matrix& m) {
  if (!mask) return mask;
  // The definition may be shared with other items, so a copy is moved and the original stays as it
  // was.
  auto moved = std::make_shared<SoftMaskDef>(*mask);
  moved->matrix = matrix_concat(moved->matrix, m);
  return moved;
}

ContentItem transform_item(const ContentItem& item, const Matrix& m) {
  ContentItem out = item;
  transform_item_in_place(out, m, [&](SharedSoftMask& mask) { mask = moved_soft_mask(mask, m); });
  return out;
}

// ---- Object helpers ----

const Object& resolve_object(const Document* document, const Object& object) {
  // A direct object comes back as the same reference, so the result must not outlive the argument.
  // Without a document, references read as null.
  if (object.kind() != ObjectKind::Reference) return object;
  return document != nullptr ? document->resolve(object) : Object::null_ref();
}

// Entries that are not numbers become 0 so that positions are kept: [1 /A 3] gives 1, 0, 3.
std::vector<double> collect_numbers(const Document* document, std::span<const Object> items) {
  std::vector<double> out;
  out.reserve(items.size());
  for (const Object& item : items) out.push_back(resolve_object(document, item).as_number().value_or(0.0));
  return out;
}

// Unlike collect_numbers, drops entries that are not numbers, so [1 /A 3] gives 1, 3 and indexes
// may shift.
std::vector<double> resolve_number_array(const Document* document, std::span<const Object> items) {
  std::vector<double> out;
  for (const Object& item : items) {
    if (auto n = resolve_object(document, item).as_number()) out.push_back(*n);
  }
  return out;
}

std::vector<double> number_array(const Document* document, const Object* object) {
  if (object == nullptr) return {};
  const Array* array = resolve_object(document, *object).as_array();
  if (array == nullptr) return {};
  return collect_numbers(document, *array);
}

Matrix matrix_from_object(const Document* document, const Object* object) {
  if (object == nullptr) return kIdentityMatrix;
  const Array* array = resolve_object(document, *object).as_array();
  if (array == nullptr || array->size() < 6) return kIdentityMatrix;
  // Entries past the sixth are ignored, and one that is not a number counts as 0.
  const std::vector<double> n = collect_numbers(document, std::span(*array).first(6));
  return {n[0], n[1], n[2], n[3], n[4], n[5]};
}

Matrix matrix_from_operands(std::span<const Object> operands) {
  if (operands.size() < 6) return kIdentityMatrix;
  Matrix m{};
  // An operand that is not a number falls back to the identity's entry at that place, not to 0 as
  // in matrix_from_object.
  for (std::size_t i = 0; i < 6; ++i) m[i] = operands[i].as_number().value_or(kIdentityMatrix[i]);
  return m;
}

// Applies no filters and follows no reference: the object itself must be the stream, otherwise the
// result is empty.
Bytes raw_stream_bytes(const Object& object) {
  const Stream* stream = object.as_stream();
  return stream != nullptr ? stream->data.copy() : Bytes{};
}

namespace {

// Streams whose filters could all be undone were decoded when the file was
// read and carry no /Filter any more; this handles the rest.
Result<Bytes> decode_stream(const Stream& stream) {
  const HeldBytes data = stream.data.read();
  return decode_parsed_stream(stream.dict, data);
}

}  // namespace

Result<Bytes> stream_object_data(const Document* document, const Object& object) {
  const Stream* stream = resolve_object(document, object).as_stream();
  // An object that is not a stream counts as successful empty data; resolved_stream_data lets
  // callers tell the two apart.
  if (stream == nullptr) return Bytes{};
  return decode_stream(*stream);
}

std::optional<Result<Bytes>> resolved_stream_data(const Document* document, const Object& object) {
  const Stream* stream = resolve_object(document, object).as_stream();
  // No value means there is no stream, while a decoding failure is reported inside the Result.
  if (stream == nullptr) return std::nullopt;
  return decode_stream(*stream);
}

}  // namespace parvela::engine

// Page annotations as one plain record, and the narrow mapping between that
// record and an annotation dictionary: a fixed set of keys is written and
// read, everything else in a dictionary is ignored, and reading never fails.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syntax/object.h"

namespace parvela::engine::annotations {

// The supported subtypes, in the order of their stored values.
enum class AnnotationKind : std::uint8_t {
  Text,
  FreeText,
  Line,
  Square,
  Circle,
  Highlight,
  Underline,
  StrikeOut,
  Squiggly,
  Stamp,
  Ink,
  Link,
  Popup,
};

// The kind whose subtype name equals `name` exactly; none for any other
// subtype (Widget, Redact, Polygon...).
std::optional<AnnotationKind> kind_from_name(std::string_view name);
std::string_view kind_name(AnnotationKind kind);
// Highlight, Underline, StrikeOut and Squiggly: drawn from quad points.
bool is_text_markup(AnnotationKind kind);

using Rgb = std::array<double, 3>;
// x1 y1 x2 y2 as given or read, never normalised.
using AnnotRect = std::array<double, 4>;

struct Annotation {
  AnnotationKind kind = AnnotationKind::Text;
  AnnotRect rect{};
  std::optional<std::string> contents;  // UTF-8
  std::optional<std::string> author;    // UTF-8
  std::optional<Rgb> color;
  std::optional<double> opacity;
  std::optional<std::vector<double>> quad_points;
  std::optional<Rgb> interior_color;
  std::optional<double> border_width;
  std::optional<std::string> name;  // the bytes of the /Name name
  std::optional<std::vector<std::vector<double>>> ink_list;
  std::optional<std::array<double, 4>> line_endpoints;
  std::optional<ObjectId> parent;
  // The indirect object the record was read from; never written.
  std::optional<ObjectId> object_id;

  // The annotation dictionary (no /AP: adding gives one where needed).
  // /Contents and /T are plain bytes for printable ASCII, else UTF-16BE
  // with a byte-order mark, so any reader gets the characters back.
  Object to_dict() const;
  // None when the object is not a dictionary, its subtype is unsupported or
  // its /Rect is not four numbers. References inside are not followed.
  static std::optional<Annotation> from_dict(const Object& object, std::optional<ObjectId> id);

  // `opacity` clamped into 0..1.
  Annotation with_opacity(double value) const;
  Annotation with_quad_points(std::vector<double> points) const;
};

// Four Reals in the given order.
Object rect_to_array(double x1, double y1, double x2, double y2);

// True when the UTF-8 text holds a character that is not white space.
bool has_visible_text(std::string_view utf8);

}  // namespace parvela::engine::annotations

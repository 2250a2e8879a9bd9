/*
 * Converts between an Annotation record and its PDF dictionary. Writing emits an optional key only
 * when its field is set. Reading passes values through small helpers that turn a missing or
 * mistyped one into an empty field, so only a non-dictionary, an unknown subtype or a bad
 * rectangle rejects the object. Both directions share one table of subtype names, and text goes
 * through the text-string codec each way.
 */
#include "engine/annotations/annotation.h"

#include <algorithm>
#include <utility>

#include "engine/fonts/text_string.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::annotations {

namespace {

// A name's position here is the enum's numeric value: kind_from_name casts the index it finds and
// kind_name indexes by the value. "Highlight" sits at index 5 and so must be the sixth enumerator.
// Adding or moving an entry needs the same change in AnnotationKind.
constexpr std::array<std::string_view, 13> kKindNames = {
    "Text",      "FreeText", "Line",  "Square", "Circle", "Highlight", "Underline",
    "StrikeOut", "Squiggly", "Stamp", "Ink",    "Link",   "Popup"};

Object reals(std::span<const double> values) {
  Array out;
  out.reserve(values.size());
  for (double v : values) out.push_back(Object::real(v));
  return Object::array(std::move(out));
}

// The first `n` elements when the object is an array of at least `n` whose
// first `n` are numbers.
template <std::size_t N>
std::optional<std::array<double, N>> leading_numbers(const Object* object) {
  // A null pointer is accepted so that the result of a dictionary lookup can be passed straight
  // in. With N = 3, [1 0 0] gives three numbers, while [0.5] gives none.
  const Array* a = object ? object->as_array() : nullptr;
  if (!a || a->size() < N) return std::nullopt;
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    auto v = (*a)[i].as_number();
    if (!v) return std::nullopt;
    out[i] = *v;
  }
  return out;
}

// Elements that are not numbers are skipped and the rest close up, so [1 /X 2] gives {1, 2}.
// Unlike leading_numbers, one bad element does not reject the array.
std::vector<double> number_elements(const Array& a) {
  std::vector<double> out;
  for (const Object& o : a) {
    if (auto v = o.as_number()) out.push_back(*v);
  }
  return out;
}

// One pass from left to right into a new string, so inserted text is not searched again for the
// same pattern. `from` must not be empty: an empty match would leave `start` where it was and the
// loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t p = text.find(from); p != std::string::npos; p = text.find(from, start)) {
    out.append(text, start, p - start);
    out.append(to);
    start = p + from.size();
  }
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

// Rich text reduced to its characters: tags dropped, the common entities
// replaced once each, white space trimmed.
std::string rich_text_plain(std::string_view markup) {
  std::string out;
  bool in_tag = false;
  // Working byte by byte is sound for UTF-8, since the bytes of "<" and ">" do not occur inside a
  // longer character. A "<" that is never closed drops everything after it.
  for (char c : markup) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out.push_back(c);
    }
  }
  // Entities are decoded after the tags are gone; otherwise the "<" made from "&lt;" would be
  // taken for the start of a tag. "<p>a &lt; b</p>" ends as "a < b".
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&amp;", "&");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&apos;", "'");
  replace_all(out, "&#13;", "\n");
  replace_all(out, "&#10;", "\n");
  return std::string(trim_unicode_white_space(out));
}

// Plain /Contents wins when it shows at least one visible character, and is returned untrimmed.
// Otherwise the rich text in /RC is tried, so a blank /Contents does not hide it.
std::optional<std::string> read_contents(const Dictionary& d) {
  if (const Object* c = d.get("Contents"); c && c->as_string()) {
    std::string text = decode_text_string(*c->as_string());
    if (has_visible_text(text)) return text;
  }
  if (const Object* rc = d.get("RC"); rc && rc->as_string()) {
    std::string text = rich_text_plain(decode_text_string(*rc->as_string()));
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

}  // namespace

std::optional<AnnotationKind> kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<AnnotationKind>(i);
  }
  return std::nullopt;
}

std::string_view kind_name(AnnotationKind kind) {
  // A value outside the table, such as a cast 13, reads as "Text" instead of indexing past the
  // end.
  const auto i = static_cast<std::size_t>(kind);
  return i < kKindNames.size() ? kKindNames[i] : std::string_view("Text");
}

bool is_text_markup(AnnotationKind kind) {
  return kind == AnnotationKind::Highlight || kind == AnnotationKind::Underline ||
         kind == AnnotationKind::StrikeOut || kind == AnnotationKind::Squiggly;
}

bool has_visible_text(std::string_view utf8) {
  // read_utf8_char moves `pos` past the character it reads, which is why the loop has no
  // increment. Empty text gives false.
  for (std::size_t pos = 0; pos < utf8.size();) {
    if (!is_unicode_white_space(read_utf8_char(utf8, pos))) return true;
  }
  return false;
}

Object rect_to_array(double x1, double y1, double x2, double y2) {
  const std::array<double, 4> r{x1, y1, x2, y2};
  return reals(r);
}

Object Annotation::to_dict() const {
  Dictionary d;
  d.set("Type", Object::name("Annot"));
  d.set("Subtype", Object::name(std::string(kind_name(kind))));
  d.set("Rect", reals(rect));
  if (contents) d.set("Contents", Object::string(encode_text_string(*contents)));
  if (author) d.set("T", Object::string(encode_text_string(*author)));
  if (color) d.set("C", reals(*color));
  if (opacity) d.set("CA", Object::real(*opacity));
  if (quad_points) d.set("QuadPoints", reals(*quad_points));
  if (interior_color) d.set("IC", reals(*interior_color));
  if (border_width) {
    // The first two numbers are the corner radii and the third is the width, the same element
    // from_dict reads back.
    d.set("Border", Object::array({Object::integer(0), Object::integer(0), Object::real(*border_width)}));
  }
  if (name) d.set("Name", Object::name(*name));
  if (ink_list) {
    Array strokes;
    for (const auto& stroke : *ink_list) strokes.push_back(reals(stroke));
    d.set("InkList", Object::array(std::move(strokes)));
  }
  if (line_endpoints) d.set("L", reals(*line_endpoints));
  if (parent) d.set("Parent", Object::reference(*parent));
  // The value 4 is the Print flag, which lets the annotation appear on paper as well as on screen.
  // from_dict does not read /F, so a record read and written again carries just this flag.
  d.set("F", Object::integer(4));
  return Object::dictionary(std::move(d));
}

// The subtype and rectangle are checked before a record is built; after that, a bad value costs
// only its own field. `id` is stored as given and plays no part in the reading.
std::optional<Annotation> Annotation::from_dict(const Object& object, std::optional<ObjectId> id) {
  const Dictionary* d = object.dict_of();
  if (!d) return std::nullopt;
  const Object* subtype = d->get("Subtype");
  if (!subtype || !subtype->as_name()) return std::nullopt;
  auto kind = kind_from_name(*subtype->as_name());
  if (!kind) return std::nullopt;
  auto rect = leading_numbers<4>(d->get("Rect"));
  if (!rect) return std::nullopt;

  Annotation a;
  a.kind = *kind;
  a.rect = *rect;
  a.contents = read_contents(*d);
  if (const Object* t = d->get("T"); t && t->as_string()) {
    std::string text = decode_text_string(*t->as_string());
    // Blank author text counts as absent, so it is not written back by to_dict.
    if (has_visible_text(text)) a.author = std::move(text);
  }
  a.color = leading_numbers<3>(d->get("C"));
  if (const Object* ca = d->get("CA")) a.opacity = ca->as_number();
  if (const Object* q = d->get("QuadPoints"); q && q->as_array()) a.quad_points = number_elements(*q->as_array());
  a.interior_color = leading_numbers<3>(d->get("IC"));
  if (const Object* b = d->get("Border"); b && b->as_array() && b->as_array()->size() >= 3) {
    a.border_width = (*b->as_array())[2].as_number();
  }
  if (const Object* n = d->get("Name"); n && n->as_name()) a.name = *n->as_name();
  if (const Object* ink = d->get("InkList"); ink && ink->as_array()) {
    std::vector<std::vector<double>> strokes;
    for (const Object& s : *ink->as_array()) {
      // Entries that are not arrays are skipped, yet the list is set even when nothing remains.
      // Callers must therefore test for an empty list as well as a missing one.
      if (const Array* points = s.as_array()) strokes.push_back(number_elements(*points));
    }
    a.ink_list = std::move(strokes);
  }
  if (const Object* p = d->get("Parent")) a.parent = p->as_reference();
  a.line_endpoints = leading_numbers<4>(d->get("L"));
  a.object_id = id;
  return a;
}

Annotation Annotation::with_opacity(double value) const {
  Annotation a = *this;
  a.opacity = std::clamp(value, 0.0, 1.0);
  return a;
}

Annotation Annotation::with_quad_points(std::vector<double> points) const {
  Annotation a = *this;
  a.quad_points = std::move(points);
  return a;
}

}  // namespace parvela::engine::annotations

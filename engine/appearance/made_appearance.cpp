/*
 * Builds form XObjects for annotations in one of two ways. For viewing, view_appearance picks the
 * marks by /Subtype, in page coordinates, and gathers operators and opacity states in a Drawing,
 * whose finish() turns them into the result, or into nothing when no operator was written. For
 * flattening, free text and highlights get a form whose box starts at the origin. Both ways read
 * entries through small helpers that turn missing or wrongly typed values into an empty list,
 * nullopt or a default, so the drawing code needs few checks of its own.
 */
#include "engine/appearance/made_appearance.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/appearance/drawing.h"
#include "engine/content/graphics.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/fonts/text_string.h"

namespace parvela::engine::appearance {

namespace {

using Box = std::array<double, 4>;

// A missing entry becomes the null object, so callers can chain as_array(), dict_of() or
// as_number() without a null test first.
const Object& resolved(const Document& document, const Object* object) {
  return object ? resolve_object(&document, *object) : Object::null_ref();
}

// Anything but an array gives an empty list. The cap is applied before the numbers are resolved,
// which bounds the work on a huge array; 100,000 divides by both 2 and 8, so it never cuts a point
// or a quad in half.
std::vector<double> numbers_of(const Document& document, const Object* object) {
  const Array* array = resolved(document, object).as_array();
  if (array == nullptr) return {};
  std::span<const Object> items(*array);
  if (items.size() > kMaxAnnotationPoints) items = items.first(kMaxAnnotationPoints);
  return resolve_number_array(&document, items);
}

std::optional<double> number_of(const Document& document, const Object* object) {
  return resolved(document, object).as_number();
}

// A missing /Subtype, or one that is not a name, gives an empty view, which equals none of the
// kinds compared below. The view points into the annotation, so it must not outlive it.
std::string_view subtype_of(const Object& annotation) {
  const Object* s = annotation.dict_get("Subtype");
  return s != nullptr && s->as_name() != nullptr ? std::string_view(*s->as_name()) : std::string_view();
}

// A /C-style colour: grey, RGB or CMYK; yellow for an empty or two-number
// array, the first three numbers of a longer one.
Rgba color_from_numbers(const std::vector<double>& n) {
  switch (n.size()) {
    case 1:
      return {n[0], n[0], n[0], 1};
    case 4:
      return cmyk_to_rgba(n[0], n[1], n[2], n[3]);
    case 0:
    case 2:
      return {1, 1, 0, 1};
    default:
      return {n[0], n[1], n[2], 1};
  }
}

// /BS /W, else the third /Border element, else 1.5; never negative.
double border_width(const Object& annotation, const Document& document) {
  const Object& bs = resolved(document, annotation.dict_get("BS"));
  if (const Object* w = bs.dict_of() ? bs.dict_get("W") : nullptr) {
    // A /W that is missing, not a number or not finite falls through to /Border, but a negative
    // one does not: -2 gives 0 here and /Border is not read.
    if (auto v = number_of(document, w); v && std::isfinite(*v)) return std::max(*v, 0.0);
  }
  const Array* border = resolved(document, annotation.dict_get("Border")).as_array();
  if (border != nullptr && border->size() >= 3) {
    if (auto v = number_of(document, &(*border)[2]); v && std::isfinite(*v)) return std::max(*v, 0.0);
  }
  return 1.5;
}

// The /IC colour (grey, RGB or CMYK); none for any other count.
std::optional<Rgba> interior_color(const Object& annotation, const Document& document) {
  const Object* ic = annotation.dict_get("IC");
  if (resolved(document, ic).as_array() == nullptr) return std::nullopt;
  const std::vector<double> n = numbers_of(document, ic);
  if (n.size() == 1) return Rgba{n[0], n[0], n[0], 1};
  if (n.size() == 3) return Rgba{n[0], n[1], n[2], 1};
  if (n.size() == 4) return cmyk_to_rgba(n[0], n[1], n[2], n[3]);
  return std::nullopt;
}

Rgba with_alpha(Rgba c, double a) {
  c.a = a;
  return c;
}

// The content of a view appearance: every shape is filled or stroked in
// its own colour and opacity, set through graphics states of the form's
// resources as they change.
class Drawing {
 public:
  void fill_rect(double x1, double y1, double x2, double y2, const Rgba& c) {
    fill_color(c);
    rect(x1, y1, x2, y2).fill();
  }
  void stroke_rect(double x1, double y1, double x2, double y2, const Rgba& c, double width) {
    stroke_style(c, width);
    rect(x1, y1, x2, y2).stroke();
  }
  void stroke_line(double x1, double y1, double x2, double y2, const Rgba& c, double width) {
    stroke_style(c, width);
    out_.move_to(x1, y1).line_to(x2, y2).stroke();
  }
  // Points as x y pairs (a lone last number left out), closed when asked.
  ContentWriter& polyline(const std::vector<double>& n, bool close) {
    // Testing i + 1 keeps both halves of a pair in range: five numbers give the points at 0 and 2,
    // and the fifth is ignored. The path is returned unpainted, so the caller must follow with
    // fill() or stroke().
    for (std::size_t i = 0; i + 1 < n.size(); i += 2) {
      if (i == 0) {
        out_.move_to(n[0], n[1]);
      } else {
        out_.line_to(n[i], n[i + 1]);
      }
    }
    if (close && n.size() >= 2) out_.close_path();
    return out_;
  }
  ContentWriter& ellipse_in(const Box& r) {
    // The control points of a circle's quarter, to more places than the
    // stored appearances carry.
    constexpr double k = 0.5522847498;
    // Centre and radii come from sums and absolute differences, so the box's corners may come in
    // any order. For the box 10, 20, 50, 40 the centre is (30, 30) and the radii are 20 and 10.
    ellipse(out_, (r[0] + r[2]) / 2, (r[1] + r[3]) / 2, std::abs(r[2] - r[0]) / 2, std::abs(r[3] - r[1]) / 2, k);
    return out_.close_path();
  }
  // Colour, width and opacity have to be set before the first move_to, rect or ellipse of a path,
  // since PDF allows no graphics state operators between building a path and painting it.
  void fill_color(const Rgba& c) {
    opacity(c.a);
    out_.fill_rgb(c.r, c.g, c.b);
  }
  void stroke_style(const Rgba& c, double width) {
    opacity(c.a);
    out_.stroke_rgb(c.r, c.g, c.b).line_width(width);
  }
  ContentWriter& out() { return out_; }

  // Ends the drawing and may be called once, as it moves the states and the content out. Empty
  // content gives nullopt, which is how an unknown subtype, or ink without a usable stroke, ends
  // up with no appearance. The box is the annotation's rectangle as given, because the content is
  // in page coordinates too.
  std::optional<MadeAppearance> finish(const Box& rect) {
    if (out_.empty()) return std::nullopt;
    MadeAppearance made;
    made.form.set("Type", Object::name("XObject"));
    made.form.set("Subtype", Object::name("Form"));
    made.form.set("BBox", Object::array({Object::real(rect[0]), Object::real(rect[1]), Object::real(rect[2]),
                                         Object::real(rect[3])}));
    if (!states_.empty()) {
      Dictionary resources;
      resources.set("ExtGState", Object::dictionary(std::move(states_)));
      made.form.set("Resources", Object::dictionary(std::move(resources)));
    }
    made.content = out_.take_bytes();
    return made;
  }

 private:
  // The same rectangle a page-space box path is: corners in any order.
  ContentWriter& rect(double x1, double y1, double x2, double y2) {
    return out_.rect(std::fmin(x1, x2), std::fmin(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1));
  }
  // Switches to the graphics state for opacity `a`, making it on first use. The name is the
  // value's position in opacities_, so a repeated value finds its old state again: a redaction
  // mark uses 0.15 as GS0, then 0.6 as GS1, and its two diagonals add no further state. Both ca
  // and CA are set, so one state serves fills and strokes.
  void opacity(double a) {
    if (a == current_) return;
    const auto known = std::find(opacities_.begin(), opacities_.end(), a);
    const std::size_t index = static_cast<std::size_t>(known - opacities_.begin());
    const std::string name = fmt::format("GS{}", index);
    if (known == opacities_.end()) {
      opacities_.push_back(a);
      Dictionary state;
      state.set("Type", Object::name("ExtGState"));
      state.set("ca", Object::real(a));
      state.set("CA", Object::real(a));
      states_.set(name, Object::dictionary(std::move(state)));
    }
    out_.graphics_state(name);
    current_ = a;
  }

  ContentWriter out_;
  Dictionary states_;
  std::vector<double> opacities_;
  // Starts at 1, the opacity a page begins with in PDF, so a drawing that is opaque throughout
  // needs no graphics state and gets no /Resources.
  double current_ = 1;
};

// The drawing viewers make of an annotation from its entries alone:
// boxes under highlights, lines for underlines, the strokes of ink, the
// outlines of shapes, a note's square, a field's /MK frame, a redaction
// mark's red box and cross.
std::optional<MadeAppearance> view_appearance(const Document& doc, const Object& annot, const Box& r) {
  const std::string_view subtype = subtype_of(annot);
  const auto [x1, y1, x2, y2] = r;
  double alpha = 1;
  // The finite test comes first because clamp would let a NaN through, and a NaN never equals a
  // stored opacity.
  if (auto v = number_of(doc, annot.dict_get("CA")); v && std::isfinite(*v)) alpha = std::clamp(*v, 0.0, 1.0);
  const Object* c_entry = annot.dict_get("C");
  const bool has_c = resolved(doc, c_entry).as_array() != nullptr;
  // The fallback is used only when /C is not an array; an array of any length goes through
  // color_from_numbers.
  const auto color = [&](Rgba fallback) { return has_c ? color_from_numbers(numbers_of(doc, c_entry)) : fallback; };
  const double border = border_width(annot, doc);
  const std::optional<Rgba> interior = interior_color(annot, doc);
  Drawing d;

  if (subtype == "Highlight") {
    // Opacity is held to 0.35 because this fill is painted plainly over the words, without a blend
    // mode. A /CA of 1 becomes 0.35, while 0.2 stays 0.2.
    const Rgba c = with_alpha(color({1, 1, 0, 1}), std::min(alpha, 0.35));
    const std::vector<double> q = numbers_of(doc, annot.dict_get("QuadPoints"));
    bool drew = false;
    // Each quad is eight numbers, and its box is the smallest and largest x and y of its four
    // corners, so the order of the corners does not matter. With 20 numbers two quads are drawn
    // and the last four numbers are ignored.
    for (std::size_t i = 0; i + 8 <= q.size(); i += 8) {
      const double minx = std::min({q[i], q[i + 2], q[i + 4], q[i + 6]});
      const double maxx = std::max({q[i], q[i + 2], q[i + 4], q[i + 6]});
      const double miny = std::min({q[i + 1], q[i + 3], q[i + 5], q[i + 7]});
      const double maxy = std::max({q[i + 1], q[i + 3], q[i + 5], q[i + 7]});
      d.fill_rect(minx, miny, maxx, maxy, c);
      drew = true;
    }
    // Without one whole quad the annotation's own rectangle is highlighted instead.
    if (!drew) d.fill_rect(x1, y1, x2, y2, c);
  } else if (subtype == "Underline") {
    d.stroke_line(x1, y1, x2, y1, with_alpha(color({0, 0, 1, 1}), alpha), 1);
  } else if (subtype == "StrikeOut") {
    const double m = (y1 + y2) / 2;
    d.stroke_line(x1, m, x2, m, with_alpha(color({1, 0, 0, 1}), alpha), 1.5);
  } else if (subtype == "Squiggly") {
    d.stroke_style(with_alpha(color({1, 0.4, 0, 1}), alpha), 1);
    const double from = std::min(x1, x2), to = std::max(x1, x2);
    d.out().move_to(from, y1);
    bool up = true;
    std::size_t n = 0;
    // Steps of 3 units swing between y1 + 1.5 and y1, and the last one is cut at the right end: a
    // width of 7 gives points at 3 (up), 6 (down) and 7 (up). The count limits the content's size
    // and also ends the loop when x is so large that adding 3 no longer changes it.
    for (double x = from; x < to && n < kMaxZigzags; x += 3, ++n) {
      d.out().line_to(std::min(x + 3, to), up ? y1 + 1.5 : y1);
      up = !up;
    }
    d.out().stroke();
  } else if (subtype == "Ink") {
    const Array* list = resolved(doc, annot.dict_get("InkList")).as_array();
    const Rgba c = with_alpha(color({0, 0, 0.8, 1}), alpha);
    if (list != nullptr) {
      for (const Object& stroke : *list) {
        const std::vector<double> n = numbers_of(doc, &stroke);
        // Fewer than four numbers is less than two points, so there is no segment to draw. Each
        // ink stroke is painted as a path of its own, so a bad one is skipped without losing the
        // rest.
        if (n.size() <= 3) continue;
        d.stroke_style(c, std::max(border, 1.5));
        d.polyline(n, false).stroke();
      }
    }
  } else if (subtype == "Line") {
    const Rgba c = with_alpha(color({0.85, 0.1, 0.1, 1}), alpha);
    const double w = std::max(border, 1.0);
    std::array<double, 4> l{x1, y1, x2, y2};
    // Without four usable numbers in /L the line runs along the rectangle's diagonal, from (x1,
    // y1) to (x2, y2).
    if (const std::vector<double> n = numbers_of(doc, annot.dict_get("L")); n.size() > 3) l = {n[0], n[1], n[2], n[3]};
    const double ll = number_of(doc, annot.dict_get("LL")).value_or(0);
    const double len = std::hypot(l[2] - l[0], l[3] - l[1]);
    // The length test guards the division below, since a line whose ends coincide has no direction
    // to be perpendicular to.
    if (len > 1e-6 && std::abs(ll) > 0.001) {
      // Leader lines from both ends, the line itself drawn between their
      // far ends.
      const double ox = -(l[3] - l[1]) / len * ll, oy = (l[2] - l[0]) / len * ll;
      const double lw = std::max(0.75 * w, 0.75);
      d.stroke_line(l[0], l[1], l[0] + ox, l[1] + oy, c, lw);
      d.stroke_line(l[2], l[3], l[2] + ox, l[3] + oy, c, lw);
      l = {l[0] + ox, l[1] + oy, l[2] + ox, l[3] + oy};
    }
    d.stroke_line(l[0], l[1], l[2], l[3], c, w);
  } else if (subtype == "Square" || subtype == "Circle") {
    const Rgba c = with_alpha(color({1, 0, 0, 1}), alpha);
    const bool square = subtype == "Square";
    // The border lies inside the rectangle, as other viewers draw it: its
    // centre line half its width in from each side.
    const double in = std::min(border / 2, std::min(std::abs(x2 - x1), std::abs(y2 - y1)) / 2);
    const Box shape{std::fmin(x1, x2) + in, std::fmin(y1, y2) + in, std::fmax(x1, x2) - in, std::fmax(y1, y2) - in};
    // The inside is painted first, so that the border's inner half covers the edge of the fill.
    if (interior) {
      if (square) {
        d.fill_rect(shape[0], shape[1], shape[2], shape[3], with_alpha(*interior, alpha));
      } else {
        d.fill_color(with_alpha(*interior, alpha));
        d.ellipse_in(shape).fill();
      }
    }
    if (border > 0) {
      if (square) {
        d.stroke_rect(shape[0], shape[1], shape[2], shape[3], c, border);
      } else {
        d.stroke_style(c, border);
        d.ellipse_in(shape).stroke();
      }
    }
  } else if (subtype == "Polygon" || subtype == "PolyLine") {
    const std::vector<double> n = numbers_of(doc, annot.dict_get("Vertices"));
    // Fewer than two points draw nothing at all, whatever colours are set.
    if (n.size() <= 3) return std::nullopt;
    const bool polygon = subtype == "Polygon";
    if (polygon && interior) {
      d.fill_color(with_alpha(*interior, alpha));
      // Painting uses the path up, so the points are written again below for the outline.
      d.polyline(n, true).fill();
    }
    d.stroke_style(with_alpha(color({1, 0, 0, 1}), alpha), std::max(border, 1.0));
    d.polyline(n, polygon).stroke();
  } else if (subtype == "FreeText") {
    d.stroke_rect(x1, y1, x2, y2, with_alpha(color({0, 0, 0, 1}), std::min(alpha, 0.6)), 1);
    d.fill_rect(x1, y1, x2, y2, {1, 1, 0.9, 0.3});
  } else if (subtype == "Text") {
    // A note's square at the rectangle's top-left corner.
    d.fill_rect(x1, y2 - 18, x1 + 18, y2, {1, 0.92, 0.42, 0.95});
    d.stroke_rect(x1, y2 - 18, x1 + 18, y2, {0.8, 0.65, 0, 1}, 1.5);
  } else if (subtype == "Widget") {
    // A field left for the viewer to draw (NeedAppearances, or a producer
    // that writes none) still shows the frame its /MK asks for.
    const Object& mk = resolved(doc, annot.dict_get("MK"));
    if (mk.dict_of() == nullptr) return std::nullopt;
    const std::vector<double> bg = numbers_of(doc, mk.dict_get("BG"));
    const std::vector<double> bc = numbers_of(doc, mk.dict_get("BC"));
    // The counts are checked here because color_from_numbers would turn an empty or two-number
    // array into yellow, while a field without a usable /BG must stay unfilled.
    if (bg.size() == 1 || bg.size() == 3 || bg.size() == 4) {
      d.fill_rect(x1, y1, x2, y2, with_alpha(color_from_numbers(bg), alpha));
    }
    const bool bordered = annot.dict_get("BS") != nullptr || annot.dict_get("Border") != nullptr;
    // border_width answers 1.5 when neither entry exists, so that case is told apart here and gets
    // a frame 1 unit wide. An explicit width of 0 draws no frame.
    const double w = bordered ? border : 1;
    if ((bc.size() == 1 || bc.size() == 3 || bc.size() == 4) && w > 0) {
      // Moving each side in by half the width keeps the whole stroke inside the field's rectangle.
      d.stroke_rect(x1 + w / 2, y1 + w / 2, x2 - w / 2, y2 - w / 2, with_alpha(color_from_numbers(bc), alpha), w);
    }
  } else if (subtype == "Redact") {
    const Rgba line{1, 0, 0, 0.6};
    d.fill_rect(x1, y1, x2, y2, {1, 0, 0, 0.15});
    d.stroke_rect(x1, y1, x2, y2, line, 2);
    d.stroke_line(x1, y1, x2, y2, line, 1);
    d.stroke_line(x1, y2, x2, y1, line, 1);
  }
  return d.finish(r);
}

// Wraps content drawn from (0, 0) to (w, h), not in page coordinates. Resources are always
// written, so the caller must supply every name that its content uses.
MadeAppearance origin_form(double w, double h, Dictionary resources, Bytes content) {
  MadeAppearance made;
  made.form.set("Type", Object::name("XObject"));
  made.form.set("Subtype", Object::name("Form"));
  made.form.set("BBox", Object::array({Object::integer(0), Object::integer(0), Object::real(w), Object::real(h)}));
  made.form.set("Resources", Object::dictionary(std::move(resources)));
  made.content = std::move(content);
  return made;
}

// A free-text note: its text in Helvetica 12 from the top left of its box.
std::optional<MadeAppearance> flat_free_text(const Document& doc, const Object& annot, const Box& rect) {
  const Object* contents = annot.dict_get("Contents");
  if (contents == nullptr || doc.resolve(*contents).as_string() == nullptr) return std::nullopt;
  const std::string text = decode_text_string(*doc.resolve(*contents).as_string());
  // Missing, wrongly typed or empty text gives nullopt, so flattening adds no empty form.
  if (text.empty()) return std::nullopt;
  const double w = rect[2] - rect[0];
  const double h = rect[3] - rect[1];
  TextBlockSpec spec;
  spec.text = text;
  spec.font_size = 12;
  spec.x = 2;
  // Text starts one font size below the top, so a box 50 high starts it at 38. The 2 unit margin
  // on the left and the 4 taken off the width leave 2 on the right, and a box narrower than 4 gets
  // a width of 0, not a negative one.
  spec.y = h - 12;
  spec.max_width = std::max(0.0, w - 4);
  Dictionary fonts;
  // This resource name must be the same as the one passed to text_block_operators below.
  fonts.set("Helv", Object::dictionary(content::standard_font_dict(StandardFont::Helvetica)));
  Dictionary resources;
  resources.set("Font", Object::dictionary(std::move(fonts)));
  return origin_form(w, h, std::move(resources), content::text_block_operators(spec, "Helv"));
}

// The fallback replaces a single part that is missing or not a number. Without a /C array all
// three parts fall back, and 1, 1, 0 is yellow.
double colour_part(const Document& doc, const Array* c, std::size_t i, double fallback) {
  if (c == nullptr || i >= c->size()) return fallback;
  return doc.resolve((*c)[i]).as_number().value_or(fallback);
}

// A highlight: its colour multiplied over the page, so the words under it
// stay readable.
MadeAppearance flat_highlight(const Document& doc, const Object& annot, const Box& rect) {
  const Object* c_entry = annot.dict_get("C");
  const Array* c = c_entry != nullptr ? doc.resolve(*c_entry).as_array() : nullptr;
  const double r = colour_part(doc, c, 0, 1), g = colour_part(doc, c, 1, 1), b = colour_part(doc, c, 2, 0);
  const double w = rect[2] - rect[0];
  const double h = rect[3] - rect[1];
  Dictionary gs;
  gs.set("Type", Object::name("ExtGState"));
  gs.set("BM", Object::name("Multiply"));
  Dictionary states;
  states.set("GS0", Object::dictionary(std::move(gs)));
  Dictionary resources;
  resources.set("ExtGState", Object::dictionary(std::move(states)));
  ContentWriter out;
  // The Multiply state has to be in force before the rectangle is filled, and its name must match
  // the key in the resources above.
  out.graphics_state("GS0").fill_rgb(r, g, b);
  append_line(out, spaced_writer().rect(0, 0, w, h).fill());
  return origin_form(w, h, std::move(resources), out.take_bytes());
}

}  // namespace

// Chooses the builder by use. An annotation that is not a dictionary gives nullopt for both uses.
// The View branch returns before the subtype tests, so the two Flatten builders never run for
// viewing; there, a kind other than these two gives nullopt.
std::optional<MadeAppearance> make_annotation_appearance(const Document& document, const Object& annotation,
                                                         const std::array<double, 4>& rect, AppearanceUse use) {
  if (annotation.dict_of() == nullptr) return std::nullopt;
  if (use == AppearanceUse::View) return view_appearance(document, annotation, rect);
  const std::string_view subtype = subtype_of(annotation);
  if (subtype == "FreeText") return flat_free_text(document, annotation, rect);
  if (subtype == "Highlight") return flat_highlight(document, annotation, rect);
  return std::nullopt;
}

}  // namespace parvela::engine::appearance

#include "engine/render/annotations_render.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/content/interpreter.h"
#include "engine/render/glyph_cache.h"
#include "engine/render/renderer.h"

namespace parvela::engine {
namespace {

constexpr std::int64_t kFlagHidden = 2;
constexpr std::int64_t kFlagNoView = 32;
// Bounding boxes narrower than this do not scale their axis: the fit would
// blow a line up to the rectangle's size.
constexpr double kMinBoxExtent = 0.001;

const Object& resolved(const Document* document, const Object* object) {
  return object ? resolve_object(document, *object) : Object::null_ref();
}

std::vector<double> numbers_of(const Document* document, const Object* object) {
  const Array* array = resolved(document, object).as_array();
  if (array == nullptr) return {};
  std::span<const Object> items(*array);
  if (items.size() > kMaxAnnotationPoints) items = items.first(kMaxAnnotationPoints);
  return resolve_number_array(document, items);
}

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

Rgba with_alpha(Rgba c, double a) {
  c.a = a;
  return c;
}

StrokeStyle plain_style(double width) {
  StrokeStyle style;
  style.line_width = width;
  style.miter_limit = 10;
  return style;
}

// ---- Appearance streams ----

const Object* appearance_stream(const Object& annot, const Document& document) {
  const Object& ap = resolved(&document, annot.dict_get("AP"));
  if (ap.dict_of() == nullptr && ap.as_stream() == nullptr) return nullptr;
  const Object& normal = resolved(&document, ap.dict_get("N"));
  if (normal.as_stream() != nullptr) return &normal;
  if (normal.dict_of() == nullptr) return nullptr;
  std::string state;
  if (const Object* as = annot.dict_get("AS"); as != nullptr && as->as_name() != nullptr) {
    state = *as->as_name();
  } else {
    // A checkbox written without /AS shows its "on" state.
    state = normal.dict_get("Yes") != nullptr ? "Yes" : "On";
  }
  const Object& chosen = resolved(&document, normal.dict_get(state));
  return chosen.as_stream() != nullptr ? &chosen : nullptr;
}

void paint_appearance(Canvas& canvas, const Object& form, const std::array<double, 4>& rect, double alpha,
                      const Document& document) {
  const Stream* stream = form.as_stream();
  Bytes data = content::decode_stream_data(document, *stream);
  if (data.empty()) data = raw_stream_bytes(form);
  const Matrix matrix = matrix_from_object(&document, form.dict_get("Matrix"));
  std::array<double, 4> bbox{0, 0, rect[2] - rect[0], rect[3] - rect[1]};
  if (const Array* b = resolved(&document, form.dict_get("BBox")).as_array()) {
    if (auto r = rect_from_objects(*b)) bbox = *r;
  }
  // The box the form's matrix makes of its bounding box is what fills the
  // rectangle; fitting the untransformed box would scale rotated
  // appearances (and any with a matrix) wrongly.
  double tx1 = HUGE_VAL, ty1 = HUGE_VAL, tx2 = -HUGE_VAL, ty2 = -HUGE_VAL;
  for (const auto& [x, y] : {std::pair{bbox[0], bbox[1]}, {bbox[2], bbox[1]}, {bbox[0], bbox[3]}, {bbox[2], bbox[3]}}) {
    const Point p = apply_matrix(matrix, {x, y});
    tx1 = std::fmin(tx1, p.x);
    ty1 = std::fmin(ty1, p.y);
    tx2 = std::fmax(tx2, p.x);
    ty2 = std::fmax(ty2, p.y);
  }
  if (!std::isfinite(tx1) || !std::isfinite(ty1) || !std::isfinite(tx2) || !std::isfinite(ty2)) return;
  const double sx = std::abs(tx2 - tx1) > kMinBoxExtent ? (rect[2] - rect[0]) / (tx2 - tx1) : 1;
  const double sy = std::abs(ty2 - ty1) > kMinBoxExtent ? (rect[3] - rect[1]) / (ty2 - ty1) : 1;
  const Matrix fit{sx, 0, 0, sy, rect[0] - tx1 * sx, rect[1] - ty1 * sy};
  const Matrix placement = matrix_concat(matrix, fit);

  InterpreterContext context(&document, form.dict_get("Resources"));
  const std::vector<ContentItem> drawn = interpret_with_default_state(context, data);
  std::vector<ContentItem> items;
  items.reserve(drawn.size() + 4);
  if (alpha < 1) items.push_back({ContentItem::GroupBegin{alpha, nullptr, 0, false, false}});
  items.push_back({ContentItem::Save{}});
  PathBuilder clip;
  clip.rect(std::fmin(bbox[0], bbox[2]), std::fmin(bbox[1], bbox[3]), std::abs(bbox[2] - bbox[0]),
            std::abs(bbox[3] - bbox[1]));
  items.push_back({ContentItem::Clip{clip.take(), placement, false}});
  for (const ContentItem& item : drawn) items.push_back(transform_item(item, placement));
  items.push_back({ContentItem::Restore{}});
  if (alpha < 1) items.push_back({ContentItem::GroupEnd{}});
  SoftMaskCache cache;
  paint_items(canvas, items,
              PaintContext{
                  .document = &document, .soft_mask_cache = &cache, .glyphs = &glyph_cache(document.context())});
}

// ---- Fallback drawings ----

Path polyline_path(const std::vector<double>& n, bool close) {
  PathBuilder path;
  for (std::size_t i = 0; i + 1 < n.size(); i += 2) {
    if (i == 0) {
      path.move_to(n[0], n[1]);
    } else {
      path.line_to(n[i], n[i + 1]);
    }
  }
  if (close && !path.empty()) path.close();
  return path.take();
}

Path ellipse_path(const std::array<double, 4>& r) {
  constexpr double k = 0.5522847498;
  const double cx = (r[0] + r[2]) / 2, cy = (r[1] + r[3]) / 2;
  const double rx = std::abs(r[2] - r[0]) / 2, ry = std::abs(r[3] - r[1]) / 2;
  PathBuilder p;
  p.move_to(cx + rx, cy);
  p.curve_to(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
  p.curve_to(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
  p.curve_to(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
  p.curve_to(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
  p.close();
  return p.take();
}

void paint_fallback(Canvas& canvas, const Object& annot, const std::string& subtype, const std::array<double, 4>& r,
                    double alpha, const Document& document) {
  const Document* doc = &document;
  const auto [x1, y1, x2, y2] = r;
  const Object* c_entry = annot.dict_get("C");
  const bool has_c = resolved(doc, c_entry).as_array() != nullptr;
  const auto color = [&](Rgba fallback) { return has_c ? color_from_numbers(numbers_of(doc, c_entry)) : fallback; };
  const double border = annotation_border_width(annot, doc);
  const std::optional<Rgba> interior = annotation_interior_color(annot, doc);
  const Matrix id = kIdentityMatrix;

  if (subtype == "Highlight") {
    const Rgba c = with_alpha(color({1, 1, 0, 1}), std::min(alpha, 0.35));
    const std::vector<double> q = numbers_of(doc, annot.dict_get("QuadPoints"));
    bool drew = false;
    for (std::size_t i = 0; i + 8 <= q.size(); i += 8) {
      const double minx = std::min({q[i], q[i + 2], q[i + 4], q[i + 6]});
      const double maxx = std::max({q[i], q[i + 2], q[i + 4], q[i + 6]});
      const double miny = std::min({q[i + 1], q[i + 3], q[i + 5], q[i + 7]});
      const double maxy = std::max({q[i + 1], q[i + 3], q[i + 5], q[i + 7]});
      fill_rect(canvas, minx, miny, maxx, maxy, c);
      drew = true;
    }
    if (!drew) fill_rect(canvas, x1, y1, x2, y2, c);
  } else if (subtype == "Underline") {
    stroke_line(canvas, x1, y1, x2, y1, with_alpha(color({0, 0, 1, 1}), alpha), 1);
  } else if (subtype == "StrikeOut") {
    const double m = (y1 + y2) / 2;
    stroke_line(canvas, x1, m, x2, m, with_alpha(color({1, 0, 0, 1}), alpha), 1.5);
  } else if (subtype == "Squiggly") {
    PathBuilder p;
    const double from = std::min(x1, x2), to = std::max(x1, x2);
    p.move_to(from, y1);
    bool up = true;
    constexpr std::size_t kMaxZigzags = 100'000;
    std::size_t n = 0;
    for (double x = from; x < to && n < kMaxZigzags; x += 3, ++n) {
      p.line_to(std::min(x + 3, to), up ? y1 + 1.5 : y1);
      up = !up;
    }
    stroke_path(canvas, p.take(), with_alpha(color({1, 0.4, 0, 1}), alpha), plain_style(1), id);
  } else if (subtype == "Ink") {
    const Array* list = resolved(doc, annot.dict_get("InkList")).as_array();
    const Rgba c = with_alpha(color({0, 0, 0.8, 1}), alpha);
    if (list != nullptr) {
      for (const Object& stroke : *list) {
        const std::vector<double> n = numbers_of(doc, &stroke);
        if (n.size() > 3) stroke_path(canvas, polyline_path(n, false), c, plain_style(std::max(border, 1.5)), id);
      }
    }
  } else if (subtype == "Line") {
    const Rgba c = with_alpha(color({0.85, 0.1, 0.1, 1}), alpha);
    const double w = std::max(border, 1.0);
    std::array<double, 4> l{x1, y1, x2, y2};
    if (const std::vector<double> n = numbers_of(doc, annot.dict_get("L")); n.size() > 3) l = {n[0], n[1], n[2], n[3]};
    const double ll = annot.dict_get("LL") ? resolve_number(doc, *annot.dict_get("LL")).value_or(0) : 0;
    const double len = std::hypot(l[2] - l[0], l[3] - l[1]);
    if (len > 1e-6 && std::abs(ll) > 0.001) {
      const double ox = -(l[3] - l[1]) / len * ll, oy = (l[2] - l[0]) / len * ll;
      const double lw = std::max(0.75 * w, 0.75);
      stroke_line(canvas, l[0], l[1], l[0] + ox, l[1] + oy, c, lw);
      stroke_line(canvas, l[2], l[3], l[2] + ox, l[3] + oy, c, lw);
      l = {l[0] + ox, l[1] + oy, l[2] + ox, l[3] + oy};
    }
    stroke_line(canvas, l[0], l[1], l[2], l[3], c, w);
  } else if (subtype == "Square" || subtype == "Circle") {
    const Rgba c = with_alpha(color({1, 0, 0, 1}), alpha);
    const Path shape = subtype == "Square" ? Path{} : ellipse_path(r);
    if (interior) {
      if (subtype == "Square") {
        fill_rect(canvas, x1, y1, x2, y2, with_alpha(*interior, alpha));
      } else {
        fill_path(canvas, shape, with_alpha(*interior, alpha), false, id);
      }
    }
    if (border > 0) {
      if (subtype == "Square") {
        stroke_rect(canvas, x1, y1, x2, y2, c, border);
      } else {
        stroke_path(canvas, shape, c, plain_style(border), id);
      }
    }
  } else if (subtype == "Polygon" || subtype == "PolyLine") {
    const std::vector<double> n = numbers_of(doc, annot.dict_get("Vertices"));
    if (n.size() <= 3) return;
    const bool polygon = subtype == "Polygon";
    const Path path = polyline_path(n, polygon);
    if (polygon && interior) fill_path(canvas, path, with_alpha(*interior, alpha), false, id);
    stroke_path(canvas, path, with_alpha(color({1, 0, 0, 1}), alpha), plain_style(std::max(border, 1.0)), id);
  } else if (subtype == "FreeText") {
    stroke_rect(canvas, x1, y1, x2, y2, with_alpha(color({0, 0, 0, 1}), std::min(alpha, 0.6)), 1);
    fill_rect(canvas, x1, y1, x2, y2, {1, 1, 0.9, 0.3});
  } else if (subtype == "Text") {
    fill_rect(canvas, x1, y2 - 18, x1 + 18, y2, {1, 0.92, 0.42, 0.95});
    stroke_rect(canvas, x1, y2 - 18, x1 + 18, y2, {0.8, 0.65, 0, 1}, 1.5);
  } else if (subtype == "Widget") {
    // A field left for the viewer to draw (NeedAppearances, or a producer
    // that writes none) still shows the frame its /MK asks for.
    const Object& mk = resolved(doc, annot.dict_get("MK"));
    if (mk.dict_of() == nullptr) return;
    const std::vector<double> bg = numbers_of(doc, mk.dict_get("BG"));
    const std::vector<double> bc = numbers_of(doc, mk.dict_get("BC"));
    if (bg.size() == 1 || bg.size() == 3 || bg.size() == 4) {
      fill_rect(canvas, x1, y1, x2, y2, with_alpha(color_from_numbers(bg), alpha));
    }
    const bool bordered = annot.dict_get("BS") != nullptr || annot.dict_get("Border") != nullptr;
    const double w = bordered ? border : 1;
    if ((bc.size() == 1 || bc.size() == 3 || bc.size() == 4) && w > 0) {
      stroke_rect(canvas, x1 + w / 2, y1 + w / 2, x2 - w / 2, y2 - w / 2, with_alpha(color_from_numbers(bc), alpha), w);
    }
  } else if (subtype == "Redact") {
    fill_rect(canvas, x1, y1, x2, y2, {1, 0, 0, 0.15});
    stroke_rect(canvas, x1, y1, x2, y2, {1, 0, 0, 0.6}, 2);
    stroke_line(canvas, x1, y1, x2, y2, {1, 0, 0, 0.6}, 1);
    stroke_line(canvas, x1, y2, x2, y1, {1, 0, 0, 0.6}, 1);
  }
}

}  // namespace

std::optional<std::array<double, 4>> rect_from_objects(std::span<const Object> objects) {
  if (objects.size() < 4) return std::nullopt;
  std::array<double, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) out[i] = objects[i].as_number().value_or(0);
  return out;
}

std::optional<double> resolve_number(const Document* document, const Object& object) {
  return resolve_object(document, object).as_number();
}

double annotation_border_width(const Object& annotation, const Document* document) {
  const Object& bs = resolved(document, annotation.dict_get("BS"));
  if (const Object* w = bs.dict_of() ? bs.dict_get("W") : nullptr) {
    if (auto v = resolve_number(document, *w); v && std::isfinite(*v)) return std::max(*v, 0.0);
  }
  if (const Array* border = resolved(document, annotation.dict_get("Border")).as_array(); border && border->size() >= 3) {
    if (auto v = resolve_number(document, (*border)[2]); v && std::isfinite(*v)) return std::max(*v, 0.0);
  }
  return 1.5;
}

std::optional<Rgba> annotation_interior_color(const Object& annotation, const Document* document) {
  const Object* ic = annotation.dict_get("IC");
  if (resolved(document, ic).as_array() == nullptr) return std::nullopt;
  const std::vector<double> n = numbers_of(document, ic);
  if (n.size() == 1) return Rgba{n[0], n[0], n[0], 1};
  if (n.size() == 3) return Rgba{n[0], n[1], n[2], 1};
  if (n.size() == 4) return cmyk_to_rgba(n[0], n[1], n[2], n[3]);
  return std::nullopt;
}

void paint_annotation(Canvas& canvas, const Object& annotation, const Document& document) {
  if (annotation.dict_of() == nullptr && annotation.as_stream() == nullptr) return;
  if (const Object* f = annotation.dict_get("F")) {
    if (const auto flags = resolve_object(&document, *f).as_integer();
        flags && (*flags & (kFlagHidden | kFlagNoView)) != 0) {
      return;
    }
  }
  std::string subtype;
  if (const Object* s = annotation.dict_get("Subtype"); s && s->as_name()) subtype = *s->as_name();
  if (subtype == "Popup") return;
  const std::vector<double> rect_numbers = numbers_of(&document, annotation.dict_get("Rect"));
  if (rect_numbers.size() < 4) return;
  std::array<double, 4> rect{rect_numbers[0], rect_numbers[1], rect_numbers[2], rect_numbers[3]};
  for (double v : rect) {
    if (!std::isfinite(v)) return;
  }
  // Readers normalise rectangles written with their corners swapped; the
  // appearance must not come out mirrored.
  rect = {std::min(rect[0], rect[2]), std::min(rect[1], rect[3]), std::max(rect[0], rect[2]),
          std::max(rect[1], rect[3])};
  double alpha = 1;
  if (const Object* ca = annotation.dict_get("CA")) {
    if (auto v = resolve_number(&document, *ca); v && std::isfinite(*v)) alpha = std::clamp(*v, 0.0, 1.0);
  }
  if (const Object* form = appearance_stream(annotation, document)) {
    paint_appearance(canvas, *form, rect, alpha, document);
    return;
  }
  paint_fallback(canvas, annotation, subtype, rect, alpha, document);
}

void paint_page_annotations(Canvas& canvas, const Document& document, const Object& page) {
  const Array* annots = resolved(&document, page.dict_get("Annots")).as_array();
  if (annots == nullptr) return;
  std::size_t count = 0;
  for (const Object& entry : *annots) {
    if (++count > kMaxPageAnnotations) break;
    paint_annotation(canvas, resolve_object(&document, entry), document);
  }
}

}  // namespace parvela::engine

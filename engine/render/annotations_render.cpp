/*
 * Paints annotations by turning their appearance into a list of content items and handing that to
 * paint_items. paint_annotation filters out what isn't to be shown, normalises the rectangle and
 * picks the source: the annotation's own normal appearance, or one made from its entries. Both go
 * through paint_appearance, which interprets the content, fits its box to the rectangle and wraps
 * the items in a save and restore. Bad input ends in an early return for that annotation, and
 * paint_page_annotations goes on to the next.
 */
#include "engine/render/annotations_render.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/appearance/made_appearance.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/content/interpreter.h"
#include "engine/render/glyph_cache.h"
#include "engine/render/renderer.h"

namespace parvela::engine {
namespace {

// Bit values of the annotation's /F entry. One of the two is enough to keep it off the page: 34
// and 2 are skipped, while 4 is painted.
constexpr std::int64_t kFlagHidden = 2;
constexpr std::int64_t kFlagNoView = 32;
// Bounding boxes narrower than this do not scale their axis: the fit would
// blow a line up to the rectangle's size.
constexpr double kMinBoxExtent = 0.001;

// Turns a missing entry into the null object, so lookups can be chained and callers test just for
// the type they need.
const Object& resolved(const Document* document, const Object* object) {
  return object ? resolve_object(document, *object) : Object::null_ref();
}

// The array is cut to the limit before its elements are resolved, so an oversized one costs no
// more than a full one.
std::vector<double> numbers_of(const Document* document, const Object* object) {
  const Array* array = resolved(document, object).as_array();
  if (array == nullptr) return {};
  std::span<const Object> items(*array);
  if (items.size() > appearance::kMaxAnnotationPoints) items = items.first(appearance::kMaxAnnotationPoints);
  return resolve_number_array(document, items);
}

// ---- Appearance streams ----

const Object* appearance_stream(const Object& annot, const Document& document) {
  // /N is either the stream itself or a dictionary of states from which /AS picks one. A state
  // that isn't there, or isn't a stream, gives null, and paint_annotation then turns to a made
  // appearance.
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

// Draws the form XObject `form` with content `data` so that its box,
// carried through its own /Matrix, fills `rect`, at opacity `alpha`.
// Clipped to its box unless `clip` is false.
void paint_appearance(Canvas& canvas, const Dictionary& form, ByteSpan data, const std::array<double, 4>& rect,
                      double alpha, bool clip, const Document& document) {
  const Matrix matrix = matrix_from_object(&document, form.get("Matrix"));
  // Without a usable /BBox the box has the rectangle's size and starts at the origin, so under an
  // identity matrix the content is moved but not scaled.
  std::array<double, 4> bbox{0, 0, rect[2] - rect[0], rect[3] - rect[1]};
  if (const Array* b = resolved(&document, form.get("BBox")).as_array()) {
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
  // fmin and fmax pass over a NaN, so when no corner is a number the starting infinities are still
  // here and the appearance is dropped.
  if (!std::isfinite(tx1) || !std::isfinite(ty1) || !std::isfinite(tx2) || !std::isfinite(ty2)) return;
  const double sx = std::abs(tx2 - tx1) > kMinBoxExtent ? (rect[2] - rect[0]) / (tx2 - tx1) : 1;
  const double sy = std::abs(ty2 - ty1) > kMinBoxExtent ? (rect[3] - rect[1]) / (ty2 - ty1) : 1;
  // A box of 100 by 50 turned a quarter to the left spans x -50..0 and y 0..100. For the rectangle
  // 10 20 110 220, sx = 100 / 50 = 2 and sy = 200 / 100 = 2; the offsets 10 + 50 * 2 = 110 and 20
  // bring its lower left corner to 10 20.
  const Matrix fit{sx, 0, 0, sy, rect[0] - tx1 * sx, rect[1] - ty1 * sy};
  // The form's matrix comes first and the fit second, the order in which the corners were
  // measured.
  const Matrix placement = matrix_concat(matrix, fit);

  InterpreterContext context(&document, form.get("Resources"));
  const std::vector<ContentItem> drawn = interpret_with_default_state(context, data);
  std::vector<ContentItem> items;
  items.reserve(drawn.size() + 4);
  // A group applies the opacity to the appearance as a whole; applied item by item, overlapping
  // shapes would show through one another. GroupEnd below is added under the same test to keep the
  // pair balanced.
  if (alpha < 1) items.push_back({ContentItem::GroupBegin{alpha, nullptr, 0, false, false}});
  items.push_back({ContentItem::Save{}});
  if (clip) {
    PathBuilder box;
    box.rect(std::fmin(bbox[0], bbox[2]), std::fmin(bbox[1], bbox[3]), std::abs(bbox[2] - bbox[0]),
             std::abs(bbox[3] - bbox[1]));
    // The box is given in form space and placed by the same matrix as the content, so the clip
    // turns with a rotated appearance.
    items.push_back({ContentItem::Clip{box.take(), placement, false}});
  }
  for (const ContentItem& item : drawn) items.push_back(transform_item(item, placement));
  items.push_back({ContentItem::Restore{}});
  if (alpha < 1) items.push_back({ContentItem::GroupEnd{}});
  SoftMaskCache cache;
  paint_items(canvas, items,
              PaintContext{
                  .document = &document, .soft_mask_cache = &cache, .glyphs = &glyph_cache(document.context())});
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
  if (const Object* form = appearance_stream(annotation, document)) {
    double alpha = 1;
    if (const Object* ca = annotation.dict_get("CA")) {
      // A missing, non-numeric or infinite /CA leaves the appearance opaque.
      if (auto v = resolve_number(&document, *ca); v && std::isfinite(*v)) alpha = std::clamp(*v, 0.0, 1.0);
    }
    Bytes data = content::decode_stream_data(document, *form->as_stream());
    // When decoding gives nothing, the stream's raw bytes are interpreted instead.
    if (data.empty()) data = raw_stream_bytes(*form);
    paint_appearance(canvas, form->as_stream()->dict, data, rect, alpha, true, document);
    return;
  }
  // Without one, the appearance made of the annotation's own entries, in
  // page space with its opacity inside.
  if (auto made = appearance::make_annotation_appearance(document, annotation, rect, appearance::AppearanceUse::View)) {
    paint_appearance(canvas, made->form, made->content, rect, 1, false, document);
  }
}

void paint_page_annotations(Canvas& canvas, const Document& document, const Object& page) {
  const Array* annots = resolved(&document, page.dict_get("Annots")).as_array();
  if (annots == nullptr) return;
  std::size_t count = 0;
  for (const Object& entry : *annots) {
    // Entries are counted before they are looked at, so hidden or broken ones use up the limit
    // too.
    if (++count > kMaxPageAnnotations) break;
    paint_annotation(canvas, resolve_object(&document, entry), document);
  }
}

}  // namespace parvela::engine

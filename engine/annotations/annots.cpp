/*
 * Adds, lists, moves and deletes page annotations, keeping stored objects and the page's /Annots
 * array in step. Adding finds the page, stores the dictionary, attaches an appearance where the
 * record is enough to draw one, and lists the annotation last. The highlight and measurement
 * helpers only fill in a record and hand it to that path, while links build their dictionary
 * directly. /Annots may sit in the page or behind a reference, so lookups follow the reference
 * first. Searches look at no more than kMaxListedAnnots entries.
 */
#include "engine/annotations/annots.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/annotations/annotation_appearance.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/syntax/content_writer.h"

namespace parvela::engine::annotations {

namespace {

Result<ObjectId> page_id_at(const Document& doc, std::size_t page_index) { return doc.page_at(page_index); }

// The array a page lists its annotations in, followed through one
// reference; null when absent or of another form.
const Array* annots_array(const Document& doc, const Object& page) {
  const Object* annots = page.dict_get("Annots");
  if (!annots) return nullptr;
  if (auto ref = annots->as_reference()) {
    const Object* target = doc.object_opt(*ref);
    return target ? target->as_array() : nullptr;
  }
  return annots->as_array();
}

// The same array, writable.
Array* annots_array_mut(Document& doc, ObjectId page_id) {
  // The pointer returned reaches into doc.objects, or into the page's own dictionary when the
  // array is direct. It must not be used once that entry or key is erased.
  Object* page = nullptr;
  if (auto it = doc.objects.find(page_id); it != doc.objects.end()) page = &it->second;
  if (!page || !page->dict_of()) return nullptr;
  Object* annots = page->dict_of_mut()->get_mut("Annots");
  if (!annots) return nullptr;
  if (auto ref = annots->as_reference()) {
    auto it = doc.objects.find(*ref);
    return it == doc.objects.end() ? nullptr : it->second.as_array_mut();
  }
  return annots->as_array_mut();
}

// Entries past the limit count as not listed. A dictionary placed directly in the array has no
// reference, so it cannot match any id.
bool lists(const Array& annots, ObjectId id) {
  const std::size_t n = std::min(annots.size(), kMaxListedAnnots);
  for (std::size_t i = 0; i < n; ++i) {
    if (annots[i].as_reference() == id) return true;
  }
  return false;
}

Result<ObjectId> store(Document& doc, Object object) { return content::add_object(doc, std::move(object)); }

// The graphics state and the appearance stream of a text-markup record,
// hung on the annotation as /AP /N.
Result<void> add_markup_appearance(Document& doc, ObjectId annot_id, const Annotation& a) {
  const double w = std::fabs(a.rect[2] - a.rect[0]);
  const double h = std::fabs(a.rect[3] - a.rect[1]);
  Dictionary gs;
  gs.set("Type", Object::name("ExtGState"));
  gs.set("ca", Object::real(a.opacity.value_or(kDefaultMarkupOpacity)));
  // Multiply darkens what lies beneath instead of covering it, so black text under a yellow
  // highlight stays black.
  gs.set("BM", Object::name("Multiply"));
  PV_TRY(gs_id, store(doc, Object::dictionary(std::move(gs))));
  Dictionary ext;
  // The name must be the one markup_appearance_content selects. The state is stored first because
  // this reference needs its id.
  ext.set("GS0", Object::reference(gs_id));
  Dictionary resources;
  resources.set("ExtGState", Object::dictionary(std::move(ext)));
  Dictionary form = form_xobject_dict(w, h);
  form.set("Resources", Object::dictionary(std::move(resources)));
  Bytes data = markup_appearance_content(a.kind, w, h, a.color.value_or(Rgb{1, 1, 0}));
  PV_TRY(ap_id, store(doc, Object::stream(std::move(form), std::move(data))));
  // Works on the stored annotation, which must therefore already exist under `annot_id`.
  set_normal_appearance(doc, annot_id, ap_id);
  return {};
}

// An appearance drawn from the record alone: ink strokes, a note's icon,
// a line, a square or a circle. With an opacity, it is drawn through a
// graphics state that carries it.
Result<void> add_drawn_appearance(Document& doc, ObjectId annot_id, const Annotation& a) {
  const double w = std::fabs(a.rect[2] - a.rect[0]);
  const double h = std::fabs(a.rect[3] - a.rect[1]);
  Bytes data;
  switch (a.kind) {
    case AnnotationKind::Ink: data = ink_appearance_content(a); break;
    case AnnotationKind::Text: data = note_appearance_content(w, h, a.color.value_or(Rgb{1, 1, 0})); break;
    case AnnotationKind::Line: data = line_appearance_content(a); break;
    // Every other kind is drawn as a square or circle, so callers must ask drawn_from_record
    // first; a stamp passed here would come out as a rectangle.
    default: data = shape_appearance_content(a); break;
  }
  Dictionary form = form_xobject_dict(w, h);
  if (a.opacity) {
    Dictionary gs;
    gs.set("Type", Object::name("ExtGState"));
    // Strokes take their opacity from CA and fills from ca, so both are set to cover outlines and
    // interiors alike. The clamp turns 1.5 into 1.
    gs.set("CA", Object::real(std::clamp(*a.opacity, 0.0, 1.0)));
    gs.set("ca", Object::real(std::clamp(*a.opacity, 0.0, 1.0)));
    Dictionary ext;
    ext.set("GS0", Object::dictionary(std::move(gs)));
    Dictionary resources;
    resources.set("ExtGState", Object::dictionary(std::move(ext)));
    form.set("Resources", Object::dictionary(std::move(resources)));
    ContentWriter through_state;
    // The state is selected ahead of the finished content, since it affects only what is painted
    // after it.
    through_state.graphics_state("GS0").raw(data);
    data = through_state.take_bytes();
  }
  PV_TRY(ap_id, store(doc, Object::stream(std::move(form), std::move(data))));
  set_normal_appearance(doc, annot_id, ap_id);
  return {};
}

// The kinds whose look follows from the record alone.
bool drawn_from_record(const Annotation& a) {
  // An ink record without strokes or a line without endpoints would give an empty drawing, so
  // neither gets an appearance. Text-markup kinds also give false: add_annotation sends them to
  // add_markup_appearance before asking.
  switch (a.kind) {
    case AnnotationKind::Ink: return a.ink_list && !a.ink_list->empty();
    case AnnotationKind::Line: return a.line_endpoints.has_value();
    case AnnotationKind::Text:
    case AnnotationKind::Square:
    case AnnotationKind::Circle: return true;
    default: return false;
  }
}

}  // namespace

// Adds a reference at the end of the list, which is the top of the drawing order. Nothing checks
// for duplicates, so a second call with the same id lists it twice.
Result<void> append_page_annot(Document& doc, ObjectId page_id, ObjectId annot) {
  auto it = doc.objects.find(page_id);
  if (it == doc.objects.end()) return std::unexpected(PdfError::object_not_found(page_id));
  Dictionary* page = it->second.dict_of_mut();
  if (!page) return std::unexpected(PdfError::invalid_structure("the page object is not a dictionary"));
  Object* annots = page->get_mut("Annots");
  // A null value is treated like a missing key, and a new direct array takes its place.
  if (!annots || annots->is_null()) {
    page->set("Annots", Object::array({Object::reference(annot)}));
    return {};
  }
  if (Array* direct = annots->as_array_mut()) {
    direct->push_back(Object::reference(annot));
    return {};
  }
  if (auto ref = annots->as_reference()) {
    auto target = doc.objects.find(*ref);
    if (target != doc.objects.end()) {
      // An array behind a reference is extended where it is stored, so the page keeps its
      // reference, and any other page that shares the array shows the new entry too.
      if (Array* shared = target->second.as_array_mut()) {
        shared->push_back(Object::reference(annot));
        return {};
      }
    }
  }
  // Reached for a value of the wrong type or a reference that leads to no array. It is refused,
  // not overwritten, so what the page holds stays unchanged.
  return std::unexpected(PdfError::invalid_structure("the page's /Annots is not an array"));
}

Result<void> append_page_annot(Document& doc, std::size_t page_index, ObjectId annot) {
  PV_TRY(page_id, page_id_at(doc, page_index));
  return append_page_annot(doc, page_id, annot);
}

Result<ObjectId> add_annotation(Document& doc, std::size_t page_index, Annotation annotation) {
  // Looked up before anything is stored, so a bad index leaves the document as it was.
  PV_TRY(page_id, page_id_at(doc, page_index));
  // The dictionary goes in before its appearance because set_normal_appearance needs an id to hang
  // /AP on.
  PV_TRY(id, store(doc, annotation.to_dict()));
  if (is_text_markup(annotation.kind)) {
    PV_CHECK(add_markup_appearance(doc, id, annotation));
  } else if (drawn_from_record(annotation)) {
    PV_CHECK(add_drawn_appearance(doc, id, annotation));
  }
  PV_CHECK(append_page_annot(doc, page_id, id));
  return id;
}

Result<std::vector<Annotation>> page_annotations(const Document& doc, std::size_t page_index) {
  PV_TRY(page_id, page_id_at(doc, page_index));
  std::vector<Annotation> out;
  const Object* page = doc.object_opt(page_id);
  if (!page || !page->dict_of()) return out;
  // Passing the null object for a missing key gives resolve something to work on, and as_array
  // then yields null, which means no annotations.
  const Array* annots = doc.resolve(page->dict_get("Annots") ? *page->dict_get("Annots") : Object::null_ref()).as_array();
  if (!annots) return out;
  // The limit counts the entries looked at, not the records returned. Unsupported entries are
  // skipped, so a position in the result can differ from the position in /Annots.
  const std::size_t n = std::min(annots->size(), kMaxListedAnnots);
  for (std::size_t i = 0; i < n; ++i) {
    const Object& element = (*annots)[i];
    std::optional<Annotation> a;
    // Only a listed reference gives the record an object_id. One read from a direct dictionary has
    // none and so cannot be named to delete_annotation or move_annotation.
    if (auto ref = element.as_reference()) {
      const Object* target = doc.object_opt(*ref);
      a = Annotation::from_dict(target ? *target : Object::null_ref(), *ref);
    } else {
      a = Annotation::from_dict(element, std::nullopt);
    }
    if (a) out.push_back(std::move(*a));
  }
  return out;
}

Result<bool> page_lists_annot(const Document& doc, std::size_t page_index, ObjectId id) {
  PV_TRY(page_id, page_id_at(doc, page_index));
  const Object* page = doc.object_opt(page_id);
  // A page object that is absent answers false, whereas a bad index has already returned an error.
  if (!page) return false;
  const Array* annots = annots_array(doc, *page);
  return annots && lists(*annots, id);
}

// Scans the pages in order and gives the zero-based index of the first one that lists the id, even
// if later pages list it too.
std::optional<std::size_t> page_listing_annot(const Document& doc, ObjectId id) {
  const std::vector<ObjectId> pages = doc.page_ids();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const Object* page = doc.object_opt(pages[i]);
    if (!page) continue;
    const Array* annots = annots_array(doc, *page);
    if (annots && lists(*annots, id)) return i;
  }
  return std::nullopt;
}

Result<bool> delete_annotation(Document& doc, std::size_t page_index, ObjectId id) {
  PV_TRY(page_id, page_id_at(doc, page_index));
  if (!doc.object_opt(page_id)) return std::unexpected(PdfError::object_not_found(page_id));
  Array* annots = annots_array_mut(doc, page_id);
  // Being listed on this page is the condition for deletion: an id found only on another page
  // gives false and changes nothing.
  if (!annots || !lists(*annots, id)) return false;
  // Removes every occurrence, so no second entry is left pointing at the erased object: deleting 5
  // from [5 0 R 7 0 R 5 0 R] leaves [7 0 R].
  std::erase_if(*annots, [&](const Object& o) { return o.as_reference() == id; });
  // Drops the key instead of leaving an empty list. For a direct array this destroys what `annots`
  // points to, so it has to be the pointer's last use.
  if (annots->empty()) doc.objects.find(page_id)->second.dict_of_mut()->erase("Annots");
  doc.objects.erase(id);
  return true;
}

Result<void> move_annotation(Document& doc, ObjectId id, const AnnotRect& rect) {
  const Object* stored = doc.object_opt(id);
  // An object that no page lists is reported as not found even though it is stored, which keeps
  // this function from altering unrelated dictionaries.
  if (!stored || !page_listing_annot(doc, id)) return std::unexpected(PdfError::object_not_found(id));
  // Changes are made on a copy that replaces the stored object at the end, so the type error below
  // leaves the original untouched.
  Object copy = *stored;
  Dictionary* d = copy.as_dictionary_mut();
  if (!d) return std::unexpected(PdfError::type_mismatch("dictionary", copy.type_name()));

  const double w = std::fabs(rect[2] - rect[0]);
  const double h = std::fabs(rect[3] - rect[1]);
  // Stays empty when the old /Rect is missing or malformed, which then counts as a change of size.
  std::optional<AnnotRect> old;
  if (const Object* r = d->get("Rect"); r && r->as_array() && r->as_array()->size() >= 4) {
    const Array& a = *r->as_array();
    auto x1 = a[0].as_number(), y1 = a[1].as_number(), x2 = a[2].as_number(), y2 = a[3].as_number();
    if (x1 && y1 && x2 && y2) old = AnnotRect{*x1, *y1, *x2, *y2};
  }
  // Compares absolute widths and heights, so corners given in another order are still the same
  // size. The tolerance absorbs rounding: 0.3 - 0.1 and 0.4 - 0.2 need not be equal as doubles.
  const bool same_size =
      old && std::fabs(std::fabs((*old)[2] - (*old)[0]) - w) < 1e-9 && std::fabs(std::fabs((*old)[3] - (*old)[1]) - h) < 1e-9;
  d->set("Rect", rect_to_array(rect[0], rect[1], rect[2], rect[3]));

  // A foreign appearance may have an origin or a /Matrix of its own: only a
  // change of size re-bases it, and a plain move keeps it as drawn.
  if (!same_size) {
    const Object* ap = d->get("AP");
    const Dictionary* apd = ap ? ap->as_dictionary() : nullptr;
    const Object* n = apd ? apd->get("N") : nullptr;
    // Only a stream that /N refers to directly is re-based; a dictionary of states there, as
    // buttons have, is left as it is. The drawing operators inside the stream do not change.
    if (auto ref = n ? n->as_reference() : std::nullopt) {
      auto it = doc.objects.find(*ref);
      if (it != doc.objects.end()) {
        if (Stream* s = it->second.as_stream_mut()) s->dict.set("BBox", rect_to_array(0, 0, w, h));
      }
    }
  }
  doc.replace_object(id, std::move(copy));
  return {};
}

Result<ObjectId> add_highlight(Document& doc, std::size_t page_index, const AnnotRect& rect,
                               std::optional<Rgb> color) {
  Annotation a;
  a.kind = AnnotationKind::Highlight;
  a.rect = rect;
  // The corners run upper left, upper right, lower left, lower right, for a rectangle given from
  // its lower-left corner. 10 20 110 32 gives 10 32 110 32 10 20 110 20.
  a.quad_points = std::vector<double>{rect[0], rect[3], rect[2], rect[3], rect[0], rect[1], rect[2], rect[1]};
  a.color = color.value_or(Rgb{1, 1, 0});
  return add_annotation(doc, page_index, std::move(a));
}

Result<ObjectId> add_measurement_line(Document& doc, std::size_t page_index, double x1, double y1, double x2,
                                      double y2, std::string label) {
  Annotation a;
  a.kind = AnnotationKind::Line;
  // The 4 points of padding give a level or upright line a box with some thickness and keep its
  // round caps inside the /BBox. From (10, 20) to (110, 20) the rectangle is 6 16 114 24.
  a.rect = {std::min(x1, x2) - 4, std::min(y1, y2) - 4, std::max(x1, x2) + 4, std::max(y1, y2) + 4};
  a.line_endpoints = std::array<double, 4>{x1, y1, x2, y2};
  a.contents = std::move(label);
  a.color = Rgb{0, 0, 1};
  a.border_width = 1.5;
  return add_annotation(doc, page_index, std::move(a));
}

Result<ObjectId> add_measurement_area(Document& doc, std::size_t page_index, const AnnotRect& rect,
                                      std::string label) {
  Annotation a;
  a.kind = AnnotationKind::Square;
  // The rectangle needs no padding as it does for a line, because the square's border is drawn
  // inside it. No interior colour is set, so the page shows through.
  a.rect = rect;
  a.contents = std::move(label);
  a.color = Rgb{0, 0, 1};
  a.border_width = 1.5;
  return add_annotation(doc, page_index, std::move(a));
}

// Built by hand because the Annotation record has no field for an action. No appearance is made,
// since a link is an active area and not a drawing.
Result<ObjectId> add_link(Document& doc, std::size_t page_index, const AnnotRect& rect, std::string_view uri) {
  PV_TRY(page_id, page_id_at(doc, page_index));
  Dictionary action;
  action.set("S", Object::name("URI"));
  action.set("URI", Object::string(std::string(uri)));
  Dictionary d;
  d.set("Type", Object::name("Annot"));
  d.set("Subtype", Object::name("Link"));
  d.set("Rect", rect_to_array(rect[0], rect[1], rect[2], rect[3]));
  // A width of zero asks viewers for no frame; without the key the default is a visible border one
  // point wide.
  d.set("Border", Object::array({Object::integer(0), Object::integer(0), Object::integer(0)}));
  d.set("A", Object::dictionary(std::move(action)));
  d.set("F", Object::integer(4));
  PV_TRY(id, store(doc, Object::dictionary(std::move(d))));
  PV_CHECK(append_page_annot(doc, page_id, id));
  return id;
}

}  // namespace parvela::engine::annotations

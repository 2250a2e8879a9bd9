#include "engine/annotations/flatten.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/annotations/field_appearance.h"
#include "engine/appearance/made_appearance.h"
#include "engine/annotations/forms.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/syntax/content_writer.h"

namespace parvela::engine::annotations {

namespace {

using Box = std::array<double, 4>;

// What one page gets: drawing operators to append and the form XObjects
// they name.
struct PageDraw {
  std::string ops;
  std::vector<std::pair<std::string, ObjectId>> xobjects;
};
using Pending = std::map<ObjectId, PageDraw>;

// x0 y0 x1 y1 with x0 <= x1 and y0 <= y1, from an array of at least four
// numbers.
std::optional<Box> normalised_rect(const Document& doc, const Object* value) {
  if (value == nullptr) return std::nullopt;
  const Array* a = doc.resolve(*value).as_array();
  if (a == nullptr || a->size() < 4) return std::nullopt;
  Box r{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto n = doc.resolve((*a)[i]).as_number();
    if (!n || !std::isfinite(*n)) return std::nullopt;
    r[i] = *n;
  }
  return Box{std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]), std::max(r[1], r[3])};
}

bool hidden(const Dictionary& annot) {
  const Object* f = annot.get("F");
  if (f == nullptr || !f->as_integer()) return false;
  return (*f->as_integer() & (kAnnotFlagHidden | kAnnotFlagNoView)) != 0;
}

std::string_view subtype_of(const Dictionary& d) {
  const Object* s = d.get("Subtype");
  return s != nullptr && s->as_name() != nullptr ? std::string_view(*s->as_name()) : std::string_view();
}

// The normal appearance the annotation shows now (for a dictionary of
// states, the one /AS names) as a stored form XObject; a direct stream is
// stored as an object of its own first.
Result<std::optional<ObjectId>> normal_appearance(Document& doc, const Dictionary& annot) {
  const Object* ap = annot.get("AP");
  if (ap == nullptr) return std::nullopt;
  const Dictionary* apd = doc.resolve(*ap).dict_of();
  if (apd == nullptr || apd->get("N") == nullptr) return std::nullopt;
  const Object* entry = apd->get("N");
  if (doc.resolve(*entry).kind() == ObjectKind::Dictionary) {
    const Object* as = annot.get("AS");
    if (as == nullptr || as->as_name() == nullptr) return std::nullopt;
    entry = doc.resolve(*entry).as_dictionary()->get(*as->as_name());
    if (entry == nullptr) return std::nullopt;
  }
  std::optional<ObjectId> id;
  if (auto ref = entry->as_reference()) {
    const Object& target = doc.resolve(*entry);
    if (target.as_stream() == nullptr) return std::nullopt;
    // A reference to a reference ends at another object.
    for (int hop = 0; hop < kMaxReferenceHops; ++hop) {
      const Object& next = doc.object(*ref);
      if (auto again = next.as_reference()) {
        ref = again;
        continue;
      }
      break;
    }
    id = *ref;
  } else if (entry->as_stream() != nullptr) {
    PV_TRY(stored, content::add_object(doc, *entry));
    id = stored;
  } else {
    return std::nullopt;
  }
  Stream* stream = doc.objects[*id].as_stream_mut();
  if (stream == nullptr) return std::nullopt;
  const Object* sub = stream->dict.get("Subtype");
  if (sub != nullptr && (sub->as_name() == nullptr || *sub->as_name() != "Form")) return std::nullopt;
  if (sub == nullptr) stream->dict.set("Subtype", Object::name("Form"));
  if (stream->dict.get("Type") == nullptr) stream->dict.set("Type", Object::name("XObject"));
  return id;
}

std::optional<std::array<double, 6>> matrix_of(const Document& doc, const Dictionary& d) {
  const Object* m = d.get("Matrix");
  if (m == nullptr) return std::array<double, 6>{1, 0, 0, 1, 0, 0};
  const Array* a = doc.resolve(*m).as_array();
  if (a == nullptr || a->size() != 6) return std::array<double, 6>{1, 0, 0, 1, 0, 0};
  std::array<double, 6> out{};
  for (std::size_t i = 0; i < 6; ++i) {
    auto n = doc.resolve((*a)[i]).as_number();
    if (!n || !std::isfinite(*n)) return std::array<double, 6>{1, 0, 0, 1, 0, 0};
    out[i] = *n;
  }
  return out;
}

// Draws the form XObject `xobject` so that its box, carried through its own
// /Matrix, fills `rect`: the placement viewers give an appearance.
void place_form(Document& doc, PageDraw& draw, ObjectId xobject, const Box& rect) {
  Stream* stream = doc.objects[xobject].as_stream_mut();
  if (stream == nullptr) return;
  auto bbox = normalised_rect(doc, stream->dict.get("BBox"));
  if (!bbox) {
    bbox = Box{0, 0, rect[2] - rect[0], rect[3] - rect[1]};
    stream->dict.set("BBox", Object::array({Object::integer(0), Object::integer(0), Object::real((*bbox)[2]),
                                            Object::real((*bbox)[3])}));
  }
  const auto m = *matrix_of(doc, stream->dict);
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (auto [px, py] : {std::pair{(*bbox)[0], (*bbox)[1]}, std::pair{(*bbox)[2], (*bbox)[1]},
                        std::pair{(*bbox)[0], (*bbox)[3]}, std::pair{(*bbox)[2], (*bbox)[3]}}) {
    const double tx = m[0] * px + m[2] * py + m[4];
    const double ty = m[1] * px + m[3] * py + m[5];
    x0 = std::min(x0, tx);
    y0 = std::min(y0, ty);
    x1 = std::max(x1, tx);
    y1 = std::max(y1, ty);
  }
  constexpr double kTiny = 1e-9;
  const double a = x1 - x0 > kTiny ? (rect[2] - rect[0]) / (x1 - x0) : 1;
  const double d = y1 - y0 > kTiny ? (rect[3] - rect[1]) / (y1 - y0) : 1;
  const double e = rect[0] - a * x0;
  const double f = rect[1] - d * y0;
  std::string name = xobject.gen == 0 ? fmt::format("Fl{}", xobject.id) : fmt::format("Fl{}_{}", xobject.id, xobject.gen);
  draw.xobjects.emplace_back(name, xobject);
  ContentWriter ops;
  ops.save().concat(a, 0, 0, d, e, f).draw_object(name).restore();
  draw.ops += ops.str();
}

// Sets the page's /Annots to `kept`, or removes it when nothing is kept.
void set_annots(Document& doc, ObjectId page, Array kept) {
  Dictionary* dict = doc.objects[page].dict_of_mut();
  if (dict == nullptr) return;
  if (kept.empty()) {
    dict->erase("Annots");
  } else {
    dict->set("Annots", Object::array(std::move(kept)));
  }
}

// What tells one field from another: the widgets of a field (the buttons
// of a radio group) share its name; a widget without a name is a field of
// its own.
std::string field_key(const FormField& field) {
  return field.name.empty() ? fmt::format("#{} {}", field.object_id.id, field.object_id.gen) : "T" + field.name;
}

// `drawn_ids`, when given, gets the object of every annotation drawn.
Result<std::size_t> annotations_on_page(Document& doc, std::size_t index, const std::vector<ObjectId>& pages,
                                        Pending& pending, std::vector<ObjectId>* drawn_ids = nullptr) {
  if (index >= pages.size()) return std::unexpected(PdfError::page_index(index, pages.size()));
  const ObjectId page = pages[index];
  const Object* page_obj = doc.object_opt(page);
  if (page_obj == nullptr) return std::unexpected(PdfError::object_not_found(page));
  if (page_obj->dict_of() == nullptr || page_obj->dict_get("Annots") == nullptr) return 0;
  const Array* listed = doc.resolve(*page_obj->dict_get("Annots")).as_array();
  if (listed == nullptr) return 0;
  const Array annots = *listed;

  PageDraw draw;
  Array kept;
  std::vector<ObjectId> removed;
  std::size_t drawn = 0;
  for (const Object& item : annots) {
    auto ref = item.as_reference();
    if (!ref) {
      kept.push_back(item);
      continue;
    }
    const Object* obj = doc.object_opt(*ref);
    if (obj == nullptr || obj->dict_of() == nullptr) {
      removed.push_back(*ref);
      continue;
    }
    Dictionary annot = *obj->dict_of();
    const bool invisible = hidden(annot);
    std::optional<ObjectId> appearance;
    auto rect = normalised_rect(doc, annot.get("Rect"));
    if (!invisible && rect) {
      PV_TRY(found, normal_appearance(doc, annot));
      appearance = found;
    }
    // A field without an appearance shows its value: the field step draws it.
    if (subtype_of(annot) == "Widget" && !appearance && !invisible) {
      kept.push_back(item);
      continue;
    }
    removed.push_back(*ref);
    if (invisible || !rect) continue;
    if (appearance) {
      place_form(doc, draw, *appearance, *rect);
    } else if (auto made = appearance::make_annotation_appearance(doc, Object::dictionary(std::move(annot)), *rect,
                                                                  appearance::AppearanceUse::Flatten)) {
      PV_TRY(form, content::add_object(doc, Object::stream(std::move(made->form), std::move(made->content))));
      place_form(doc, draw, form, *rect);
    } else {
      continue;
    }
    ++drawn;
    if (drawn_ids != nullptr) drawn_ids->push_back(*ref);
  }
  if (drawn == 0) return 0;
  PageDraw& target = pending[page];
  target.ops += draw.ops;
  target.xobjects.insert(target.xobjects.end(), draw.xobjects.begin(), draw.xobjects.end());
  set_annots(doc, page, std::move(kept));
  for (ObjectId id : removed) doc.objects.erase(id);
  return drawn;
}

// `drawn_fields`, when given, gets the key (field_key) of every field drawn.
Result<std::size_t> fields_step(Document& doc, Pending& pending, std::set<std::string>* drawn_fields = nullptr) {
  const std::vector<FormField> fields = form_fields(doc);
  const std::vector<ObjectId> pages = doc.page_ids();
  const std::set<ObjectId> page_set(pages.begin(), pages.end());
  // Which pages list each annotation, for widgets without /P and for
  // taking the widgets off their pages.
  std::map<ObjectId, std::vector<ObjectId>> shown_on;
  for (ObjectId page : pages) {
    const Object* annots = doc.object(page).dict_get("Annots");
    const Array* items = annots != nullptr ? doc.resolve(*annots).as_array() : nullptr;
    if (items == nullptr) continue;
    for (const Object& item : *items) {
      if (auto ref = item.as_reference()) shown_on[*ref].push_back(page);
    }
  }

  std::size_t drawn = 0;
  std::set<ObjectId> widgets;
  for (const FormField& field : fields) {
    const Object* obj = doc.object_opt(field.object_id);
    if (obj == nullptr || obj->dict_of() == nullptr) continue;
    widgets.insert(field.object_id);
    const Dictionary& d = *obj->dict_of();
    std::optional<ObjectId> page;
    if (field.page_index && *field.page_index < pages.size()) page = pages[*field.page_index];
    if (!page) {
      if (auto it = shown_on.find(field.object_id); it != shown_on.end()) page = it->second.front();
    }
    auto rect = normalised_rect(doc, d.get("Rect"));
    // Buttons show states, not words: without an appearance there is
    // nothing true to draw.
    const bool text_like = field.field_type == "Tx" || field.field_type == "Ch";
    if (!page || !rect || hidden(d)) continue;
    PV_TRY(appearance, normal_appearance(doc, d));
    if (!appearance) {
      if (!text_like || !field.value || field.value->empty()) continue;
      double size = 0;
      for (const Dictionary* src : {&d, d.get("Parent") ? doc.resolve(*d.get("Parent")).dict_of() : nullptr}) {
        if (src == nullptr || src->get("DA") == nullptr) continue;
        if (const std::string* da = doc.resolve(*src->get("DA")).as_string()) {
          size = da_font_size(*da).value_or(0);
          break;
        }
      }
      Stream s = text_field_appearance((*rect)[2] - (*rect)[0], (*rect)[3] - (*rect)[1], size, *field.value);
      PV_TRY(stored, content::add_object(doc, Object::stream(std::move(s.dict), s.data.copy())));
      appearance = stored;
    }
    place_form(doc, pending[*page], *appearance, *rect);
    ++drawn;
    if (drawn_fields != nullptr) drawn_fields->insert(field_key(field));
  }

  // Nothing interactive stays: every widget leaves its page, and the
  // field tree and the form go.
  std::set<ObjectId> doomed = widgets;
  for (ObjectId id : form_field_nodes(doc)) doomed.insert(id);
  for (ObjectId id : pages) doomed.erase(id);
  doomed.erase(doc.root);
  for (ObjectId page : pages) {
    const Object* annots = doc.object(page).dict_get("Annots");
    const Array* items = annots != nullptr ? doc.resolve(*annots).as_array() : nullptr;
    if (items == nullptr) continue;
    Array kept;
    bool changed = false;
    for (const Object& item : *items) {
      auto ref = item.as_reference();
      if (ref && doomed.contains(*ref)) {
        changed = true;
        continue;
      }
      kept.push_back(item);
    }
    if (changed) set_annots(doc, page, std::move(kept));
  }
  for (ObjectId id : doomed) doc.objects.erase(id);
  auto catalog = doc.objects.find(doc.root);
  if (catalog != doc.objects.end() && catalog->second.dict_of_mut() != nullptr) {
    Dictionary& cat = *catalog->second.dict_of_mut();
    if (const Object* form = cat.get("AcroForm")) {
      if (auto ref = form->as_reference(); ref && !page_set.contains(*ref) && *ref != doc.root) {
        doc.objects.erase(*ref);
      }
      cat.erase("AcroForm");
    }
  }
  return drawn;
}

// The page's resources as a dictionary of its own (inherited ones copied
// in), with each XObject entered under its name.
Result<void> add_xobject_resources(Document& doc, ObjectId page,
                                   const std::vector<std::pair<std::string, ObjectId>>& xobjects) {
  const Object* page_obj = doc.object_opt(page);
  if (page_obj == nullptr) return std::unexpected(PdfError::object_not_found(page));
  if (page_obj->dict_of() == nullptr) return std::unexpected(PdfError::invalid_structure("Page is not a dictionary"));
  Dictionary resources;
  if (const Object* own = page_obj->dict_get("Resources")) {
    if (const Dictionary* d = doc.resolve(*own).dict_of()) resources = *d;
  } else {
    const Dictionary inherited = inherited_page_attributes(doc, *page_obj);
    if (const Object* r = inherited.get("Resources")) {
      if (const Dictionary* d = doc.resolve(*r).dict_of()) resources = *d;
    }
  }
  Dictionary names;
  if (const Object* x = resources.get("XObject")) {
    if (const Dictionary* d = doc.resolve(*x).dict_of()) names = *d;
  }
  for (const auto& [name, id] : xobjects) names.set(name, Object::reference(id));
  resources.set("XObject", Object::dictionary(std::move(names)));
  doc.objects[page].dict_of_mut()->set("Resources", Object::dictionary(std::move(resources)));
  return {};
}

Result<void> commit(Document& doc, const Pending& pending) {
  for (const auto& [page, draw] : pending) {
    if (draw.ops.empty()) continue;
    PV_CHECK(add_xobject_resources(doc, page, draw.xobjects));
    PV_CHECK(doc.append_page_content(page.id, page.gen, as_bytes(draw.ops)));
  }
  return {};
}

bool form_needs_appearances(const Document& doc) {
  const Dictionary* catalog = doc.object(doc.root).dict_of();
  const Object* form = catalog != nullptr ? catalog->get("AcroForm") : nullptr;
  const Dictionary* f = form != nullptr ? doc.resolve(*form).dict_of() : nullptr;
  const Object* need = f != nullptr ? f->get("NeedAppearances") : nullptr;
  return need != nullptr && doc.resolve(*need).as_bool().value_or(false);
}

// What flattening draws must be what a viewer shows: a field without a
// usable appearance gets one from its value and /MK, and when the form asks
// viewers to build appearances (NeedAppearances), the appearances of text
// and choice fields are stale by definition and are built anew.
Result<void> refresh_field_appearances(Document& doc, const text_edit::EditServices* fonts) {
  const bool rebuild = form_needs_appearances(doc);
  for (const FormField& field : form_fields(doc)) {
    const Object* obj = doc.object_opt(field.object_id);
    if (obj == nullptr || obj->dict_of() == nullptr || hidden(*obj->dict_of())) continue;
    const bool text_like = field.field_type == "Tx" || field.field_type == "Ch";
    if (has_usable_appearance(doc, *obj->dict_of()) && !(rebuild && text_like)) continue;
    PV_CHECK(build_widget_appearance(doc, field, fonts));
  }
  return {};
}

}  // namespace

Result<std::size_t> flatten_page_annotations(Document& doc, std::size_t page_index) {
  Pending pending;
  PV_TRY(drawn, annotations_on_page(doc, page_index, doc.page_ids(), pending));
  PV_CHECK(commit(doc, pending));
  return drawn;
}

Result<std::size_t> flatten_form_fields(Document& doc) {
  Pending pending;
  PV_TRY(drawn, fields_step(doc, pending));
  PV_CHECK(commit(doc, pending));
  return drawn;
}

Result<FlattenResult> flatten(Document& doc, const text_edit::EditServices* fonts) {
  FlattenResult result;
  Pending pending;
  PV_CHECK(refresh_field_appearances(doc, fonts));
  // A field's widget drawn with the page's annotations is a field flattened,
  // not an annotation: the counts say what the user sees as each.
  std::map<ObjectId, std::string> field_of_widget;
  for (const FormField& field : form_fields(doc)) field_of_widget.emplace(field.object_id, field_key(field));
  std::set<std::string> fields_drawn;
  std::vector<ObjectId> drawn_ids;
  const std::vector<ObjectId> pages = doc.page_ids();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    drawn_ids.clear();
    PV_TRY(drawn, annotations_on_page(doc, i, pages, pending, &drawn_ids));
    (void)drawn;
    for (ObjectId id : drawn_ids) {
      if (auto it = field_of_widget.find(id); it != field_of_widget.end()) {
        fields_drawn.insert(it->second);
      } else {
        ++result.annotations;
      }
    }
  }
  PV_TRY(forms, fields_step(doc, pending, &fields_drawn));
  (void)forms;
  result.forms = fields_drawn.size();
  PV_CHECK(commit(doc, pending));
  doc.remove_signatures();
  return result;
}

}  // namespace parvela::engine::annotations

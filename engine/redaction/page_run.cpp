// Applying the marks of a page: the content rewrite, the queued object
// changes, the new page content with the areas painted, the annotation
// sweep, and the clean-up that keeps nothing of what was removed in the
// file.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/content/content_ops.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/fonts/encodings.h"
#include "engine/fonts/text_string.h"
#include "engine/redaction/image_redact.h"
#include "engine/redaction/redaction.h"
#include "engine/redaction/rewrite.h"
#include "engine/syntax/content_writer.h"

namespace parvela::engine::redaction {

namespace {

// Content operations the walk for still-drawn objects may visit in all;
// past it the walk gives up and keeps every object it was asked about.
constexpr std::size_t kMaxDrawWalkOperations = 4'000'000;
// Forms, patterns and glyph procedures nested below a page.
constexpr int kMaxDrawWalkDepth = 32;

// ---- Scopes and content ----

ResourceScope page_resource_scope(const Document& doc, ObjectId page) {
  // Climbs /Parent from the page and takes the first node that has /Resources; dictionaries from
  // different levels are not merged. The node limit ends the climb when the /Parent links form a
  // loop.
  ObjectId node = page;
  for (int i = 0; i < kMaxInheritanceNodes; ++i) {
    const Object* o = doc.object_opt(node);
    if (!o || !o->dict_of()) break;
    if (const Object* res = o->dict_get("Resources")) {
      ResourceScope scope;
      scope.owner = node;
      const Object& resolved = doc.resolve(*res);
      if (!resolved.is_null()) scope.resources = resolved;
      // True only when the page itself holds the dictionary, directly or through a reference that
      // occurs once. Inherited or shared resources stay false, because other pages may read the
      // same dictionary.
      scope.in_place = false;
      if (node == page) {
        const auto ref = res->as_reference();
        scope.in_place = !ref || count_references(doc, *ref) < 2;
      }
      return scope;
    }
    const Object* parent = o->dict_get("Parent");
    if (!parent || !parent->as_reference()) break;
    node = *parent->as_reference();
  }
  // No node has /Resources, so the page becomes the owner with none; set_resource creates the
  // dictionary once something has to be named in it.
  ResourceScope scope;
  scope.owner = page;
  scope.in_place = true;
  return scope;
}

Bytes page_content(const Document& doc, ObjectId page) {
  const Object* contents = doc.object(page).dict_get("Contents");
  if (!contents) return {};
  return content::page_content_bytes(doc, *contents);
}

void replace_page_content(Document& doc, ObjectId page, const std::string& bytes) {
  // The old ids are read first, because after the switch the page no longer leads to them. A
  // stream that something else still references, such as a second page with the same content, is
  // kept.
  const std::vector<ObjectId> old = doc.page_content_ids(page.id, page.gen);
  auto added = content::add_object(doc, Object::stream(Dictionary{}, Bytes(bytes.begin(), bytes.end())));
  if (!added) return;
  if (Dictionary* d = doc.objects[page].dict_of_mut()) d->set("Contents", Object::reference(*added));
  for (ObjectId id : old) {
    if (count_references(doc, id) == 0) doc.objects.erase(id);
  }
}

// ---- Queued object changes ----

void set_resource(Document& doc, ObjectId owner, std::string_view category, const std::string& name,
                  ObjectId target) {
  // The entry is written where the category really lives: in the group's own object if it is a
  // reference, else in the /Resources object if that is a reference, else in the owner itself.
  // Missing levels are created on the way, and existing references stay in place.
  auto it = doc.objects.find(owner);
  if (it == doc.objects.end() || !it->second.dict_of()) return;
  const Object* res = it->second.dict_get("Resources");
  if (res) {
    const Object* group = doc.resolve(*res).dict_get(category);
    if (group && group->as_reference()) {
      auto target_dict = doc.objects.find(*group->as_reference());
      if (target_dict != doc.objects.end() && target_dict->second.as_dictionary_mut()) {
        target_dict->second.as_dictionary_mut()->set(name, Object::reference(target));
        return;
      }
    }
  }
  Dictionary* edit = nullptr;
  if (res && res->as_reference()) {
    auto r = doc.objects.find(*res->as_reference());
    if (r != doc.objects.end()) edit = r->second.as_dictionary_mut();
  } else {
    // Reached when the owner has no /Resources or holds it directly; only the first case needs a
    // new dictionary.
    Dictionary* owner_dict = it->second.dict_of_mut();
    Object* own = owner_dict->get_mut("Resources");
    if (!own) {
      owner_dict->set("Resources", Object::dictionary(Dictionary{}));
      own = owner_dict->get_mut("Resources");
    }
    edit = own->as_dictionary_mut();
  }
  if (!edit) return;
  Object* group = edit->get_mut(category);
  if (!group) {
    edit->set(std::string(category), Object::dictionary(Dictionary{}));
    // Fetched again because the dictionary holds its own object; the pointer from the first lookup
    // was null.
    group = edit->get_mut(category);
  }
  if (Dictionary* g = group->as_dictionary_mut()) g->set(name, Object::reference(target));
}

void store_image(Document& doc, Object image, std::optional<Object> soft_mask, std::optional<ObjectId> at,
                 std::optional<ObjectId>& stored) {
  // The mask is stored first, since the image can only name it by id. With `at` the image
  // overwrites that object, and everything that refers to the id shows the new pixels. Without it
  // the image becomes a new object, and `stored` stays empty if that fails.
  if (soft_mask) {
    auto mask = content::add_object(doc, std::move(*soft_mask));
    if (mask) {
      if (Dictionary* d = image.dict_of_mut()) d->set("SMask", Object::reference(*mask));
    }
  }
  if (at) {
    doc.objects[*at] = std::move(image);
    stored = at;
  } else if (auto id = content::add_object(doc, std::move(image))) {
    stored = *id;
  }
}

// The replacement data is plain, unencoded content. Keeping /Filter or /DecodeParms would make a
// reader decode it a second time, and /Length describes the old data.
Dictionary without_filter_keys(Dictionary d) {
  d.erase("Filter");
  d.erase("DecodeParms");
  d.erase("Length");
  return d;
}

void apply_update(Document& doc, XObjectUpdate& update, ObjectId page) {
  // An update without a scope owner belongs to the page being redacted, not to a nested form.
  const auto owner_of = [&](const std::optional<ObjectId>& o) { return o.value_or(page); };
  // The Add kinds create a new object and name it in the owner's resources, leaving the original
  // to its other users; the Replace kinds change an existing object for everyone who refers to it.
  // The contents are moved out of the update, so each one can be applied only once.
  if (auto* add = std::get_if<AddImage>(&update)) {
    std::optional<ObjectId> stored;
    store_image(doc, std::move(add->image), std::move(add->soft_mask), std::nullopt, stored);
    if (stored) set_resource(doc, owner_of(add->scope_owner), "XObject", add->name, *stored);
  } else if (auto* form = std::get_if<ReplaceFormContent>(&update)) {
    auto it = doc.objects.find(form->form);
    if (it == doc.objects.end()) return;
    if (Stream* s = it->second.as_stream_mut()) {
      s->dict = without_filter_keys(std::move(s->dict));
      s->data = std::move(form->content);
    }
  } else if (auto* copy = std::get_if<AddForm>(&update)) {
    const Object* source = doc.object_opt(copy->source_form);
    if (!source || !source->as_stream()) return;
    // The copy takes over the rest of the source dictionary, so the placement, bounds and
    // resources of the form stay as they were and only the content differs.
    Object fresh = Object::stream(without_filter_keys(source->as_stream()->dict), std::move(copy->content));
    if (auto id = content::add_object(doc, std::move(fresh))) {
      set_resource(doc, owner_of(copy->scope_owner), "XObject", copy->name, *id);
    }
  } else if (auto* replace = std::get_if<ReplaceImage>(&update)) {
    std::optional<ObjectId> stored;
    store_image(doc, std::move(replace->image), std::move(replace->soft_mask), replace->image_id, stored);
  } else if (auto* props = std::get_if<ReplaceProperties>(&update)) {
    // The check matters because indexing the object map with an unknown id would create an entry.
    if (doc.objects.contains(props->id)) doc.objects[props->id] = std::move(props->properties);
  } else if (auto* added = std::get_if<AddProperties>(&update)) {
    if (auto id = content::add_object(doc, std::move(added->properties))) {
      set_resource(doc, owner_of(added->scope_owner), "Properties", added->name, *id);
    }
  }
}

// ---- Objects nothing draws any more ----

class DrawWalk {
 public:
  // Gathers the XObjects that `Do` operators reach from pages and appearances. One walker serves
  // all pages, so streams shared between them are walked once and the operation budget covers the
  // whole document. The collected set can be relied on only when exhausted() is false.
  explicit DrawWalk(const Document& doc) : doc_(doc) {}

  // Walks the page content, then the appearances of its annotations. An entry of /AP is either a
  // stream or a dictionary of states, such as the on and off looks of a check box; every state is
  // walked, as a viewer may switch to any of them.
  void page(ObjectId id) {
    const ResourceScope scope = page_resource_scope(doc_, id);
    const Bytes bytes = page_content(doc_, id);
    walk(bytes, scope.resources ? &*scope.resources : nullptr, 0);
    const Object* annots = doc_.object(id).dict_get("Annots");
    const Array* list = annots ? doc_.resolve(*annots).as_array() : nullptr;
    if (!list) return;
    for (const Object& a : *list) {
      const Object* ap = doc_.resolve(a).dict_get("AP");
      if (!ap) continue;
      const Object& appearances = doc_.resolve(*ap);
      const Dictionary* d = appearances.dict_of();
      if (!d) continue;
      for (const auto& [key, value] : *d) {
        const Object& state = doc_.resolve(value);
        if (state.as_stream()) {
          stream(value, nullptr, 0);
        } else if (const Dictionary* states = state.as_dictionary()) {
          for (const auto& [name, s] : *states) stream(s, nullptr, 0);
        }
      }
    }
  }

  // Also true if the very last operation used up the budget. That errs towards keeping objects.
  bool exhausted() const { return budget_ == 0; }
  const std::set<ObjectId>& drawn() const { return drawn_; }

 private:
  // A stream of content (form, pattern, glyph procedure, soft-mask group),
  // walked once.
  void stream(const Object& value, const Object* fallback, int depth) {
    // The id is recorded before the stream is walked, so a form that draws itself, directly or
    // through others, ends here. A stream without an id cannot be recorded and is limited by the
    // depth check.
    if (auto ref = value.as_reference()) {
      if (!visited_.insert(*ref).second) return;
    }
    const Object& s = doc_.resolve(value);
    const Stream* st = s.as_stream();
    if (!st || depth > kMaxDrawWalkDepth) return;
    const Object* res = s.dict_get("Resources");
    // Content without /Resources looks its names up in those the caller passes, usually the
    // resources of the content that draws it.
    const Object* resources = res ? &doc_.resolve(*res) : fallback;
    walk(content::decode_stream_data(doc_, *st), resources, depth + 1);
  }

  void walk(const Bytes& bytes, const Object* resources, int depth) {
    if (budget_ == 0) return;
    const Object* xobjects = nullptr;
    if (resources) {
      if (const Object* x = resources->dict_get("XObject")) xobjects = &doc_.resolve(*x);
      // Runs even if the content turns out to have no operations, since patterns, glyphs and masks
      // are counted from the resources alone.
      side_streams(*resources, depth);
    }
    ContentOpCursor cursor{bytes, 0};
    while (auto op = parse_content_ops(cursor)) {
      if (budget_ == 0) return;
      --budget_;
      if (op->op != "Do" || op->operands.empty() || !xobjects) continue;
      // `Do` takes its name as the last operand, so stray operands before it do no harm.
      const ContentValue& name = op->operands.back().value;
      if (name.kind != ContentValue::Kind::Name) continue;
      const Object* entry = xobjects->dict_get(name.bytes);
      if (!entry) continue;
      // Images and forms are both recorded, but only forms are followed, as an image has no
      // content operations of its own.
      if (auto ref = entry->as_reference()) drawn_.insert(*ref);
      if (doc_.resolve(*entry).dict_get_name("Subtype") == std::optional<std::string_view>("Form")) {
        stream(*entry, resources, depth);
      }
    }
  }

  // Patterns, Type 3 glyphs and soft-mask groups of the resources may draw
  // XObjects too; they count as drawn whether or not the content uses them.
  void side_streams(const Object& resources, int depth) {
    if (const Object* p = resources.dict_get("Pattern")) {
      if (const Dictionary* patterns = doc_.resolve(*p).dict_of()) {
        for (const auto& [name, value] : *patterns) stream(value, nullptr, depth);
      }
    }
    if (const Object* f = resources.dict_get("Font")) {
      if (const Dictionary* fonts = doc_.resolve(*f).dict_of()) {
        for (const auto& [name, value] : *fonts) {
          const Object& font = doc_.resolve(value);
          const Object* procs = font.dict_get("CharProcs");
          const Dictionary* pd = procs ? doc_.resolve(*procs).dict_of() : nullptr;
          if (!pd) continue;
          const Object* fr = font.dict_get("Resources");
          // A Type 3 font may leave out /Resources; its glyph procedures then use those of the
          // surrounding content.
          const Object* font_resources = fr ? &doc_.resolve(*fr) : &resources;
          for (const auto& [glyph, proc] : *pd) stream(proc, font_resources, depth);
        }
      }
    }
    if (const Object* g = resources.dict_get("ExtGState")) {
      if (const Dictionary* states = doc_.resolve(*g).dict_of()) {
        for (const auto& [name, value] : *states) {
          const Object* mask = doc_.resolve(value).dict_get("SMask");
          const Object* group = mask ? doc_.resolve(*mask).dict_get("G") : nullptr;
          if (group) stream(*group, nullptr, depth);
        }
      }
    }
  }

  const Document& doc_;
  // Holds only what a `Do` named, images included. The visited set differs: it also takes
  // patterns, glyph procedures and mask groups, and serves to stop repeated walks.
  std::set<ObjectId> drawn_;
  std::set<ObjectId> visited_;
  std::size_t budget_ = kMaxDrawWalkOperations;
};

bool names_any(const Dictionary& xobjects, const std::set<ObjectId>& gone) {
  for (const auto& [name, value] : xobjects) {
    if (auto ref = value.as_reference(); ref && gone.contains(*ref)) return true;
  }
  return false;
}

void erase_xobject_entries(Dictionary& xobjects, const std::set<ObjectId>& gone) {
  // Names are collected first, because erasing during the loop would disturb the iteration over
  // the same dictionary.
  std::vector<std::string> names;
  for (const auto& [name, value] : xobjects) {
    if (auto ref = value.as_reference(); ref && gone.contains(*ref)) names.push_back(name.str());
  }
  for (const std::string& name : names) xobjects.erase(name);
}

// An image or form that the run copied or stopped drawing keeps the
// removed pixels or text; once no page, form or appearance draws it, it
// leaves every resource dictionary (and with that the file).
void drop_undrawn(Document& doc, const std::set<ObjectId>& displaced) {
  // Only the ids the rewrite reported as displaced can be dropped; an XObject that was unused
  // before the run is not looked for here. The page content must already be replaced, or the old
  // `Do` operators would still count as drawing them.
  if (displaced.empty()) return;
  DrawWalk walk(doc);
  for (ObjectId page : doc.page_ids()) walk.page(page);
  // An unfinished walk may have missed a use, and dropping an object that is still drawn would
  // damage another page.
  if (walk.exhausted()) return;
  std::set<ObjectId> gone;
  for (ObjectId id : displaced) {
    if (!walk.drawn().contains(id)) gone.insert(id);
  }
  if (gone.empty()) return;
  // Read first, then change only the objects that name a dropped XObject:
  // a change records the object for undo.
  std::vector<ObjectId> holders;
  std::vector<ObjectId> referenced_groups;
  for (const auto& [id, object] : doc.objects) {
    bool holds = false;
    // Searches the dictionaries nested directly inside each object. References are not followed,
    // because their targets are entries of the same map and get their own turn.
    std::vector<const Object*> stack{&object};
    while (!stack.empty()) {
      const Object* o = stack.back();
      stack.pop_back();
      if (const Array* a = o->as_array()) {
        for (const Object& e : *a) stack.push_back(&e);
      } else if (const Dictionary* d = o->dict_of()) {
        if (const Object* x = d->get("XObject")) {
          if (const Dictionary* direct = x->as_dictionary()) holds = holds || names_any(*direct, gone);
          // A group stored as its own object is just names and references, with no /XObject key
          // around it that would mark it as a group. Its id is noted here and its entries are
          // checked in the last loop.
          if (auto ref = x->as_reference()) referenced_groups.push_back(*ref);
        }
        for (const auto& [key, value] : *d) stack.push_back(&value);
      }
    }
    if (holds) holders.push_back(id);
  }
  for (ObjectId id : holders) {
    // Repeats the search with mutable access. It goes on after the first match, since one object
    // can hold several resource dictionaries, for instance in nested direct values.
    std::vector<Object*> stack{&doc.objects[id]};
    while (!stack.empty()) {
      Object* o = stack.back();
      stack.pop_back();
      if (Array* a = o->as_array_mut()) {
        for (Object& e : *a) stack.push_back(&e);
      } else if (Dictionary* d = o->dict_of_mut()) {
        if (Object* x = d->get_mut("XObject")) {
          if (Dictionary* direct = x->as_dictionary_mut()) erase_xobject_entries(*direct, gone);
        }
        for (auto& [key, value] : *d) stack.push_back(&value);
      }
    }
  }
  for (ObjectId id : referenced_groups) {
    // Looked up through a const view, so that a group with nothing to drop is not recorded as
    // changed. An id may be listed several times; after the first pass its names are gone and the
    // later ones skip it.
    auto it = std::as_const(doc.objects).find(id);
    if (it == doc.objects.end() || !it->second.as_dictionary() || !names_any(*it->second.as_dictionary(), gone))
      continue;
    erase_xobject_entries(*doc.objects[id].as_dictionary_mut(), gone);
  }
}

// Everything the run left unreachable (old content streams and /Contents
// arrays, replaced soft masks, removed annotations and their appearances,
// dropped images) is deleted: a full save writes every stored object, and
// the removed content must not travel in the file as an orphan.
void drop_unreachable_objects(Document& doc) {
  // Objects of still-encrypted object streams are not loaded yet; what is
  // stored cannot tell what they reference.
  if (!doc.compressed_entries.empty() || !doc.trailer.get("Root")) return;
  // Marks everything reachable from the trailer, then erases the rest. An image still named in a
  // resource dictionary counts as reachable even if nothing draws it, so drop_undrawn has to take
  // those entries out beforehand.
  std::set<ObjectId> reached;
  std::vector<const Object*> stack;
  for (const auto& [key, value] : doc.trailer) stack.push_back(&value);
  while (!stack.empty()) {
    const Object* o = stack.back();
    stack.pop_back();
    if (auto ref = o->as_reference()) {
      const Object* target = doc.object_opt(*ref);
      // Each object is expanded only on its first visit; otherwise loops such as a page's /Parent
      // and its parent's /Kids would never end.
      if (target && reached.insert(*ref).second) stack.push_back(target);
    } else if (const Array* a = o->as_array()) {
      for (const Object& e : *a) stack.push_back(&e);
    } else if (const Dictionary* d = o->dict_of()) {
      for (const auto& [key, value] : *d) stack.push_back(&value);
    }
  }
  erase_if(doc.objects, [&](const auto& entry) { return !reached.contains(entry.first); });
}

// ---- Annotation sweep ----

Rect annotation_rect(const Object& annotation) {
  // Orders the corners so that annotation_under gets no negative width or height. Absent or
  // non-numeric values count as 0.
  std::array<double, 4> e{0, 0, 0, 0};
  if (const Object* r = annotation.dict_get("Rect"); r && r->as_array()) {
    for (std::size_t i = 0; i < 4 && i < r->as_array()->size(); ++i) e[i] = (*r->as_array())[i].as_number().value_or(0);
  }
  return {std::min(e[0], e[2]), std::min(e[1], e[3]), std::max(e[0], e[2]), std::max(e[1], e[3])};
}

// An annotation is under an area if a quarter of its own surface is covered or its centre lies
// inside. Take one 100 wide and 20 high, surface 2000: a cover 30 wide over the left end gives
// 600, above the limit of 500, and removes it. A cover 20 wide there gives 400 and leaves it,
// while a strip 10 wide across the middle gives 200 but holds the centre. Areas are judged one by
// one, not added up.
bool annotation_under(const Rect& r, const std::vector<Rect>& areas) {
  const double area = (r[2] - r[0]) * (r[3] - r[1]);
  const double cx = (r[0] + r[2]) / 2, cy = (r[1] + r[3]) / 2;
  for (const Rect& a : areas) {
    const double ix = std::min(r[2], a[2]) - std::max(r[0], a[0]);
    const double iy = std::min(r[3], a[3]) - std::max(r[1], a[1]);
    // Written as a negated test so that a NaN coordinate counts as no overlap. Touching edges do
    // not count either.
    if (!(ix > 0 && iy > 0)) continue;
    // For a rectangle this small the share covered says little, so any overlap is enough.
    if (area <= 1e-6) return true;
    if (ix * iy >= 0.25 * area) return true;
    if (a[0] <= cx && cx <= a[2] && a[1] <= cy && cy <= a[3]) return true;
  }
  return false;
}

// Returns the ids as a separate list, because the sweep edits /Annots while it goes through them.
std::vector<ObjectId> annotation_ids(const Document& doc, ObjectId page) {
  std::vector<ObjectId> ids;
  const Object* annots = doc.object(page).dict_get("Annots");
  const Array* list = annots ? doc.resolve(*annots).as_array() : nullptr;
  if (!list) return ids;
  for (const Object& e : *list) {
    if (auto ref = e.as_reference()) ids.push_back(*ref);
  }
  return ids;
}

void remove_reference_from(Array& array, ObjectId id) {
  std::erase_if(array, [&](const Object& e) { return e.as_reference() == std::optional<ObjectId>(id); });
}

void remove_annotation_reference(Document& doc, ObjectId page, ObjectId annotation) {
  auto it = doc.objects.find(page);
  if (it == doc.objects.end()) return;
  Object* annots = it->second.dict_of_mut() ? it->second.dict_of_mut()->get_mut("Annots") : nullptr;
  if (!annots) return;
  if (auto ref = annots->as_reference()) {
    auto target = doc.objects.find(*ref);
    if (target != doc.objects.end() && target->second.as_array_mut()) {
      remove_reference_from(*target->second.as_array_mut(), annotation);
    }
  } else if (Array* a = annots->as_array_mut()) {
    remove_reference_from(*a, annotation);
  }
}

// Follows a single reference and returns the array to edit in place, or null if there is none.
Array* array_at(Document& doc, Object* value) {
  if (!value) return nullptr;
  if (auto ref = value->as_reference()) {
    auto it = doc.objects.find(*ref);
    return it == doc.objects.end() ? nullptr : it->second.as_array_mut();
  }
  return value->as_array_mut();
}

// `dict` must be a copy that outlives the changes made here. A widget can be listed in its parent
// field's /Kids, in the form's /Fields, or both, so both are cleaned.
void unlink_field(Document& doc, ObjectId annotation, const Object& dict) {
  if (const Object* parent = dict.dict_get("Parent"); parent && parent->as_reference()) {
    auto it = doc.objects.find(*parent->as_reference());
    if (it != doc.objects.end() && it->second.dict_of_mut()) {
      Dictionary* field = it->second.dict_of_mut();
      if (Array* kids = array_at(doc, field->get_mut("Kids"))) {
        remove_reference_from(*kids, annotation);
        // The field's value is what its widgets showed; with the last widget
        // gone under an area it would still carry the redacted text.
        if (kids->empty()) {
          field->erase("V");
          field->erase("DV");
        }
      }
    }
  }
  // A field merged with its only widget has no parent and is listed directly in /Fields, which is
  // why this part runs whether or not a parent was found.
  auto root = doc.objects.find(doc.root);
  if (root == doc.objects.end()) return;
  const Object* form_value = root->second.dict_get("AcroForm");
  if (!form_value) return;
  Dictionary* form = nullptr;
  if (auto ref = form_value->as_reference()) {
    auto it = doc.objects.find(*ref);
    if (it != doc.objects.end()) form = it->second.as_dictionary_mut();
  } else if (root->second.dict_of_mut()) {
    Object* direct = root->second.dict_of_mut()->get_mut("AcroForm");
    form = direct ? direct->as_dictionary_mut() : nullptr;
  }
  if (!form) return;
  if (Array* fields = array_at(doc, form->get_mut("Fields"))) remove_reference_from(*fields, annotation);
}

// Deletes the object and, as far as `levels` allows, what it referred to. The inner references are
// gathered before the object goes and tested after it, when it no longer counts as a user. With 2
// levels an appearance stream and its own font can both go, while a font used elsewhere stays.
void delete_if_unreferenced(Document& doc, ObjectId id, int levels) {
  if (!doc.objects.contains(id) || count_references(doc, id) != 0) return;
  std::vector<ObjectId> inner;
  collect_references(doc.objects[id], inner);
  doc.objects.erase(id);
  if (levels > 1) {
    for (ObjectId i : inner) delete_if_unreferenced(doc, i, levels - 1);
  }
}

std::uint64_t sweep_annotations(Document& doc, ObjectId page, const std::vector<Rect>& areas,
                                const std::set<ObjectId>& marks) {
  // Works in three steps: pick the annotations under an area, add the popups that belong to them,
  // then delete. The marks themselves go last and are not part of the returned count.
  const std::vector<ObjectId> ids = annotation_ids(doc, page);
  std::vector<ObjectId> doomed;
  for (ObjectId id : ids) {
    if (marks.contains(id)) continue;
    const Object* a = doc.object_opt(id);
    if (!a || !a->as_dictionary()) continue;
    // Popups are not judged by their own rectangle, which may lie far from the text they belong
    // to. The next loop removes them along with their parent.
    if (a->dict_get_name("Subtype") == std::optional<std::string_view>("Popup")) continue;
    if (annotation_under(annotation_rect(*a), areas)) doomed.push_back(id);
  }
  for (ObjectId id : ids) {
    const Object* a = doc.object_opt(id);
    if (!a || a->dict_get_name("Subtype") != std::optional<std::string_view>("Popup")) continue;
    const Object* parent = a->dict_get("Parent");
    if (!parent || !parent->as_reference()) continue;
    if (std::find(doomed.begin(), doomed.end(), *parent->as_reference()) != doomed.end() &&
        std::find(doomed.begin(), doomed.end(), id) == doomed.end()) {
      doomed.push_back(id);
    }
  }
  for (ObjectId id : doomed) {
    const Object* current = doc.object_opt(id);
    if (!current) continue;
    // The stored object is erased below, while its keys are still needed to unlink the field and
    // find what it owned.
    const Object copy = *current;
    std::vector<ObjectId> candidates;
    for (std::string_view key : {"AP", "Popup", "MK"}) {
      const Object* v = copy.dict_get(key);
      if (!v) continue;
      collect_references(*v, candidates);
      // If the value is itself a reference, the objects one step behind it become candidates too.
      if (auto ref = v->as_reference()) collect_references(doc.object(*ref), candidates);
    }
    remove_annotation_reference(doc, page, id);
    if (copy.dict_get_name("Subtype") == std::optional<std::string_view>("Widget") || copy.dict_get("FT") ||
        copy.dict_get("T")) {
      unlink_field(doc, id, copy);
    }
    doc.objects.erase(id);
    // Only after the annotation is erased can its appearances drop to zero references; tested
    // earlier, they would still count as in use.
    for (ObjectId c : candidates) delete_if_unreferenced(doc, c, 2);
  }
  for (ObjectId mark : marks) {
    remove_annotation_reference(doc, page, mark);
    doc.objects.erase(mark);
  }
  return doomed.size();
}

// ---- Painting the areas ----

// Overlay text goes out in the WinAnsi codes of the Helvetica resource;
// UTF-8 bytes there would show as two or three wrong letters each.
std::string win_ansi_bytes(std::string_view utf8) {
  // Inverts the encoding table once, on the first call. If two codes stand for the same character,
  // emplace keeps the lower one.
  static const std::unordered_map<char32_t, std::uint8_t> kCodes = [] {
    std::unordered_map<char32_t, std::uint8_t> map;
    const EncodingTable& table = win_ansi_encoding();
    for (std::size_t code = 0; code < table.names.size(); ++code) {
      if (table.names[code].empty()) continue;
      if (auto c = glyph_name_to_char(table.names[code])) map.emplace(*c, static_cast<std::uint8_t>(code));
    }
    return map;
  }();
  std::string out;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t before = pos;
    const char32_t c = read_utf8_char(utf8, pos);
    // Steps on by one byte if the reader did not move, so that malformed input cannot stall the
    // loop.
    if (pos == before) ++pos;
    auto it = kCodes.find(c);
    // Each character gives exactly one byte: é, two bytes in UTF-8, becomes the single code 0xE9.
    // Characters the encoding lacks become a question mark.
    out.push_back(it != kCodes.end() ? static_cast<char>(it->second) : '?');
  }
  return out;
}

// Advances exactly as win_ansi_bytes does, so the count equals the number of codes shown.
std::size_t char_count(std::string_view utf8) {
  std::size_t n = 0, pos = 0;
  while (pos < utf8.size()) {
    const std::size_t before = pos;
    (void)read_utf8_char(utf8, pos);
    if (pos == before) ++pos;
    ++n;
  }
  return n;
}

// The area filled with its colour, then its overlay text clipped to it.
void paint_area(ContentWriter& out, const RedactionArea& a, const std::optional<std::string>& font) {
  const auto& r = a.rect;
  const std::array<double, 4> box{r[0], r[1], r[2] - r[0], r[3] - r[1]};
  // The fill has its own q/Q pair, so its colour does not carry over to the text or the next area.
  out.save().fill_rgb(a.interior_color[0], a.interior_color[1], a.interior_color[2]);
  out.numbers(box).op("re", ' ').fill().restore();
  if (!a.overlay_text || !font) return;
  const double w = r[2] - r[0], h = r[3] - r[1];
  // The text width is estimated at half the font size per character. With 10 characters at size 12
  // that is 60, so in an area from x 100 to 300 the text starts at 100 + (200 - 60) / 2 = 170.
  const double centred = r[0] + (w - 0.5 * a.font_size * static_cast<double>(char_count(*a.overlay_text))) / 2;
  // Text wider than the area starts one unit inside the left edge, so that its beginning stays
  // visible and the clip cuts only the end. In an area 40 wide from x 100, the 60 units above
  // would start at 90 and are moved to 101.
  const double tx = std::isnan(r[0] + 1) ? centred : std::max(r[0] + 1, centred);
  // Takes 0.7 of the font size as the letter height: at size 12 in an area 20 high from y 50, the
  // baseline lies at 50 + (20 - 8.4) / 2 = 55.8.
  const double ty = r[1] + (h - 0.7 * a.font_size) / 2;
  out.save().numbers(box).op("re", ' ').op("W", ' ').end_path().begin_text();
  out.fill_rgb(a.text_color[0], a.text_color[1], a.text_color[2]).font(*font, a.font_size).text_move(tx, ty);
  out.show(win_ansi_bytes(*a.overlay_text), LiteralEscape::Delimiters).end_text().restore();
}

// The page's rewritten content inside a q/Q pair, so that what it leaves
// set does not reach what is drawn after it.
ContentWriter enclosed(ByteSpan content) {
  ContentWriter out(NumberFormat::rounded(4));
  // The line break keeps the last token of the content apart from the closing Q.
  out.save().raw(content).raw("\n").restore();
  return out;
}

void finish_report(RedactionReport& r) {
  // Call this once the other counts are final, above all annotations_removed, which is set after
  // the rewrite. The number of applied redactions is not part of the sum.
  r.tokens_removed = r.glyphs_removed + r.paths_modified + r.images_modified + r.forms_modified + r.annotations_removed;
}

Result<RedactionReport> redact_page(Document& doc, std::size_t index) {
  PV_TRY(page, page_id(doc, index));
  PV_TRY(marks, page_redact_annotations(doc, page));
  // Returns before anything is changed, so a page without marks keeps the document's signatures
  // and loaded bytes.
  if (marks.empty()) return RedactionReport{};
  doc.remove_signatures();
  // Without the loaded bytes a save cannot be an update appended to them, which would carry the
  // old content along.
  doc.source.reset();
  const std::vector<RedactionArea> areas = areas_from_redact_annotations(marks);
  std::optional<std::string> font;
  if (std::any_of(areas.begin(), areas.end(), [](const RedactionArea& a) { return a.overlay_text.has_value(); })) {
    // Adding the font can change the page's resources, and the scope below holds a copy of them,
    // so the font has to come first.
    PV_TRY(name, content::add_font_resource(doc, page.id, page.gen, StandardFont::Helvetica));
    font = std::move(name);
  }
  const ResourceScope scope = page_resource_scope(doc, page);
  const Bytes source = page_content(doc, page);
  RewriteContext context(doc);
  for (const RedactionArea& a : areas) context.areas.push_back(a.rect);
  context.marks = areas;
  // Starts at the top level, depth 0, with the identity matrix, so the areas are compared in page
  // coordinates. Changes to other objects are queued in the context rather than made during the
  // rewrite.
  const RewriteResult result = rewrite_content(context, source, {1, 0, 0, 1, 0, 0}, scope, 0);
  std::vector<XObjectUpdate> updates = std::move(context.updates);
  const std::set<ObjectId> displaced = std::move(context.displaced);
  RedactionReport report = context.report;
  // The rewritten content may use names that these updates add, so they must be applied for the
  // page to draw correctly.
  for (XObjectUpdate& u : updates) apply_update(doc, u, page);

  ContentWriter fresh = enclosed(result.content);
  // Painted after the closing Q, so the areas lie on top of the page content and in unchanged page
  // coordinates.
  for (const RedactionArea& a : areas) paint_area(fresh, a, font);
  replace_page_content(doc, page, fresh.take_string());
  // A thumbnail would still show what the areas covered.
  if (Dictionary* d = doc.objects[page].dict_of_mut()) d->erase("Thumb");

  std::set<ObjectId> mark_ids;
  for (const auto& [id, dict] : marks) mark_ids.insert(id);
  // Runs on the ids copied from the marks at the start; the marks are deleted here, so a second
  // run finds none of them.
  report.annotations_removed = sweep_annotations(doc, page, context.areas, mark_ids);
  report.redactions_applied = marks.size();
  finish_report(report);
  // The order of these two calls matters: the first takes the undrawn XObjects out of the
  // resources, and only then can the second find them unreachable.
  drop_undrawn(doc, displaced);
  drop_unreachable_objects(doc);
  return report;
}

Result<RedactionReport> catch_redact(std::string_view operation, Document& doc, std::size_t index) {
  // Turns any exception from the run into an error result, so callers have a single way to learn
  // of a failure.
  try {
    return redact_page(doc, index);
  } catch (...) {
    return std::unexpected(
        PdfError::invalid_structure("could not " + std::string(operation) + " this file: " + panic_message()));
  }
}

}  // namespace

Result<RedactionReport> apply_redactions(Document& document, std::size_t page_index) {
  return catch_redact("redact", document, page_index);
}

Result<RedactionReport> apply_all_redactions(Document& document) {
  RedactionReport total;
  const std::size_t count = document.page_ids().size();
  for (std::size_t i = 0; i < count; ++i) {
    // The first page that fails ends the run with its error; pages without marks only add an empty
    // report.
    PV_TRY(page, catch_redact("redact", document, i));
    total += page;
  }
  return total;
}

// Works on rectangles passed in rather than on stored marks, and limits the rewrite to images.
// Unlike redact_page it leaves signatures, loaded bytes, annotations and thumbnail alone, and
// paints nothing over the areas.
Result<RedactionReport> redact_areas(Document& document, std::size_t page_index, const std::vector<Rect>& rects) {
  PV_TRY(page, page_id(document, page_index));
  std::vector<RedactionArea> areas;
  const auto lo = [](double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); };
  const auto hi = [](double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); };
  for (const Rect& r : rects) {
    // Drops slivers of 0.01 or less in either direction, such as 10 to 10.005. The negated form
    // also rejects NaN coordinates, for which every comparison is false.
    if (!(std::fabs(r[2] - r[0]) > 0.01 && std::fabs(r[3] - r[1]) > 0.01)) continue;
    RedactionArea a;
    a.rect = {lo(r[0], r[2]), lo(r[1], r[3]), hi(r[0], r[2]), hi(r[1], r[3])};
    a.interior_color = {1, 1, 1};
    a.match_background = true;
    areas.push_back(std::move(a));
  }
  if (areas.empty()) return RedactionReport{};
  const ResourceScope scope = page_resource_scope(document, page);
  const Bytes source = page_content(document, page);
  RewriteContext context(document);
  for (const RedactionArea& a : areas) context.areas.push_back(a.rect);
  context.marks = areas;
  context.images_only = true;
  const RewriteResult result = rewrite_content(context, source, {1, 0, 0, 1, 0, 0}, scope, 0);
  // Nothing under the areas was touched, so the page content is not replaced and the report stays
  // empty, with no redaction counted as applied. Updates are tested as well, because a nested form
  // or image can change while the page's own operators stay the same.
  if (!result.changed && context.updates.empty()) return RedactionReport{};
  std::vector<XObjectUpdate> updates = std::move(context.updates);
  const std::set<ObjectId> displaced = std::move(context.displaced);
  RedactionReport report = context.report;
  for (XObjectUpdate& u : updates) apply_update(document, u, page);
  replace_page_content(document, page, enclosed(result.content).take_string());
  report.redactions_applied = areas.size();
  report.annotations_removed = 0;
  finish_report(report);
  drop_undrawn(document, displaced);
  // A document saved as an update of its loaded bytes keeps those bytes
  // anyway; deleting objects there gains nothing.
  if (!document.source) drop_unreachable_objects(document);
  return report;
}

}  // namespace parvela::engine::redaction

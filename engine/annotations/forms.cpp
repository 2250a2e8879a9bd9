/*
 * Lists, creates, reads and fills the interactive fields of a PDF form. The field tree and the
 * pages' widget annotations are turned into FormField records, copies taken at the time of the
 * call, and reading or filling by name starts from that list. Filling goes from the record to the
 * dictionary that holds /V, then to the widgets that show it, so that value and drawing change
 * together. Adding a field stores one dictionary that is both field and widget, lists it in the
 * form and on its page, and only then draws it. The document is the only state shared between
 * calls.
 */
#include "engine/annotations/forms.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "engine/annotations/annots.h"
#include "engine/annotations/field_appearance.h"
#include "engine/appearance/drawing.h"
#include "engine/content/content_tokenizer.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/fonts/text_string.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::annotations {

namespace {

// Several kinds share one /FT, and only the /Ff bits tell them apart again (see
// form_field_type_name). The kind sets no bit here or in form_widget_dict, so a radio button, push
// button or combo box needs its flag in the spec's own flags.
std::string_view field_type_name(FormFieldKind kind) {
  switch (kind) {
    case FormFieldKind::Text: return "Tx";
    case FormFieldKind::CheckBox:
    case FormFieldKind::RadioButton:
    case FormFieldKind::PushButton: return "Btn";
    case FormFieldKind::ComboBox:
    case FormFieldKind::ListBox: return "Ch";
    case FormFieldKind::Signature: return "Sig";
  }
  return "Tx";
}

// The kinds whose text is set in /Helv. The same test decides three things that belong together:
// the /DA in form_widget_dict, the font in the form's /DR, and whether a new field that is no
// check box or radio button is drawn.
bool has_da(FormFieldKind kind) {
  return kind == FormFieldKind::Text || kind == FormFieldKind::ComboBox || kind == FormFieldKind::ListBox;
}

Object text_object(std::string_view utf8) { return Object::string(encode_text_string(utf8)); }

// A string or name entry as UTF-8 text.
std::optional<std::string> text_of(const Object* value) {
  // References are not followed, so the caller resolves first. Names are accepted because buttons
  // keep their value as one, such as /Yes; an array or a number gives no text.
  if (value == nullptr) return std::nullopt;
  if (const std::string* s = value->as_string()) return decode_text_string(*s);
  if (const std::string* n = value->as_name()) return utf8_lossy(*n);
  return std::nullopt;
}

// A missing /T, one that is no string and an empty one all count as unnamed. value_holder and
// widgets_of rely on this to tell a field of its own from a mere widget of its parent.
std::optional<std::string> nonempty_t(const Dictionary* d) {
  if (d == nullptr) return std::nullopt;
  const Object* t = d->get("T");
  if (t == nullptr || t->as_string() == nullptr || t->as_string()->empty()) return std::nullopt;
  return decode_text_string(*t->as_string());
}

// The array may be referenced, but it must hold exactly four numbers written in place. The corners
// stay in the stored order, so the first pair need not be the lower left one.
std::optional<std::array<double, 4>> rect_of(const Document& doc, const Object* value) {
  if (value == nullptr) return std::nullopt;
  const Array* a = doc.resolve(*value).as_array();
  if (a == nullptr || a->size() != 4) return std::nullopt;
  std::array<double, 4> r{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto n = (*a)[i].as_number();
    if (!n) return std::nullopt;
    r[i] = *n;
  }
  return r;
}

const Dictionary* parent_of(const Document& doc, const Dictionary& d) {
  const Object* p = d.get("Parent");
  return p != nullptr ? doc.resolve(*p).dict_of() : nullptr;
}

// The names of the states a button widget's normal appearance offers.
std::vector<std::string> on_states(const Document& doc, const Dictionary& widget) {
  std::vector<std::string> out;
  const Object* ap = widget.get("AP");
  if (ap == nullptr) return out;
  const Dictionary* apd = doc.resolve(*ap).dict_of();
  if (apd == nullptr || apd->get("N") == nullptr) return out;
  const Object& n = doc.resolve(*apd->get("N"));
  if (n.kind() != ObjectKind::Dictionary) return out;
  // The order is that of the dictionary, and callers take the first name as the on state of a
  // check box. The values are not looked at here; has_usable_appearance judges whether they can be
  // drawn.
  for (const auto& [key, value] : *n.as_dictionary()) {
    if (key != "Off") out.push_back(key.str());
  }
  return out;
}

// Builds a record from a widget and at most one level above it: type, value, flags and options
// come from `d`, else from `parent`, while a name from higher up arrives through `inherited`.
// Without a readable /Rect there is no record. The page index is left for the caller to fill in.
std::optional<FormField> read_form_field(const Document& doc, const Dictionary& d, ObjectId id,
                                         const Dictionary* parent, const std::string& inherited) {
  FormField f;
  f.rect = rect_of(doc, d.get("Rect"));
  if (!f.rect) return std::nullopt;
  const Object* t = d.get("T");
  if (t != nullptr && t->as_string() != nullptr) {
    // An empty /T takes the inherited name, a missing one asks the parent first. Names are not
    // joined along the tree: a field "city" below "address" is listed as "city", not
    // "address.city", and that is the name set_field_value looks for.
    f.name = t->as_string()->empty() ? inherited : decode_text_string(*t->as_string());
  } else if (auto pt = nonempty_t(parent)) {
    f.name = *pt;
  } else {
    f.name = inherited;
  }
  // An entry of the wrong kind in the widget still hides the parent's here, whereas /FT, /V and
  // /Ff below fall back to the parent when the widget's own cannot be read.
  auto own_or_parent = [&](std::string_view key) -> const Object* {
    const Object* v = d.get(key);
    if (v != nullptr) return v;
    return parent != nullptr ? parent->get(key) : nullptr;
  };
  if (const Object* ft = d.get("FT"); ft != nullptr && ft->as_name() != nullptr) {
    f.field_type = *ft->as_name();
  } else if (parent != nullptr && parent->get("FT") != nullptr && parent->get("FT")->as_name() != nullptr) {
    f.field_type = *parent->get("FT")->as_name();
  }
  auto value_of = [&](const Dictionary* dd) -> std::optional<std::string> {
    const Object* v = dd != nullptr ? dd->get("V") : nullptr;
    return v != nullptr ? text_of(&doc.resolve(*v)) : std::nullopt;
  };
  // An empty string is a value and stops the search. Only a missing /V, or one that is neither
  // string nor name, lets the parent's show through, which is how the unnamed widgets of a group
  // get the group's value.
  f.value = value_of(&d);
  if (!f.value) f.value = value_of(parent);
  if (const Object* ff = d.get("Ff"); ff != nullptr && ff->as_integer()) {
    // The cast keeps the low 32 bits, so flags written as a negative number still test correctly:
    // -1 becomes 0xFFFFFFFF, with every bit set.
    f.flags = static_cast<std::uint32_t>(*ff->as_integer());
  } else if (parent != nullptr && parent->get("Ff") != nullptr && parent->get("Ff")->as_integer()) {
    f.flags = static_cast<std::uint32_t>(*parent->get("Ff")->as_integer());
  }
  if (const Object* opt = own_or_parent("Opt")) {
    if (const Array* items = doc.resolve(*opt).as_array()) {
      for (const Object& item : *items) {
        // An [export label] pair adds nothing to this list, so positions in it need not match
        // those in /Opt. choice_value goes back to /Opt itself for that reason.
        if (const std::string* s = doc.resolve(item).as_string()) f.options.push_back(decode_text_string(*s));
      }
    }
  }
  f.object_id = id;
  // A push button holds no state. For the others the first name that is not Off becomes the on
  // state, and a widget without drawn states leaves it unset.
  if (f.field_type == "Btn" && (f.flags & kFieldFlagPushButton) == 0) {
    if (auto states = on_states(doc, d); !states.empty()) f.on_state = states.front();
  }
  return f;
}

// The catalog's form dictionary, written there or referenced.
const Dictionary* acro_form_of(const Document& doc) {
  const Dictionary* catalog = doc.object(doc.root).dict_of();
  if (catalog == nullptr) return nullptr;
  const Object* form = catalog->get("AcroForm");
  return form != nullptr ? doc.resolve(*form).dict_of() : nullptr;
}

// The writable counterpart of acro_form_of. It looks objects up with find because operator[] would
// add an empty object for a dangling reference; null covers a missing form, a dangling one and one
// that is no dictionary.
Dictionary* acro_form_mut(Document& doc) {
  auto catalog = doc.objects.find(doc.root);
  if (catalog == doc.objects.end() || catalog->second.dict_of_mut() == nullptr) return nullptr;
  Object* form = catalog->second.dict_of_mut()->get_mut("AcroForm");
  if (form == nullptr) return nullptr;
  if (auto ref = form->as_reference()) {
    auto it = doc.objects.find(*ref);
    return it == doc.objects.end() ? nullptr : it->second.dict_of_mut();
  }
  return form->dict_of_mut();
}

// The array behind `key` of a dictionary: held there or referenced.
Array* array_entry_mut(Document& doc, Dictionary& holder, std::string_view key) {
  // The array is edited where it lives, so a change to a referenced one reaches everything that
  // refers to it. Null means missing, dangling or of another kind; add_form_field asks the holder
  // again to tell the first case from the others.
  Object* value = holder.get_mut(key);
  if (value == nullptr) return nullptr;
  if (auto ref = value->as_reference()) {
    auto it = doc.objects.find(*ref);
    return it == doc.objects.end() ? nullptr : it->second.as_array_mut();
  }
  return value->as_array_mut();
}

// The dictionary behind `key`: held there or referenced; created when
// missing. Null when the entry is of another kind.
Dictionary* dict_entry_mut(Document& doc, Dictionary& holder, std::string_view key) {
  Object* value = holder.get_mut(key);
  if (value == nullptr) {
    holder.set(std::string(key), Object::dictionary({}));
    // Fetched again because the caller needs the entry stored in the holder, not the temporary
    // passed to set.
    return holder.get_mut(key)->dict_of_mut();
  }
  if (auto ref = value->as_reference()) {
    auto it = doc.objects.find(*ref);
    return it == doc.objects.end() ? nullptr : it->second.as_dictionary_mut();
  }
  return value->as_dictionary_mut();
}

// Puts a standard font under `name` in the form's default resources, where
// viewers that build appearances look fonts up: /Helv for the /DA of the
// fields made here, /ZaDb for the marks of check boxes.
Result<void> ensure_form_font(Document& doc, Dictionary& form, std::string_view name, StandardFont font) {
  Dictionary* dr = dict_entry_mut(doc, form, "DR");
  Dictionary* fonts = dr != nullptr ? dict_entry_mut(doc, *dr, "Font") : nullptr;
  // A font already listed under `name` is kept whatever it is, so repeated calls add no further
  // objects. A /DR or /Font of another kind is left alone, and the call still succeeds.
  if (fonts == nullptr || fonts->get(name) != nullptr) return {};
  PV_TRY(id, content::add_object(doc, Object::dictionary(content::standard_font_dict(font))));
  fonts->set(std::string(name), Object::reference(id));
  return {};
}

// Inverts the page list so that a widget's /P can be turned into an index. A page listed twice
// keeps its first position, since emplace does not overwrite.
std::map<ObjectId, std::size_t> page_positions(const std::vector<ObjectId>& pages) {
  std::map<ObjectId, std::size_t> out;
  for (std::size_t i = 0; i < pages.size(); ++i) out.emplace(pages[i], i);
  return out;
}

// Each annotation to the first page whose /Annots lists it.
std::map<ObjectId, std::size_t> annotation_pages(const Document& doc, const std::vector<ObjectId>& pages) {
  std::map<ObjectId, std::size_t> out;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const Dictionary* page = doc.object(pages[i]).dict_of();
    const Object* annots = page != nullptr ? page->get("Annots") : nullptr;
    const Array* items = annots != nullptr ? doc.resolve(*annots).as_array() : nullptr;
    if (items == nullptr) continue;
    for (const Object& item : *items) {
      if (auto ref = item.as_reference()) out.emplace(*ref, i);
    }
  }
  return out;
}

// The field tree below /Fields, walked with a stack of its own. A node that
// is already on the path from /Fields down to it is not entered again, so
// a tree whose /Kids lead back to an ancestor ends.
void walk_form_field_tree(const Document& doc, const Array& fields, const std::map<ObjectId, std::size_t>& pages,
                          const std::map<ObjectId, std::size_t>& listed_on, std::vector<FormField>& out) {
  // A node still to be visited: the nearest name above it, and the number of its ancestors on the
  // path. The depth lets the loop rebuild the path without recursion.
  struct Frame {
    ObjectId id;
    std::string inherited;
    std::size_t depth;
  };
  std::vector<Frame> stack;
  // Pushed backwards so that nodes come off the stack in the order the form lists them. The order
  // matters to callers: lookups by name take the first match.
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
    if (auto ref = it->as_reference()) stack.push_back({*ref, "", 0});
  }
  std::vector<ObjectId> path;
  std::set<ObjectId> on_path;
  std::size_t visits = 0;
  // The path check ends loops but not repeated branches: thirty levels that each list the next one
  // twice would make about 2^30 visits. The cap bounds that work, and widgets the walk did not
  // reach can still be found by form_fields through their pages.
  while (!stack.empty() && visits < kMaxFormFieldVisits) {
    Frame frame = std::move(stack.back());
    stack.pop_back();
    ++visits;
    // Cuts the path back to the ancestors of this node. With A, B and C on the path at depths 0, 1
    // and 2, a sibling of B at depth 1 removes C and B and leaves A.
    while (path.size() > frame.depth) {
      on_path.erase(path.back());
      path.pop_back();
    }
    // Only ancestors are refused. A node reached from two separate branches is entered each time,
    // since it may inherit a different name in each.
    if (on_path.contains(frame.id)) continue;
    const Dictionary* node = doc.object(frame.id).dict_of();
    if (node == nullptr) continue;
    path.push_back(frame.id);
    on_path.insert(frame.id);
    const std::string own = nonempty_t(node).value_or(frame.inherited);
    // A /Kids array in the node, even an empty one, makes it a branch: it gets no record itself,
    // whatever /Rect it has. Its name, or the one it inherited, goes down to the kids.
    if (const Object* kids = node->get("Kids"); kids != nullptr && kids->as_array() != nullptr) {
      const Array& items = *kids->as_array();
      for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (auto ref = it->as_reference()) stack.push_back({*ref, own, frame.depth + 1});
      }
      continue;
    }
    if (node->get("Rect") == nullptr) continue;
    // Passes the name from above and not `own`, because read_form_field reads the node's /T itself
    // and uses the inherited name only as a fallback.
    auto record = read_form_field(doc, *node, frame.id, parent_of(doc, *node), frame.inherited);
    if (!record) continue;
    // A /P that leads to no listed page leaves the index unset, so the lookup by /Annots below
    // still gets its chance.
    if (const Object* p = node->get("P"); p != nullptr && p->as_reference()) {
      if (auto pos = pages.find(*p->as_reference()); pos != pages.end()) record->page_index = pos->second;
    }
    // /P is optional for widgets (pdfTeX leaves it out): the page whose
    // /Annots holds the widget shows it.
    if (!record->page_index) {
      if (auto on = listed_on.find(frame.id); on != listed_on.end()) record->page_index = on->second;
    }
    out.push_back(std::move(*record));
  }
}

// The dictionary that holds a field's value: the terminal dictionary when
// it is named, else the parent whose widget it is.
ObjectId value_holder(const Document& doc, ObjectId id) {
  // Goes up one step at most. For a radio group the unnamed buttons lead to the named parent,
  // where the group's single /V belongs; without a parent dictionary the widget holds its own
  // value.
  const Dictionary* d = doc.object(id).dict_of();
  if (d == nullptr || nonempty_t(d)) return id;
  const Object* p = d->get("Parent");
  if (p != nullptr && p->as_reference() && doc.object(*p->as_reference()).dict_of() != nullptr) {
    return *p->as_reference();
  }
  return id;
}

// The widgets that show the field held by `holder`: the holder itself when
// it carries a rectangle, and its unnamed kids.
std::vector<ObjectId> widgets_of(const Document& doc, ObjectId holder, ObjectId listed) {
  std::vector<ObjectId> out;
  const Dictionary* h = doc.object(holder).dict_of();
  if (h == nullptr) return {listed};
  if (const Object* kids = h->get("Kids"); kids != nullptr && kids->as_array() != nullptr) {
    for (const Object& kid : *kids->as_array()) {
      auto ref = kid.as_reference();
      if (!ref || *ref == holder) continue;
      const Dictionary* k = doc.object(*ref).dict_of();
      // A kid with a name is a field of its own and must not take this field's value. The search
      // in `out` keeps a kid listed twice from being drawn twice.
      if (k != nullptr && !nonempty_t(k) && k->get("Rect") != nullptr &&
          std::find(out.begin(), out.end(), *ref) == out.end()) {
        out.push_back(*ref);
      }
    }
  }
  // With no such kid the listed widget stands for the field, which is the usual case of field and
  // widget in one dictionary. Callers therefore get at least one entry.
  if (out.empty()) out.push_back(listed);
  return out;
}

// Works in two rounds: first one state name is settled for the whole field, then each widget gets
// its /AS and the holder its /V. In a radio group whose buttons offer A and B, the value "B" sets
// the first to Off, the second to B, and /V to /B.
Result<void> set_button_value(Document& doc, ObjectId holder, const std::vector<ObjectId>& widgets,
                              std::uint32_t flags, std::string_view value) {
  const bool off = value.empty() || value == "Off";
  const bool radio = (flags & kFieldFlagRadio) != 0;
  std::string state = off ? "Off" : std::string(value);
  if (!off) {
    // One widget that offers the state is enough, since each button of a radio group normally has
    // an on state of its own.
    bool offered = false;
    for (ObjectId w : widgets) {
      const Dictionary* d = doc.object(w).dict_of();
      if (d == nullptr) continue;
      auto states = on_states(doc, *d);
      if (std::find(states.begin(), states.end(), state) != states.end()) offered = true;
    }
    // A check box is either off or on: any other value means its on state.
    if (!offered && !radio) {
      // The first on state found becomes the stored value too: a check box that offers Yes and is
      // set to "true" gets /V /Yes. A radio group keeps the given name instead, and its buttons
      // that have other states go to Off.
      for (ObjectId w : widgets) {
        const Dictionary* d = doc.object(w).dict_of();
        if (d == nullptr) continue;
        auto states = on_states(doc, *d);
        if (!states.empty()) {
          state = states.front();
          break;
        }
      }
    }
  }
  for (ObjectId w : widgets) {
    const Dictionary* d = doc.object(w).dict_of();
    if (d == nullptr) continue;
    // A widget without drawn states (none at all, or entries that are no
    // streams) gets them from its /MK, so every viewer shows the choice.
    if (!has_usable_appearance(doc, *d)) {
      // A record made only for this drawing. It carries the settled state as its value, not the
      // caller's text, so the drawing and the /AS set below agree on the name.
      FormField drawn;
      drawn.field_type = "Btn";
      drawn.flags = flags;
      drawn.rect = rect_of(doc, d->get("Rect"));
      drawn.object_id = w;
      drawn.value = state;
      PV_CHECK(build_widget_appearance(doc, drawn));
      // Read again so that on_states below sees the states just built.
      d = doc.object(w).dict_of();
    }
    std::string as = "Off";
    if (!off) {
      // Check boxes of one field may name their on states differently. With Yes on one and On on
      // the other, the value "Yes" gives the first /AS /Yes and the second /AS /On, so both show
      // the tick. A radio button without the state must stay Off, or two would look chosen.
      auto states = on_states(doc, *d);
      if (std::find(states.begin(), states.end(), state) != states.end()) {
        as = state;
      } else if (!radio && !states.empty()) {
        as = states.front();
      }
    }
    Dictionary* m = doc.objects[w].dict_of_mut();
    m->set("AS", Object::name(as));
    // read_form_field prefers a widget's own /V to its parent's, so an old one left here would
    // hide the new value. The holder's is replaced after the loop.
    if (w != holder) m->erase("V");
  }
  if (Dictionary* h = doc.objects[holder].dict_of_mut()) h->set("V", Object::name(state));
  if (Dictionary* form = acro_form_mut(doc); form != nullptr && !off) {
    PV_CHECK(ensure_form_font(doc, *form, "ZaDb", StandardFont::ZapfDingbats));
  }
  return {};
}

// The value of a choice field as its option list writes it: viewers match
// /V against /Opt byte for byte, so an option stored as UTF-16 must be
// chosen in UTF-16 too. Other values are written as text.
Object choice_value(const Document& doc, ObjectId holder, ObjectId widget, std::string_view value) {
  // The widget's own list comes before the holder's, in the same order in which read_form_field
  // picks the options.
  for (ObjectId id : {widget, holder}) {
    const Dictionary* d = doc.object(id).dict_of();
    const Object* opt = d != nullptr ? d->get("Opt") : nullptr;
    const Array* items = opt != nullptr ? doc.resolve(*opt).as_array() : nullptr;
    if (items == nullptr) continue;
    for (const Object& item : *items) {
      const Object& entry = doc.resolve(item);
      // An [export label] pair is chosen by its export value.
      const Object& exported =
          entry.as_array() != nullptr && !entry.as_array()->empty() ? doc.resolve((*entry.as_array())[0]) : entry;
      // The comparison is on decoded text, the result is the stored bytes: for the option FE FF 00
      // 41 and the value "A", those four bytes go into /V. Of a pair only the export value is
      // compared, so a label given as the value does not find it.
      const std::string* bytes = exported.as_string();
      if (bytes != nullptr && decode_text_string(*bytes) == value) return Object::string(*bytes);
    }
    // The first list found settles the matter. When it has no match the value is written as text,
    // and the holder's list is not tried.
    break;
  }
  return text_object(value);
}

// Whether the form asks viewers to build the fields' appearances.
bool asks_for_appearances(const Document& doc) {
  const Dictionary* form = acro_form_of(doc);
  const Object* need = form != nullptr ? form->get("NeedAppearances") : nullptr;
  return need != nullptr && doc.resolve(*need).as_bool().value_or(false);
}

// Whether the widget's normal appearance selects a composite font (one
// that an installed font was embedded for).
bool drawn_in_composite_font(const Document& doc, ObjectId widget) {
  // Follows /AP, /N, /Resources and /Font, each held in place or referenced, and any missing link
  // means no. The fonts the stream lists are what counts, not its operators: a single Type0 entry
  // is enough. A dictionary of button states is no stream and so gives no as well.
  const Object* object = doc.object_opt(widget);
  const Object* ap = object != nullptr ? object->dict_get("AP") : nullptr;
  const Object* n = ap != nullptr ? doc.resolve(*ap).dict_get("N") : nullptr;
  const Stream* stream = n != nullptr ? doc.resolve(*n).as_stream() : nullptr;
  const Object* resources = stream != nullptr ? stream->dict.get("Resources") : nullptr;
  const Object* fonts = resources != nullptr ? doc.resolve(*resources).dict_get("Font") : nullptr;
  const Dictionary* list = fonts != nullptr ? doc.resolve(*fonts).as_dictionary() : nullptr;
  if (list == nullptr) return false;
  return std::any_of(list->begin(), list->end(), [&](const auto& entry) {
    return doc.resolve(entry.second).dict_get_name("Subtype") == std::optional<std::string_view>("Type0");
  });
}

// Stores the value once in the holder, then draws it in each widget. The value goes in first, so
// when a build fails the error comes back with the new /V already written.
Result<void> set_text_value(Document& doc, ObjectId holder, const std::vector<ObjectId>& widgets,
                            const FormField& listed, std::string_view value, const text_edit::EditServices* fonts) {
  Object stored = listed.field_type == "Ch" ? choice_value(doc, holder, listed.object_id, value) : text_object(value);
  if (Dictionary* h = doc.objects[holder].dict_of_mut()) h->set("V", std::move(stored));
  for (ObjectId w : widgets) {
    const Dictionary* d = doc.object(w).dict_of();
    if (d == nullptr) continue;
    // Type, flags and options are shared by the widgets of a field, so the listed record is
    // copied. The rectangle must be the widget's own, since each may have a different size and the
    // text is fitted to it.
    FormField shown = listed;
    shown.object_id = w;
    shown.rect = rect_of(doc, d->get("Rect"));
    shown.value = std::string(value);
    if (!shown.rect) continue;
    PV_CHECK(build_widget_appearance(doc, shown, fonts));
    // As with buttons, a widget's own old /V would otherwise win over the holder's when the field
    // is read again.
    if (w != holder) doc.objects[w].dict_of_mut()->erase("V");
  }
  return {};
}

// A new field is drawn at once, so viewers that do not build appearances
// show it too: a check box gets a black frame on white and a tick as its
// on state (the ZapfDingbats font goes into the form's resources, for
// viewers that redraw it), a text or choice field its value.
Result<void> give_new_widget_appearance(Document& doc, const FormFieldSpec& spec, ObjectId widget) {
  const bool check = spec.kind == FormFieldKind::CheckBox || spec.kind == FormFieldKind::RadioButton;
  if (check) {
    Dictionary mk;
    mk.set("BC", Object::array({Object::integer(0), Object::integer(0), Object::integer(0)}));
    mk.set("BG", Object::array({Object::integer(1), Object::integer(1), Object::integer(1)}));
    // In ZapfDingbats the character "4" is a tick and "l" a filled circle.
    mk.set("CA", Object::string(spec.kind == FormFieldKind::RadioButton ? "l" : "4"));
    Dictionary* d = doc.objects[widget].dict_of_mut();
    d->set("MK", Object::dictionary(std::move(mk)));
    d->set("DA", Object::string("/ZaDb 0 Tf 0 g"));
    Dictionary bs;
    bs.set("W", Object::integer(1));
    bs.set("S", Object::name("S"));
    d->set("BS", Object::dictionary(std::move(bs)));
    if (Dictionary* form = acro_form_mut(doc)) PV_CHECK(ensure_form_font(doc, *form, "ZaDb", StandardFont::ZapfDingbats));
  } else if (!has_da(spec.kind)) {
    // Push buttons and signature fields are added without a drawing.
    return {};
  }
  // Read only now because the build takes the look from the widget's dictionary: /MK, /DA and /BS
  // must already be in it. A new widget has no parent, hence the empty inherited name.
  const Dictionary& d = *doc.object(widget).dict_of();
  auto record = read_form_field(doc, d, widget, parent_of(doc, d), "");
  if (!record) return {};
  return build_widget_appearance(doc, *record);
}

}  // namespace

// The push button bit is tested before the radio bit, so a button with both is a PushButton. An
// unknown type comes back unchanged, and a field without a type gives an empty string.
std::string form_field_type_name(std::string_view field_type, std::uint32_t flags) {
  if (field_type == "Tx") return "Text";
  if (field_type == "Btn") {
    if (flags & kFieldFlagPushButton) return "PushButton";
    if (flags & kFieldFlagRadio) return "RadioButton";
    return "CheckBox";
  }
  if (field_type == "Ch") return (flags & kFieldFlagCombo) ? "ComboBox" : "ListBox";
  if (field_type == "Sig") return "Signature";
  return std::string(field_type);
}

// The first Tf decides, and its last operand is the size: "/Helv 12 Tf 0 g" gives 12. "/Helv 0 Tf
// 0 g" gives no size, because 0 asks for one fitted to the box; a later Tf is not consulted.
std::optional<double> da_font_size(std::string_view da) {
  ContentOperationReader reader(as_bytes(da));
  while (reader.next()) {
    if (!reader.is("Tf")) continue;
    const auto& operands = reader.operands();
    const std::optional<double> size = operands.empty() ? std::nullopt : operands.back().number();
    if (size && std::isfinite(*size) && *size > 0) return size;
    return std::nullopt;
  }
  return std::nullopt;
}

Stream text_field_appearance(double width, double height, double font_size, std::string_view text) {
  // A negative or non-finite side becomes 0, so that neither the numbers in the stream nor its
  // /BBox can be malformed.
  if (!std::isfinite(width) || width < 0) width = 0;
  if (!std::isfinite(height) || height < 0) height = 0;
  double size = font_size;
  // The size follows the height within 4 to 12 points: a box 10 high gives 6.5, one 20 high would
  // give 13 and gets 12, one 5 high would give 3.25 and gets 4. Writing the test as !(size > 0)
  // also catches NaN.
  if (!(size > 0) || !std::isfinite(size)) size = std::clamp(height * 0.65, 4.0, 12.0);
  std::string line(text);
  // The text is drawn on a single line, so breaks become spaces; a CR LF pair leaves two.
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::replace(line.begin(), line.end(), '\r', ' ');
  TextBlockSpec spec;
  spec.text = line;
  spec.font_size = size;
  // The text starts 2 units from the left edge. For its height, a box 20 high with size 12 gives
  // (20 - 8.64) / 2 = 5.68 for the baseline; text taller than the box sits at 0 instead of below
  // it.
  spec.x = 2;
  // Helvetica's capitals are 0.72 em high: centre them in the box.
  spec.y = std::max(0.0, (height - 0.72 * size) / 2);
  ContentWriter data;
  data.begin_marked("Tx").save();
  // The clip must come before the text to limit it, and end_path finishes the rectangle without
  // painting it. It lies one unit inside each edge, with the sides held at 0 for boxes narrower
  // than 2. The restore below ends it.
  appearance::append_line(
      data,
      appearance::spaced_writer().rect(1, 1, std::max(0.0, width - 2), std::max(0.0, height - 2)).clip().end_path());
  data.raw(content::text_block_operators(spec, "Helv"));
  data.restore().end_marked();

  Dictionary fonts;
  // The name must be the one given to text_block_operators above. The stream carries its font
  // itself, so it draws the same whatever the form's /DR holds.
  fonts.set("Helv", Object::dictionary(content::standard_font_dict(StandardFont::Helvetica)));
  Dictionary resources;
  resources.set("Font", Object::dictionary(std::move(fonts)));
  Stream s;
  s.dict.set("Type", Object::name("XObject"));
  s.dict.set("Subtype", Object::name("Form"));
  s.dict.set("BBox", Object::array({Object::integer(0), Object::integer(0), Object::real(width), Object::real(height)}));
  s.dict.set("Resources", Object::dictionary(std::move(resources)));
  s.data = data.take_bytes();
  return s;
}

// Makes one dictionary that is both field and widget, without an appearance. It is not yet part of
// anything: add_form_field stores it and enters it in the form and on the page.
Dictionary form_widget_dict(const FormFieldSpec& spec, ObjectId page) {
  Dictionary d;
  d.set("Type", Object::name("Annot"));
  d.set("Subtype", Object::name("Widget"));
  d.set("FT", Object::name(std::string(field_type_name(spec.kind))));
  d.set("T", text_object(spec.name));
  // x and y are the lower left corner: x 100, y 700, width 200 and height 20 give [100 700 300
  // 720].
  d.set("Rect", Object::array({Object::real(spec.x), Object::real(spec.y), Object::real(spec.x + spec.width),
                               Object::real(spec.y + spec.height)}));
  d.set("P", Object::reference(page));
  if (spec.flags != 0) d.set("Ff", Object::integer(spec.flags));
  if (spec.value) d.set("V", text_object(*spec.value));
  if (spec.default_value) d.set("DV", text_object(*spec.default_value));
  if (spec.tooltip) d.set("TU", text_object(*spec.tooltip));
  if (spec.max_len) d.set("MaxLen", Object::integer(*spec.max_len));
  if (!spec.options.empty()) {
    Array opt;
    for (const std::string& o : spec.options) opt.push_back(text_object(o));
    d.set("Opt", Object::array(std::move(opt)));
  }
  if (has_da(spec.kind)) {
    // "Helv" has to match the name add_form_field puts into the form's /DR, where viewers look it
    // up.
    const std::string da = appearance::one_line(appearance::spaced_writer().font("Helv", spec.font_size).fill_gray(0));
    d.set("DA", Object::string(da));
  }
  return d;
}

Result<ObjectId> add_form_field(Document& doc, const FormFieldSpec& spec) {
  const Object* catalog = doc.object_opt(doc.root);
  if (catalog == nullptr) return std::unexpected(PdfError::object_not_found(doc.root));
  // The first field of a document brings the form with it. Its /Fields starts empty, and the
  // widget is added further down by the same steps that serve an existing form.
  if (catalog->dict_of() != nullptr && catalog->dict_get("AcroForm") == nullptr) {
    PV_TRY(font, content::add_object(doc, Object::dictionary(content::standard_font_dict(StandardFont::Helvetica))));
    Dictionary fonts;
    fonts.set("Helv", Object::reference(font));
    Dictionary dr;
    dr.set("Font", Object::dictionary(std::move(fonts)));
    Dictionary form;
    form.set("Fields", Object::array({}));
    form.set("DR", Object::dictionary(std::move(dr)));
    form.set("DA", Object::string("/Helv 0 Tf 0 g"));
    form.set("NeedAppearances", Object::boolean(true));
    PV_TRY(form_id, content::add_object(doc, Object::dictionary(std::move(form))));
    doc.objects[doc.root].dict_of_mut()->set("AcroForm", Object::reference(form_id));
  }
  const std::vector<ObjectId> pages = doc.page_ids();
  if (spec.page_index >= pages.size()) return std::unexpected(PdfError::page_index(spec.page_index, pages.size()));
  const ObjectId page = pages[spec.page_index];
  // Stored before it is listed, since /Fields and /Annots refer to it by its object number.
  PV_TRY(widget, content::add_object(doc, Object::dictionary(form_widget_dict(spec, page))));

  // acro_form_mut gives null for a dangling form reference just as for no form, and the field
  // would then be left out of the form without notice. This makes it an error.
  if (const Dictionary* cat = doc.object(doc.root).dict_of()) {
    if (const Object* ref = cat->get("AcroForm"); ref != nullptr && ref->as_reference() &&
                                                  doc.object_opt(*ref->as_reference()) == nullptr) {
      return std::unexpected(PdfError::object_not_found(*ref->as_reference()));
    }
  }
  if (Dictionary* form = acro_form_mut(doc)) {
    // A missing /Fields is created. One of another kind is left as it is; the widget is then
    // listed only by its page, where form_fields still finds it.
    if (Array* fields = array_entry_mut(doc, *form, "Fields")) {
      fields->push_back(Object::reference(widget));
    } else if (form->get("Fields") == nullptr) {
      form->set("Fields", Object::array({Object::reference(widget)}));
    }
    // Our widget has no appearance: viewers are asked to build one, with
    // the font its /DA names.
    form->set("NeedAppearances", Object::boolean(true));
    if (has_da(spec.kind)) PV_CHECK(ensure_form_font(doc, *form, "Helv", StandardFont::Helvetica));
  }
  PV_CHECK(annotations::append_page_annot(doc, page, widget));
  // Comes last because it reads the stored widget back, and a check box or radio button also needs
  // the form in place to receive its ZapfDingbats font.
  PV_CHECK(give_new_widget_appearance(doc, spec, widget));
  return widget;
}

// Collects from two sources: the tree below /Fields first, in its order, then page by page the
// widgets the tree did not reach. A document without a form can therefore still list fields.
std::vector<FormField> form_fields(const Document& doc) {
  std::vector<FormField> out;
  const std::vector<ObjectId> pages = doc.page_ids();
  const auto positions = page_positions(pages);
  if (const Dictionary* form = acro_form_of(doc)) {
    if (const Object* fields = form->get("Fields")) {
      if (const Array* items = doc.resolve(*fields).as_array()) {
        walk_form_field_tree(doc, *items, positions, annotation_pages(doc, pages), out);
      }
    }
  }
  // Keyed by object, so a widget found in the tree is not listed again from its page, and one
  // listed on two pages belongs to the first.
  std::set<ObjectId> seen;
  for (const FormField& f : out) seen.insert(f.object_id);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const Dictionary* page = doc.object(pages[i]).dict_of();
    if (page == nullptr || page->get("Annots") == nullptr) continue;
    const Array* annots = doc.resolve(*page->get("Annots")).as_array();
    if (annots == nullptr) continue;
    for (const Object& item : *annots) {
      auto ref = item.as_reference();
      if (!ref || seen.contains(*ref)) continue;
      const Dictionary* d = doc.object(*ref).dict_of();
      if (d == nullptr || d->get("Subtype") == nullptr || d->get("Subtype")->as_name() == nullptr ||
          *d->get("Subtype")->as_name() != "Widget") {
        continue;
      }
      // No tree was walked to get here, so there is no inherited name: an unnamed widget takes its
      // direct parent's name or stays nameless.
      auto record = read_form_field(doc, *d, *ref, parent_of(doc, *d), "");
      if (!record) continue;
      // The page that lists the widget is the one that shows it, whatever its /P says.
      record->page_index = i;
      seen.insert(*ref);
      out.push_back(std::move(*record));
    }
  }
  return out;
}

// Returns branches as well as terminal nodes, which form_fields does not, so flattening can delete
// the whole tree. Widgets known only to their pages are not included. The order follows the stack
// and carries no meaning.
std::vector<ObjectId> form_field_nodes(const Document& doc) {
  std::vector<ObjectId> out;
  const Dictionary* form = acro_form_of(doc);
  if (form == nullptr || form->get("Fields") == nullptr) return out;
  const Array* fields = doc.resolve(*form->get("Fields")).as_array();
  if (fields == nullptr) return out;
  std::set<ObjectId> seen;
  std::vector<ObjectId> stack;
  for (const Object& item : *fields) {
    if (auto ref = item.as_reference()) stack.push_back(*ref);
  }
  while (!stack.empty()) {
    const ObjectId id = stack.back();
    stack.pop_back();
    // One set for the whole walk is enough here, unlike in walk_form_field_tree, because no names
    // are handed down. It ends loops and bounds the work to one visit per object.
    if (!seen.insert(id).second) continue;
    const Dictionary* node = doc.object(id).dict_of();
    if (node == nullptr) continue;
    out.push_back(id);
    if (const Object* kids = node->get("Kids"); kids != nullptr && kids->as_array() != nullptr) {
      for (const Object& kid : *kids->as_array()) {
        if (auto ref = kid.as_reference()) stack.push_back(*ref);
      }
    }
  }
  return out;
}

// The first field of that name answers. No value comes back both when there is no such field and
// when it has none, so callers cannot tell the two apart by this.
std::optional<std::string> field_value(const Document& doc, std::string_view name) {
  for (FormField& f : form_fields(doc)) {
    if (f.name == name) return std::move(f.value);
  }
  return std::nullopt;
}

// Finds the first field of that name, goes up to the dictionary that holds its value, and updates
// the widgets below it according to the type. An unknown name is an error; a signature field, or
// an object that is no dictionary, is left unchanged and counts as success.
Result<void> set_field_value(Document& doc, std::string_view name, std::string_view value,
                             const text_edit::EditServices* fonts) {
  const std::vector<FormField> fields = form_fields(doc);
  auto it = std::find_if(fields.begin(), fields.end(), [&](const FormField& f) { return f.name == name; });
  if (it == fields.end()) return std::unexpected(PdfError::invalid_argument(fmt::format("Field '{}' not found", name)));
  const Object* object = doc.object_opt(it->object_id);
  if (object == nullptr) return std::unexpected(PdfError::object_not_found(it->object_id));
  if (object->dict_of() == nullptr) return {};
  // A signature field's value is its signature: text written over it would
  // destroy the signature, and saving every field's text (as the form
  // dialog does) must not do that.
  if (it->field_type == "Sig") return {};
  // `fields` was read before any change. The entries of this field are out of date once its value
  // is written, while those of the others still hold.
  const ObjectId holder = value_holder(doc, it->object_id);
  const std::vector<ObjectId> widgets = widgets_of(doc, holder, it->object_id);
  if (it->field_type == "Btn" && (it->flags & kFieldFlagPushButton) == 0) {
    PV_CHECK(set_button_value(doc, holder, widgets, it->flags, value));
  } else if (it->field_type == "Tx" || it->field_type == "Ch") {
    PV_CHECK(set_text_value(doc, holder, widgets, *it, value, fonts));
    // Viewers that build appearances themselves must not keep showing old
    // ones. Buttons choose among the states they have and need none built.
    // A value drawn in an embedded installed font is the exception: a
    // viewer rebuilding it from /DA would lack its characters, so while
    // any field shows one the form asks for no rebuilding.
    const bool keep_drawn = std::any_of(fields.begin(), fields.end(), [&](const FormField& f) {
      // Looks at the document as it is now, after set_text_value, so a composite font embedded by
      // this very fill counts too.
      return (f.field_type == "Tx" || f.field_type == "Ch") && drawn_in_composite_font(doc, f.object_id);
    });
    if (keep_drawn && asks_for_appearances(doc)) {
      // Every other appearance was left for viewers to redraw: they are
      // drawn here instead. One that cannot be (a value no installed font
      // shows) keeps what it had rather than failing this field's fill.
      for (const FormField& f : fields) {
        if ((f.field_type != "Tx" && f.field_type != "Ch") || !f.rect) continue;
        // This field's widgets are skipped: they were just drawn with the new value, and their
        // records still hold the old one.
        if (std::find(widgets.begin(), widgets.end(), f.object_id) != widgets.end()) continue;
        (void)build_widget_appearance(doc, f, fonts);
      }
    }
    // Set after the loop above, which runs only while the form still asks for appearances. Once
    // this is false, later fills draw their own field and leave the others alone.
    if (Dictionary* form = acro_form_mut(doc)) form->set("NeedAppearances", Object::boolean(!keep_drawn));
  } else {
    // Push buttons and fields of an unknown type end here: the value is stored as text and nothing
    // is redrawn.
    if (Dictionary* h = doc.objects[holder].dict_of_mut()) h->set("V", text_object(value));
  }
  return {};
}

}  // namespace parvela::engine::annotations

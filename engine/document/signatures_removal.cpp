// Taking digital signatures out of a document: signature dictionaries, the
// fields holding them, their appearances and the references to the fields.

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

#include "engine/document/document.h"
#include "engine/document/source.h"

namespace parvela::engine {

namespace {

bool is_sig_type_dict(const Object& o) { return o.dict_of() && o.dict_get_name("Type") == std::string_view("Sig"); }

bool is_sig_value_field(const Object& o, const std::set<ObjectId>& signatures) {
  if (!o.dict_of()) return false;
  const Object* v = o.dict_get("V");
  return v && v->as_reference() && signatures.contains(*v->as_reference());
}

std::vector<ObjectId> collect_signature_dicts(const ObjectMap& objects) {
  std::vector<ObjectId> out;
  for (const auto& [id, o] : objects) {
    if (is_sig_type_dict(o)) out.push_back(id);
  }
  return out;
}

std::vector<ObjectId> collect_signed_fields(const ObjectMap& objects, const std::set<ObjectId>& signatures) {
  std::vector<ObjectId> out;
  for (const auto& [id, o] : objects) {
    if (is_sig_value_field(o, signatures)) out.push_back(id);
  }
  return out;
}

// Drops every reference to one of `ids` from the array; the rest keep
// their order.
void remove_references(Array& array, const std::set<ObjectId>& ids) {
  std::erase_if(array, [&](const Object& item) {
    auto ref = item.as_reference();
    return ref && ids.contains(*ref);
  });
}

// The array under `key` of `holder`: written there, or a reference to an
// array object.
Array* array_entry(Document& doc, Object& holder, std::string_view key) {
  Dictionary* d = holder.dict_of_mut();
  if (!d) return nullptr;
  Object* value = d->get_mut(key);
  if (!value) return nullptr;
  if (auto ref = value->as_reference()) {
    auto it = doc.objects.find(*ref);
    return it == doc.objects.end() ? nullptr : it->second.as_array_mut();
  }
  return value->as_array_mut();
}

// The form dictionary: written in the catalog or referenced from it.
Object* acro_form(Document& doc) {
  auto catalog = doc.objects.find(doc.root);
  if (catalog == doc.objects.end()) return nullptr;
  Object* form = catalog->second.dict_of_mut() ? catalog->second.dict_of_mut()->get_mut("AcroForm") : nullptr;
  if (!form) return nullptr;
  if (auto ref = form->as_reference()) {
    auto it = doc.objects.find(*ref);
    return it == doc.objects.end() ? nullptr : &it->second;
  }
  return form;
}

// References that would dangle once the objects are gone: a parent field's
// /Kids naming a signature field, and a catalog /Perms entry (document
// modification permissions) naming a signature dictionary.
void remove_other_references(Document& doc, const std::set<ObjectId>& deleted) {
  for (auto& [id, o] : doc.objects.mutable_entries()) {
    if (!o.dict_of() || o.dict_get_name("Type") == std::string_view("Pages")) continue;
    if (!o.dict_get("Kids") || !o.dict_get("Kids")->as_array()) continue;
    remove_references(*o.dict_of_mut()->get_mut("Kids")->as_array_mut(), deleted);
  }
  auto catalog = doc.objects.find(doc.root);
  if (catalog == doc.objects.end() || !catalog->second.dict_of()) return;
  Object* perms = catalog->second.dict_of_mut()->get_mut("Perms");
  if (!perms || !perms->as_dictionary_mut()) return;
  std::vector<std::string> stale;
  for (const auto& [key, value] : *perms->as_dictionary()) {
    if (value.as_reference() && deleted.contains(*value.as_reference())) stale.push_back(key.str());
  }
  for (const auto& key : stale) perms->as_dictionary_mut()->erase(key);
  if (perms->as_dictionary()->empty()) catalog->second.dict_of_mut()->erase("Perms");
}

}  // namespace

std::size_t Document::remove_signatures() {
  const std::vector<ObjectId> signatures = collect_signature_dicts(objects);
  if (signatures.empty()) return 0;
  const std::set<ObjectId> signature_set(signatures.begin(), signatures.end());
  const std::vector<ObjectId> fields = collect_signed_fields(objects, signature_set);
  const std::set<ObjectId> field_set(fields.begin(), fields.end());

  std::vector<ObjectId> doomed = signatures;
  for (ObjectId field : fields) {
    const Object& f = object(field);
    const Object* ap = f.dict_get("AP");
    if (ap && ap->as_dictionary()) {
      const Object* normal = ap->dict_get("N");
      if (normal && normal->as_reference()) doomed.push_back(*normal->as_reference());
    }
    doomed.push_back(field);
  }

  for (ObjectId page : page_ids()) {
    auto it = objects.find(page);
    if (it == objects.end()) continue;
    if (Array* annots = array_entry(*this, it->second, "Annots")) remove_references(*annots, field_set);
  }
  if (Object* form = acro_form(*this)) {
    if (Array* list = array_entry(*this, *form, "Fields")) remove_references(*list, field_set);
  }

  const std::set<ObjectId> deleted(doomed.begin(), doomed.end());
  for (ObjectId id : doomed) objects.erase(id);
  remove_other_references(*this, deleted);
  // The loaded bytes hold the signatures just removed; the next save must
  // write the whole file rather than append to them.
  source.reset();
  return signatures.size();
}

}  // namespace parvela::engine

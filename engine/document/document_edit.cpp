// The small editing operations of the document interface: new documents,
// blank pages, page removal, the information dictionary, stream data and
// appended page content.
#include "engine/document/document.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "engine/document/content.h"
#include "engine/fonts/text_string.h"
#include "engine/syntax/content_writer.h"

namespace parvela::engine {

namespace {

constexpr ObjectId kNewPagesRoot{1, 0};
constexpr ObjectId kNewCatalog{2, 0};

Result<const Stream*> find_stream(const Document& doc, ObjectId id) {
  const Object* object = doc.object_opt(id);
  if (object == nullptr) return std::unexpected(PdfError::object_not_found(id));
  const Stream* stream = object->as_stream();
  if (stream == nullptr) return std::unexpected(PdfError::invalid_structure(fmt::format("Object {} is not a stream", id.id)));
  return stream;
}

bool is_reference_to(const Object& value, ObjectId id) {
  auto ref = value.as_reference();
  return ref && *ref == id;
}

// Where a page being removed is listed: for every /Pages node reachable
// from the root, how many of its own /Kids entries name the page and how
// many page entries disappear below it in all.
struct RemovalPlan {
  std::map<ObjectId, std::size_t> own;
  std::map<ObjectId, std::size_t> total;
};

// Page trees this deep are not met in real files; the cap only keeps the
// recursion bounded on hostile ones.
constexpr int kMaxPageTreeDepth = 256;

std::size_t plan_removal(const Document& doc, ObjectId node_id, ObjectId page, int depth, std::set<ObjectId>& visited,
                         RemovalPlan& plan) {
  if (depth > kMaxPageTreeDepth || !visited.insert(node_id).second) return 0;
  const Object* node = doc.object_opt(node_id);
  const Object* kids = node != nullptr ? node->dict_get("Kids") : nullptr;
  if (kids == nullptr || kids->as_array() == nullptr) return 0;
  std::size_t own = 0;
  std::size_t below = 0;
  for (const Object& kid : *kids->as_array()) {
    auto ref = kid.as_reference();
    if (!ref) continue;
    if (*ref == page) {
      ++own;
      continue;
    }
    const Object* child = doc.object_opt(*ref);
    if (child != nullptr && child->dict_get_name("Type") == std::optional<std::string_view>("Pages")) {
      below += plan_removal(doc, *ref, page, depth + 1, visited, plan);
    }
  }
  if (own + below > 0) {
    plan.own[node_id] = own;
    plan.total[node_id] = own + below;
  }
  return own + below;
}

// The number of pages listed under a page-tree node.
std::int64_t pages_under(const Document& doc, ObjectId id) {
  std::vector<ObjectId> pages;
  collect_page_ids(doc, id, doc.object(id), pages);
  return static_cast<std::int64_t>(pages.size());
}

// Sets /Count of a node after `removed` pages left it. A count that is not
// an integer is recounted from the tree rather than guessed.
void lower_count(Document& doc, ObjectId id, std::size_t removed) {
  Dictionary* dict = doc.objects[id].dict_of_mut();
  if (dict == nullptr) return;
  const Object* count = dict->get("Count");
  std::int64_t value = 0;
  if (count != nullptr && count->as_integer()) {
    const std::int64_t old = *count->as_integer();
    const auto cut = static_cast<std::int64_t>(std::min<std::size_t>(removed, INT64_MAX));
    value = old > cut ? old - cut : 0;
  } else {
    value = pages_under(doc, id);
  }
  dict->set("Count", Object::integer(value));
}

// The entries of an /Info dictionary written in place in the trailer, which
// a new information object takes over so that setting one entry loses none.
Dictionary inline_info_entries(const Dictionary& trailer) {
  const Object* info = trailer.get("Info");
  if (info != nullptr && info->as_dictionary() != nullptr) return *info->as_dictionary();
  return {};
}

// A direct stream of a /Contents value, moved into an object of its own.
Result<Object> as_content_reference(Document& doc, const Object& item) {
  if (item.as_stream() == nullptr) return item;
  PV_TRY(id, content::add_object(doc, item));
  return Object::reference(id);
}

}  // namespace

Document Document::new_document() {
  Document doc;
  doc.version = "1.7";
  Dictionary pages;
  pages.set("Type", Object::name("Pages"));
  pages.set("Kids", Object::array({}));
  pages.set("Count", Object::integer(0));
  doc.objects.emplace(kNewPagesRoot, Object::dictionary(std::move(pages)));
  Dictionary catalog;
  catalog.set("Type", Object::name("Catalog"));
  catalog.set("Pages", Object::reference(kNewPagesRoot));
  doc.objects.emplace(kNewCatalog, Object::dictionary(std::move(catalog)));
  doc.trailer.set("Root", Object::reference(kNewCatalog));
  doc.root = kNewCatalog;
  doc.next_object_number = 3;
  return doc;
}

Result<ObjectId> Document::add_page(double width, double height) {
  PV_TRY(tree, pages_root());
  const ObjectId root_id = tree.id;
  const Object* kids = tree.node->dict_get("Kids");
  // A page that no /Kids lists would be unreachable, so refuse rather than
  // report success.
  if (tree.node->dict_of() == nullptr || (kids != nullptr && kids->as_array() == nullptr)) {
    return std::unexpected(PdfError::invalid_structure("Pages object has no /Kids array"));
  }
  Dictionary page;
  page.set("Type", Object::name("Page"));
  page.set("Parent", Object::reference(root_id));
  page.set("MediaBox", Object::array({Object::real(0), Object::real(0), Object::real(width), Object::real(height)}));
  PV_TRY(id, content::add_object(*this, Object::dictionary(std::move(page))));

  Dictionary* root_dict = objects[root_id].dict_of_mut();
  if (Object* list = root_dict->get_mut("Kids")) {
    list->as_array_mut()->push_back(Object::reference(id));
  } else {
    root_dict->set("Kids", Object::array({Object::reference(id)}));
  }
  const Object* count = root_dict->get("Count");
  if (count != nullptr && count->as_integer() && *count->as_integer() < INT64_MAX) {
    root_dict->set("Count", Object::integer(*count->as_integer() + 1));
  } else {
    // A missing or broken count says nothing about the pages already there.
    root_dict->set("Count", Object::integer(pages_under(*this, root_id)));
  }
  return id;
}

Result<void> Document::remove_page(std::size_t index) {
  const std::vector<ObjectId> pages = page_ids();
  if (index >= pages.size()) return std::unexpected(PdfError::page_index(index, pages.size()));
  PV_TRY(tree, pages_root());
  const ObjectId page = pages[index];

  // Pages often hang below intermediate /Pages nodes: each node that lists
  // the page loses its entry, and every /Count on the way up is lowered.
  RemovalPlan plan;
  std::set<ObjectId> visited;
  plan_removal(*this, tree.id, page, 0, visited, plan);
  for (const auto& [node_id, own] : plan.own) {
    if (own == 0) continue;
    Object* kids = objects[node_id].dict_of_mut()->get_mut("Kids");
    std::erase_if(*kids->as_array_mut(), [&](const Object& kid) { return is_reference_to(kid, page); });
  }
  for (const auto& [node_id, removed] : plan.total) lower_count(*this, node_id, removed);
  objects.erase(page);
  return {};
}

const Object* Document::info_dict() const {
  const Object* info = trailer.get("Info");
  if (info == nullptr || !info->as_reference()) return nullptr;
  return object_opt(*info->as_reference());
}

std::optional<std::string> Document::info_text(std::string_view key) const {
  const Object* info = info_dict();
  if (info == nullptr || info->dict_of() == nullptr) return std::nullopt;
  const Object* value = info->dict_get(key);
  if (value == nullptr || value->as_string() == nullptr) return std::nullopt;
  return decode_text_string(*value->as_string());
}

std::optional<std::string> Document::info_title() const { return info_text("Title"); }

std::optional<std::string> Document::info_author() const { return info_text("Author"); }

void Document::set_info(std::string_view key, std::string_view value) {
  const Object* info = trailer.get("Info");
  ObjectId id;
  if (info != nullptr && info->as_reference()) {
    id = *info->as_reference();
  } else {
    auto created = content::add_object(*this, Object::dictionary(inline_info_entries(trailer)));
    if (!created) return;
    id = *created;
    trailer.set("Info", Object::reference(id));
  }
  auto it = objects.find(id);
  if (it == objects.end()) return;
  Dictionary* dict = it->second.dict_of_mut();
  if (dict == nullptr) return;
  dict->set(std::string(key), Object::string(encode_text_string(value)));
}

Result<Bytes> Document::stream_data(std::uint64_t id, std::uint16_t gen) const {
  PV_TRY(stream, find_stream(*this, ObjectId{id, gen}));
  return content::decode_stream_data(*this, *stream);
}

Result<void> Document::set_stream_data(std::uint64_t id, std::uint16_t gen, Bytes data) {
  PV_CHECK(find_stream(*this, ObjectId{id, gen}));
  Stream* stream = objects[ObjectId{id, gen}].as_stream_mut();
  // Every entry that describes an encoding or an outside file goes: the
  // abbreviations /F and /DP are honoured when /Filter is absent, so leaving
  // them would decode the new plain data a second time.
  for (std::string_view key : {"Filter", "DecodeParms", "F", "DP", "FFilter", "FDecodeParms", "DL"}) {
    stream->dict.erase(key);
  }
  stream->dict.set("Length", Object::integer(static_cast<std::int64_t>(data.size())));
  stream->data = std::move(data);
  return {};
}

std::vector<ObjectId> Document::page_content_ids(std::uint64_t id, std::uint16_t gen) const {
  std::vector<ObjectId> out;
  const Object* page = object_opt(ObjectId{id, gen});
  const Object* contents = page != nullptr ? page->dict_get("Contents") : nullptr;
  if (contents == nullptr) return out;
  if (auto ref = contents->as_reference()) {
    out.push_back(*ref);
  } else if (const Array* items = contents->as_array()) {
    for (const Object& item : *items) {
      if (auto r = item.as_reference()) out.push_back(*r);
    }
  }
  return out;
}

Result<void> Document::append_page_content(std::uint64_t id, std::uint16_t gen, ByteSpan content) {
  const ObjectId page_id{id, gen};
  const Object* page = object_opt(page_id);
  if (page == nullptr) return std::unexpected(PdfError::object_not_found(page_id));
  std::optional<Object> existing;
  if (const Object* contents = page->dict_get("Contents")) existing = *contents;

  // Existing content is put inside a q/Q pair so the state it leaves
  // behind does not reach the new content.
  Array list;
  ContentWriter data;
  if (existing) {
    PV_TRY(save, content::add_object(*this, Object::stream({}, ContentWriter().save().take_bytes())));
    list.push_back(Object::reference(save));
    data.restore();
  }
  data.raw(content);
  PV_TRY(added, content::add_object(*this, Object::stream({}, data.take_bytes())));
  if (existing) {
    if (const Array* items = existing->as_array()) {
      for (const Object& item : *items) {
        PV_TRY(moved, as_content_reference(*this, item));
        list.push_back(std::move(moved));
      }
    } else {
      PV_TRY(moved, as_content_reference(*this, *existing));
      list.push_back(std::move(moved));
    }
  }
  list.push_back(Object::reference(added));

  Dictionary* dict = objects[page_id].dict_of_mut();
  if (dict == nullptr) return {};
  dict->set("Contents", list.size() == 1 ? std::move(list.front()) : Object::array(std::move(list)));
  return {};
}

Result<void> Document::add_text_block(std::size_t page_index, const TextBlockSpec& spec) {
  const std::vector<ObjectId> pages = page_ids();
  if (page_index >= pages.size()) return std::unexpected(PdfError::page_index(page_index, pages.size()));
  const ObjectId page = pages[page_index];
  PV_TRY(name, content::add_font_resource(*this, page.id, page.gen, spec.font));
  const Bytes operators = content::text_block_operators(spec, name);
  return append_page_content(page.id, page.gen, operators);
}

Result<void> Document::add_text_line(std::size_t page_index, double x, double y, std::string_view text,
                                     double font_size) {
  TextBlockSpec spec;
  spec.text = std::string(text);
  spec.font_size = font_size;
  spec.x = x;
  spec.y = y;
  return add_text_block(page_index, spec);
}

}  // namespace parvela::engine

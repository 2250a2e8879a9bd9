#include "engine/document/merge.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <set>
#include <string_view>
#include <utility>
#include <vector>


namespace parvela::engine {

namespace {

// Page attributes a page may take from its ancestors. A copied page no
// longer has those ancestors, so the values it inherits are written onto it.
constexpr std::array<std::string_view, 4> kInheritedKeys = {"MediaBox", "CropBox", "Resources", "Rotate"};

bool has_type(const Object& o, std::string_view type) { return o.dict_get_name("Type") == type; }

ObjectId take_id(Document& doc) {
  ObjectId id{doc.next_object_number, 0};
  ++doc.next_object_number;
  return id;
}

// Copies objects breadth first with an explicit queue: a long chain of
// references in a hostile file cannot exhaust the call stack.
class Copier {
 public:
  Copier(Document& target, const Document& source, merge::IdMap& map)
      : target_(target), source_(source), map_(map) {}

  // Gives `id` its new number and queues its value for copying.
  Result<ObjectId> enter(ObjectId id) {
    if (auto it = map_.find(id); it != map_.end()) return it->second;
    if (!source_.object_opt(id)) return std::unexpected(PdfError::object_not_found(id));
    const ObjectId n = take_id(target_);
    // Recorded before the value is copied, so references back to it (an
    // annotation's /P, a cycle) resolve to the copy.
    map_.emplace(id, n);
    queue_.emplace_back(id, n);
    return n;
  }

  Result<Object> copy(const Object& value) {
    switch (value.kind()) {
      case ObjectKind::Array: {
        Array out;
        out.reserve(value.as_array()->size());
        for (const Object& item : *value.as_array()) {
          PV_TRY(copied, copy(item));
          out.push_back(std::move(copied));
        }
        return Object::array(std::move(out));
      }
      case ObjectKind::Dictionary: {
        PV_TRY(d, copy_dict(*value.as_dictionary()));
        return Object::dictionary(std::move(d));
      }
      case ObjectKind::Stream: {
        PV_TRY(d, copy_dict(value.as_stream()->dict));
        return Object::stream(std::move(d), value.as_stream()->data.copy());
      }
      case ObjectKind::Reference:
        return copy_reference(*value.as_reference());
      default:
        return value;
    }
  }

  // Copies every queued object into the target.
  Result<void> drain() {
    while (!queue_.empty()) {
      auto [from, to] = queue_.front();
      queue_.pop_front();
      PV_TRY(copied, copy(source_.object(from)));
      target_.replace_object(to, std::move(copied));
    }
    return {};
  }

 private:
  Result<Dictionary> copy_dict(const Dictionary& dict) {
    Dictionary out;
    for (const auto& [key, item] : dict) {
      // /Parent leads up into trees of the source (the page tree, a field
      // tree) that the copy does not take along.
      if (key == "Parent") continue;
      PV_TRY(copied, copy(item));
      out.set(key, std::move(copied));
    }
    return out;
  }

  Result<Object> copy_reference(ObjectId id) {
    if (auto it = map_.find(id); it != map_.end()) return Object::reference(it->second);
    if (id == source_.root) return Object::null();
    const Object* obj = source_.object_opt(id);
    if (!obj) return std::unexpected(PdfError::object_not_found(id));
    if (obj->dict_of() && (has_type(*obj, "Catalog") || has_type(*obj, "Pages"))) return Object::null();
    // A link or an annotation's /P naming another page would otherwise pull
    // that page, and all it uses, into the target as an orphan.
    if (obj->dict_of() && has_type(*obj, "Page")) return Object::null();
    PV_TRY(n, enter(id));
    return Object::reference(n);
  }

  Document& target_;
  const Document& source_;
  merge::IdMap& map_;
  std::deque<std::pair<ObjectId, ObjectId>> queue_;
};

// The values a page inherits for the keys it lacks, nearest ancestor first.

// The root's /Kids, which copied pages join; a target whose root has no
// such array is refused before anything is copied into it.
Result<ObjectId> checked_pages_root(const Document& target) {
  PV_TRY(root, merge::pages_root_id(target));
  const Object* node = target.object_opt(root);
  if (!node) return std::unexpected(PdfError::object_not_found(root));
  const Object* kids = node->dict_get("Kids");
  if (!kids || !kids->as_array()) {
    return std::unexpected(PdfError::invalid_structure("Page tree root has no /Kids array"));
  }
  return root;
}

// Copies one page and its inherited attributes. `map` is shared by the pages
// of one assembly, so what several pages use (fonts, images, colour spaces)
// is copied once. A page the map already holds was copied into the target
// before; the repeat gets its own copy, with its own annotations, through a
// fresh map.
Result<ObjectId> copy_page(Document& target, const Document& source, ObjectId page, merge::IdMap& shared) {
  merge::IdMap fresh;
  merge::IdMap& map = shared.contains(page) ? fresh : shared;
  PV_TRY(n, merge::copy_object(target, source, page, map));
  const Object& src_page = source.object(page);
  if (!src_page.dict_of()) return n;
  Dictionary inherited = inherited_page_attributes(source, src_page);
  for (const auto& [key, value] : inherited) {
    PV_TRY(copied, merge::copy_value(target, source, value, map));
    if (Dictionary* d = target.objects[n].dict_of_mut()) d->set(key, std::move(copied));
  }
  return n;
}

void set_parent(Document& doc, ObjectId page, ObjectId parent) {
  if (Dictionary* d = doc.objects[page].dict_of_mut()) d->set("Parent", Object::reference(parent));
}

// Where page `index` hangs in the tree: its parent node, its place in the
// parent's /Kids, and the nodes from the root down to the parent. The walk
// counts pages exactly as Document::page_ids does.
struct PageSlot {
  ObjectId parent;
  std::size_t kid_index = 0;
  std::vector<ObjectId> ancestors;
};

std::optional<PageSlot> find_page_slot(const Document& doc, ObjectId root, std::size_t index) {
  struct Frame {
    ObjectId node;
    const Array* kids;
    std::size_t next;
  };
  const Object* root_node = doc.object_opt(root);
  if (!root_node || !has_type(*root_node, "Pages")) return std::nullopt;
  const Object* root_kids = root_node->dict_get("Kids");
  if (!root_kids || !root_kids->as_array()) return std::nullopt;
  std::set<ObjectId> visited{root};
  std::vector<Frame> stack{{root, root_kids->as_array(), 0}};
  std::size_t seen = 0;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.kids->size()) {
      stack.pop_back();
      continue;
    }
    const std::size_t at = top.next++;
    auto ref = (*top.kids)[at].as_reference();
    if (!ref) continue;
    const Object* child = doc.object_opt(*ref);
    if (!child || !child->dict_of()) continue;
    if (has_type(*child, "Page")) {
      if (seen++ != index) continue;
      PageSlot slot{top.node, at, {}};
      for (const Frame& f : stack) slot.ancestors.push_back(f.node);
      return slot;
    }
    if (has_type(*child, "Pages") && visited.insert(*ref).second) {
      const Object* kids = child->dict_get("Kids");
      if (kids && kids->as_array()) stack.push_back({*ref, kids->as_array(), 0});
    }
  }
  return std::nullopt;
}

// One more page below each of `nodes`. A root whose /Count is missing or
// broken gets the true number rather than a guess.
void raise_counts(Document& doc, const std::vector<ObjectId>& nodes, ObjectId root) {
  for (ObjectId id : nodes) {
    Dictionary* d = doc.objects[id].dict_of_mut();
    if (!d) continue;
    const Object* count = d->get("Count");
    if (count && count->as_integer()) {
      d->set("Count", Object::integer(*count->as_integer() + 1));
    } else if (id == root) {
      d->set("Count", Object::integer(static_cast<std::int64_t>(doc.page_count())));
    }
  }
}


// The source's information strings, copied as they are: they are already
// text strings in the file's own encoding (PDFDocEncoding or UTF-16BE), and
// re-reading them as another encoding would garble them.
void copy_info_strings(Document& target, const Document& source) {
  Dictionary info;
  for (const auto& [key, value] : merge::info_entries(source)) {
    if (value.as_string()) info.set(key, value);
  }
  if (info.empty()) return;
  const ObjectId id = take_id(target);
  target.replace_object(id, Object::dictionary(std::move(info)));
  target.trailer.set("Info", Object::reference(id));
}

}  // namespace

Dictionary inherited_page_attributes(const Document& doc, const Object& page, std::optional<ObjectId> stop_at) {
  Dictionary found;
  std::set<ObjectId> visited;
  const Object* parent = page.dict_get("Parent");
  for (int examined = 0; examined < kMaxInheritanceNodes && parent; ++examined) {
    auto ref = parent->as_reference();
    if (!ref || ref == stop_at || !visited.insert(*ref).second) break;
    const Object* node = doc.object_opt(*ref);
    if (!node || !node->dict_of()) break;
    for (std::string_view key : kInheritedKeys) {
      if (page.dict_get(key) || found.contains(key)) continue;
      if (const Object* v = node->dict_get(key)) found.set(std::string(key), *v);
    }
    parent = node->dict_get("Parent");
  }
  return found;
}

namespace merge {

Result<ObjectId> copy_object(Document& target, const Document& source, ObjectId id, IdMap& map) {
  Copier copier(target, source, map);
  PV_TRY(n, copier.enter(id));
  PV_CHECK(copier.drain());
  return n;
}

Result<Object> copy_value(Document& target, const Document& source, const Object& value, IdMap& map) {
  Copier copier(target, source, map);
  PV_TRY(copied, copier.copy(value));
  PV_CHECK(copier.drain());
  return copied;
}

Result<ObjectId> pages_root_id(const Document& target) {
  const Object* catalog = target.object_opt(target.root);
  if (!catalog) return std::unexpected(PdfError::object_not_found(target.root));
  const Object* pages = catalog->dict_of() ? catalog->dict_get("Pages") : nullptr;
  if (!pages || !pages->as_reference()) {
    return std::unexpected(PdfError::invalid_structure("Missing /Pages in catalog"));
  }
  return *pages->as_reference();
}

Result<ObjectId> append_page_copy(Document& target, const Document& source, ObjectId page, IdMap& map) {
  PV_TRY(root, checked_pages_root(target));
  PV_TRY(n, copy_page(target, source, page, map));
  set_parent(target, n, root);
  Dictionary* d = target.objects[root].dict_of_mut();
  d->get_mut("Kids")->as_array_mut()->push_back(Object::reference(n));
  raise_counts(target, {root}, root);
  return n;
}

Result<ObjectId> insert_page_copy(Document& target, const Document& source, ObjectId page, std::size_t position,
                                  IdMap& map) {
  PV_TRY(root, checked_pages_root(target));
  // The position counts pages: in a tree with intermediate nodes the copy
  // goes before the page now at that index, inside that page's own parent.
  std::optional<PageSlot> slot = find_page_slot(target, root, position);
  if (!slot) return append_page_copy(target, source, page, map);
  PV_TRY(n, copy_page(target, source, page, map));
  set_parent(target, n, slot->parent);
  Array* kids = target.objects[slot->parent].dict_of_mut()->get_mut("Kids")->as_array_mut();
  kids->insert(kids->begin() + static_cast<std::ptrdiff_t>(slot->kid_index), Object::reference(n));
  raise_counts(target, slot->ancestors, root);
  return n;
}

Dictionary info_entries(const Document& source) {
  const Object* info = source.trailer.get("Info");
  if (!info || !info->as_reference()) return {};
  const Object* dict = source.object_opt(*info->as_reference());
  if (!dict || !dict->dict_of()) return {};
  return *dict->dict_of();
}

BookmarkEntry shift_outline_entry(const Bookmark& entry, std::size_t offset) {
  BookmarkEntry out;
  out.title = entry.title;
  out.page_index = entry.page_index.value_or(0) + offset;
  out.top = 0;
  out.is_open = true;
  out.children.reserve(entry.children.size());
  for (const Bookmark& child : entry.children) out.children.push_back(shift_outline_entry(child, offset));
  return out;
}

}  // namespace merge

Result<void> merge_document_into(Document& target, const Document& other) {
  const std::size_t offset = target.page_count();
  merge::IdMap map;
  for (ObjectId page : other.page_ids()) PV_CHECK(merge::append_page_copy(target, other, page, map));
  const std::vector<Bookmark> theirs = other.bookmarks();
  if (theirs.empty()) return {};
  std::vector<BookmarkEntry> entries;
  for (const Bookmark& b : target.bookmarks()) entries.push_back(merge::shift_outline_entry(b, 0));
  for (const Bookmark& b : theirs) entries.push_back(merge::shift_outline_entry(b, offset));
  return target.set_bookmarks(entries);
}

Result<void> Document::merge(const Document& other) { return merge_document_into(*this, other); }

Result<Document> Document::extract_pages(const std::vector<std::size_t>& indices) const {
  const std::vector<ObjectId> pages = page_ids();
  for (std::size_t index : indices) {
    if (index >= pages.size()) return std::unexpected(PdfError::page_index(index, pages.size()));
  }
  Document out = Document::new_document();
  out.set_context(context());
  out.version = version;
  copy_info_strings(out, *this);
  merge::IdMap map;
  for (std::size_t index : indices) PV_CHECK(merge::append_page_copy(out, *this, pages[index], map));
  return out;
}

Result<Document> Document::reorder_pages(const std::vector<std::size_t>& order) const { return extract_pages(order); }

Result<std::vector<Document>> Document::split_every(std::size_t pages_per_chunk) const {
  if (pages_per_chunk == 0) return std::unexpected(PdfError::invalid_argument("pages_per_chunk must be > 0"));
  const std::size_t count = page_count();
  std::vector<Document> out;
  for (std::size_t start = 0; start < count;) {
    const std::size_t end = start + std::min(pages_per_chunk, count - start);
    std::vector<std::size_t> chunk;
    for (std::size_t i = start; i < end; ++i) chunk.push_back(i);
    PV_TRY(doc, extract_pages(chunk));
    out.push_back(std::move(doc));
    start = end;
  }
  return out;
}

Result<std::pair<Document, Document>> Document::split_at(std::size_t index) const {
  const std::size_t count = page_count();
  if (index == 0 || index >= count) {
    return std::unexpected(PdfError::invalid_argument(fmt::format("Split index {} out of range for {} pages", index, count)));
  }
  std::vector<std::size_t> first;
  std::vector<std::size_t> second;
  for (std::size_t i = 0; i < count; ++i) (i < index ? first : second).push_back(i);
  PV_TRY(a, extract_pages(first));
  PV_TRY(b, extract_pages(second));
  return std::pair<Document, Document>{std::move(a), std::move(b)};
}

Result<void> Document::insert_pages_from(std::size_t position, const Document& source,
                                         const std::vector<std::size_t>& indices) {
  const std::vector<ObjectId> pages = source.page_ids();
  merge::IdMap map;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (indices[i] >= pages.size()) return std::unexpected(PdfError::page_index(indices[i], pages.size()));
    // Saturating: a position past the end appends.
    const std::size_t at = position > SIZE_MAX - i ? SIZE_MAX : position + i;
    PV_CHECK(merge::insert_page_copy(*this, source, pages[indices[i]], at, map));
  }
  return {};
}

Result<void> Document::rotate_page(std::size_t index, std::int64_t angle) {
  if (angle % 90 != 0) {
    return std::unexpected(PdfError::invalid_argument(fmt::format("Invalid rotation angle {}, must be a multiple of 90", angle)));
  }
  PV_TRY(page, page_at(index));
  auto it = objects.find(page);
  if (it == objects.end() || !it->second.dict_of()) return {};
  // The page's current orientation may come from an ancestor node.
  const std::int64_t current = page_geometry_of(it->second, *this).rotation();
  std::int64_t r = (angle % 360 + current) % 360;
  if (r < 0) r += 360;
  it->second.dict_of_mut()->set("Rotate", Object::integer(r));
  return {};
}

}  // namespace parvela::engine

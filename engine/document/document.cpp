#include "engine/document/document.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <utility>

#include "engine/document/first_page.h"
#include "engine/syntax/log.h"
#include "engine/syntax/mapped_file.h"

namespace parvela::engine {

namespace {

bool has_type(const Object& o, std::string_view type) {
  auto t = o.dict_get_name("Type");
  return t && *t == type;
}

std::optional<ObjectId> find_catalog(const ObjectMap& objects) {
  for (const auto& [id, obj] : objects) {
    if (obj.dict_of() && has_type(obj, "Catalog")) return id;
  }
  return std::nullopt;
}

// A catalog for a file whose own is lost (its object does not parse and no
// other object calls itself one) while its pages are not: it names the root
// of the page tree (a /Pages node without /Parent), or, without one, nothing,
// and the page objects the loader found become the pages.
std::optional<ObjectId> rebuilt_catalog(Document& doc) {
  std::optional<ObjectId> tree;
  for (const auto& [id, obj] : doc.objects) {
    if (obj.dict_of() && has_type(obj, "Pages") && !obj.dict_get("Parent")) {
      tree = id;
      break;
    }
  }
  if (!tree && doc.page_objects.empty()) return std::nullopt;
  if (doc.next_object_number == UINT64_MAX) return std::nullopt;
  Dictionary catalog;
  catalog.set("Type", Object::name("Catalog"));
  if (tree) catalog.set("Pages", Object::reference(*tree));
  const ObjectId id{doc.next_object_number++, 0};
  doc.objects.emplace(id, Object::dictionary(std::move(catalog)));
  log::warn(log::kParser, tree ? fmt::format("No catalog found; made one for the page tree at {} {} obj", tree->id,
                                             tree->gen)
                               : std::string("No catalog or page tree found; made a catalog for the page objects"));
  return id;
}

// True when `id` is a compressed object that waits for decryption.
bool is_pending(const std::vector<XrefEntry>& compressed, ObjectId id) {
  return id.gen == 0 && std::any_of(compressed.begin(), compressed.end(),
                                    [&](const XrefEntry& e) { return e.id == id.id; });
}

// The object the trailer's /Root names, when it is loaded or still packed in
// an encrypted object stream.
std::optional<ObjectId> named_root(const Dictionary& trailer, const ObjectMap& objects,
                                   const std::vector<XrefEntry>& compressed) {
  const Object* root = trailer.get("Root");
  if (!root || !root->as_reference()) return std::nullopt;
  const ObjectId id = *root->as_reference();
  if (objects.contains(id) || is_pending(compressed, id)) return id;
  return std::nullopt;
}

bool finds_catalog(const LoadedStructure& s) {
  return named_root(s.trailer, s.objects, s.compressed_entries) || find_catalog(s.objects);
}

Result<Document> load_linearized_document(ByteSpan bytes, const StreamSource* source) {
  PV_TRY(structure, open_linearized(bytes, {}, source));
  // The first-page section holds the catalog; when it does not, only the
  // whole file can tell what the catalog was.
  if (!finds_catalog(structure)) return load_document(bytes, source);
  PV_TRY(doc, Document::from_structure(std::move(structure)));
  // Producers differ in what the first-page section holds; when the page
  // tree cannot be walked from it, the whole file is the only way to a page.
  if (doc.page_count() == 0) return load_document(bytes, source);
  doc.attach_source_snapshot(bytes);
  return doc;
}

// The parent of a page-tree node, when it names a loaded object.
const Object* parent_of(const Object& node, const Document& doc) {
  const Object* parent = node.dict_get("Parent");
  if (!parent || !parent->as_reference()) return nullptr;
  return doc.object_opt(*parent->as_reference());
}

// Some producers write the box numbers as indirect objects; they are valid
// and must not turn the page into US Letter.
std::optional<PageBox> box_from(const Object& value, const Document& doc) {
  const Array* a = value.as_array();
  if (!a || a->size() < 4) return std::nullopt;
  PageBox box{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto n = doc.resolve((*a)[i]).as_number();
    if (!n) return std::nullopt;
    box[i] = *n;
  }
  return box;
}

bool has_area(const PageBox& b) {
  double w = std::abs(b[2] - b[0]);
  double h = std::abs(b[3] - b[1]);
  return std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0;
}

std::int64_t rounded_rotation(double v) {
  double q = std::round(v / 90.0);
  // Far outside any real angle; clamp before converting so the cast stays
  // defined.
  constexpr double kLimit = 1e15;
  if (!std::isfinite(q)) return 0;
  q = std::clamp(q, -kLimit, kLimit);
  return static_cast<std::int64_t>(q) * 90;
}

std::int64_t inherited_rotation(const Object& page, const Document& doc) {
  const Object* node = &page;
  for (int examined = 0; examined < kMaxInheritanceNodes && node && node->dict_of(); ++examined) {
    if (const Object* r = node->dict_get("Rotate")) {
      auto v = doc.resolve(*r).as_number();
      return v ? rounded_rotation(*v) : 0;
    }
    const Object* parent = node->dict_get("Parent");
    if (!parent) return 0;
    node = &doc.resolve(*parent);
  }
  return 0;
}

// How many of `candidates` some other object refers to. An explicit stack:
// objects built in memory may nest deeper than parsed ones.
std::size_t referenced_among(const Document& doc, const std::set<ObjectId>& candidates) {
  std::set<ObjectId> found;
  std::vector<const Object*> stack;
  for (const auto& [owner, object] : doc.objects) {
    stack.push_back(&object);
    while (!stack.empty()) {
      const Object* o = stack.back();
      stack.pop_back();
      if (auto ref = o->as_reference()) {
        if (*ref != owner && candidates.contains(*ref)) found.insert(*ref);
      } else if (const Array* items = o->as_array()) {
        for (const Object& item : *items) stack.push_back(&item);
      } else if (const Dictionary* dict = o->dict_of()) {
        for (const auto& [key, value] : *dict) stack.push_back(&value);
      }
    }
    if (found.size() == candidates.size()) break;
  }
  return found.size();
}

// One level of the explicit page-tree walk: the kids of a node and the next
// one to visit.
struct KidsFrame {
  const Object* kids;
  std::size_t count;
  std::size_t next;
};

}  // namespace

std::int64_t PageGeometry::rotation() const {
  std::int64_t r = rotate % 360;
  return r < 0 ? r + 360 : r;
}

double PageGeometry::display_width() const {
  const PageBox& b = crop_box ? *crop_box : media_box;
  std::int64_t r = rotation();
  return (r == 90 || r == 270) ? std::abs(b[3] - b[1]) : std::abs(b[2] - b[0]);
}

double PageGeometry::display_height() const {
  const PageBox& b = crop_box ? *crop_box : media_box;
  std::int64_t r = rotation();
  return (r == 90 || r == 270) ? std::abs(b[2] - b[0]) : std::abs(b[3] - b[1]);
}

std::string panic_message() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "internal error";
  }
}

Result<Document> catch_open(std::string_view operation, ByteSpan bytes, DocumentLoad load, Context& context) {
  auto copy = std::make_shared<const Bytes>(bytes.begin(), bytes.end());
  const ByteSpan view = *copy;
  return catch_open_file(operation, SharedBytes{std::move(copy), view}, load, context);
}

Result<Document> catch_open_file(std::string_view operation, const SharedBytes& file, DocumentLoad load,
                                 Context& context) {
  try {
    const StreamSource source{file.owner, file.bytes, std::make_shared<DecodeBudget>()};
    auto doc = load(file.bytes, &source);
    if (!doc) return doc;
    doc->set_context(context);
    doc->opened_file = {file.owner, file.bytes};
    if (load == load_document && !doc->repaired && !doc->is_encrypted() && file.bytes.size() <= kKeptLoadedFileBytes) {
      doc->loaded_file = file;
    }
    return doc;
  } catch (...) {
    std::string text = panic_message();
    return std::unexpected(PdfError::invalid_structure(fmt::format("could not {} this file: {}", operation, text)));
  }
}

namespace {

SourceState opened_file_state(const Document::OpenedFile& file) {
  // Held for the lookup, so the mapping cannot go while it is asked.
  const std::shared_ptr<const void> held = file.owner.lock();
  return held ? source_state(file.bytes) : SourceState::kUnchanged;
}

}  // namespace


Result<void> Document::check_source() const {
  if (opened_file_state(opened_file) == SourceState::kLost)
    return std::unexpected(source_changed_error(opened_file.bytes));
  return {};
}

Result<Document> load_document(ByteSpan bytes, const StreamSource* source) {
  PV_TRY(structure, load_structure(bytes, {}, source));
  PV_TRY(doc, Document::from_structure(std::move(structure)));
  doc.attach_source_snapshot(bytes);
  return doc;
}

Result<Document> load_first_page_document(ByteSpan bytes, const StreamSource* source) {
  PV_TRY(structure, load_first_page_structure(bytes, {}, source));
  return Document::from_structure(std::move(structure));
}

bool looks_linearized(ByteSpan bytes) {
  if (bytes.size() <= 10) return false;
  std::string_view head = as_text(bytes.first(std::min(bytes.size(), kPdfHeaderWindow)));
  return head.find("/Linearized") != std::string_view::npos;
}

Result<Document> Document::open(ByteSpan bytes, Context& context) {
  return catch_open("open", bytes, load_document, context);
}

Result<Document> Document::open(std::shared_ptr<const Bytes> file, Context& context) {
  const ByteSpan view = *file;
  return open(SharedBytes{std::move(file), view}, context);
}

Result<Document> Document::open(const SharedBytes& file, Context& context) {
  return catch_open_file("open", file, load_document, context);
}

Result<Document> open_first_page(const SharedBytes& file, Context& context) {
  return catch_open_file("open", file, load_first_page_document, context);
}

Result<Document> Document::open_fast(ByteSpan bytes, Context& context) {
  if (!looks_linearized(bytes)) return open(bytes, context);
  return catch_open("open", bytes, load_linearized_document, context);
}

Result<Document> Document::from_structure(LoadedStructure structure) {
  Document doc;
  doc.version = std::move(structure.version);
  doc.objects = std::move(structure.objects);
  doc.trailer = std::move(structure.trailer);
  doc.linearization = structure.linearization;
  doc.compressed_entries = std::move(structure.compressed_entries);
  doc.page_objects = std::move(structure.page_objects);
  doc.repaired = structure.repaired;
  doc.object_streams = std::any_of(doc.objects.begin(), doc.objects.end(), [](const auto& entry) {
    return entry.second.as_stream() && has_type(entry.second, "ObjStm");
  });
  std::uint64_t max_id = 0;
  for (const XrefEntry& e : doc.compressed_entries) max_id = std::max(max_id, e.id);
  if (!doc.objects.empty()) max_id = std::max(max_id, doc.objects.rbegin()->first.id);
  // An object number at the very top of the range leaves nothing above it;
  // saturate rather than wrap to 0.
  doc.next_object_number = max_id == UINT64_MAX ? UINT64_MAX : max_id + 1;

  if (auto root = named_root(doc.trailer, doc.objects, doc.compressed_entries)) {
    doc.root = *root;
    return doc;
  }
  auto catalog = find_catalog(doc.objects);
  if (!catalog) catalog = rebuilt_catalog(doc);
  if (!catalog) {
    return std::unexpected(PdfError::invalid_structure("Missing /Root in trailer and no catalog object found"));
  }
  doc.root = *catalog;
  doc.trailer.set("Root", Object::reference(*catalog));
  return doc;
}


PageObjectList::PageObjectList(std::vector<ObjectId> ids)
    : ids_(ids.empty() ? nullptr : std::make_shared<const std::vector<ObjectId>>(std::move(ids))) {}

PageObjectList& PageObjectList::operator=(std::vector<ObjectId> ids) {
  *this = PageObjectList(std::move(ids));
  return *this;
}

const std::vector<ObjectId>& PageObjectList::ids() const {
  static const std::vector<ObjectId> none;
  return ids_ ? *ids_ : none;
}

// A record keeps every field of the document beside its objects; a field
// added to Document belongs here too, or undo would not bring it back.
template <class D>
void Document::assign_fields(D&& from) {
  static_assert(sizeof(Document) == 440, "a new field of Document: take it in assign_fields");
  version = std::forward<D>(from).version;
  trailer = std::forward<D>(from).trailer;
  root = from.root;
  next_object_number = from.next_object_number;
  permissions = from.permissions;
  linearization = std::forward<D>(from).linearization;
  source = std::forward<D>(from).source;
  compressed_entries = std::forward<D>(from).compressed_entries;
  page_objects = std::forward<D>(from).page_objects;
  object_streams = from.object_streams;
  repaired = from.repaired;
  loaded_file = std::forward<D>(from).loaded_file;
  opened_file = std::forward<D>(from).opened_file;
  owner_authenticated = from.owner_authenticated;
  kept_encryption = std::forward<D>(from).kept_encryption;
  warned_ = from.warned_;
  context_ = from.context_;
}

std::shared_ptr<EditRecord> Document::begin_record() {
  auto record = std::make_shared<EditRecord>();
  record->fields.assign_fields(*this);
  objects.attach(record->objects);
  return record;
}

void Document::pause_record(EditRecord& record) { objects.detach(*record.objects); }

void Document::resume_record(const std::shared_ptr<EditRecord>& record) { objects.attach(record->objects); }

bool Document::is_recording(const EditRecord& record) const { return objects.is_attached(*record.objects); }

void Document::restore(EditRecord& record) {
  objects.restore(*record.objects);
  assign_fields(std::move(record.fields));
}

std::uint64_t Document::record_footprint(const EditRecord& record) const {
  return objects.held_by(*record.objects) + sizeof(EditRecord) + dictionary_footprint(record.fields.trailer);
}

const Object& Document::object(ObjectId id) const {
  const Object* o = object_opt(id);
  return o ? *o : Object::null_ref();
}

const Object* Document::object_opt(ObjectId id) const {
  auto it = objects.find(id);
  return it == objects.end() ? nullptr : &it->second;
}

void Document::replace_object(ObjectId id, Object object) { objects.insert_or_assign(id, std::move(object)); }

const Object& Document::resolve(const Object& value) const {
  const Object* current = &value;
  for (int hop = 0; hop < kMaxReferenceHops; ++hop) {
    auto ref = current->as_reference();
    if (!ref) return *current;
    current = &object(*ref);
  }
  return *current;
}

bool Document::is_encrypted() const { return trailer.contains("Encrypt"); }

void Document::warn_once(Warning which, std::string_view text) const {
  const auto bit = static_cast<std::uint8_t>(which);
  // Renders read one document from several threads at once.
  if (std::atomic_ref<std::uint8_t>(warned_).fetch_or(bit) & bit) return;
  log::warn(log::kParser, text);
}

Result<PageTreeRoot> Document::pages_root() const {
  const Object* catalog = object_opt(root);
  if (!catalog) return std::unexpected(PdfError::object_not_found(root));
  const Object* pages = catalog->dict_get("Pages");
  if (!pages) return std::unexpected(PdfError::invalid_structure("Catalog missing /Pages"));
  auto ref = pages->as_reference();
  if (!ref) {
    // A page tree written in place inside the catalog has no identity that
    // page edits could address; such files are refused.
    if (pages->dict_of()) {
      return std::unexpected(PdfError::invalid_structure("/Pages is not an indirect object"));
    }
    return std::unexpected(PdfError::invalid_structure("/Pages not resolvable"));
  }
  const Object* node = object_opt(*ref);
  if (!node) return std::unexpected(PdfError::object_not_found(*ref));
  return PageTreeRoot{*ref, node};
}

void collect_page_ids(const Document& doc, ObjectId id, const Object& node, std::vector<ObjectId>& out,
                      PageWalkTrace* trace) {
  // An explicit stack and a visited set of inner nodes: a /Kids entry that
  // leads back to an ancestor ends the branch, and deep trees cannot exhaust
  // the call stack.
  std::set<ObjectId> visited;
  std::vector<KidsFrame> stack;
  auto enter = [&](ObjectId nid, const Object& n) {
    if (!n.dict_of()) return;
    const Object* kids = n.dict_get("Kids");
    // A node whose /Type is missing (a damaged key, a careless producer) is
    // taken for what it holds, as other readers take it: an inner node when
    // it has /Kids, a page when it has none.
    auto type = n.dict_get_name("Type");
    bool page = type ? *type == "Page" : kids == nullptr;
    bool inner = type ? *type == "Pages" : kids != nullptr;
    if (page) {
      out.push_back(nid);
    } else if (inner) {
      if (!visited.insert(nid).second) {
        log::warn(log::kParser, fmt::format("Page tree loops back to {} {} obj; branch skipped", nid.id, nid.gen));
        return;
      }
      if (trace) trace->nodes.push_back(nid);
      // A /Kids that names its one kid without the array around it.
      if (kids && kids->as_array()) {
        stack.push_back({kids->as_array()->data(), kids->as_array()->size(), 0});
      } else if (kids && kids->as_reference()) {
        stack.push_back({kids, 1, 0});
      }
    }
  };
  enter(id, node);
  while (!stack.empty()) {
    KidsFrame& top = stack.back();
    if (top.next >= top.count) {
      stack.pop_back();
      continue;
    }
    const Object& kid = top.kids[top.next++];
    auto ref = kid.as_reference();
    if (!ref) continue;
    const Object* child = doc.object_opt(*ref);
    if (child) {
      enter(*ref, *child);
    } else if (trace) {
      trace->unresolved.push_back(*ref);
    }
  }
}

struct Document::PageCache {
  std::mutex mutex;
  std::shared_ptr<const std::vector<ObjectId>> pages;
  std::vector<ObjectId> sorted_pages;
  std::vector<ObjectId> nodes;
  std::vector<ObjectId> unresolved;
  ObjectMap::ChangeMark mark;
  ObjectId root;
  const void* page_objects = nullptr;

  void clear() {
    pages.reset();
    sorted_pages.clear();
    nodes.clear();
    unresolved.clear();
  }
};

Document::PageCacheSlot::PageCacheSlot() : cache_(std::make_unique<PageCache>()) {}
Document::PageCacheSlot::PageCacheSlot(const PageCacheSlot&) : cache_(std::make_unique<PageCache>()) {}
Document::PageCacheSlot& Document::PageCacheSlot::operator=(const PageCacheSlot&) {
  std::lock_guard lock(cache_->mutex);
  cache_->clear();
  return *this;
}
Document::PageCacheSlot::~PageCacheSlot() = default;

namespace {

// Read as the walk reads a kid: a page, by its /Type or for want of /Kids.
bool reads_as_page(const Object& o) {
  if (!o.dict_of()) return false;
  auto type = o.dict_get_name("Type");
  return type ? *type == "Page" : o.dict_get("Kids") == nullptr;
}

bool sorted_contains(const std::vector<ObjectId>& ids, ObjectId id) {
  return std::binary_search(ids.begin(), ids.end(), id);
}

}  // namespace

std::shared_ptr<const std::vector<ObjectId>> Document::page_list() const {
  PageCache& cache = *page_cache_;
  std::lock_guard lock(cache.mutex);
  if (cache.pages && cache.root == root && cache.page_objects == page_objects.ids().data()) {
    if (auto changed = objects.changed_since(cache.mark)) {
      bool stands = true;
      for (ObjectId id : *changed) {
        if (id == root || sorted_contains(cache.nodes, id) || sorted_contains(cache.unresolved, id)) {
          stands = false;
        } else if (sorted_contains(cache.sorted_pages, id)) {
          const Object* page = object_opt(id);
          stands = page && reads_as_page(*page);
        }
        if (!stands) break;
      }
      if (stands) {
        cache.mark = objects.change_mark();
        return cache.pages;
      }
    }
  }
  cache.clear();
  std::vector<ObjectId> out;
  PageWalkTrace trace;
  auto tree = pages_root();
  if (tree && has_type(*tree->node, "Pages")) collect_page_ids(*this, tree->id, *tree->node, out, &trace);
  // Pages gathered beside a broken tree are found anew each time.
  if (auto gathered = pages_beside_tree(*this, out)) {
    return std::make_shared<const std::vector<ObjectId>>(std::move(*gathered));
  }
  auto pages = std::make_shared<const std::vector<ObjectId>>(std::move(out));
  // Only a tree that lists every page object is kept: beside a broken one,
  // any change may bring a leftover page object into the list.
  if (!tree || page_objects.size() > pages->size()) return pages;
  cache.pages = pages;
  cache.sorted_pages = *pages;
  // Pages are mostly numbered in page order.
  if (!std::is_sorted(cache.sorted_pages.begin(), cache.sorted_pages.end())) {
    std::sort(cache.sorted_pages.begin(), cache.sorted_pages.end());
  }
  cache.nodes = std::move(trace.nodes);
  std::sort(cache.nodes.begin(), cache.nodes.end());
  cache.unresolved = std::move(trace.unresolved);
  std::sort(cache.unresolved.begin(), cache.unresolved.end());
  cache.mark = objects.change_mark();
  cache.root = root;
  cache.page_objects = page_objects.ids().data();
  return pages;
}

std::vector<ObjectId> Document::page_ids() const { return *page_list(); }

std::optional<std::vector<ObjectId>> pages_beside_tree(const Document& doc, const std::vector<ObjectId>& listed) {
  // A sound tree lists every page object, so this costs nothing for it.
  if (doc.page_objects.size() <= listed.size()) return std::nullopt;
  std::set<ObjectId> in_tree(listed.begin(), listed.end());
  std::vector<ObjectId> present;
  std::set<ObjectId> unlisted;
  for (ObjectId id : doc.page_objects) {
    const Object* page = doc.object_opt(id);
    if (!page || !has_type(*page, "Page")) continue;
    present.push_back(id);
    if (!in_tree.contains(id)) unlisted.insert(id);
  }
  if (unlisted.empty()) return std::nullopt;
  // Beside a tree that lists pages, page objects that nothing refers to are
  // leftovers of earlier revisions, not pages.
  if (!listed.empty() && referenced_among(doc, unlisted) <= listed.size()) return std::nullopt;
  doc.warn_once(Document::Warning::PagesBesideTree,
                fmt::format("The page tree lists {} of {} page objects; using them all in file order", listed.size(),
                            present.size()));
  // Pages added to the tree since loading come after the gathered ones.
  std::set<ObjectId> gathered(present.begin(), present.end());
  for (ObjectId id : listed) {
    if (!gathered.contains(id)) present.push_back(id);
  }
  return present;
}

std::size_t Document::page_count() const { return page_list()->size(); }

Result<ObjectId> Document::page_at(std::size_t index) const {
  auto pages = page_list();
  if (index >= pages->size()) return std::unexpected(PdfError::page_index(index, pages->size()));
  return (*pages)[index];
}

Result<void> Document::check_content_access() const {
  if (is_encrypted()) return std::unexpected(PdfError::not_decrypted());
  if (!page_ids().empty()) return {};
  PV_CHECK(pages_root());
  return std::unexpected(PdfError::no_pages());
}

std::optional<PageBox> lookup_page_box(const Object& node, const Document& doc, std::string_view key) {
  bool inherited = key == "MediaBox" || key == "CropBox";
  const Object* current = &node;
  for (int examined = 0; examined < kMaxInheritanceNodes && current; ++examined) {
    if (!current->dict_of()) return std::nullopt;
    if (const Object* v = current->dict_get(key)) {
      const Object& value = doc.resolve(*v);
      if (value.as_array()) {
        auto box = box_from(value, doc);
        // Some producers write [0 0 0 0] for a page they meant to size
        // later; other readers then take the inherited or default size,
        // and a page of no area could not be shown at all.
        if (!box || key != "MediaBox" || has_area(*box)) return box;
        doc.warn_once(Document::Warning::EmptyMediaBox, "A /MediaBox without width or height is treated as missing");
      }
    }
    if (!inherited) return std::nullopt;
    current = parent_of(*current, doc);
  }
  return std::nullopt;
}

PageGeometry page_geometry_of(const Object& page, const Document& doc) {
  PageGeometry g;
  g.media_box = lookup_page_box(page, doc, "MediaBox").value_or(kDefaultMediaBox);
  g.width = std::abs(g.media_box[2] - g.media_box[0]);
  g.height = std::abs(g.media_box[3] - g.media_box[1]);
  g.rotate = inherited_rotation(page, doc);
  if (const Object* u = page.dict_get("UserUnit")) {
    auto v = doc.resolve(*u).as_number();
    if (v && std::isfinite(*v) && *v > 0) g.user_unit = *v;
  }
  g.crop_box = lookup_page_box(page, doc, "CropBox");
  g.bleed_box = lookup_page_box(page, doc, "BleedBox");
  g.trim_box = lookup_page_box(page, doc, "TrimBox");
  g.art_box = lookup_page_box(page, doc, "ArtBox");
  return g;
}

Result<PageGeometry> Document::page_geometry(std::size_t index) const {
  PV_TRY(page, page_at(index));
  return page_geometry_of(object(page), *this);
}

std::vector<PageGeometry> Document::page_geometries() const {
  const auto list = page_list();
  const std::vector<ObjectId>& pages = *list;
  std::vector<PageGeometry> out;
  out.reserve(pages.size());
  // Inherited values come up the /Parent chain, which is bounded per page,
  // so the whole is linear in pages.
  for (ObjectId id : pages) out.push_back(page_geometry_of(object(id), *this));
  return out;
}

std::optional<Matrix> matrix_invert(const Matrix& m) {
  auto [a, b, c, d, e, f] = m;
  double det = a * d - b * c;
  if (std::abs(det) < 1e-12) return std::nullopt;
  double k = 1.0 / det;
  return Matrix{d * k, -b * k, -c * k, a * k, (c * f - d * e) * k, (b * e - a * f) * k};
}

}  // namespace parvela::engine

/*
 * Carries out page commands on the open document and the /Kids, /Count and /Parent edits some of
 * them need. Removing, rotating, adding and inserting go through edit_active_document with a
 * permission gate and a lambda that does the edit. Reordering and moving instead hold the document
 * lock themselves, turn the request into a full list of old page indices, pass it to
 * install_order, and then clear the render cache and mark the document dirty. The page reads at
 * the end take the document's read access and change nothing. Page indices are zero-based
 * throughout.
 */
#include "app/commands/pages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/commands/open.h"
#include "app/commands/undo.h"
#include "engine/document/encryption.h"
#include "engine/document/pdf_file.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace {

using engine::Array;
using engine::Dictionary;
using engine::Document;
using engine::Object;
using engine::ObjectId;

// Attributes a page may take from the nodes above it.

bool has_type(const Object& o, std::string_view type) { return o.dict_of() && o.dict_get_name("Type") == type; }

// Null stands for a missing node, a node that is not a dictionary, and /Kids that is absent or not
// an array, so callers need one test. The result points into the document's own array and must not
// be kept across a change to that array.
const Array* kids_of(const Object* node) {
  if (!node || !node->dict_of()) return nullptr;
  const Object* kids = node->dict_get("Kids");
  return kids ? kids->as_array() : nullptr;
}

// The inner nodes of the tree, root first; each once, whatever loops the
// file's /Kids make.
std::vector<ObjectId> inner_nodes(const Document& doc, ObjectId root) {
  // The vector is both the result and the work queue of a breadth-first walk. The root is put in
  // without a look at its type or even its existence, so callers must still check what they find
  // under its id.
  std::vector<ObjectId> out{root};
  std::set<ObjectId> visited{root};
  // The loop goes by index because push_back may reallocate the vector and would invalidate
  // iterators.
  for (std::size_t i = 0; i < out.size(); ++i) {
    const Array* kids = kids_of(doc.object_opt(out[i]));
    if (!kids) continue;
    for (const Object& kid : *kids) {
      auto ref = kid.as_reference();
      if (!ref) continue;
      const Object* child = doc.object_opt(*ref);
      // The type test comes first, so visited holds the root and /Pages nodes but no leaf pages.
      // insert reports false for an id already seen, which ends a /Kids loop.
      if (child && has_type(*child, "Pages") && visited.insert(*ref).second) out.push_back(*ref);
    }
  }
  return out;
}

// Sets every node's /Count to the pages below it, counted the way
// Document::page_ids counts them (a node reached twice counts once).
void rebuild_counts(Document& doc, ObjectId root) {
  // One node on the path from the root: next is the position of the kid to look at next, count the
  // pages found below the node so far.
  struct Frame {
    ObjectId id;
    std::size_t next = 0;
    std::int64_t count = 0;
  };
  // A depth-first walk with its own stack, so a deeply nested tree cannot exhaust the call stack.
  // A node's total is known when its kids run out, and is then added to its parent. With root kids
  // [page, A] and two pages in A, A gets 2 and the root 1 + 2 = 3.
  std::set<ObjectId> visited{root};
  std::vector<Frame> stack{{root}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Array* kids = kids_of(doc.object_opt(top.id));
    if (!kids || top.next >= kids->size()) {
      // The frame is copied before pop_back, which destroys the element top refers to.
      const Frame done = top;
      stack.pop_back();
      if (auto it = doc.objects.find(done.id); it != doc.objects.end()) {
        if (Dictionary* d = it->second.dict_of_mut()) d->set("Count", Object::integer(done.count));
      }
      if (!stack.empty()) stack.back().count += done.count;
      continue;
    }
    // next moves on before the kid is examined, so a skipped kid is not looked at again and the
    // frame resumes at the right place after a nested node is done.
    auto ref = (*kids)[top.next++].as_reference();
    if (!ref) continue;
    const Object* child = doc.object_opt(*ref);
    if (!child) continue;
    if (has_type(*child, "Page")) {
      ++top.count;
    } else if (has_type(*child, "Pages") && visited.insert(*ref).second) {
      // push_back may move the frames, so top must not be used after this line; the next turn of
      // the loop fetches it anew.
      stack.push_back({*ref});
    }
  }
}


// Takes a number above both the document's counter and the highest object present, since the
// counter may lag behind. With a counter of 5 and a highest object of 9, the new id is 10 and the
// counter becomes 11. The object itself is not created here.
ObjectId fresh_id(Document& doc) {
  std::uint64_t number = doc.next_object_number;
  if (!doc.objects.empty()) number = std::max(number, doc.objects.rbegin()->first.id + 1);
  doc.next_object_number = number + 1;
  return ObjectId{number, 0};
}

// The box starts at the origin, so 612 x 792 gives [0 0 612 792].
Object media_box(double width, double height) {
  return Object::array({Object::real(0), Object::real(0), Object::real(width), Object::real(height)});
}

// Called before the active document is touched, so a refused size leaves it as it was.
CommandResult<void> check_page_size(double width, double height) {
  // NaN or an infinite size would be written into the file as text no
  // reader accepts; a page of no area cannot be shown.
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0)
    return command_error(ErrorCode::kInvalidArgument, fmt::format("Invalid page size: {} x {}", width, height));
  return {};
}

// Steps shared by reorder_pages and move_page once the order is known to be
// a permutation: gate, build, snapshot, install. `slot` is held locked by
// the caller.
CommandResult<DocInfo> install_order(AppState& state, std::optional<Document>& slot,
                                     const std::vector<std::size_t>& order) {
  if (auto refusal = gate_refusal(slot->permissions, Gate::kAssemble)) return std::unexpected(std::move(*refusal));
  // The step is opened before the tree changes and committed after both the reorder and the new
  // DocInfo are done; a failed reorder returns without commit.
  HistoryStep step(state, *slot);
  if (auto r = page_tree::reorder(*slot, order); !r) return std::unexpected(engine_error(r.error()));
  DocInfo info;
  {
    // With the document already locked by the caller, the order is document, file path, active
    // tab. current_info takes them the same way; another order elsewhere could deadlock. The inner
    // block lets both go before the commit.
    auto path = state.file_path->lock();
    auto tab = state.active_tab.lock();
    info = build_doc_info(*slot, *path, *tab);
  }
  step.commit();
  return info;
}

// The answer for a move that changes nothing. The caller holds the document lock, and the two
// further locks last until the info is built.
DocInfo current_info(AppState& state, const Document& doc) {
  auto path = state.file_path->lock();
  auto tab = state.active_tab.lock();
  return build_doc_info(doc, *path, *tab);
}

// Called after a successful install_order, with the document still locked. A page index may now
// mean another page, so images rendered under the old order must not be served again.
void finish_reorder(AppState& state) {
  state.render_cache->lock()->clear();
  mark_dirty(state);
}

PageInfo page_info_of(const engine::PageGeometry& g, std::uint64_t index) {
  return PageInfo::from_boxes(index, g.media_box, g.crop_box, static_cast<double>(g.rotate));
}

}  // namespace

// Works on a separate Document and touches no application state, so a failure here leaves the
// active document alone.
CommandResult<engine::Document> open_source_pdf(const std::string& path) {
  auto bytes = engine::read_pdf_file(platform::path_from_utf8(path));
  if (!bytes) return std::unexpected(engine_error(bytes.error()));
  auto doc = Document::open(*bytes);
  if (!doc) return std::unexpected(engine_error(doc.error()));
  if (doc->is_encrypted()) {
    // Many files are encrypted with an empty user password only to carry
    // permissions; those open as every reader opens them.
    auto decrypted = engine::decrypt_document(*doc, "");
    if (!decrypted) {
      const engine::PdfError& e = decrypted.error();
      // A wrong password gets its own code and fixed text, so the caller can tell it from a
      // damaged file or another decryption failure.
      if (e.kind == engine::PdfErrorKind::InvalidPassword)
        return command_error(ErrorCode::kPasswordRequired, std::string(kPasswordRequiredText));
      return std::unexpected(engine_error(decrypted.error()));
    }
    // Its pages go into another document without its protection.
    doc->permissions = decrypted->permissions;
    // The refusal is judged on the document as a whole, so the permissions found while decrypting
    // have to be stored in it first.
    if (auto refusal = copy_out_refusal(*doc, CopyOut::kPages)) return std::unexpected(std::move(*refusal));
  }
  return std::move(*doc);
}

namespace page_tree {

// The index is turned into an object id first, and all later steps go by that id. An inner node
// that loses its last page stays in the tree with a /Count of 0.
engine::Result<void> remove_page(Document& doc, std::size_t index) {
  const std::vector<ObjectId> pages = doc.page_ids();
  if (index >= pages.size()) return std::unexpected(engine::PdfError::page_index(index, pages.size()));
  PV_TRY(tree, doc.pages_root());
  const ObjectId page = pages[index];
  // The reference goes from every node that lists it, not only the root:
  // a page left in an intermediate node's /Kids would still be counted.
  for (ObjectId node : inner_nodes(doc, tree.id)) {
    auto it = doc.objects.find(node);
    if (it == doc.objects.end() || !it->second.dict_of_mut()) continue;
    Object* kids = it->second.dict_of_mut()->get_mut("Kids");
    Array* list = kids ? kids->as_array_mut() : nullptr;
    if (!list) continue;
    // A kid that is not a reference yields an empty optional, which never equals the page id, so
    // it stays.
    std::erase_if(*list, [&](const Object& kid) { return kid.as_reference() == page; });
  }
  // Counts are taken after the references are gone; taken earlier, they would still include the
  // removed page.
  rebuild_counts(doc, tree.id);
  doc.objects.erase(page);
  return {};
}

// The page object is stored before the root refers to it, and gets no contents or resources of its
// own. The size is not checked here; the command of the same name does that.
engine::Result<ObjectId> add_page(Document& doc, double width, double height) {
  PV_TRY(tree, doc.pages_root());
  const ObjectId root = tree.id;
  const ObjectId id = fresh_id(doc);
  Dictionary page;
  page.set("Type", Object::name("Page"));
  page.set("Parent", Object::reference(root));
  page.set("MediaBox", media_box(width, height));
  doc.replace_object(id, Object::dictionary(std::move(page)));
  auto it = doc.objects.find(root);
  if (it == doc.objects.end()) return std::unexpected(engine::PdfError::invalid_structure("Pages object missing"));
  Dictionary* node = it->second.dict_of_mut();
  if (!node) return id;
  if (Object* kids = node->get_mut("Kids"); kids && kids->as_array_mut())
    kids->as_array_mut()->push_back(Object::reference(id));
  const Object* count = node->get("Count");
  // A /Count that is missing or not an integer is taken as 0, so the new value is then 1.
  const std::int64_t old = count && count->as_integer() ? *count->as_integer() : 0;
  node->set("Count", Object::integer(old + 1));
  return id;
}

// With order {2, 0, 1} the new /Kids lists old page 2, then 0, then 1. Length and range are
// checked here, repeats are not: reorder_pages rejects them and move_page cannot produce them. The
// checks come before the first change, so a refused order leaves the tree as it was.
engine::Result<void> reorder(Document& doc, const std::vector<std::size_t>& order) {
  const std::vector<ObjectId> pages = doc.page_ids();
  if (order.size() != pages.size())
    return std::unexpected(engine::PdfError::invalid_argument("The order does not list every page once"));
  for (std::size_t index : order) {
    if (index >= pages.size()) return std::unexpected(engine::PdfError::page_index(index, pages.size()));
  }
  PV_TRY(tree, doc.pages_root());
  const ObjectId root = tree.id;
  // This check also covers root_dict below, which is used without a null test.
  if (!doc.object(root).dict_of()) return std::unexpected(engine::PdfError::invalid_structure("Pages object missing"));
  // The list must be taken now: once the root's /Kids is replaced, the old inner nodes can no
  // longer be reached from it.
  const std::vector<ObjectId> old_nodes = inner_nodes(doc, root);

  // Everything is read from the old tree before the first change.
  std::vector<Dictionary> inherited;
  inherited.reserve(pages.size());
  for (ObjectId page : pages) // The root stays every page's ancestor, so its values need no copy.
    inherited.push_back(engine::inherited_page_attributes(doc, doc.object(page), root));

  // inherited runs parallel to pages, both in the old order; the new order matters first when kids
  // is filled.
  for (std::size_t i = 0; i < pages.size(); ++i) {
    Dictionary* d = doc.objects[pages[i]].dict_of_mut();
    if (!d) continue;
    for (const auto& [key, value] : inherited[i]) d->set(key, value);
    d->set("Parent", Object::reference(root));
  }
  Array kids;
  kids.reserve(order.size());
  for (std::size_t index : order) kids.push_back(Object::reference(pages[index]));
  Dictionary* root_dict = doc.objects[root].dict_of_mut();
  root_dict->set("Kids", Object::array(std::move(kids)));
  root_dict->set("Count", Object::integer(static_cast<std::int64_t>(order.size())));
  // The old intermediate nodes now list pages that no longer name them as
  // parent; left in the file they would contradict the tree.
  for (ObjectId node : old_nodes) {
    if (node != root) doc.objects.erase(node);
  }
  return {};
}

}  // namespace page_tree

// Returns the number of pages left, unlike the adding and inserting commands, which return the
// index of the last page.
CommandResult<std::uint64_t> remove_page(AppState& state, std::uint64_t page_index) {
  std::uint64_t count = 0;
  auto done = edit_active_document(state, {Gate::kAssemble, {}}, [&](Document& doc) -> CommandResult<void> {
    // count is read right after the edit, inside the lambda, while the document is at hand;
    // outside it would need a second access, and the document could have changed between the two.
    if (auto r = page_tree::remove_page(doc, page_index); !r) return std::unexpected(engine_error(r.error()));
    count = doc.page_count();
    return {};
  });
  if (!done) return std::unexpected(std::move(done).error());
  return count;
}

// Range and angle checks are left to Document::rotate_page, whose error is passed on.
CommandResult<void> rotate_page(AppState& state, std::uint64_t page_index, std::int64_t angle) {
  return edit_active_document(state, {Gate::kModify, {}}, [&](Document& doc) -> CommandResult<void> {
    if (auto r = doc.rotate_page(page_index, angle); !r) return std::unexpected(engine_error(r.error()));
    return {};
  });
}

CommandResult<DocInfo> reorder_pages(AppState& state, const std::vector<std::uint64_t>& order) {
  CommandResult<DocInfo> out;
  {
    // The lock is held from the count to the cache clearing, so the order is checked against the
    // very document it is applied to.
    auto doc = state.document->lock();
    if (!*doc) return no_document_error();
    const std::size_t n = (*doc)->page_count();
    if (order.size() != n)
      return command_error(ErrorCode::kInvalidArgument,
                           fmt::format("Order length {} does not match page count {}", order.size(), n));
    std::vector<bool> seen(n, false);
    for (std::uint64_t index : order) {
      // n entries that are all below n and all different form a permutation. For n = 3, {0, 2, 2}
      // fails at the second 2 and {0, 1, 3} at the 3. The range test must come first, as seen has
      // n elements.
      if (index >= n || seen[index])
        return command_error(ErrorCode::kInvalidArgument, "Invalid page order: not a permutation");
      seen[index] = true;
    }
    out = install_order(state, *doc, std::vector<std::size_t>(order.begin(), order.end()));
    // A refusal or failed reorder leaves here, before the cache is cleared or the document marked
    // dirty.
    if (!out) return out;
    finish_reorder(state);
  }
  return out;
}

CommandResult<DocInfo> move_page(AppState& state, std::uint64_t from_index, std::uint64_t to_index) {
  CommandResult<DocInfo> out;
  {
    auto doc = state.document->lock();
    if (!*doc) return no_document_error();
    const std::size_t n = (*doc)->page_count();
    if (from_index >= n || to_index >= n)
      return command_error(ErrorCode::kInvalidArgument,
                           fmt::format("Invalid page indices: from={}, to={}, count={}", from_index, to_index, n));
    // Moving a page onto itself takes no history step, leaves the cache alone and does not mark
    // the document dirty.
    if (from_index == to_index) return current_info(state, **doc);
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < n; ++i) {
      if (i != from_index) order.push_back(i);
    }
    // to_index is the page's final position, because the page was left out of the list first. With
    // four pages, from 0 to 2 turns {1, 2, 3} into {1, 2, 0, 3}, and from 3 to 1 gives {0, 3, 1,
    // 2}.
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(to_index), from_index);
    out = install_order(state, *doc, order);
    if (!out) return out;
    finish_reorder(state);
  }
  return out;
}

CommandResult<std::uint64_t> insert_blank_page(AppState& state, std::uint64_t position, double width,
                                               double height) {
  if (auto ok = check_page_size(width, height); !ok) return std::unexpected(std::move(ok).error());
  // The page is prepared in a scratch document, so a failure up to the insertion leaves the active
  // document untouched.
  auto scratch = new_blank_document();
  if (!scratch) return std::unexpected(engine_error(scratch.error()));
  auto blank = page_tree::add_page(*scratch, width, height);
  if (!blank) return std::unexpected(engine_error(blank.error()));
  // The blank document's own letter-size page goes; the new one stays.
  if (auto r = page_tree::remove_page(*scratch, 0); !r) return std::unexpected(engine_error(r.error()));
  std::uint64_t last = 0;
  auto done = edit_active_document(state, {Gate::kAssemble, {}}, [&](Document& doc) -> CommandResult<void> {
    // The new page was appended at index 1 and moved to 0 when the scratch document's own page was
    // removed, hence {0}.
    if (auto r = doc.insert_pages_from(position, *scratch, {0}); !r) return std::unexpected(engine_error(r.error()));
    last = doc.page_count() - 1;
    return {};
  });
  if (!done) return std::unexpected(std::move(done).error());
  // This is the last index of the whole document, not the position of the inserted page.
  return last;
}

CommandResult<std::uint64_t> add_page(AppState& state, double width, double height) {
  if (auto ok = check_page_size(width, height); !ok) return std::unexpected(std::move(ok).error());
  std::uint64_t last = 0;
  auto done = edit_active_document(state, {Gate::kModify, {}}, [&](Document& doc) -> CommandResult<void> {
    if (auto r = page_tree::add_page(doc, width, height); !r) return std::unexpected(engine_error(r.error()));
    last = doc.page_count() - 1;
    return {};
  });
  if (!done) return std::unexpected(std::move(done).error());
  return last;
}

CommandResult<std::uint64_t> insert_pdf_pages(AppState& state, const std::string& path, std::uint64_t position,
                                              const std::vector<std::uint64_t>& indices) {
  auto other = open_source_pdf(path);
  if (!other) return std::unexpected(std::move(other).error());
  std::vector<std::size_t> chosen(indices.begin(), indices.end());
  // An empty selection means the whole file, in its own order. A selection that is given keeps the
  // caller's order and repeats.
  if (chosen.empty()) {
    for (std::size_t i = 0; i < other->page_count(); ++i) chosen.push_back(i);
  }
  std::uint64_t last = 0;
  auto done = edit_active_document(state, {Gate::kAssemble, {}}, [&](Document& doc) -> CommandResult<void> {
    if (auto r = doc.insert_pages_from(position, *other, chosen); !r) return std::unexpected(engine_error(r.error()));
    // The count is unsigned, so 0 - 1 would wrap round to a huge index.
    last = doc.page_count() == 0 ? 0 : doc.page_count() - 1;
    return {};
  });
  if (!done) return std::unexpected(std::move(done).error());
  return last;
}

// The page reads hold the document for reading only: the viewer asks for
// them beside each page image, and they must not wait until every render in
// flight, the thumbnails' too, has let the document go.
CommandResult<PageInfo> get_page_info(AppState& state, std::uint64_t page_index) {
  auto doc = state.document->read();
  if (!*doc) return no_document_error();
  auto geometry = (*doc)->page_geometry(page_index);
  if (!geometry) return std::unexpected(engine_error(geometry.error()));
  return page_info_of(*geometry, page_index);
}

CommandResult<std::vector<PageInfo>> get_all_page_info(AppState& state) {
  auto doc = state.document->read();
  if (!*doc) return no_document_error();
  std::vector<PageInfo> out;
  const std::vector<engine::PageGeometry> geometries = (*doc)->page_geometries();
  out.reserve(geometries.size());
  // The position in the list of geometries serves as the page index, so the list must be in page
  // order.
  for (std::size_t i = 0; i < geometries.size(); ++i) out.push_back(page_info_of(geometries[i], i));
  return out;
}

CommandResult<std::uint64_t> get_page_count(AppState& state) {
  auto doc = state.document->read();
  if (!*doc) return no_document_error();
  return (*doc)->page_count();
}

}  // namespace parvela::app

/*
 * Reads the outline tree into plain records and writes a new tree from such records. A read goes
 * from the catalog to the first item, then along /Next for siblings and through /First for
 * children, while one visited set covers the whole tree. A write gives every item a fresh object
 * number and points the catalog at the new outline only after all items are built. Adding one
 * bookmark therefore reads everything, appends an entry and writes the whole outline again.
 */
#include "engine/document/bookmarks.h"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "engine/syntax/log.h"
#include "engine/fonts/text_string.h"

namespace parvela::engine {

namespace {

constexpr std::string_view kLog = "parvela::engine::bookmarks";

// First position of every page in the page list.
using PageIndexMap = std::map<ObjectId, std::size_t>;

PageIndexMap index_pages(const std::vector<ObjectId>& pages) {
  PageIndexMap map;
  // emplace keeps the first entry, so with pages {A, B, A} page A maps to 0, not 2.
  for (std::size_t i = 0; i < pages.size(); ++i) map.emplace(pages[i], i);
  return map;
}

// The page of an explicit destination array: its first element.
std::optional<std::size_t> page_of_dest(const Document& doc, const Object& dest, const PageIndexMap& pages) {
  const Array* a = doc.resolve(dest).as_array();
  // A named destination is a name or a string, not an array, so it gives no page here.
  if (!a || a->empty()) return std::nullopt;
  auto ref = a->front().as_reference();
  if (!ref) return std::nullopt;
  auto it = pages.find(*ref);
  if (it == pages.end()) return std::nullopt;
  return it->second;
}

// /Dest, or the /D of a GoTo action: many producers write outline targets
// as actions, and a rebuilt outline must keep pointing at the same page.
std::optional<std::size_t> item_page(const Document& doc, const Object& item, const PageIndexMap& pages) {
  // /Dest wins over /A: when it is present the action is not looked at, even if /Dest leads to no
  // listed page.
  if (const Object* dest = item.dict_get("Dest")) return page_of_dest(doc, *dest, pages);
  const Object& action = doc.resolve(item.dict_get("A") ? *item.dict_get("A") : Object::null_ref());
  if (action.dict_get_name("S") != std::optional<std::string_view>("GoTo")) return std::nullopt;
  const Object* d = action.dict_get("D");
  return d ? page_of_dest(doc, *d, pages) : std::nullopt;
}

struct OutlineReader {
  const Document& doc;
  PageIndexMap pages;
  // Shared by all levels, so an item reachable from two places is read once and kMaxOutlineItems
  // limits the whole tree, not one chain.
  std::set<ObjectId> visited;

  // Siblings are followed in the loop and only children recurse, so the call depth is bounded by
  // kMaxOutlineDepth, however long a chain is.
  std::vector<Bookmark> read_chain(ObjectId first, int depth) {
    std::vector<Bookmark> out;
    std::optional<ObjectId> next = first;
    while (next) {
      const ObjectId id = *next;
      next.reset();
      // An item met twice means a /Next or /First loop; the chain ends there.
      if (visited.size() >= kMaxOutlineItems || !visited.insert(id).second) {
        log::warn(kLog, fmt::format("Outline item {} {} obj repeats or exceeds the limit; chain cut", id.id, id.gen));
        break;
      }
      const Object* item = doc.object_opt(id);
      if (!item) break;
      Bookmark b;
      b.object_id = id;
      // An object that is no dictionary still yields an untitled record with its identifier, but
      // it has no /Next to follow.
      if (!item->dict_of()) {
        out.push_back(std::move(b));
        break;
      }
      if (const Object* title = item->dict_get("Title"); title && title->as_string()) {
        b.title = decode_text_string(*title->as_string());
      }
      b.page_index = item_page(doc, *item, pages);
      // Children are read before /Next, so an item named both as a descendant and as a later
      // sibling ends up among the descendants.
      if (const Object* child = item->dict_get("First"); child && child->as_reference()) {
        if (depth < kMaxOutlineDepth) {
          b.children = read_chain(*child->as_reference(), depth + 1);
        } else {
          log::warn(kLog, "Outline nested too deeply; deeper items skipped");
        }
      }
      out.push_back(std::move(b));
      if (const Object* n = item->dict_get("Next"); n && n->as_reference()) next = *n->as_reference();
    }
    return out;
  }
};

ObjectId take_id(Document& doc) {
  ObjectId id{doc.next_object_number, 0};
  ++doc.next_object_number;
  return id;
}

// The nulls for left and zoom tell the viewer to keep its current values; only the top position is
// set.
Object destination(ObjectId page, double top) {
  return Object::array({Object::reference(page), Object::name("XYZ"), Object::null(), Object::real(top),
                        Object::null()});
}

// Recurses through descendant_count: one entry with two childless children counts as 3.
std::size_t count_all(const std::vector<BookmarkEntry>& entries) {
  std::size_t n = 0;
  for (const auto& e : entries) n += 1 + e.descendant_count();
  return n;
}

}  // namespace

std::size_t BookmarkEntry::descendant_count() const { return count_all(children); }

std::vector<Bookmark> read_outline_items(const Document& doc, ObjectId first) {
  OutlineReader reader{doc, index_pages(doc.page_ids()), {}};
  return reader.read_chain(first, 0);
}

Result<std::vector<ObjectId>> build_outline_items(Document& doc, const std::vector<BookmarkEntry>& entries,
                                                  ObjectId parent, const std::vector<ObjectId>& pages) {
  std::vector<ObjectId> ids;
  ids.reserve(entries.size());
  // Numbers for the whole sibling list are reserved first, because /Next of item i needs the
  // identifier of item i + 1. With 20 as the next number, three siblings take 20 to 22 and the
  // first one's children start at 23.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ids.push_back(take_id(doc));
    doc.replace_object(ids.back(), Object::null());
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const BookmarkEntry& e = entries[i];
    // Refuses an index equal to the page count too. The placeholders and items stored before the
    // failure stay in the document.
    if (e.page_index && *e.page_index >= pages.size())
      return std::unexpected(PdfError::page_index(*e.page_index, pages.size()));
    Dictionary item;
    item.set("Title", Object::string(encode_text_string(e.title)));
    item.set("Parent", Object::reference(parent));
    if (e.page_index) {
      item.set("Dest", destination(pages[*e.page_index], e.top));
    } else if (const Object* source = doc.object_opt(e.source_item); source && source->dict_of()) {
      // The targets are copied as they stand, references unresolved. This needs the source item to
      // be still among the document's objects while the new outline is written.
      for (const char* key : {"Dest", "A"})
        if (const Object* target = source->dict_get(key)) item.set(key, *target);
    }
    if (i > 0) item.set("Prev", Object::reference(ids[i - 1]));
    if (i + 1 < entries.size()) item.set("Next", Object::reference(ids[i + 1]));
    if (!e.children.empty()) {
      // The parent's identifier is already reserved, so the children can name it before its
      // dictionary is stored.
      PV_TRY(kids, build_outline_items(doc, e.children, ids[i], pages));
      if (!kids.empty()) {
        item.set("First", Object::reference(kids.front()));
        item.set("Last", Object::reference(kids.back()));
      }
      const auto n = static_cast<std::int64_t>(e.children.size());
      item.set("Count", Object::integer(e.is_open ? n : -n));
    }
    doc.replace_object(ids[i], Object::dictionary(std::move(item)));
  }
  return ids;
}

std::vector<BookmarkEntry> bookmark_to_entry(const std::vector<Bookmark>& bookmarks) {
  std::vector<BookmarkEntry> out;
  out.reserve(bookmarks.size());
  for (const Bookmark& b : bookmarks) {
    BookmarkEntry e;
    e.title = b.title;
    e.page_index = b.page_index;
    // With no page, this identifier is the only way back to the item's original target. A missing
    // page stays missing, which makes build_outline_items use it.
    e.source_item = b.object_id;
    e.children = bookmark_to_entry(b.children);
    out.push_back(std::move(e));
  }
  return out;
}

// Gives an empty list as soon as a step is missing; /Outlines and /First must both be references.
std::vector<Bookmark> Document::bookmarks() const {
  const Object* catalog = object_opt(root);
  if (!catalog || !catalog->dict_of()) return {};
  const Object* outlines = catalog->dict_get("Outlines");
  if (!outlines || !outlines->as_reference()) return {};
  const Object* dict = object_opt(*outlines->as_reference());
  if (!dict || !dict->dict_of()) return {};
  const Object* first = dict->dict_get("First");
  if (!first || !first->as_reference()) return {};
  return read_outline_items(*this, *first->as_reference());
}

Result<void> Document::set_bookmarks(const std::vector<BookmarkEntry>& entries) {
  if (entries.empty()) {
    // Only the catalog's link is removed; the old outline's objects stay in the document.
    if (auto it = objects.find(root); it != objects.end()) {
      if (Dictionary* d = it->second.dict_of_mut()) d->erase("Outlines");
    }
    return {};
  }
  const std::vector<ObjectId> pages = page_ids();
  // Taken before the items are built, since each top-level item names it as /Parent.
  const ObjectId outline_id = take_id(*this);
  replace_object(outline_id, Object::null());
  PV_TRY(items, build_outline_items(*this, entries, outline_id, pages));
  Dictionary outline;
  outline.set("Type", Object::name("Outlines"));
  if (!items.empty()) {
    outline.set("First", Object::reference(items.front()));
    outline.set("Last", Object::reference(items.back()));
  }
  outline.set("Count", Object::integer(static_cast<std::int64_t>(count_all(entries))));
  replace_object(outline_id, Object::dictionary(std::move(outline)));

  // Linked last, so a bad page index in any entry returns earlier and leaves the catalog on its
  // old outline.
  auto it = objects.find(root);
  if (it == objects.end()) return std::unexpected(PdfError::object_not_found(root));
  if (Dictionary* d = it->second.dict_of_mut()) d->set("Outlines", Object::reference(outline_id));
  return {};
}

Result<void> Document::clear_bookmarks() { return set_bookmarks({}); }

Result<ObjectId> Document::add_bookmark(BookmarkEntry entry) {
  std::vector<BookmarkEntry> entries = bookmark_to_entry(bookmarks());
  entries.push_back(std::move(entry));
  PV_CHECK(set_bookmarks(entries));
  // set_bookmarks gives no identifiers, so the new one is read back as the last top-level item.
  // Identifiers obtained before this call name the old items, not those of the new outline.
  std::vector<Bookmark> after = bookmarks();
  if (after.empty()) return std::unexpected(PdfError::other("Failed to add bookmark"));
  return after.back().object_id;
}

}  // namespace parvela::engine

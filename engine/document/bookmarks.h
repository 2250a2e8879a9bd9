// The document outline: read into plain records, rewritten as a whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/document/document.h"
#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

// Outline levels read below the top level; deeper items are cut off.
inline constexpr int kMaxOutlineDepth = 64;
// Outline items read from one document; a hostile file cannot make the
// reader build an unbounded tree.
inline constexpr std::size_t kMaxOutlineItems = 100'000;

// One outline item as read.
struct Bookmark {
  std::string title;  // UTF-8
  // Index of the destination page in Document::page_ids, when the item's
  // destination leads to a listed page.
  std::optional<std::size_t> page_index;
  std::vector<Bookmark> children;
  ObjectId object_id;
};

// One outline item to write.
struct BookmarkEntry {
  std::string title;  // UTF-8
  std::vector<BookmarkEntry> children;
  // Without a page the item keeps the /Dest and /A of `source_item`, the
  // item it was read from, if any: rewriting the outline must not turn a
  // named destination or a web link into a link to the first page.
  std::optional<std::size_t> page_index;
  double top = 0;
  bool is_open = true;
  ObjectId source_item;

  // All entries below this one, at every level.
  std::size_t descendant_count() const;
};

// One sibling chain starting at `first`, with its descendants.
std::vector<Bookmark> read_outline_items(const Document& doc, ObjectId first);
// Writes the items of one sibling list and their descendants under `parent`;
// gives their identifiers in order.
Result<std::vector<ObjectId>> build_outline_items(Document& doc, const std::vector<BookmarkEntry>& entries,
                                                  ObjectId parent, const std::vector<ObjectId>& pages);
// Read form to write form: a missing page becomes 0, top 0, open.
std::vector<BookmarkEntry> bookmark_to_entry(const std::vector<Bookmark>& bookmarks);

}  // namespace parvela::engine

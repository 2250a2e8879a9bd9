/*
 * Reads and edits the outline of the active document. Reading copies the engine's tree into
 * records under the document lock, and the edits run as callbacks of edit_active_document.
 * Deleting has no direct engine call here: the tree is read, copied without the matching entries,
 * and set again as a whole.
 */
#include "app/commands/bookmarks.h"

#include <utility>

#include "engine/document/bookmarks.h"

namespace parvela::app {

namespace {

using engine::Bookmark;
using engine::BookmarkEntry;

// The engine cuts the outline at kMaxOutlineDepth when it reads it, so the
// recursion below is bounded by that.
std::vector<BookmarkInfo> to_info(const std::vector<Bookmark>& items) {
  std::vector<BookmarkInfo> out;
  out.reserve(items.size());
  for (const Bookmark& b : items) {
    BookmarkInfo info;
    info.title = b.title;
    // A bookmark without a page leaves the field at its default.
    if (b.page_index) info.page_index = *b.page_index;
    info.children = to_info(b.children);
    out.push_back(std::move(info));
  }
  return out;
}

// A missing page is a value of its own: it equals another missing page but not page 0. Two entries
// with the same title on different pages are therefore told apart.
bool matches(const Bookmark& b, const std::string& title, std::optional<std::uint64_t> page_index) {
  if (b.title != title) return false;
  if (!b.page_index || !page_index) return !b.page_index && !page_index;
  return *b.page_index == *page_index;
}

std::vector<BookmarkEntry> kept_entries(const std::vector<Bookmark>& items, const std::string& title,
                                        std::optional<std::uint64_t> page_index) {
  std::vector<BookmarkEntry> out;
  for (const Bookmark& b : items) {
    // A matching entry is skipped before the recursion, so everything beneath it goes with it.
    // Duplicates at the same level are all dropped, as the loop does not stop at the first match.
    if (matches(b, title, page_index)) continue;
    BookmarkEntry entry;
    entry.title = b.title;
    entry.page_index = b.page_index;
    // Names the outline item that the entry was read from, so the engine can tell a kept entry
    // from a new one; add_bookmark leaves it unset.
    entry.source_item = b.object_id;
    entry.top = 0;
    entry.is_open = true;
    entry.children = kept_entries(b.children, title, page_index);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

// The lock is held until the copy is complete, and the result holds no reference into the
// document.
CommandResult<std::vector<BookmarkInfo>> get_bookmarks(AppState& state) {
  auto doc = state.document->lock();
  if (!*doc) return no_document_error();
  return to_info((*doc)->bookmarks());
}

CommandResult<void> add_bookmark(AppState& state, const std::string& title, std::uint64_t page_index) {
  return edit_active_document(state, {}, [&](engine::Document& doc) -> CommandResult<void> {
    BookmarkEntry entry;
    entry.title = title;
    entry.page_index = page_index;
    entry.top = 0;
    entry.is_open = true;
    if (auto r = doc.add_bookmark(std::move(entry)); !r) return std::unexpected(engine_error(r.error()));
    return {};
  });
}

// When nothing matches, the full outline is set again and the call still succeeds.
CommandResult<void> delete_bookmark(AppState& state, const std::string& title,
                                    std::optional<std::uint64_t> page_index) {
  return edit_active_document(state, {}, [&](engine::Document& doc) -> CommandResult<void> {
    if (auto r = doc.set_bookmarks(kept_entries(doc.bookmarks(), title, page_index)); !r)
      return std::unexpected(engine_error(r.error()));
    return {};
  });
}

CommandResult<void> clear_bookmarks(AppState& state) {
  return edit_active_document(state, {}, [](engine::Document& doc) -> CommandResult<void> {
    if (auto r = doc.clear_bookmarks(); !r) return std::unexpected(engine_error(r.error()));
    return {};
  });
}

}  // namespace parvela::app

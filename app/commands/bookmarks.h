// The outline of the active document as the bookmark panel sees it, and
// the edits of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/state.h"

namespace parvela::app {

CommandResult<std::vector<BookmarkInfo>> get_bookmarks(AppState& state);
CommandResult<void> add_bookmark(AppState& state, const std::string& title, std::uint64_t page_index);
// Removes every entry, at any depth, whose title and page both match;
// `page_index` none matches entries without a page.
CommandResult<void> delete_bookmark(AppState& state, const std::string& title,
                                    std::optional<std::uint64_t> page_index);
CommandResult<void> clear_bookmarks(AppState& state);

}  // namespace parvela::app

// The page commands of the active document: removing, rotating, reordering,
// moving and inserting pages, and the page geometry the viewer lays out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/commands/state.h"
#include "engine/document/document.h"

namespace parvela::app {

inline constexpr std::string_view kPasswordRequiredText = "PASSWORD_REQUIRED";

// Reads and opens another PDF file whose pages a command copies. An
// encrypted file is used only when the empty user password opens it, and
// then decrypted: its pages are never copied still enciphered. Otherwise the
// answer is "PASSWORD_REQUIRED". Read failures give "I/O error: …".
CommandResult<engine::Document> open_source_pdf(const std::string& path);

// Page-tree edits behind the commands, kept apart for their tests.
namespace page_tree {

// Takes page `index` out of the tree (out of every node that lists it), sets
// every node's /Count from what is left, and deletes the page object.
engine::Result<void> remove_page(engine::Document& doc, std::size_t index);
// Appends a page of `width` x `height` points at the end of the root's /Kids.
engine::Result<engine::ObjectId> add_page(engine::Document& doc, double width, double height);
// Puts the pages in `order` (a permutation of the page indices) directly
// under the root, in place: the catalog (outline, forms, page labels) and
// every other object stay as they are, and each page takes along what it
// inherited from the nodes it leaves.
engine::Result<void> reorder(engine::Document& doc, const std::vector<std::size_t>& order);

}  // namespace page_tree

CommandResult<std::uint64_t> remove_page(AppState& state, std::uint64_t page_index);
CommandResult<void> rotate_page(AppState& state, std::uint64_t page_index, std::int64_t angle);
CommandResult<DocInfo> reorder_pages(AppState& state, const std::vector<std::uint64_t>& order);
CommandResult<DocInfo> move_page(AppState& state, std::uint64_t from_index, std::uint64_t to_index);
CommandResult<std::uint64_t> insert_blank_page(AppState& state, std::uint64_t position, double width, double height);
CommandResult<std::uint64_t> add_page(AppState& state, double width, double height);
CommandResult<std::uint64_t> insert_pdf_pages(AppState& state, const std::string& path, std::uint64_t position,
                                              const std::vector<std::uint64_t>& indices);
CommandResult<PageInfo> get_page_info(AppState& state, std::uint64_t page_index);
CommandResult<std::vector<PageInfo>> get_all_page_info(AppState& state);
CommandResult<std::uint64_t> get_page_count(AppState& state);

}  // namespace parvela::app

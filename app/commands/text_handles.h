// Handles of a page's text: the id every span, line and paragraph the
// page's text lists give carries, and the record found again from it.
//
// An id holds what it names (a span, a line or a paragraph, by its place
// in the page's list), the page, the edit generation it was read at and a
// digest of the record's text. The record is found again by reading that
// one page's list at the present generation: while the generation stands
// the document is the one it was read from, so the list is the same and
// the record comes from our own model, with the operators that drew it,
// not from positions the caller sends back. An id of an earlier
// generation, of another page, or one we did not make is refused ("stale").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/state.h"
#include "app/records/records.h"
#include "engine/document/document.h"

namespace parvela::app {

// The one text of every refusal of a text handle.
inline constexpr std::string_view kStaleTextHandle =
    "The page's text changed since it was read. It has been read again; please try once more.";
std::unexpected<CommandError> stale_text_handle();

// The page's lists as the text tools read them, each record named for
// `generation`; the spans of a line carry the ids they have in the span
// list.
engine::Result<std::vector<TextSpan>> named_text_spans(const engine::Document& doc, std::uint64_t page_index,
                                                       std::uint64_t generation);
engine::Result<std::vector<TextLine>> named_text_lines(const engine::Document& doc, std::uint64_t page_index,
                                                       std::uint64_t generation);
engine::Result<std::vector<TextBlock>> named_text_blocks(const engine::Document& doc, std::uint64_t page_index,
                                                         std::uint64_t generation);

// The record an id names on the page at `generation`; the stale refusal
// when it names none. Lines are found all at once, in the order of `ids`,
// from one reading of the page.
CommandResult<TextSpan> find_text_span(const engine::Document& doc, std::uint64_t page_index,
                                       std::uint64_t generation, std::string_view id);
CommandResult<std::vector<TextLine>> find_text_lines(const engine::Document& doc, std::uint64_t page_index,
                                                     std::uint64_t generation, const std::vector<std::string>& ids);
CommandResult<TextBlock> find_text_block(const engine::Document& doc, std::uint64_t page_index,
                                         std::uint64_t generation, std::string_view id);

}  // namespace parvela::app

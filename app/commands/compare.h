// The comparison document: a second PDF opened read-only beside the tabs,
// shared by all of them, and the line-by-line comparison of its page texts
// with those of the active document. Pages are paired by index; lines are
// aligned by a longest common subsequence, so an inserted line shows as one
// added line and not as every line below it changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/state.h"
#include "app/records/records.h"

namespace parvela::app {

inline constexpr std::string_view kCompareNoPages = "The comparison PDF has no pages or its page tree is corrupted.";

// Reads, parses and checks the file, and only then replaces the comparison
// document, its path and its page images; a refused file changes nothing.
CommandResult<DocInfo> open_compare_pdf(AppState& state, const std::string& path);
// Drops the comparison document, its path and its page images.
void close_compare(AppState& state);
CommandResult<PageInfo> get_compare_page_info(AppState& state, std::uint64_t page_index);
CommandResult<std::vector<CompareDiffEntry>> compare_page_diff(AppState& state, std::uint64_t page_index);
// The pages whose trimmed texts differ, 0-based and ascending.
CommandResult<std::vector<std::uint64_t>> compare_changed_pages(AppState& state);

// A text's lines: each ends at a line feed, which (with a carriage return
// right before it) is not part of the line; a final line feed starts no
// further line, and an empty text has none.
std::vector<std::string_view> text_lines(std::string_view text);
// Pages with more line pairs than this between their equal first and last
// lines are not aligned: their lines are paired by position (a table of
// 4 bytes per pair stays under 64 MB).
inline constexpr std::size_t kMaxLineDiffCells = 16'000'000;

// Equal lines (trimmed) aligned as a longest common subsequence; between
// them, lines pair up as changed, and the rest are removed or added.
std::vector<CompareDiffEntry> diff_lines(std::string_view left, std::string_view right);

}  // namespace parvela::app

// The page-addition commands: watermarks, headers and footers, Bates
// numbers, page labels, and the pictures placed on pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/state.h"
#include "app/records/page_addition_records.h"
#include "app/records/records.h"
#include "engine/syntax/object.h"

namespace parvela::app {

// The longest imageBase64 text taken: the largest picture file the engine
// accepts, in base64.
inline constexpr std::size_t kMaxImageBase64Length = 64u << 20;

inline constexpr std::string_view kNoRemovableHeaderFooter =
    "No removable headers or footers found. Use Undo (Ctrl+Z) if you recently added them.";

// Standard base64 with its closing "=" characters; anything else in the
// text, white space included, is refused with a description.
CommandResult<engine::Bytes> decode_base64(std::string_view text);

CommandResult<void> add_watermark(AppState& state, const WatermarkParams& params);
CommandResult<void> add_header_footer(AppState& state, const HeaderFooterConfig& config);
// Undoes the headers and footers just added: only while that edit is the
// newest one of the same tab.
CommandResult<void> remove_header_footer(AppState& state);
CommandResult<std::uint64_t> add_bates_numbers(AppState& state, const std::string& prefix, const std::string& suffix,
                                               std::uint64_t start, std::uint64_t digits, double font_size,
                                               const std::string& position);
CommandResult<void> set_page_labels(AppState& state, std::int64_t start, const std::string& style);

CommandResult<std::optional<PlacedImage>> insert_image_at(AppState& state, std::uint64_t page_index, double x,
                                                          double y, double width, double height,
                                                          const std::string& image_base64);
CommandResult<std::vector<PlacedImage>> get_placed_images(AppState& state, std::uint64_t page_index);
CommandResult<bool> transform_placed_image(AppState& state, std::uint64_t page_index, std::uint64_t image_index,
                                           double x, double y, double width, double height);
CommandResult<bool> delete_placed_image(AppState& state, std::uint64_t page_index, std::uint64_t image_index);

}  // namespace parvela::app

// What the cross-reference reader shares with the repair scan beside it.
// For the loading files of this folder only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/syntax/object.h"

namespace parvela::engine::xref_internal {

inline std::string_view view_of(ByteSpan bytes) { return as_text(bytes); }

constexpr bool is_line_blank(std::uint8_t b) { return b == '\t' || b == '\n' || b == '\r' || b == ' '; }

// Offsets of every occurrence of `needle`, in file order. Linear.
std::vector<std::size_t> find_all(std::string_view hay, std::string_view needle);

}  // namespace parvela::engine::xref_internal

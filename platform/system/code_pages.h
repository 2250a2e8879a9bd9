// The characters of the Windows code pages older documents name for their
// bytes, from the system's own conversion tables.
#pragma once

#include <array>
#include <optional>

namespace parvela::platform {

// What bytes 0x80..0xFF stand for, each read alone, in the numbered code
// page (1251, 1253, 874, ...): U+FFFD where the page gives a byte no
// character of its own (a gap, or the first byte of a two-byte character).
// Nothing when the system knows no such page.
std::optional<std::array<char32_t, 128>> code_page_high_half(int code_page);

}  // namespace parvela::platform

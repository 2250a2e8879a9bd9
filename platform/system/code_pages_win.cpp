#include "platform/system/code_pages.h"

#include <windows.h>

namespace parvela::platform {

namespace {

// Numbers that name no table of their own: the user's current pages, and
// UTF-7 and UTF-8, whose high bytes never stand alone.
bool is_table_page(int code_page) {
  return code_page > CP_THREAD_ACP && code_page != CP_UTF7 && code_page != CP_UTF8;
}

}  // namespace

std::optional<std::array<char32_t, 128>> code_page_high_half(int code_page) {
  if (!is_table_page(code_page) || !::IsValidCodePage(static_cast<UINT>(code_page))) return std::nullopt;
  std::array<char32_t, 128> table{};
  for (int b = 0x80; b <= 0xFF; ++b) {
    const char in = static_cast<char>(b);
    wchar_t out[2] = {};
    const int written = ::MultiByteToWideChar(static_cast<UINT>(code_page), MB_ERR_INVALID_CHARS, &in, 1, out, 2);
    // The system fills the gaps of its Windows code pages with the C1
    // control of the byte's own value; those bytes have no character.
    const bool gap = written == 1 && b < 0xA0 && out[0] == static_cast<wchar_t>(b);
    const bool one = written == 1 && (out[0] < 0xD800 || out[0] > 0xDFFF);
    table[b - 0x80] = one && !gap ? static_cast<char32_t>(out[0]) : char32_t{0xFFFD};
  }
  return table;
}

}  // namespace parvela::platform

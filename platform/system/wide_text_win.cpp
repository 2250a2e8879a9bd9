/*
 * Carries text between wchar_t and the strict UTF-8 and UTF-16 converters, reducing their error
 * offsets to an empty result.
 */
#include "platform/system/wide_text.h"

#include "platform/system/text_encoding.h"

namespace parvela::platform {

// Both functions copy unit by unit, which keeps the values only while the sizes match.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");

std::optional<std::wstring> to_wide(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
  auto units = to_utf16(utf8);
  if (!units) return std::nullopt;
  return std::wstring(units->begin(), units->end());
}

std::optional<std::string> from_wide(std::wstring_view wide) {
  const std::u16string units(wide.begin(), wide.end());
  auto utf8 = from_utf16(units);
  if (!utf8) return std::nullopt;
  return std::move(*utf8);
}

}  // namespace parvela::platform

#include "platform/system/unicode_ctype.h"

#include <windows.h>

namespace parvela::platform {

namespace {

// `c` as UTF-16 units; 0 units for a surrogate or a value past U+10FFFF.
int to_units(char32_t c, wchar_t (&units)[2]) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
  if (c < 0x10000) {
    units[0] = static_cast<wchar_t>(c);
    return 1;
  }
  units[0] = static_cast<wchar_t>(0xD800 | ((c - 0x10000) >> 10));
  units[1] = static_cast<wchar_t>(0xDC00 | ((c - 0x10000) & 0x3FF));
  return 2;
}

char32_t from_units(const wchar_t* units, int count) {
  if (count == 1 && (units[0] < 0xD800 || units[0] > 0xDFFF)) return static_cast<char32_t>(units[0]);
  if (count == 2 && units[0] >= 0xD800 && units[0] <= 0xDBFF && units[1] >= 0xDC00 && units[1] <= 0xDFFF) {
    return 0x10000 + ((static_cast<char32_t>(units[0]) - 0xD800) << 10) + (static_cast<char32_t>(units[1]) - 0xDC00);
  }
  return 0;
}

// The system's character type of a character of the Basic Multilingual
// Plane; the type query reads single units, so characters past it have none.
WORD character_type(char32_t c) {
  if (c >= 0x10000 || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  const wchar_t unit = static_cast<wchar_t>(c);
  WORD type = 0;
  if (!::GetStringTypeW(CT_CTYPE1, &unit, 1, &type)) return 0;
  return type;
}

}  // namespace

char32_t unicode_upper(char32_t c) {
  wchar_t in[2] = {};
  const int count = to_units(c, in);
  if (count == 0) return c;
  // The invariant locale's mapping: the same for every user, with no
  // language's special rules (a Turkish dotless i stays out of it).
  wchar_t out[4] = {};
  const int written = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, in, count, out, 4, nullptr, nullptr, 0);
  const char32_t upper = from_units(out, written);
  return upper != 0 ? upper : c;
}

bool unicode_is_letter(char32_t c) { return (character_type(c) & C1_ALPHA) != 0; }

bool unicode_is_upper(char32_t c) { return (character_type(c) & C1_UPPER) != 0; }

}  // namespace parvela::platform

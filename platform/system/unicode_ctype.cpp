#include "platform/system/unicode_ctype.h"

#include <locale.h>
#include <wctype.h>

namespace parvela::platform {

namespace {

constexpr char32_t kLastCodePoint = 0x10FFFF;

// The C.UTF-8 locale, which every current C library carries with the whole
// Unicode table; none when this one does not.
locale_t unicode_locale() {
  static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

char32_t unicode_upper(char32_t c) {
  if (c > kLastCodePoint) return c;
  if (locale_t loc = unicode_locale()) return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), loc));
  return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

bool unicode_is_letter(char32_t c) {
  if (c > kLastCodePoint) return false;
  if (locale_t loc = unicode_locale()) return ::iswalpha_l(static_cast<wint_t>(c), loc) != 0;
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool unicode_is_upper(char32_t c) {
  if (c > kLastCodePoint) return false;
  if (locale_t loc = unicode_locale()) return ::iswupper_l(static_cast<wint_t>(c), loc) != 0;
  return c >= 'A' && c <= 'Z';
}

}  // namespace parvela::platform

// Letter and case classes of single Unicode characters, from the system's
// own Unicode tables; the user's locale plays no part. Where the system
// carries no such table only ASCII letters are known.
#pragma once

namespace parvela::platform {

// The upper-case form of `c` when it is one character; `c` itself
// otherwise.
char32_t unicode_upper(char32_t c);

bool unicode_is_letter(char32_t c);
bool unicode_is_upper(char32_t c);

}  // namespace parvela::platform

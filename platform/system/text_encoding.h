// The one conversion between UTF-8, the text of the whole program, and
// UTF-16, the text of the Windows interfaces. Both directions refuse
// ill-formed input rather than guess: a path that does not convert exactly
// names another file.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace parvela::platform {

// Where the input stops being well-formed, in its own units (bytes of
// UTF-8, 16-bit units of UTF-16).
struct EncodingError {
  std::size_t offset = 0;
  bool operator==(const EncodingError&) const = default;
};

// UTF-8 to UTF-16. Refused: bytes that are no lead or continuation byte,
// sequences cut short, overlong forms, surrogates and values past U+10FFFF.
// NUL characters convert like any other.
std::expected<std::u16string, EncodingError> to_utf16(std::string_view utf8);

// UTF-16 to UTF-8. Refused: a high surrogate not followed by a low one and
// a low surrogate on its own.
std::expected<std::string, EncodingError> from_utf16(std::u16string_view utf16);

}  // namespace parvela::platform

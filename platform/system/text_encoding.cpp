/*
 * Converts between UTF-8 and UTF-16 one character at a time, each direction decoding and checking
 * a whole character before it appends anything for it. A table of lead bytes drives the UTF-8
 * side, and surrogate pairs are split or joined around 0x10000. The first ill-formed character
 * ends the conversion with the offset where that character starts, and the partial output is
 * dropped.
 */
#include "platform/system/text_encoding.h"

#include <cstdint>

namespace parvela::platform {

namespace {

constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the sequence a lead byte starts, and the range its second
// byte must fall in (which rules out overlong forms, surrogates and values
// past U+10FFFF); 0 for a byte that starts none.
struct Lead {
  std::size_t length;
  unsigned char second_min;
  unsigned char second_max;
};

// C0, C1 and F5 to FF fall through to length 0, as do the continuation bytes 80 to BF.
constexpr Lead lead_of(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Indexed by sequence length: the bits of the lead byte that belong to the character.
constexpr std::uint32_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::expected<std::u16string, EncodingError> to_utf16(std::string_view utf8) {
  std::u16string out;
  // Enough for the whole result: one to three bytes give one unit, four give two.
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    const Lead lead = lead_of(b0);
    if (lead.length == 0 || utf8.size() - i < lead.length) return std::unexpected(EncodingError{i});
    std::uint32_t cp = b0 & kLeadMask[lead.length];
    for (std::size_t k = 1; k < lead.length; ++k) {
      const auto b = static_cast<unsigned char>(utf8[i + k]);
      const bool fits = k == 1 ? b >= lead.second_min && b <= lead.second_max : is_continuation(b);
      if (!fits) return std::unexpected(EncodingError{i});
      // E2 82 AC goes 0x2, 0x82, 0x20AC.
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      // U+1F600 leaves 0xF600, which splits into 0x3D and 0x200 and gives D83D DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 | (cp >> 10));
      out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    }
    i += lead.length;
  }
  return out;
}

std::expected<std::string, EncodingError> from_utf16(std::u16string_view utf16) {
  std::string out;
  // Only a starting size, as a single unit can take three bytes.
  out.reserve(utf16.size());
  std::size_t i = 0;
  while (i < utf16.size()) {
    const std::uint32_t unit = utf16[i];
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::unexpected(EncodingError{i});
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // At the end of the input the 0 fails the range test below, so a trailing high surrogate is
      // refused.
      const std::uint32_t low = i + 1 < utf16.size() ? utf16[i + 1] : 0;
      if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(EncodingError{i});
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
      continue;
    }
    append_utf8(out, unit);
    ++i;
  }
  return out;
}

}  // namespace parvela::platform

/*
 * Writes bytes as hexadecimal text, folds and compares ASCII case, and decodes UTF-8 one character
 * at a time. Case and hex helpers go byte by byte and leave bytes outside ASCII letters alone. The
 * Unicode trimming walks its text with read_utf8_char, so damaged bytes come through as U+FFFD and
 * count as text. Nothing here keeps state: the position in a text belongs to the caller.
 */
#include "engine/syntax/strings.h"

namespace parvela::engine {

namespace {

// Text may also hold a real U+FFFD (EF BF BD), so the result alone does not tell damage from
// content; the advance does, three bytes against one.
constexpr char32_t kReplacement = 0xFFFD;

void append_hex(std::span<const std::uint8_t> bytes, const char* digits, std::string& out) {
  out.reserve(out.size() + bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: 0x3C becomes "3C".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
}

}  // namespace

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool starts_with_ascii_nocase(
std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    // Only `text` is folded, so a capital letter in the prefix could never match.
    if (ascii_lower(text[i]) != lower_prefix[i]) return false;
  }
  return true;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}


std::string hex_upper(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_hex_upper(bytes, out);
  return out;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_hex(bytes, "0123456789abcdef", out);
  return out;
}

void append_hex_upper(std::span<const std::uint8_t> bytes, std::string& out) {
  append_hex(bytes, "0123456789ABCDEF", out);
}

std::string without_spaces(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

char32_t read_utf8_char(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<std::uint8_t>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  char32_t c = 0;
  // The least value that needs `len` bytes. C0 80 decodes to 0, below 0x80, and is refused as
  // overlong.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  // Subtracting cannot wrap, since `pos` is below the size.
  if (s.size() - pos < len) {
    ++pos;
    return kReplacement;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<std::uint8_t>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      // Passing only the lead byte lets the next call start at the byte that broke the sequence:
      // E2 41 gives U+FFFD and then "A".
      ++pos;
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || !is_unicode_scalar(c)) {
    ++pos;
    return kReplacement;
  }
  pos += len;
  return c;
}

bool is_unicode_scalar(std::uint32_t value) { return value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF); }

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  // `begin` at the size means that no visible character was met yet; text of white space alone
  // keeps it there with `end` at 0 and gives an empty view. The scan runs forward over the whole
  // text because characters are decoded from their lead byte.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    if (is_unicode_white_space(read_utf8_char(text, pos))) continue;
    if (begin == text.size()) begin = at;
    end = pos;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace parvela::engine

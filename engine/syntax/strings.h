// Small text helpers shared by the whole program: byte classes, hexadecimal
// digits, ASCII case, trimming and reading UTF-8. The byte classes are our
// own: <cctype> depends on the locale and is undefined for negative chars.
// Each set of white space is named for what it holds, because they differ:
// PDF counts NUL as white space and not the vertical tab, C the reverse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace parvela::engine {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_letter(c); }
constexpr bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The value of a hexadecimal digit, -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of a decimal digit for `base` 10, of a hexadecimal one for
// `base` 16; -1 for any other character.
constexpr int digit_value_in_base(char c, int base) {
  if (base == 16) return hex_digit_value(c);
  return is_ascii_digit(c) ? c - '0' : -1;
}

// White space as C's isspace has it in the "C" locale: space, tab, line
// feed, vertical tab, form feed and carriage return.
constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// PDF white space: NUL, tab, line feed, form feed, carriage return, space.
constexpr bool is_pdf_whitespace(std::uint8_t b) {
  return b == 0x00 || b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

// PDF white space without NUL: what font programs and CMaps are split at.
constexpr bool is_pdf_whitespace_except_nul(std::uint8_t b) { return b != 0x00 && is_pdf_whitespace(b); }

// JSON white space: space, tab, line feed and carriage return.
constexpr bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr bool is_pdf_delimiter(std::uint8_t b) {
  return b == '%' || b == '(' || b == ')' || b == '/' || b == '<' || b == '>' || b == '[' || b == ']' || b == '{' ||
         b == '}';
}

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// `text` with ASCII letters in lower (upper) case; every other byte as it was.
std::string ascii_lowercase(std::string_view text);
std::string ascii_uppercase(std::string_view text);


// Whether `text` starts with `lower_prefix`, ASCII letters of `text` compared
// without case; `lower_prefix` is written in lower case.
bool starts_with_ascii_nocase(std::string_view text, std::string_view lower_prefix);

// Whether `a` and `b` are equal but for the case of ASCII letters.
bool equals_ascii_nocase(std::string_view a, std::string_view b);


// Bytes as hexadecimal digits, two a byte, in upper or lower case;
// append_hex_upper adds them to `out`.
std::string hex_upper(std::span<const std::uint8_t> bytes);
std::string hex_lower(std::span<const std::uint8_t> bytes);
void append_hex_upper(std::span<const std::uint8_t> bytes, std::string& out);

// `text` with every space character (' ') left out.
std::string without_spaces(std::string_view text);

// `text` without the leading and trailing bytes for which `is_white` holds.
template <class IsWhite>
constexpr std::string_view trim_if(std::string_view text, IsWhite is_white) {
  while (!text.empty() && is_white(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white(text.back())) text.remove_suffix(1);
  return text;
}

// `text` without leading and trailing `is_ascii_space` bytes.
constexpr std::string_view trim_ascii_space(std::string_view text) {
  return trim_if(text, [](char c) { return is_ascii_space(c); });
}

// One character of UTF-8 text at `pos`, advancing `pos`. A malformed or
// overlong sequence, a surrogate or a value past U+10FFFF gives U+FFFD and
// advances one byte. `pos` must be below the size of `s`.
char32_t read_utf8_char(std::string_view s, std::size_t& pos);

// A Unicode scalar value: at most U+10FFFF and no surrogate.
bool is_unicode_scalar(std::uint32_t value);

// The characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// UTF-8 `text` without leading and trailing Unicode white space; malformed
// bytes are never white space.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace parvela::engine

/*
 * Splits raw PDF bytes into white space, comments, numbers, names and strings. The functions share
 * no state: each takes a position, and those that skip or read return where the caller goes on. A
 * number takes three steps: starts_number tests the first bytes, number_end finds the extent, and
 * parse_number converts that slice or gives none.
 */
#include "engine/text/text_lexing.h"

#include <charconv>
#include <string_view>

#include "engine/syntax/strings.h"

namespace parvela::engine::text_edit {

std::size_t skip_white_space(ByteSpan in, std::size_t pos) {
  while (pos < in.size() && is_pdf_whitespace(in[pos])) ++pos;
  return pos;
}

std::size_t skip_comment(ByteSpan in, std::size_t pos) {
  while (pos < in.size() && in[pos] != '\n' && in[pos] != '\r') ++pos;
  return pos;
}

bool starts_number(ByteSpan in, std::size_t pos, bool allow_plus) {
  const std::uint8_t b = byte_at(in, pos);
  if (is_ascii_digit(b)) return pos < in.size();
  if (b == '-' || b == '.' || (allow_plus && b == '+')) {
    const std::uint8_t next = byte_at(in, pos + 1);
    return pos + 1 < in.size() && (is_ascii_digit(next) || next == '.');
  }
  return false;
}

std::size_t number_end(ByteSpan in, std::size_t pos, bool with_signs) {
  if (pos < in.size() && (in[pos] == '+' || in[pos] == '-')) ++pos;
  while (pos < in.size() &&
         (is_ascii_digit(in[pos]) || in[pos] == '.' || (with_signs && (in[pos] == '+' || in[pos] == '-')))) {
    ++pos;
  }
  return pos;
}

std::optional<double> parse_number(ByteSpan token) {
  std::string_view text = as_text(token);
  // from_chars accepts a leading minus but no plus, so the plus is dropped first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole token must convert: "1.2.3" stops at the second point and gives none, as does an
  // empty token.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::size_t name_end(ByteSpan in, std::size_t pos) {
  while (pos < in.size() && !is_pdf_whitespace(in[pos]) && !is_pdf_delimiter(in[pos])) ++pos;
  return pos;
}

StringToken read_literal_string(ByteSpan in, std::size_t pos) {
  StringToken token;
  std::size_t p = pos + 1;
  std::size_t depth = 1;
  std::size_t body_end = in.size();
  while (p < in.size()) {
    const std::uint8_t b = in[p];
    if (b == '\\') {
      // Stepping over the escaped byte keeps "\)" from closing the string; a backslash that is the
      // last byte moves one, not past the end.
      p += (p + 1 < in.size()) ? 2 : 1;
      continue;
    }
    if (b == '(') ++depth;
    // For "(a(b)c)" the inner ")" only brings depth back to 1; the last one ends the body "a(b)c",
    // whose escapes stay undecoded.
    if (b == ')' && --depth == 0) {
      body_end = p;
      ++p;
      break;
    }
    ++p;
  }
  const std::size_t body_start = std::min(pos + 1, in.size());
  token.body = in.subspan(body_start, std::min(body_end, p) - body_start);
  token.end = std::min(p, in.size());
  return token;
}

StringToken read_hex_string(ByteSpan in, std::size_t pos) {
  StringToken token;
  std::size_t p = pos + 1;
  while (p < in.size() && in[p] != '>') {
    if (!is_pdf_whitespace(in[p])) token.hex_digits.push_back(in[p]);
    ++p;
  }
  token.end = p < in.size() ? p + 1 : in.size();
  // The body views hex_digits, so it is set after the last push_back, which could move the buffer.
  token.body = token.hex_digits;
  return token;
}

}  // namespace parvela::engine::text_edit

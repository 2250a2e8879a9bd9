/*
 * Splits UTF-8 text into words and characters as views of the caller's text, and reads numbers
 * strictly, so that leftover characters give nothing instead of a partial value. Both splitters
 * move through the text with read_utf8_char, which advances the position past what it read. They
 * copy no bytes, so the views last only as long as the text behind them.
 */
#include "engine/convert/import/import_strings.h"

#include <charconv>
#include <cmath>

#include "engine/fonts/text_string.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::convert {

namespace {

// White space at `pos`, advancing past it; a malformed byte never counts,
// whatever it would be replaced by.
bool white_at(std::string_view text, std::size_t& pos) {
  const std::size_t at = pos;
  const char32_t c = read_utf8_char(text, pos);
  // A real U+FFFD takes three bytes in UTF-8, so one read from a single byte can only stand for a
  // malformed byte.
  return is_unicode_white_space(c) && !(c == 0xFFFD && pos - at == 1);
}

}  // namespace

std::vector<std::string_view> split_unicode_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::optional<std::size_t> start;
  while (pos < text.size()) {
    const std::size_t at = pos;
    if (white_at(text, pos)) {
      if (start) words.push_back(text.substr(*start, at - *start));
      start.reset();
    } else if (!start) {
      start = at;
    }
  }
  if (start) words.push_back(text.substr(*start));
  return words;
}

std::vector<std::string_view> utf8_characters(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    read_utf8_char(text, pos);
    out.push_back(text.substr(at, pos - at));
  }
  return out;
}

std::optional<std::uint64_t> parse_plain_unsigned(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<double> parse_finite_double(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars accepts a leading minus but no plus, so the plus is removed by hand; without this
    // test "+-5" would then read as -5.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  // from_chars stops at the first character it cannot use, so "12pt" leaves ptr short of end and
  // is refused below.
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // Out-of-range magnitudes are refused as well: they overflow to infinity.
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace parvela::engine::convert

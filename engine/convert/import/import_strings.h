// Small text helpers the document importers share: white space as Unicode
// defines it, word splitting, and the strict number readers that attribute
// values of office packages go through.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syntax/strings.h"

namespace parvela::engine::convert {

// The words of `text`, split at runs of white space; none for blank text.
std::vector<std::string_view> split_unicode_words(std::string_view text);
// The characters of `text` as byte ranges of it, malformed bytes one each.
std::vector<std::string_view> utf8_characters(std::string_view text);

// Plain decimal: an optional "+", then ASCII digits only; nothing on
// overflow past `max`.
std::optional<std::uint64_t> parse_plain_unsigned(std::string_view text, std::uint64_t max);
// A decimal floating-point number (optional sign, fraction, exponent).
// Infinities and NaN count as no number: no caller can place or draw them.
std::optional<double> parse_finite_double(std::string_view text);

}  // namespace parvela::engine::convert

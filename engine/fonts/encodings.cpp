/*
 * Turns glyph names and one-byte codes into Unicode text, and some names into glyph indices, with
 * lookup tables taken from the generated include. A code goes through encoding_char to its glyph
 * name; glyph_name_to_unicode then cuts the suffix and splits ligature parts, and
 * glyph_component_to_unicode tries the possible readings of one part in a fixed order. Text
 * travels as UTF-8, and first_char decodes it again where a caller wants one character. No
 * function here changes shared state, and an empty optional means the name or code gave no answer.
 */
#include "engine/fonts/encodings.h"

#include <algorithm>
#include <cstddef>

namespace parvela::engine {

namespace {

#include "engine/fonts/encodings_gen.inc"

bool all_hex(std::string_view s) { return std::all_of(s.begin(), s.end(), is_hex_digit); }

// The digits must have passed all_hex. Callers hand over at most six, so the 32-bit value cannot
// overflow.
std::uint32_t parse_hex(std::string_view digits) {
  std::uint32_t value = 0;
  for (char c : digits) value = value * 16 + static_cast<std::uint32_t>(hex_digit_value(c));
  return value;
}

bool is_surrogate(std::uint32_t value) { return value >= 0xD800 && value <= 0xDFFF; }

// A name that matches the "uniXXXX…" or "uXXXX[XX]" pattern has its answer
// here, even when that answer is none; nullopt means "not this pattern".
std::optional<std::optional<std::string>> unicode_escape_name(std::string_view name) {
  // Each group of four digits is one character, so "uni00410042" gives "AB". A digit count that is
  // no multiple of four falls through, and the "u" test below then fails on the "n".
  if (name.starts_with("uni")) {
    std::string_view digits = name.substr(3);
    if (!digits.empty() && digits.size() % 4 == 0 && all_hex(digits)) {
      std::string text;
      for (std::size_t i = 0; i < digits.size(); i += 4) {
        std::uint32_t value = parse_hex(digits.substr(i, 4));
        // One surrogate rejects the whole name; two groups are not joined into a pair. The outer
        // optional is set and the inner one empty, which stops the caller from trying other
        // readings.
        if (is_surrogate(value)) return std::optional<std::string>{};
        append_utf8(text, static_cast<char32_t>(value));
      }
      return std::optional<std::string>{std::move(text)};
    }
  }
  if (name.starts_with("u")) {
    std::string_view digits = name.substr(1);
    // The digits form a single value here: "u1F600" is U+1F600. Shorter names such as "u" stay
    // available to the glyph list.
    if (digits.size() >= 4 && digits.size() <= 6 && all_hex(digits)) {
      std::uint32_t value = parse_hex(digits);
      if (!is_unicode_scalar(value)) return std::optional<std::string>{};
      std::string text;
      append_utf8(text, static_cast<char32_t>(value));
      return std::optional<std::string>{std::move(text)};
    }
  }
  return std::nullopt;
}

// Expects well-formed UTF-8, as append_utf8 writes it. The lead byte sets the length and gives the
// top bits, and each further byte adds six: E2 82 AC starts as 0x02, becomes 0x82, then 0x20AC.
std::optional<char32_t> first_char(std::string_view utf8) {
  if (utf8.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(utf8[0]);
  std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  if (len > utf8.size()) return std::nullopt;
  std::uint32_t value = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < len; ++i) value = (value << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
  return static_cast<char32_t>(value);
}

}  // namespace

const EncodingTable& standard_encoding() { return kStandardEncoding; }
const EncodingTable& win_ansi_encoding() { return kWinAnsiEncoding; }
const EncodingTable& mac_roman_encoding() { return kMacRomanEncoding; }
const EncodingTable& mac_expert_encoding() { return kMacExpertEncoding; }
const EncodingTable& symbol_encoding() { return kSymbolEncoding; }
const EncodingTable& zapf_dingbats_encoding() { return kZapfDingbatsEncoding; }

const EncodingTable* encoding_table(std::string_view name) {
  if (name == "StandardEncoding") return &kStandardEncoding;
  if (name == "WinAnsiEncoding") return &kWinAnsiEncoding;
  if (name == "MacRomanEncoding") return &kMacRomanEncoding;
  if (name == "MacExpertEncoding") return &kMacExpertEncoding;
  // Some producers name PDFDocEncoding as a font encoding; its printable
  // ASCII part is what such fonts use.
  if (name == "PDFDocEncoding") return &kStandardEncoding;
  return nullptr;
}

const EncodingTable* builtin_encoding_for_font(std::string_view base_font) {
  // Drops everything through the last plus sign, so "ABCDEF+Symbol" becomes "Symbol". The tests
  // below compare prefixes only, so "SymbolMT" gets the Symbol table too.
  if (auto plus = base_font.rfind('+'); plus != std::string_view::npos) base_font.remove_prefix(plus + 1);
  if (starts_with_ascii_nocase(base_font, "symbol")) return &kSymbolEncoding;
  if (starts_with_ascii_nocase(base_font, "zapfdingbats") || starts_with_ascii_nocase(base_font, "dingbats")) {
    return &kZapfDingbatsEncoding;
  }
  return nullptr;
}

std::optional<char32_t> standard_glyph_unicode(std::string_view name) {
  // The list is grouped by name length, and kGlyphListStart holds where each group begins. This
  // check must come first, because the length and the length plus one both index that array.
  // Within a group the entries must be sorted by name for the binary search.
  if (name.size() > kGlyphListMaxLength) return std::nullopt;
  const GlyphListEntry* begin = kGlyphList + kGlyphListStart[name.size()];
  const GlyphListEntry* end = kGlyphList + kGlyphListStart[name.size() + 1];
  const GlyphListEntry* it =
      std::lower_bound(begin, end, name, [](const GlyphListEntry& e, std::string_view n) { return e.name < n; });
  if (it == end || it->name != name) return std::nullopt;
  return static_cast<char32_t>(it->value);
}

// The whole rest of the name after a prefix must be decimal digits: "gid12" gives 12, while "g12a"
// and a bare "g" give nothing.
std::optional<std::uint16_t> glyph_index_from_name(std::string_view name) {
  for (std::string_view prefix : {"glyph", "index", "cid", "gid", "g"}) {
    if (!starts_with_ascii_nocase(name, prefix)) continue;
    const std::string_view digits = name.substr(prefix.size());
    if (digits.empty()) continue;
    std::uint32_t value = 0;
    bool ok = true;
    for (char c : digits) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after each digit, so the value never exceeds 655,359 and a long run of digits
      // cannot wrap round to a valid index. 65535 is accepted, 65536 is not.
      if (value > 0xFFFF) {
        ok = false;
        break;
      }
    }
    if (ok) return static_cast<std::uint16_t>(value);
  }
  return std::nullopt;
}

std::optional<std::string> glyph_component_to_unicode(std::string_view component) {
  if (component.empty()) return std::nullopt;
  // The inner optional is returned as it is, so "uniD800" ends here without text instead of going
  // on to the glyph list.
  if (auto escaped = unicode_escape_name(component)) return *escaped;
  // Glyph-index names carry no text.
  if (glyph_index_from_name(component)) return std::nullopt;
  if (auto c = standard_glyph_unicode(component)) {
    std::string text;
    append_utf8(text, *c);
    return text;
  }
  // A single letter or digit that the glyph list lacks stands for itself.
  if (component.size() == 1 && is_ascii_alnum(component[0])) return std::string(component);
  return std::nullopt;
}

std::optional<std::string> glyph_name_to_unicode(std::string_view name) {
  if (name.empty() || name == ".notdef" || name == ".null") return std::nullopt;
  if (auto dot = name.find('.'); dot != std::string_view::npos) {
    // A name that starts with a dot has no base name to fall back on.
    if (dot == 0) return std::nullopt;
    name = name.substr(0, dot);  // "a.sc" is a variant of "a"
  }
  // The suffix is gone before the split, so "f_f_i.alt" is read as the three parts "f", "f" and
  // "i".
  if (name.find('_') == std::string_view::npos) return glyph_component_to_unicode(name);
  // A ligature such as "f_f_i": the text of its parts in order.
  std::string text;
  std::size_t start = 0;
  while (true) {
    const std::size_t underscore = name.find('_', start);
    const std::string_view part =
        name.substr(start, underscore == std::string_view::npos ? name.npos : underscore - start);
    auto part_text = glyph_component_to_unicode(part);
    // One part without text voids the whole name, so no partial text gets out. Empty parts, as in
    // "f__i" or "f_", fail the same way.
    if (!part_text) return std::nullopt;
    text += *part_text;
    if (underscore == std::string_view::npos) break;
    start = underscore + 1;
  }
  return text;
}

// Keeps only the first character of a longer text: "f_i" gives "f".
std::optional<char32_t> glyph_name_to_char(std::string_view name) {
  auto text = glyph_name_to_unicode(name);
  if (!text) return std::nullopt;
  return first_char(*text);
}

std::optional<std::string> glyph_name_text(std::string_view name) {
  // Extracted text should read as letters, not as ligature characters.
  for (std::string_view ligature : {"ff", "fi", "fl", "ffi", "ffl"}) {
    // Only the exact names match; one with a suffix, such as "fi.alt", takes the general path
    // below.
    if (name == ligature) return std::string(name);
  }
  return glyph_name_to_unicode(name);
}

// Gives nothing both for a code without a glyph name and for a name without text.
std::optional<char32_t> encoding_char(const EncodingTable& table, std::uint32_t code) {
  auto name = table.glyph_name(static_cast<std::uint8_t>(code & 0xFF));
  if (!name) return std::nullopt;
  return glyph_name_to_char(*name);
}

std::optional<char32_t> mac_roman_char(std::uint32_t code) { return encoding_char(kMacRomanEncoding, code); }

void append_utf8(std::string& out, char32_t c) {
  auto v = static_cast<std::uint32_t>(c);
  // Surrogates and values beyond U+10FFFF become U+FFFD, so what is appended is well-formed, as
  // first_char needs. U+1F600 comes out as F0 9F 98 80.
  if (!is_unicode_scalar(v)) v = 0xFFFD;
  if (v < 0x80) {
    out += static_cast<char>(v);
  } else if (v < 0x800) {
    out += static_cast<char>(0xC0 | (v >> 6));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    out += static_cast<char>(0xE0 | (v >> 12));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (v >> 18));
    out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
}

}  // namespace parvela::engine

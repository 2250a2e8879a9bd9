// Simple-font encodings: the built-in encoding tables, and turning glyph
// names into text and glyph indices.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/syntax/strings.h"

namespace parvela::engine {

// The glyph name of each one-byte code; an empty name means the code has none.
struct EncodingTable {
  std::array<std::string_view, 256> names;

  std::optional<std::string_view> glyph_name(std::uint8_t code) const {
    if (names[code].empty()) return std::nullopt;
    return names[code];
  }
};

// The static tables; every lookup below hands out references to these.
const EncodingTable& standard_encoding();
const EncodingTable& win_ansi_encoding();
const EncodingTable& mac_roman_encoding();
const EncodingTable& mac_expert_encoding();
const EncodingTable& symbol_encoding();
const EncodingTable& zapf_dingbats_encoding();

// By the exact name of an /Encoding entry; PDFDocEncoding gives
// StandardEncoding. Null for any other name.
const EncodingTable* encoding_table(std::string_view name);
// The built-in encoding of the symbolic standard fonts, by base font name
// (subset tag and letter case ignored); null for other fonts.
const EncodingTable* builtin_encoding_for_font(std::string_view base_font);

// The text a glyph name stands for, as UTF-8.
std::optional<std::string> glyph_name_to_unicode(std::string_view name);
// One component of a glyph name (no "." suffix, no "_" ligature parts).
std::optional<std::string> glyph_component_to_unicode(std::string_view component);
// The glyph id spelled by names such as "g12", "gid12", "glyph12", "cid12".
std::optional<std::uint16_t> glyph_index_from_name(std::string_view name);
// The first character of glyph_name_to_unicode.
std::optional<char32_t> glyph_name_to_char(std::string_view name);
// Like glyph_name_to_unicode, but the f-ligature names give their letters
// as plain text.
std::optional<std::string> glyph_name_text(std::string_view name);
// The character of the standard glyph list for a name.
std::optional<char32_t> standard_glyph_unicode(std::string_view name);

// The character of the code's glyph name in a table (low 8 bits of the code).
std::optional<char32_t> encoding_char(const EncodingTable& table, std::uint32_t code);
std::optional<char32_t> mac_roman_char(std::uint32_t code);

// UTF-8 helpers shared by the font modules.
void append_utf8(std::string& out, char32_t c);

}  // namespace parvela::engine

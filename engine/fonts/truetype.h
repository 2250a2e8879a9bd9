// TrueType and OpenType font programs: the table directory, metrics, widths,
// name and Unicode character map, and the lookups that the font loader,
// subsetting and embedding need.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

struct TableRecord {
  std::array<std::uint8_t, 4> tag{};
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

struct TrueTypeFont {
  std::string name;
  std::vector<std::uint16_t> widths;  // one per glyph, font units
  Bytes data;                         // owned copy; a leading 'true' reads 00 01 00 00 here
  std::vector<TableRecord> tables;    // directory in file order
  std::map<std::uint32_t, std::uint16_t> cmap;
  std::uint16_t units_per_em = 1000;
  std::int16_t ascent = 0;
  std::int16_t descent = 0;
  std::uint16_t num_glyphs = 0;

  // The glyph's bytes in glyf (possibly empty); nothing when unlocatable.
  std::optional<ByteSpan> glyph_range(std::uint16_t gid) const;
  std::uint16_t gid_for_char(std::uint32_t code_point) const;
  std::vector<std::uint16_t> cmap_glyph_set() const;
  bool same_glyphs(const TrueTypeFont& other, std::span<const std::uint16_t> gids) const;
  // The advance in thousandths of an em, from the parsed widths; nothing for
  // an unknown glyph or a width of 0.
  std::optional<std::uint16_t> glyph_width_1000(std::uint16_t gid) const;
  // The table's bytes, by the first directory record with the tag, when it
  // lies inside the data.
  std::optional<ByteSpan> table(std::string_view tag) const;
};

struct CmapSubtable {
  std::uint16_t platform_id = 0;
  std::uint16_t encoding_id = 0;
  std::map<std::uint32_t, std::uint16_t> map;
};

Result<TrueTypeFont> parse_truetype(ByteSpan bytes);

std::vector<CmapSubtable> truetype_cmap_tables(ByteSpan bytes);
std::uint16_t truetype_glyph_count(ByteSpan bytes);
std::map<std::string, std::uint16_t> truetype_glyph_names(ByteSpan bytes);
std::optional<std::uint16_t> truetype_gid_for_unicode(ByteSpan bytes, std::uint32_t code_point);
// Reads only the directory and the head, hhea, maxp and hmtx fields it needs,
// so calling it once per glyph stays cheap; a caller holding a parsed
// TrueTypeFont uses its glyph_width_1000 instead.
std::optional<std::uint16_t> truetype_glyph_width_1000(ByteSpan bytes, std::uint16_t gid);

std::vector<std::uint16_t> collect_u16_be(ByteSpan bytes);

// UTF-8 with every invalid sequence replaced by U+FFFD; the font readers use
// it for names stored in programs.
std::string decode_utf8_lossy(ByteSpan bytes);

}  // namespace parvela::engine

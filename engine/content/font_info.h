// Font records for content interpretation: everything a shown string needs
// from a font resource (code splitting, Unicode text, glyph ids, widths) in
// one immutable record, loaded from simple, Type 3 and Type0 font
// dictionaries, and the tolerant reader of ToUnicode maps that fills its
// Unicode side.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/fonts/glyphmap.h"
#include "engine/content/graphics.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

class Document;

// CIDs past this are beyond what any CIDFont can hold (glyph ids are 16
// bits), so a W range entry is clipped here instead of filling four
// thousand million codes.
inline constexpr std::uint32_t kMaxCid = 0xFFFF;
// Width entries one W array may write, counting rewrites of the same CID: a
// few hundred repeated full ranges must not turn into billions of writes.
inline constexpr std::size_t kMaxWidthWrites = std::size_t{1} << 20;
// Codes one ToUnicode map may write, for the same reason; real maps of the
// largest CJK fonts write a few hundred thousand at most.
inline constexpr std::size_t kMaxToUnicodeWrites = std::size_t{1} << 19;
// Widths are clamped here: no glyph is a thousand ems wide, and the advance
// arithmetic stays far from overflow.
inline constexpr std::uint32_t kMaxGlyphWidth = 1'000'000;

struct FontInfo {
  FontCodeMaps code_map;
  std::string base_font;  // as written, subset prefix kept
  std::string font_family;
  std::optional<Bytes> font_program;  // decoded FontFile2, FontFile3 or FontFile
  // `font_program` as loaded when it is a CFF program, kept so that drawing
  // does not parse it a second time.
  std::shared_ptr<const CffFont> cff_program;
  std::optional<std::string> encoding_name;
  std::optional<std::string> cmap_name;
  std::optional<Bytes> cid_to_gid_map;
  // In 1/1000 text-space units (glyph-space units for Type 3), by code for
  // simple and Type 3 fonts and by CID for Type0 fonts. Whole numbers except
  // for Type 3 fonts, whose glyph space may be anything from a thousandth to
  // a whole unit, so that a width of 0.6 must stay 0.6.
  std::unordered_map<std::uint32_t, double> widths;
  std::unordered_map<std::uint32_t, char32_t> unicode_chars;
  std::unordered_map<std::uint32_t, std::u32string> unicode_texts;
  std::map<std::uint32_t, std::string> type3_glyph_names;
  std::map<std::string, Bytes> type3_char_procs;
  // The Type 3 font's /Resources (resolved), for drawing its glyph
  // procedures; null when it has none.
  Object type3_resources;
  // W2: w1y, vx, vy by CID.
  std::unordered_map<std::uint32_t, std::array<double, 3>> vertical_metrics;
  Matrix font_matrix{0.001, 0, 0, 0.001, 0, 0};
  std::int64_t flags = 0;
  double italic_angle = 0;
  double font_weight = 0;
  double stem_v = 0;
  // DW2: vy and w1y.
  std::array<double, 2> default_vertical_metrics{880, -1000};
  std::uint32_t default_width = 600;
  bool is_composite = false;
  bool is_type3 = false;
  // Writes left to the ToUnicode reader.
  std::size_t tounicode_budget = kMaxToUnicodeWrites;

  std::optional<std::uint16_t> glyph_for_code(std::uint32_t code) const;
  std::optional<char32_t> unicode_for_code(std::uint32_t code) const;
  // By code for simple and Type 3 fonts, by CID for Type0 fonts.
  double glyph_width(std::uint32_t code_or_cid) const;
  // Records a ToUnicode text unless it holds nothing but U+0000.
  void add_tounicode(std::uint32_t code, std::u32string_view text);
  // The font has a composite code map whose CMap is vertical.
  bool vertical() const;
  // The largest code a string can produce with this font: 255 for simple
  // fonts, else by the longest codespace range.
  std::uint32_t max_code() const;
};

// Loads one font dictionary (or stream); never fails: what cannot be read is
// left out, and an unusable object gives the default record.
FontInfo load_font_info(const Document* document, const Object& font);

// Fills flags, italic_angle, font_weight, stem_v and font_family.
void read_font_descriptor(const Document* document, const Object& font_dict, FontInfo& font);
std::optional<Bytes> find_font_program(const Document* document, const Object& font_dict);

// Reads the bfchar and bfrange sections of a ToUnicode map into the font.
void read_tounicode(const Document* document, const Object& tounicode, FontInfo& font);
void read_tounicode_text(std::string_view text, FontInfo& font);

// Style bits of a font, from its names and descriptor.
inline constexpr std::uint32_t kStyleSerif = 0x1;
inline constexpr std::uint32_t kStyleFixedPitch = 0x100;
inline constexpr std::uint32_t kStyleBold = 0x10000;
inline constexpr std::uint32_t kStyleItalic = 0x1000000;
std::uint32_t classify_font_style(const FontInfo& font);

}  // namespace parvela::engine

/*
 * Reads TrueType and OpenType programs directly from their bytes: the table directory first, then
 * single tables as spans checked against the data. parse_truetype copies the program into a
 * TrueTypeFont and fills in metrics, name and character map, and the member functions later find
 * further tables through the stored directory. The free functions answer narrower questions from
 * raw bytes, most of them without building that object. Both routes share the cmap format readers,
 * which drop glyph ids beyond the glyph count and draw on a common step budget. FreeType is used
 * only as a fallback when looking up one character.
 */
#include "engine/fonts/truetype.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "engine/syntax/byte_reader.h"
#include "engine/fonts/encodings.h"

namespace parvela::engine {

namespace {

#include "engine/fonts/truetype_names_gen.inc"

// A format 4 or 12 subtable may list overlapping segments or groups of up to
// 65,536 codes each, and many encoding records may point at the same
// subtable, so a hostile cmap could ask for billions of steps. Real fonts map
// a few hundred thousand codes at most over all their subtables; one reading
// of a font's cmap stops after this many.
constexpr std::size_t kMaxCmapCodeSteps = std::size_t{1} << 19;
// A format 12 group covers at most this many codes.
constexpr std::uint32_t kMaxGroupCodes = 65'536;

using CodeMap = std::map<std::uint32_t, std::uint16_t>;

// The code steps left for one reading of a cmap table.
struct CmapBudget {
  // Counts codes visited, not codes stored, so segments that yield no glyph use it up too. Callers
  // pass one object by reference through every subtable they read, which makes the limit of
  // 524,288 a total.
  std::size_t left = kMaxCmapCodeSteps;
  bool take() {
    if (left == 0) return false;
    --left;
    return true;
  }
};

bool tag_is(ByteSpan tag, std::string_view want) {
  return tag.size() == 4 && want.size() == 4 &&
         std::equal(tag.begin(), tag.end(), want.begin(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

// A working copy whose leading 'true' reads as the TrueType version tag.
Bytes normalized_copy(ByteSpan bytes) {
  Bytes copy(bytes.begin(), bytes.end());
  // parse_truetype accepts only the version tag and 'OTTO', so this rewrite is what lets a 'true'
  // font through. The length stays the same, and with it every table offset.
  if (copy.size() >= 4 && tag_is(ByteSpan(copy).first(4), "true")) {
    copy[0] = 0;
    copy[1] = 1;
    copy[2] = 0;
    copy[3] = 0;
  }
  return copy;
}

// The directory records of a parse: read while they fit in the data.
std::vector<TableRecord> read_directory(ByteSpan data) {
  std::vector<TableRecord> out;
  const std::uint16_t count = read_u16_at(data, 4).value_or(0);
  // Record i ends at byte 28 + 16 * i. A directory cut short gives the records that are whole, and
  // a missing table shows up later in find_table.
  for (std::size_t i = 0; i < count && 28 + 16 * i <= data.size(); ++i) {
    const std::size_t at = 12 + 16 * i;
    TableRecord r;
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), 4, r.tag.begin());
    r.offset = read_u32_at(data, at + 8).value_or(0);
    r.length = read_u32_at(data, at + 12).value_or(0);
    out.push_back(r);
  }
  return out;
}

std::optional<ByteSpan> find_table(ByteSpan data, const std::vector<TableRecord>& tables, std::string_view tag) {
  for (const auto& r : tables) {
    // The first record with the tag decides. A later duplicate is not tried, even when the first
    // one gives no span.
    if (tag_is(r.tag, tag)) return sub_span(data, r.offset, r.length);
  }
  return std::nullopt;
}

void map_format4(ByteSpan sub, std::uint32_t glyph_count, CodeMap& out, CmapBudget& budget) {
  const std::size_t room = sub.size();
  if (room < 14) return;
  const std::uint16_t seg_x2 = read_u16_at(sub, 6).value_or(0);
  // Four parallel arrays of e bytes each follow: end codes at 14, then two padding bytes, start
  // codes at 16 + e, deltas at 16 + 2e and range offsets at 16 + 3e. With seg_x2 = 4 they start at
  // 14, 20, 24 and 28 and end at 32, the 4 * e + 16 tested below. Clearing the low bit keeps e in
  // step with segs when the field is odd.
  const std::size_t e = seg_x2 & ~1u;
  const std::size_t segs = seg_x2 / 2;
  if (room < e + 14 || segs == 0 || room < 4 * e + 16) return;
  for (std::size_t i = 0; i < segs; ++i) {
    const std::uint16_t end = read_u16_at(sub, 14 + 2 * i).value_or(0);
    const std::uint16_t start = read_u16_at(sub, 16 + e + 2 * i).value_or(0);
    const std::uint16_t delta = read_u16_at(sub, 16 + 2 * e + 2 * i).value_or(0);
    const std::size_t iro_at = 16 + 3 * e + 2 * i;
    const std::uint16_t iro = read_u16_at(sub, iro_at).value_or(0);
    // A segment starting at 0xFFFF is the customary end marker, so segments after it are not read.
    if (start == 0xFFFF) break;
    if (end < start) continue;
    // The hint affects speed only; a stale one still leads to the right place. Where segments
    // overlap, the later one overwrites the earlier.
    auto hint = out.lower_bound(start);
    // The counter is wider than 16 bits because end may be 0xFFFF, which a 16-bit counter could
    // never pass.
    for (std::uint32_t c = start; c <= end; ++c) {
      if (!budget.take()) return;
      std::uint32_t g = 0;
      if (iro == 0) {
        // Deltas are added modulo 65,536, so a negative one works as unsigned: code 65 with delta
        // 0xFFE2 (-30) gives glyph 35.
        g = (c + delta) & 0xFFFF;
      } else {
        // The range offset counts from its own position in the subtable. With iro_at = 28 and iro
        // = 4, the second code of the segment reads its glyph at byte 34. A stored zero means no
        // glyph, so the delta must not be added to it.
        const auto v = read_u16_at(sub, iro_at + iro + 2 * (c - start));
        if (!v || *v == 0) continue;
        g = (*v + delta) & 0xFFFF;
      }
      // Codes mostly arrive in ascending order: insert next to the last one.
      if (g != 0 && g < glyph_count) hint = std::next(out.insert_or_assign(hint, c, static_cast<std::uint16_t>(g)));
    }
  }
}

void map_format12(ByteSpan sub, std::uint32_t glyph_count, CodeMap& out, CmapBudget& budget) {
  const std::size_t room = sub.size();
  if (room < 16) return;
  const std::uint32_t groups = read_u32_at(sub, 12).value_or(0);
  if (groups == 0) return;
  // Bounded by the 12-byte groups that fit after the 16-byte header, whatever count the header
  // claims.
  for (std::size_t i = 0; i < groups && i < (room - 16) / 12; ++i) {
    const std::size_t at = 16 + 12 * i;
    const std::uint32_t first = read_u32_at(sub, at).value_or(0);
    std::uint32_t last = read_u32_at(sub, at + 4).value_or(0);
    const std::uint32_t start_gid = read_u32_at(sub, at + 8).value_or(0);
    if (last < first) continue;
    // Cuts an oversized group instead of dropping it: 0x20000..0x3FFFF is read as
    // 0x20000..0x2FFFF. The sum cannot overflow, since last was at least that far above first.
    if (last - first >= kMaxGroupCodes) last = first + (kMaxGroupCodes - 1);
    auto hint = out.lower_bound(first);
    // A 64-bit counter lets the loop end when last is 0xFFFFFFFF.
    for (std::uint64_t c = first; c <= last; ++c) {
      if (!budget.take()) return;
      const std::uint32_t g = ((start_gid & 0xFFFF) + static_cast<std::uint32_t>(c - first)) & 0xFFFF;
      if (g < glyph_count) {
        hint = std::next(out.insert_or_assign(hint, static_cast<std::uint32_t>(c), static_cast<std::uint16_t>(g)));
      }
    }
  }
}

void map_format6(ByteSpan sub, std::uint32_t glyph_count, CodeMap& out, CmapBudget& budget) {
  if (sub.size() < 10) return;
  const std::uint16_t first = read_u16_at(sub, 6).value_or(0);
  const std::uint16_t count = read_u16_at(sub, 8).value_or(0);
  // The glyph array must be present in full; a truncated one maps nothing. With first = 32 and
  // count = 3, codes 32..34 read their glyphs at bytes 10, 12 and 14.
  if (count == 0 || sub.size() < 10 + 2 * std::size_t{count}) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!budget.take()) return;
    const std::uint16_t g = read_u16_at(sub, 10 + 2 * i).value_or(0);
    if (g == 0 || g >= glyph_count) continue;
    out[first + i] = g;
  }
}

void map_format0(ByteSpan sub, std::uint32_t glyph_count, CodeMap& out, CmapBudget& budget) {
  // Six header bytes and one glyph byte for each of the 256 codes.
  if (sub.size() < 262) return;
  for (std::uint32_t c = 0; c < 256; ++c) {
    if (!budget.take()) return;
    const std::uint8_t g = sub[6 + c];
    if (g != 0 && g < glyph_count) out[c] = g;
  }
}

// Chooses a single subtable and reads that one alone. If its format is not 4, 6 or 12 the map
// stays empty, and no other subtable is tried.
CodeMap read_unicode_cmap(ByteSpan cmap, std::uint16_t num_glyphs) {
  CodeMap out;
  if (cmap.size() <= 3) return out;
  const std::uint16_t count = read_u16_at(cmap, 2).value_or(0);
  std::optional<std::uint32_t> chosen;
  for (std::size_t f = 0; f < count && f < (cmap.size() - 4) / 8; ++f) {
    const std::uint16_t platform = read_u16_at(cmap, 4 + 8 * f).value_or(0);
    const std::uint16_t encoding = read_u16_at(cmap, 6 + 8 * f).value_or(0);
    const std::uint32_t offset = read_u32_at(cmap, 8 + 8 * f).value_or(0);
    // Windows Unicode BMP (3, 1) wins wherever it stands in the list. Without it the last platform
    // 0 record is used, because each one overwrites the choice before it.
    if (platform == 3 && encoding == 1) {
      chosen = offset;
      break;
    }
    if (platform == 0) chosen = offset;
  }
  // Leaves at least the two bytes of the format field. The size comparison has to come before the
  // subtraction, which would otherwise wrap.
  if (!chosen || *chosen >= cmap.size() || cmap.size() - *chosen < 2) return out;
  const ByteSpan sub = cmap.subspan(*chosen);
  CmapBudget budget;
  switch (read_u16_at(sub, 0).value_or(0)) {
    case 4:
      map_format4(sub, num_glyphs, out, budget);
      break;
    case 6:
      map_format6(sub, num_glyphs, out, budget);
      break;
    case 12:
      map_format12(sub, num_glyphs, out, budget);
      break;
    default:
      break;
  }
  return out;
}

// A surrogate without its partner becomes U+FFFD. An odd last byte is not dropped: collect_u16_be
// pads it to a full unit.
std::string decode_utf16_be(ByteSpan bytes) {
  const auto units = collect_u16_be(bytes);
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, U'\uFFFD');
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::string read_font_name(std::optional<ByteSpan> table) {
  if (!table || table->size() < 6) return "Unknown";
  const ByteSpan t = *table;
  const std::uint16_t count = read_u16_at(t, 2).value_or(0);
  const std::uint16_t string_offset = read_u16_at(t, 4).value_or(0);
  // Name id 4 is the full font name and 1 the family. The ids form the outer loop so that a full
  // name anywhere in the table beats a family name listed earlier.
  for (std::uint16_t want : {std::uint16_t{4}, std::uint16_t{1}}) {
    for (std::size_t k = 0; k < count && 18 + 12 * k <= t.size(); ++k) {
      const std::size_t at = 6 + 12 * k;
      if (read_u16_at(t, at + 6).value_or(0) != want) continue;
      const std::uint16_t platform = read_u16_at(t, at).value_or(0);
      const std::uint16_t length = read_u16_at(t, at + 8).value_or(0);
      const std::uint16_t offset = read_u16_at(t, at + 10).value_or(0);
      const auto text = sub_span(t, std::uint64_t{string_offset} + offset, length);
      // A record whose text falls outside the table is passed over, and the search goes on to the
      // next one with the same id.
      if (!text) continue;
      if (platform == 3) return decode_utf16_be(*text);
      std::string out;
      for (std::uint8_t b : *text) append_utf8(out, b);
      return out;
    }
  }
  return "Unknown";
}

// Returns exactly num_glyphs advances. Each hmtx record takes four bytes with the advance first,
// and glyphs past the last readable record repeat it: advances 500 and 600 for four glyphs give
// 500, 600, 600, 600. Without an hmtx table all are 0.
std::vector<std::uint16_t> read_widths(std::optional<ByteSpan> hmtx, std::uint16_t num_glyphs, std::uint16_t metrics) {
  std::vector<std::uint16_t> widths;
  widths.reserve(num_glyphs);  // bounded by the 16-bit count
  std::uint16_t last = 0;
  for (std::size_t j = 0; j < num_glyphs; ++j) {
    if (j < metrics && hmtx && hmtx->size() >= 4 * j + 2) last = read_u16_at(*hmtx, 4 * j).value_or(0);
    widths.push_back(last);
  }
  return widths;
}

std::uint16_t width_to_1000(std::uint16_t w, std::uint16_t units_per_em) {
  // Prevents a division by zero when the head table gives 0 units. In a normal font an advance of
  // 1229 at 2048 units per em becomes 600.
  const double u = units_per_em < 2 ? 1.0 : units_per_em;
  const double v = std::round(static_cast<double>(w) * 1000.0 / u);
  // The clamp must precede the cast, since converting a double outside the 16-bit range is
  // undefined behaviour.
  return static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0));
}

// The records examined by the free functions: as many as fit after the
// 12-byte header.
std::vector<TableRecord> scan_directory(ByteSpan data) {
  std::vector<TableRecord> out;
  const std::uint16_t count = read_u16_at(data, 4).value_or(0);
  // The data must hold at least 12 bytes, or the subtraction wraps; callers return early for
  // anything shorter.
  for (std::size_t i = 0; i < count && i < (data.size() - 12) / 16; ++i) {
    const std::size_t at = 12 + 16 * i;
    TableRecord r;
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), 4, r.tag.begin());
    r.offset = read_u32_at(data, at + 8).value_or(0);
    r.length = read_u32_at(data, at + 12).value_or(0);
    out.push_back(r);
  }
  return out;
}

std::uint16_t glyph_count_of(ByteSpan data, const std::vector<TableRecord>& dir) {
  for (const auto& r : dir) {
    // The sum is made in 64 bits so that an offset near the 32-bit limit cannot wrap past the
    // test. Unlike find_table, this skips a maxp record that does not fit and tries the next, and
    // it ignores the recorded length.
    if (tag_is(r.tag, "maxp") && std::uint64_t{r.offset} + 6 <= data.size())
      return read_u16_at(data, r.offset + 4).value_or(0);
  }
  return 0;
}

// Opens and closes a FreeType library of its own on each call. FT_New_Memory_Face does not copy
// the bytes, so they must stay alive until FT_Done_Face, which in turn has to run before the
// library is released.
std::optional<std::uint16_t> freetype_gid_for_unicode(ByteSpan bytes, std::uint32_t code_point) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return std::nullopt;
  std::optional<std::uint16_t> result;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) == 0) {
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
      const FT_UInt g = FT_Get_Char_Index(face, code_point);
      // FreeType returns 0 for a character the font does not map.
      if (g != 0 && g <= 0xFFFF) result = static_cast<std::uint16_t>(g);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return result;
}

}  // namespace

std::vector<std::uint16_t> collect_u16_be(ByteSpan bytes) {
  std::vector<std::uint16_t> out;
  out.reserve((bytes.size() + 1) / 2);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    // An odd last byte is taken as the high half of a unit: 00 41 42 gives 0x0041 and 0x4200.
    const std::uint16_t lo = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    out.push_back(static_cast<std::uint16_t>((bytes[i] << 8) | lo));
  }
  return out;
}

// Unlike utf8_lossy, one U+FFFD stands for the whole run of bytes consumed by a failed sequence.
// For E2 82 41 the loop stops with k = 2, so the result is one U+FFFD followed by "A".
std::string decode_utf8_lossy(ByteSpan bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t b0 = bytes[i];
    std::size_t len = 0;
    std::uint32_t value = 0;
    std::uint32_t min = 0;
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2, value = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, value = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, value = b0 & 0x07, min = 0x10000;
    }
    std::size_t k = 1;
    while (len != 0 && k < len && i + k < bytes.size() && (bytes[i + k] & 0xC0) == 0x80) {
      value = (value << 6) | (bytes[i + k] & 0x3F);
      ++k;
    }
    // Catches a bad lead byte, a sequence cut short, an overlong form, and a surrogate or
    // out-of-range value.
    if (len == 0 || k < len || value < min || !is_unicode_scalar(value)) {
      append_utf8(out, U'\uFFFD');
      i += std::max<std::size_t>(k, 1);
      continue;
    }
    append_utf8(out, static_cast<char32_t>(value));
    i += len;
  }
  return out;
}

// Fails on a short program, an unknown tag, or a missing head, hhea or maxp table. The hmtx, name
// and cmap tables are optional and leave zero widths, the name "Unknown" or an empty map. Fields
// in a table too short to hold them take defaults.
Result<TrueTypeFont> parse_truetype(ByteSpan bytes) {
  if (bytes.size() < 12) return std::unexpected(PdfError::malformed("Font data too short"));
  TrueTypeFont font;
  font.data = normalized_copy(bytes);
  const ByteSpan data(font.data);
  const ByteSpan head_tag = data.first(4);
  if (!tag_is(head_tag, std::string_view("\0\1\0\0", 4)) && !tag_is(head_tag, "OTTO")) {
    return std::unexpected(PdfError::malformed("Not a TrueType/OpenType font"));
  }
  // The records hold offsets, not spans, so they remain usable with font.data after the font is
  // moved or copied.
  font.tables = read_directory(data);
  const auto head = find_table(data, font.tables, "head");
  if (!head) return std::unexpected(PdfError::malformed("Missing 'head' table"));
  font.units_per_em = head->size() >= 20 ? read_u16_at(*head, 18).value_or(1000) : 1000;
  const auto hhea = find_table(data, font.tables, "hhea");
  if (!hhea) return std::unexpected(PdfError::malformed("Missing 'hhea' table"));
  // The stored 16 bits are signed; a descent of 0xFF38 means -200.
  font.ascent = static_cast<std::int16_t>(hhea->size() >= 6 ? read_u16_at(*hhea, 4).value_or(0) : 0);
  font.descent = static_cast<std::int16_t>(hhea->size() >= 8 ? read_u16_at(*hhea, 6).value_or(0) : 0);
  const std::uint16_t metrics = hhea->size() >= 36 ? read_u16_at(*hhea, 34).value_or(0) : 0;
  const auto maxp = find_table(data, font.tables, "maxp");
  if (!maxp) return std::unexpected(PdfError::malformed("Missing 'maxp' table"));
  font.num_glyphs = maxp->size() >= 6 ? read_u16_at(*maxp, 4).value_or(0) : 0;
  font.widths = read_widths(find_table(data, font.tables, "hmtx"), font.num_glyphs, metrics);
  font.name = read_font_name(find_table(data, font.tables, "name"));
  if (const auto cmap = find_table(data, font.tables, "cmap")) font.cmap = read_unicode_cmap(*cmap, font.num_glyphs);
  return font;
}

std::optional<ByteSpan> TrueTypeFont::table(std::string_view tag) const { return find_table(data, tables, tag); }

// The outline bytes of a glyph. An empty span is a valid answer, meaning a glyph without an
// outline such as a space, while nullopt means that the glyph or a needed table could not be found
// or its offsets do not fit.
std::optional<ByteSpan> TrueTypeFont::glyph_range(std::uint16_t gid) const {
  if (gid >= num_glyphs) return std::nullopt;
  const auto head = table("head");
  const auto loca = table("loca");
  const auto glyf = table("glyf");
  if (!head || !loca || !glyf) return std::nullopt;
  const bool long_form = head->size() > 51 && read_u16_at(*head, 50).value_or(0) == 1;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  if (long_form) {
    // A glyph ends where the next one starts, so loca must also hold the entry after gid.
    if (loca->size() < 4 * std::size_t{gid} + 8) return std::nullopt;
    start = read_u32_at(*loca, 4 * std::size_t{gid}).value_or(0);
    end = read_u32_at(*loca, 4 * std::size_t{gid} + 4).value_or(0);
  } else {
    if (loca->size() < 2 * std::size_t{gid} + 4) return std::nullopt;
    // The short form stores half the byte offset: entries 100 and 150 mean bytes 200..300 of glyf.
    start = 2 * std::uint64_t{read_u16_at(*loca, 2 * std::size_t{gid}).value_or(0)};
    end = 2 * std::uint64_t{read_u16_at(*loca, 2 * std::size_t{gid} + 2).value_or(0)};
  }
  if (end < start || end > glyf->size()) return std::nullopt;
  return glyf->subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// 0 means that the character is unmapped; glyph 0 is the font's missing-glyph shape.
std::uint16_t TrueTypeFont::gid_for_char(std::uint32_t code_point) const {
  const auto it = cmap.find(code_point);
  return it == cmap.end() ? 0 : it->second;
}

std::vector<std::uint16_t> TrueTypeFont::cmap_glyph_set() const {
  // Glyph 0 is included even when the map is empty. The result is sorted without duplicates.
  std::vector<std::uint16_t> out{0};
  for (const auto& [code, gid] : cmap) out.push_back(gid);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Not symmetric: this font may have more glyphs than the other, but not fewer. Units per em must
// agree, because outlines and advances are compared as raw values in those units.
bool TrueTypeFont::same_glyphs(const TrueTypeFont& other, std::span<const std::uint16_t> gids) const {
  if (units_per_em != other.units_per_em || num_glyphs < other.num_glyphs) return false;
  bool any_outline = false;
  for (std::uint16_t g : gids) {
    if (g == 0) continue;
    const auto mine = glyph_range(g);
    const auto theirs = other.glyph_range(g);
    if (!mine || !theirs || !std::equal(mine->begin(), mine->end(), theirs->begin(), theirs->end())) return false;
    const std::uint16_t w1 = g < widths.size() ? widths[g] : 0;
    const std::uint16_t w2 = g < other.widths.size() ? other.widths[g] : 0;
    if (w1 != w2) return false;
    if (!mine->empty()) any_outline = true;
  }
  // Glyphs that are all blank prove nothing about two fonts being alike, so at least one compared
  // outline must have bytes. An empty list, or one holding only glyph 0, gives false as well.
  return any_outline;
}

std::optional<std::uint16_t> TrueTypeFont::glyph_width_1000(std::uint16_t gid) const {
  // An advance of zero is reported as no width, the same as a glyph beyond the table.
  if (gid >= widths.size() || widths[gid] == 0) return std::nullopt;
  return width_to_1000(widths[gid], units_per_em);
}

std::vector<CmapSubtable> truetype_cmap_tables(ByteSpan bytes) {
  std::vector<CmapSubtable> out;
  if (bytes.size() <= 11) return out;
  const Bytes copy = normalized_copy(bytes);
  const ByteSpan data(copy);
  const auto dir = scan_directory(data);
  // If no usable maxp table exists this is 0, every glyph id then fails the range test in the
  // format readers, and the result is empty.
  const std::uint16_t glyph_count = glyph_count_of(data, dir);
  const auto rec = std::find_if(dir.begin(), dir.end(), [](const TableRecord& r) { return tag_is(r.tag, "cmap"); });
  // The minimum of four bytes also keeps cmap->size() - 2 below from wrapping.
  if (rec == dir.end() || rec->length < 4) return out;
  const auto cmap = sub_span(data, rec->offset, rec->length);
  if (!cmap) return out;
  const std::uint16_t count = read_u16_at(*cmap, 2).value_or(0);
  // Shared by all subtables: once it is spent, the one being read keeps what it has so far and
  // later ones come out empty.
  CmapBudget budget;
  for (std::size_t v = 0; v < count && 8 * v + 12 <= cmap->size(); ++v) {
    CmapSubtable sub;
    sub.platform_id = read_u16_at(*cmap, 4 + 8 * v).value_or(0);
    sub.encoding_id = read_u16_at(*cmap, 6 + 8 * v).value_or(0);
    const std::uint32_t offset = read_u32_at(*cmap, 8 + 8 * v).value_or(0);
    if (offset > cmap->size() - 2) continue;
    const ByteSpan body = cmap->subspan(offset);
    // The fallback cannot be 0 here, because 0 is a format that this function reads.
    switch (read_u16_at(body, 0).value_or(0xFFFF)) {
      case 0:
        map_format0(body, glyph_count, sub.map, budget);
        break;
      case 4:
        map_format4(body, glyph_count, sub.map, budget);
        break;
      case 6:
        map_format6(body, glyph_count, sub.map, budget);
        break;
      case 12:
        map_format12(body, glyph_count, sub.map, budget);
        break;
      default:
        break;
    }
    // Subtables that map nothing are left out, so positions in the result need not match those of
    // the encoding records.
    if (!sub.map.empty()) out.push_back(std::move(sub));
  }
  return out;
}

std::uint16_t truetype_glyph_count(ByteSpan bytes) {
  if (bytes.size() <= 11) return 0;
  return glyph_count_of(bytes, scan_directory(bytes));
}

std::map<std::string, std::uint16_t> truetype_glyph_names(ByteSpan bytes) {
  std::map<std::string, std::uint16_t> out;
  if (bytes.size() <= 11) return out;
  const auto dir = scan_directory(bytes);
  const auto rec = std::find_if(dir.begin(), dir.end(), [](const TableRecord& r) { return tag_is(r.tag, "post"); });
  if (rec == dir.end()) return out;
  const auto post = sub_span(bytes, rec->offset, rec->length);
  if (!post || post->size() < 32) return out;
  const std::uint32_t version = read_u32_at(*post, 0).value_or(0);
  // Version 1.0 stores no names: the glyphs follow the standard Macintosh order, so the position
  // in the table is the glyph id. The font's own glyph count is not consulted.
  if (version == 0x00010000) {
    for (std::size_t g = 0; g < std::size(kMacGlyphNames); ++g)
      out[std::string(kMacGlyphNames[g])] = static_cast<std::uint16_t>(g);
    return out;
  }
  if (version != 0x00020000 || post->size() < 34) return out;
  const std::uint16_t n = read_u16_at(*post, 32).value_or(0);
  if (post->size() < 34 + 2 * std::size_t{n}) return out;
  std::vector<std::string> strings;
  // The names follow the index array as length-prefixed strings. They are collected first, since
  // the indices refer to them by position.
  ByteReader in(*post, 34 + 2 * std::size_t{n});
  while (auto len = in.peek()) {
    in.next();
    const auto text = in.take(*len);
    // A string that runs past the table ends the list, but the ones before it stay usable.
    if (!text) break;
    strings.push_back(decode_utf8_lossy(*text));
  }
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint16_t index = read_u16_at(*post, 34 + 2 * j).value_or(0);
    // Indices below 258 select a standard name and the rest count into the stored strings, so 260
    // is strings[2]. A glyph whose string is absent gets no name, and when two glyphs share a name
    // the higher id wins.
    if (index < 258) {
      out[std::string(kMacGlyphNames[index])] = static_cast<std::uint16_t>(j);
    } else if (index - 258u < strings.size()) {
      out[strings[index - 258u]] = static_cast<std::uint16_t>(j);
    }
  }
  return out;
}

// Tries the font's own map first, then FreeType, which can also read programs that parse_truetype
// refuses and cmap formats that read_unicode_cmap skips.
std::optional<std::uint16_t> truetype_gid_for_unicode(ByteSpan bytes, std::uint32_t code_point) {
  if (auto font = parse_truetype(bytes)) {
    const std::uint16_t g = font->gid_for_char(code_point);
    if (g != 0) return g;
  }
  if (bytes.empty()) return std::nullopt;
  return freetype_gid_for_unicode(bytes, code_point);
}

std::optional<std::uint16_t> truetype_glyph_width_1000(ByteSpan bytes, std::uint16_t gid) {
  // The same answer as parse_truetype followed by TrueTypeFont::glyph_width_1000,
  // without copying the program or reading its character map.
  if (bytes.size() < 12) return std::nullopt;
  const ByteSpan tag = bytes.first(4);
  // The bytes are not normalized here, so 'true' has to be accepted by name.
  if (!tag_is(tag, std::string_view("\0\1\0\0", 4)) && !tag_is(tag, "OTTO") && !tag_is(tag, "true"))
    return std::nullopt;
  const auto dir = read_directory(bytes);
  const auto head = find_table(bytes, dir, "head");
  const auto hhea = find_table(bytes, dir, "hhea");
  const auto maxp = find_table(bytes, dir, "maxp");
  if (!head || !hhea || !maxp) return std::nullopt;
  const std::uint16_t units = head->size() >= 20 ? read_u16_at(*head, 18).value_or(1000) : 1000;
  const std::uint16_t metrics = hhea->size() >= 36 ? read_u16_at(*hhea, 34).value_or(0) : 0;
  const std::uint16_t num_glyphs = maxp->size() >= 6 ? read_u16_at(*maxp, 4).value_or(0) : 0;
  if (gid >= num_glyphs) return std::nullopt;
  const auto hmtx = find_table(bytes, dir, "hmtx");
  // Glyphs past the last metric, or past a short table, repeat the last
  // advance that could be read.
  if (!hmtx || metrics == 0 || hmtx->size() < 2) return std::nullopt;
  // The smallest of the glyph itself, the last metric, and the last record whose advance fits. For
  // gid 10 with 4 metrics and a 10-byte table that is min(10, 3, 2) = 2, read at byte 8, the same
  // value read_widths would repeat.
  const std::size_t last = std::min({std::size_t{gid}, std::size_t{metrics} - 1, (hmtx->size() - 2) / 4});
  const std::uint16_t w = read_u16_at(*hmtx, 4 * last).value_or(0);
  if (w == 0) return std::nullopt;
  return width_to_1000(w, units);
}

}  // namespace parvela::engine

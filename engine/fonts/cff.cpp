/*
 * Reads a Compact Font Format font into lookup tables and runs its Type 2 charstrings to get glyph
 * widths and outlines. load_cff_font walks the header, INDEXes and DICTs, then derives the
 * charset, name and encoding maps, and finally copies the bytes into the font. Subroutines and
 * charstrings are kept as offsets from the start of those bytes, so they stay valid for the copy.
 * glyph_width and draw_glyph start a fresh Type2Interpreter per glyph, with the local subroutines
 * of that glyph's font DICT. Damage to the basic structure rejects the font, while a bad Private
 * DICT or encoding just leaves less information.
 */
#include "engine/fonts/cff.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/syntax/byte_reader.h"
#include "engine/fonts/encodings.h"
#include "engine/fonts/truetype.h"

namespace parvela::engine {

namespace {

#include "engine/fonts/cff_names_gen.inc"

constexpr std::uint16_t kKeyEncoding = 16;
constexpr std::uint16_t kKeyCharset = 15;
constexpr std::uint16_t kKeyCharStrings = 17;
constexpr std::uint16_t kKeyPrivate = 18;
constexpr std::uint16_t kKeySubrs = 19;
constexpr std::uint16_t kKeyDefaultWidthX = 20;
constexpr std::uint16_t kKeyNominalWidthX = 21;
// Two-byte operators (12, then x) are keyed as 3072 + x, which is 12 * 256 + x. They cannot
// collide with the one-byte operators, whose keys end at 21.
constexpr std::uint16_t kKeyFontMatrix = 3072 + 7;
constexpr std::uint16_t kKeyRos = 3072 + 30;
constexpr std::uint16_t kKeyFdArray = 3072 + 36;
constexpr std::uint16_t kKeyFdSelect = 3072 + 37;
// SIDs below this index the standard strings; SID 391 is item 0 of the font's own String INDEX.
constexpr std::uint16_t kFirstCustomSid = 391;

// DICT operands are floats; offsets read from them must not wrap or turn
// negative on the way to an integer.
std::uint64_t to_offset(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  // The literal rounds to 2^64 as a double, so >= also catches 2^64 itself, which does not fit.
  // Converting an out-of-range double to an integer is undefined behaviour in C++.
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Saturates for the same reason as to_offset, but keeps the sign: subroutine operands are often
// negative before the bias is added.
std::int32_t to_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// Unpacks a packed decimal, two nibbles per byte, into text and converts that. Bytes 1A 5F give
// the nibbles 1, A, 5, F, so the text is "1.5". The reader is left after the byte that held the
// end nibble.
double parse_real(ByteReader& in) {
  static constexpr std::string_view kNibble[] = {"0", "1", "2", "3", "4",  "5", "6", "7",
                                                 "8", "9", ".", "E", "E-", "",  "-", ""};
  std::string text;
  bool ended = false;
  while (!ended) {
    const auto b = in.next();
    if (!b) break;
    for (const int nibble : {*b >> 4, *b & 0x0F}) {
      // The break leaves just the nibble loop, so the flag is needed to stop the outer one. A low
      // nibble after an F in the high half is ignored.
      if (nibble == 0xF) {
        ended = true;
        break;
      }
      text += kNibble[nibble];
    }
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text that is not a number as a whole, or is out of range for a double, counts as 0 instead of
  // failing the DICT.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

float f32(double v) { return static_cast<float>(v); }

}  // namespace

std::string_view cff_standard_string(std::uint16_t sid) {
  return sid < std::size(kCffStandardStrings) ? kCffStandardStrings[sid] : std::string_view();
}

std::uint16_t cff_standard_encoding_sid(std::uint8_t code) { return kCffStandardEncodingSids[code]; }

// Operators with a single value take the operand nearest to them, so stray numbers in front do no
// harm. An absent key and a key without operands look the same here; use operands() to tell them
// apart.
std::optional<double> CffDict::last_operand(std::uint16_t key) const {
  const auto* ops = operands(key);
  if (!ops || ops->empty()) return std::nullopt;
  return ops->back();
}

// The pointer refers into this dictionary's map and must not outlive it.
const std::vector<double>* CffDict::operands(std::uint16_t key) const {
  const auto it = entries.find(key);
  return it == entries.end() ? nullptr : &it->second;
}

// Reads an INDEX: a 16-bit count, an offset size, count + 1 offsets, then the item data. The
// ranges returned are absolute positions in `data`, in order and within bounds, so callers can
// take subspans of them directly.
std::optional<CffIndex> read_cff_index(ByteSpan data, std::size_t pos) {
  ByteReader in(data);
  if (!in.seek(pos)) return std::nullopt;
  const auto count = in.next_u16();
  if (!count) return std::nullopt;
  CffIndex index;
  if (*count == 0) {
    // An empty INDEX is just its count, with no offset size or offsets, so the next structure
    // starts two bytes on.
    index.next = pos + 2;
    return index;
  }
  const auto off_size = in.next();
  if (!off_size || *off_size < 1 || *off_size > 4) return std::nullopt;
  // All offsets must be present before the list is sized from the count.
  const std::size_t offsets_bytes = (std::size_t{*count} + 1) * *off_size;
  if (in.remaining() < offsets_bytes) return std::nullopt;
  // Offsets count from the byte before the item data, so the first is normally 1. With pos 10, two
  // items and one-byte offsets 1, 4, 6, the base is 10 + 2 + 3 = 15, the items are [16, 19) and
  // [19, 21), and next is 21.
  const std::uint64_t base = pos + 2 + offsets_bytes;
  index.items.reserve(*count);
  std::uint64_t previous = *in.next_be(*off_size);
  if (base + previous > data.size()) return std::nullopt;
  for (std::size_t k = 1; k <= *count; ++k) {
    const std::uint64_t offset = *in.next_be(*off_size);
    // Offsets may repeat, which makes an empty item, but may not go back. That keeps start <= end
    // in the ranges and makes the last offset the end of the INDEX.
    if (offset < previous || base + offset > data.size()) return std::nullopt;
    index.items.push_back({base + previous, base + offset});
    previous = offset;
  }
  index.next = static_cast<std::size_t>(base + previous);
  return index;
}

// Validates the offsets once but keeps just the layout, which avoids a range per glyph in large
// fonts. CharStringIndex::at reads a pair of offsets again on demand.
std::optional<CharStringIndex> check_char_string_index(ByteSpan data, std::size_t pos) {
  ByteReader in(data);
  if (!in.seek(pos)) return std::nullopt;
  const auto count = in.next_u16();
  if (!count) return std::nullopt;
  CharStringIndex index;
  if (*count == 0) return index;
  const auto off_size = in.next();
  if (!off_size || *off_size < 1 || *off_size > 4) return std::nullopt;
  const std::size_t offsets_bytes = (std::size_t{*count} + 1) * *off_size;
  if (in.remaining() < offsets_bytes) return std::nullopt;
  index.count = *count;
  index.off_size = *off_size;
  // Skips the two count bytes and the offset size byte.
  index.offsets_at = pos + 3;
  index.base = pos + 2 + offsets_bytes;
  // The same checks as read_cff_index, without keeping the ranges.
  std::uint64_t previous = *in.next_be(*off_size);
  if (index.base + previous > data.size()) return std::nullopt;
  for (std::size_t k = 1; k <= *count; ++k) {
    const std::uint64_t offset = *in.next_be(*off_size);
    if (offset < previous || index.base + offset > data.size()) return std::nullopt;
    previous = offset;
  }
  return index;
}

// Reads offsets k and k + 1, the bounds of item k. With two-byte offsets, item 3 has its pair at
// offsets_at + 6 and + 8. `data` should hold the bytes the index was checked against; a bad index
// or pair gives a default range.
ByteRange CharStringIndex::at(ByteSpan data, std::size_t k) const {
  if (k >= count) return {};
  ByteReader in(data);
  if (!in.seek(static_cast<std::size_t>(offsets_at + k * off_size))) return {};
  const auto start = in.next_be(off_size);
  const auto end = in.next_be(off_size);
  if (!start || !end || *end < *start || base + *end > data.size()) return {};
  return {base + *start, base + *end};
}

// Operands come before their operator in a DICT, so numbers pile up until an operator takes them
// all. A repeated operator replaces the earlier entry, and data that ends inside a number or
// operator keeps what was stored up to there.
CffDict read_cff_dict(ByteSpan bytes) {
  CffDict dict;
  std::vector<double> operands;
  ByteReader in(bytes);
  const auto store = [&](std::uint16_t key) {
    // The move leaves the vector in an unspecified state, hence the clear that follows before the
    // next operands are pushed.
    dict.entries[key] = std::move(operands);
    operands.clear();
  };
  while (const auto b0 = in.next()) {
    const std::uint8_t b = *b0;
    if (b <= 11 || (b >= 13 && b <= 21)) {
      store(b);
    } else if (b == 12) {
      const auto b1 = in.next();
      if (!b1) break;
      store(static_cast<std::uint16_t>(3072 + *b1));
    } else if (b == 28) {
      const auto v = in.next_u16();
      if (!v) break;
      // The cast restores the sign: FF FE is -2, not 65534.
      operands.push_back(static_cast<std::int16_t>(*v));
    } else if (b == 29) {
      const auto v = in.next_u32();
      if (!v) break;
      operands.push_back(static_cast<std::int32_t>(*v));
    } else if (b == 30) {
      operands.push_back(parse_real(in));
    } else if (b >= 32 && b <= 246) {
      // One byte covers -107 (byte 32) to 107 (byte 246).
      operands.push_back(b - 139);
    } else if (b >= 247 && b <= 254) {
      const auto b1 = in.next();
      if (!b1) break;
      // Two bytes carry on where one byte stops: 247, 0 is 108 and 250, 255 is 1131; 251, 0 is
      // -108 and 254, 255 is -1131.
      operands.push_back(b <= 250 ? (b - 247) * 256 + *b1 + 108 : -(b - 251) * 256 - *b1 - 108);
    }
    // 22..27, 31 and 255 are reserved: skipped.
  }
  return dict;
}

// Follows the Private operator, whose operands are a size and then an offset. When it is missing
// or out of bounds the info is returned as constructed, so a font without a usable Private DICT
// still loads.
PrivateDictInfo read_private_dict(ByteSpan data, const CffDict& dict) {
  PrivateDictInfo info;
  const auto* ops = dict.operands(kKeyPrivate);
  if (!ops || ops->size() < 2) return info;
  const std::uint64_t size = to_offset((*ops)[0]);
  const std::uint64_t offset = to_offset((*ops)[1]);
  const auto bytes = sub_span(data, offset, size);
  if (!bytes) return info;
  const CffDict priv = read_cff_dict(*bytes);
  info.default_width_x = priv.last_operand(kKeyDefaultWidthX).value_or(0);
  info.nominal_width_x = priv.last_operand(kKeyNominalWidthX).value_or(0);
  const std::uint64_t subrs = to_offset(priv.last_operand(kKeySubrs).value_or(0));
  // Subrs counts from the start of the Private DICT, not of the font: a DICT at 500 with Subrs 40
  // has its INDEX at 540. Zero means no local subroutines. Comparing with the bytes left, not with
  // a sum, keeps offset + subrs from overflowing.
  if (subrs > 0 && subrs <= data.size() - offset) {
    if (auto index = read_cff_index(data, static_cast<std::size_t>(offset + subrs)))
      info.local_subrs = std::move(index->items);
  }
  return info;
}

// Returns one value per glyph: its SID, or its CID in a CID-keyed font. Offsets 0 to 2 name
// predefined charsets and are not positions. Data that ends early fails the whole charset instead
// of leaving glyphs half named.
std::optional<std::vector<std::uint16_t>> read_cff_charset(ByteSpan data, std::uint64_t offset, std::size_t glyphs) {
  std::vector<std::uint16_t> out(glyphs, 0);  // glyphs comes from a checked INDEX
  if (offset <= 2) {
    // The predefined charsets: ISOAdobe is the identity on SIDs; Expert and
    // ExpertSubset list their own SIDs, and glyphs beyond them get none.
    if (offset == 0) {
      for (std::size_t i = 0; i < glyphs; ++i) out[i] = static_cast<std::uint16_t>(i);
    } else {
      const std::span<const std::uint16_t> table = offset == 1
                                                       ? std::span<const std::uint16_t>(kCffExpertCharset)
                                                       : std::span<const std::uint16_t>(kCffExpertSubsetCharset);
      for (std::size_t i = 0; i < glyphs && i < table.size(); ++i) out[i] = table[i];
    }
    return out;
  }
  if (offset >= data.size()) return std::nullopt;
  ByteReader in(data, static_cast<std::size_t>(offset));
  const std::uint8_t format = *in.next();
  if (format > 2) return std::nullopt;
  // Glyph 0 is .notdef and is not listed in the data; it keeps the 0 from the initial fill.
  std::size_t g = 1;
  if (format == 0) {
    for (; g < glyphs; ++g) {
      const auto sid = in.next_u16();
      if (!sid) return std::nullopt;
      out[g] = *sid;
    }
    return out;
  }
  while (g < glyphs) {
    const auto first = in.next_u16();
    // Formats 1 and 2 differ just in the width of this count.
    const auto left = format == 1 ? in.next_be(1) : in.next_be(2);
    if (!first || !left) return std::nullopt;
    // `left` counts the glyphs after the first: first 100 with left 2 names three glyphs, 100, 101
    // and 102. The clamp to 0xFFFF stops a long range from wrapping round to low numbers, and a
    // range reaching past the last glyph is cut.
    for (std::uint32_t k = 0; k <= *left && g < glyphs; ++k, ++g) {
      out[g] = static_cast<std::uint16_t>(std::min<std::uint32_t>(*first + k, 0xFFFF));
    }
  }
  return out;
}

// Gives the font DICT number of each glyph. On nullopt the font has no selection, and font_dict_of
// then uses DICT 0 throughout.
std::optional<std::vector<std::uint8_t>> read_fd_select(ByteSpan data, std::uint64_t offset, std::size_t glyphs) {
  if (offset == 0 || offset >= data.size()) return std::nullopt;
  ByteReader in(data, static_cast<std::size_t>(offset));
  const std::uint8_t format = *in.next();
  if (format == 0) {
    const auto bytes = in.take(glyphs);
    if (!bytes) return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  }
  if (format != 3) return std::nullopt;
  const auto ranges = in.next_u16();
  if (!ranges) return std::nullopt;
  // Ranges and sentinel must be there before anything is built from them.
  if (in.remaining() < std::size_t{*ranges} * 3 + 2) return std::nullopt;
  std::vector<std::uint8_t> out(glyphs, 0);
  std::vector<std::pair<std::uint16_t, std::uint8_t>> list;
  for (std::size_t i = 0; i < *ranges; ++i) {
    const std::uint16_t first = *in.next_u16();
    list.emplace_back(first, *in.next());
  }
  const std::uint16_t sentinel = *in.next_u16();
  for (std::size_t i = 0; i < list.size(); ++i) {
    // A range ends where the next begins, and the last one at the sentinel. Ranges (0, DICT 0) and
    // (5, DICT 1) with sentinel 9 give glyphs 0 to 4 DICT 0 and 5 to 8 DICT 1. Ranges out of order
    // cover nothing, and uncovered glyphs stay on DICT 0.
    const std::size_t end = std::min<std::size_t>(i + 1 < list.size() ? list[i + 1].first : sentinel, glyphs);
    for (std::size_t g = list[i].first; g < end; ++g) out[g] = list[i].second;
  }
  return out;
}

// Adds a font's own encoding to code_to_gid. It reports no failure: where the data runs out, the
// codes mapped so far remain.
void read_cff_encoding(ByteSpan data, std::uint64_t offset, std::size_t glyphs,
                       const std::unordered_map<std::uint16_t, std::uint16_t>& sid_to_gid,
                       std::unordered_map<std::uint8_t, std::uint16_t>& code_to_gid) {
  ByteReader in(data);
  if (!in.seek(static_cast<std::size_t>(std::min<std::uint64_t>(offset, data.size())))) return;
  const auto format_byte = in.next();
  const auto count = in.next();
  if (!format_byte || !count) return;
  // The low seven bits are the format; the top bit says that supplements follow the codes.
  const std::uint8_t format = *format_byte & 0x7F;
  const std::size_t after_header = in.offset();
  std::size_t after_codes = 0;
  if (format == 0) {
    // Glyph 0 has no code, so the code at position i belongs to glyph i + 1.
    for (std::size_t i = 0; i < *count && i + 1 < glyphs; ++i) {
      if (const auto code = read_u8_at(data, after_header + i)) code_to_gid[*code] = static_cast<std::uint16_t>(i + 1);
    }
    // Taken from the stored count, not from where the loop stopped, since the loop ends early when
    // more codes are listed than the font has glyphs.
    after_codes = after_header + *count;
  } else if (format == 1) {
    std::size_t g = 1;
    for (std::size_t r = 0; r < *count; ++r) {
      const auto first = read_u8_at(data, after_header + 2 * r);
      const auto left = read_u8_at(data, after_header + 2 * r + 1);
      if (!first || !left) return;  // ends the encoding, supplements included
      // Glyphs are numbered on across ranges: first 65 with left 2 at g = 1 maps 65, 66, 67 to
      // glyphs 1, 2, 3. The counter is wider than a byte so that it can pass 255 and end the loop.
      for (std::uint32_t code = *first; code <= std::min<std::uint32_t>(*first + *left, 255u) && g < glyphs;
           ++code, ++g) {
        code_to_gid[static_cast<std::uint8_t>(code)] = static_cast<std::uint16_t>(g);
      }
    }
    after_codes = after_header + 2 * std::size_t{*count};
  } else {
    return;
  }
  if (!(*format_byte & 0x80)) return;
  ByteReader sups(data);
  if (!sups.seek(after_codes)) return;
  const auto n = sups.next();
  if (!n) return;
  for (std::size_t i = 0; i < *n; ++i) {
    const auto code = sups.next();
    const auto sid = sups.next_u16();
    if (!code || !sid) return;
    // A supplement gives a glyph a further code by SID, not by glyph number. It overrides a
    // mapping made above, and SIDs the font does not contain are skipped.
    if (const auto it = sid_to_gid.find(*sid); it != sid_to_gid.end()) code_to_gid[*code] = it->second;
  }
}

namespace {

// The INDEXes hold positions, not bytes, so they need the same `data` to be read.
struct TopLevel {
  CffDict top;
  CffIndex strings;
  CffIndex global_subrs;
};

// Checks the header (major version 1, header size of at least 4, offset size 1 to 4), then reads
// the Name, Top DICT, String and Global Subr INDEXes. They lie back to back and their positions
// are not stored, so each must parse before the next can be found. The first Top DICT is the one
// used.
std::optional<TopLevel> read_top_level(ByteSpan data) {
  if (data.size() <= 4 || data[0] != 1 || data[2] <= 3 || data[3] < 1 || data[3] > 4) return std::nullopt;
  const auto names = read_cff_index(data, data[2]);
  if (!names) return std::nullopt;
  const auto tops = read_cff_index(data, names->next);
  if (!tops || tops->items.empty()) return std::nullopt;
  auto strings = read_cff_index(data, tops->next);
  if (!strings) return std::nullopt;
  auto global = read_cff_index(data, strings->next);
  if (!global) return std::nullopt;
  const ByteRange top = tops->items.front();
  return TopLevel{read_cff_dict(data.subspan(top.start, top.end - top.start)), std::move(*strings), std::move(*global)};
}

// Fills the per-DICT lists of subroutines and widths in step, so that one index from font_dict_of
// serves them all; a font that is not CID-keyed gets a single entry. It needs is_cid, units_per_em
// and char_strings already set.
bool read_font_dicts(ByteSpan data, const CffDict& top, CffFont& font) {
  const auto append = [&font](PrivateDictInfo info) {
    font.local_subrs.push_back(std::move(info.local_subrs));
    font.default_width_x.push_back(info.default_width_x);
    font.nominal_width_x.push_back(info.nominal_width_x);
  };
  if (!font.is_cid) {
    append(read_private_dict(data, top));
    return true;
  }
  const auto fd_array_at = top.last_operand(kKeyFdArray);
  if (!fd_array_at) return false;
  const std::uint64_t at = to_offset(*fd_array_at);
  if (at > data.size()) return false;
  const auto fd_array = read_cff_index(data, static_cast<std::size_t>(at));
  if (!fd_array) return false;
  // A font DICT's FontMatrix concatenates with the top DICT's when the top
  // DICT has one (commonly 1/1000 there, identity in the font DICTs), and
  // stands alone when it has none: a CID font that draws in 2048 units may
  // say so only in its font DICTs.
  const auto* top_matrix = top.operands(kKeyFontMatrix);
  const double top_scale =
      top_matrix && !top_matrix->empty() && std::abs(top_matrix->front()) > 1e-9 ? std::abs(top_matrix->front()) : 1.0;
  for (const ByteRange& r : fd_array->items) {
    const CffDict fd = read_cff_dict(data.subspan(r.start, r.end - r.start));
    append(read_private_dict(data, fd));
    const auto* matrix = fd.operands(kKeyFontMatrix);
    const double scale = matrix && !matrix->empty() ? std::abs(matrix->front()) * top_scale : 0;
    // Units per em are the inverse of the combined scale: 1 in the font DICT with 0.001 on top
    // gives 1000, and 1/2048 with no top matrix gives 2048. A missing or near-zero matrix falls
    // back to the font's value.
    font.fd_units_per_em.push_back(scale > 1e-9 ? 1.0 / scale : font.units_per_em);
  }
  // Keeps the lists from being empty: font_dict_of computes size() - 1, which would wrap, and its
  // callers index without a check.
  if (fd_array->items.empty()) append({});
  if (const auto fd_select = top.last_operand(kKeyFdSelect)) {
    font.fd_select = read_fd_select(data, to_offset(*fd_select), font.char_strings.size());
  }
  return true;
}

// Inverts the charset. CID-keyed fonts get just the CID map; others get SID, name and Unicode
// maps. Where glyphs share a key, the lowest glyph number wins in all of them.
void build_glyph_maps(const CffIndex& strings, ByteSpan data, CffFont& font,
                      std::unordered_map<std::uint16_t, std::uint16_t>& sid_to_gid) {
  if (font.is_cid && !font.charset.empty()) {
    font.cid_to_gid.reserve(*std::max_element(font.charset.begin(), font.charset.end()));
  }
  for (std::size_t g = 0; g < font.charset.size(); ++g) {
    const auto gid = static_cast<std::uint16_t>(g);
    if (font.is_cid) {
      font.cid_to_gid.add(font.charset[g], gid);
    } else {
      sid_to_gid.try_emplace(font.charset[g], gid);
    }
  }
  if (font.is_cid) return;
  for (std::size_t g = 0; g < font.charset.size(); ++g) {
    const std::uint16_t sid = font.charset[g];
    std::string name;
    if (sid < kFirstCustomSid) {
      name = std::string(kCffStandardStrings[sid]);
    } else if (std::size_t{sid} - kFirstCustomSid < strings.items.size()) {
      // SID 393 is item 2 of the String INDEX. An SID past its end leaves the name empty, and the
      // glyph is then passed over below.
      const ByteRange r = strings.items[sid - kFirstCustomSid];
      name = decode_utf8_lossy(data.subspan(r.start, r.end - r.start));
    }
    if (name.empty() || name == ".notdef") continue;
    // Must come before the name is moved into name_to_gid on the next statement.
    if (const auto c = glyph_name_to_char(name)) font.unicode_to_gid.try_emplace(*c, static_cast<std::uint16_t>(g));
    font.name_to_gid.try_emplace(std::move(name), static_cast<std::uint16_t>(g));
  }
}

// Maps character codes to glyphs, from the font's own table or a predefined one. It relies on
// sid_to_gid, so the glyph maps have to be built first.
void read_encoding(ByteSpan data, std::uint64_t offset, CffFont& font,
                   const std::unordered_map<std::uint16_t, std::uint16_t>& sid_to_gid) {
  if (offset > 1 && offset < data.size()) {
    read_cff_encoding(data, offset, font.char_strings.size(), sid_to_gid, font.code_to_gid);
    font.has_custom_encoding = true;
    return;
  }
  // Offset 1 names the predefined Expert Encoding; 0 and offsets past the
  // data fall back to the Standard Encoding.
  const std::uint16_t* table = offset == 1 ? kCffExpertEncodingSids : kCffStandardEncodingSids;
  for (std::size_t c = 0; c < 256; ++c) {
    // SID 0 is .notdef; leaving such codes out lets a lookup tell an unmapped code from a mapped
    // one.
    if (table[c] == 0) continue;
    if (const auto it = sid_to_gid.find(table[c]); it != sid_to_gid.end())
      font.code_to_gid[static_cast<std::uint8_t>(c)] = it->second;
  }
}

}  // namespace

// Builds the font in dependency order: the charstring count sizes the charset, FDSelect and
// encoding, and the charset feeds the glyph maps that the encoding needs. It gives nullopt when
// the top-level INDEXes, charstrings, charset or a CID font's FDArray cannot be read, or when
// there are no glyphs.
std::optional<CffFont> load_cff_font(ByteSpan data) {
  auto top_level = read_top_level(data);
  if (!top_level) return std::nullopt;
  const CffDict& top = top_level->top;
  const auto char_strings_at = top.last_operand(kKeyCharStrings);
  if (!char_strings_at) return std::nullopt;
  const std::uint64_t cs_offset = to_offset(*char_strings_at);
  if (cs_offset > data.size()) return std::nullopt;
  auto char_strings = check_char_string_index(data, static_cast<std::size_t>(cs_offset));
  if (!char_strings || char_strings->count == 0) return std::nullopt;

  CffFont font;
  font.char_strings = *char_strings;
  font.global_subrs = std::move(top_level->global_subrs.items);
  // The ROS operator marks a CID-keyed font; its presence matters here, not its operands.
  font.is_cid = top.operands(kKeyRos) != nullptr;
  if (const auto* matrix = top.operands(kKeyFontMatrix);
      matrix && !matrix->empty() && std::abs(matrix->front()) > 1e-9) {
    // A matrix starting with 0.001 means 1000 units per em. The absolute value keeps a mirrored
    // matrix from giving a negative size.
    font.units_per_em = std::abs(1.0 / matrix->front());
  }
  if (!read_font_dicts(data, top, font)) return std::nullopt;
  auto charset = read_cff_charset(data, to_offset(top.last_operand(kKeyCharset).value_or(0)), font.char_strings.size());
  if (!charset) return std::nullopt;
  font.charset = std::move(*charset);
  std::unordered_map<std::uint16_t, std::uint16_t> sid_to_gid;
  build_glyph_maps(top_level->strings, data, font, sid_to_gid);
  if (!font.is_cid) read_encoding(data, to_offset(top.last_operand(kKeyEncoding).value_or(0)), font, sid_to_gid);
  // The whole font is copied because the stored ranges count from its first byte; the caller's
  // buffer is not needed for charstrings afterwards.
  font.data.assign(data.begin(), data.end());
  return font;
}

// Slots hold the glyph number plus one, so 0 can mean empty and glyph 0 can still be stored. The
// first glyph added for a CID stays, and count_ counts distinct CIDs.
void CidGlyphMap::add(std::uint16_t cid, std::uint16_t gid) {
  if (cid >= slots_.size()) slots_.resize(std::size_t{cid} + 1, 0);
  if (slots_[cid] != 0) return;
  slots_[cid] = std::uint32_t{gid} + 1;
  ++count_;
}

std::optional<std::uint16_t> CidGlyphMap::find(std::uint32_t cid) const {
  // The parameter is wider than a CID, so a value above 65535 is a plain miss instead of wrapping
  // to another glyph.
  if (cid >= slots_.size() || slots_[cid] == 0) return std::nullopt;
  return static_cast<std::uint16_t>(slots_[cid] - 1);
}

// ---- Type 2 charstrings ----

std::size_t CffFont::font_dict_of(std::uint16_t gid) const {
  if (!fd_select) return 0;
  const std::size_t fd = gid < fd_select->size() ? (*fd_select)[gid] : 0;
  // FDSelect can name a font DICT that does not exist: number 7 with three DICTs becomes 2. The
  // subtraction relies on read_font_dicts leaving at least one entry.
  return std::min(fd, local_subrs.size() - 1);
}

double CffFont::units_per_em_of(std::uint16_t gid) const {
  const std::size_t fd = font_dict_of(gid);
  // fd_units_per_em is filled just for CID-keyed fonts, so others take the font-wide value here.
  return fd < fd_units_per_em.size() ? fd_units_per_em[fd] : units_per_em;
}

// Runs the charstring just far enough to settle the width, without building the outline.
std::optional<double> CffFont::glyph_width(std::uint16_t gid) const {
  if (gid >= char_strings.size()) return std::nullopt;
  const std::size_t fd = font_dict_of(gid);
  Type2Interpreter run(*this, local_subrs[fd]);
  run.width_only = true;
  if (!run.run(char_strings.at(data, gid), 0)) return std::nullopt;
  // Charstrings store the width as a difference from the nominal width: nominal 500 and operand 56
  // give 556. A charstring without that operand has the default width, to which nothing is added.
  return run.width_found ? run.width + nominal_width_x[fd] : default_width_x[fd];
}

// Appends the glyph's outline to `out`, shifted by (dx, dy). The interpreter collects segments in
// its own list first, so a charstring that fails adds nothing.
bool CffFont::draw_glyph(std::uint16_t gid, double dx, double dy, std::vector<GlyphSegment>& out,
                         std::uint32_t depth) const {
  if (depth > kMaxType2AccentDepth || gid >= char_strings.size()) return false;
  Type2Interpreter run(*this, local_subrs[font_dict_of(gid)]);
  run.offset_x = dx;
  run.offset_y = dy;
  if (!run.run(char_strings.at(data, gid), 0)) return false;
  // Contours are otherwise closed by the next move, so the last one has to be closed here.
  if (run.path_open) run.outline.push_back(GlyphSegment{GlyphSegment::Close, {}, {}, {}});
  out.insert(out.end(), run.outline.begin(), run.outline.end());
  if (run.accent) {
    const auto [adx, ady, bchar, achar] = *run.accent;
    // An accented glyph is two others named by Standard Encoding codes: the base at this glyph's
    // position, the mark shifted by (adx, ady). The depth limit ends glyphs that refer to
    // themselves, and a component that fails is left out without failing the whole.
    if (const auto base = standard_code_glyph(bchar)) draw_glyph(*base, dx, dy, out, depth + 1);
    if (const auto mark = standard_code_glyph(achar)) draw_glyph(*mark, dx + adx, dy + ady, out, depth + 1);
  }
  return true;
}

// Goes from code to SID to glyph name to glyph. CID-keyed fonts have no names, so nothing is found
// for them. The range is checked on the double, before the cast to an index.
std::optional<std::uint16_t> CffFont::standard_code_glyph(double code) const {
  if (std::isnan(code)) code = 0;
  if (code < 0 || code >= 256) return std::nullopt;
  const std::uint16_t sid = kCffStandardEncodingSids[static_cast<std::size_t>(code)];
  if (sid == 0) return std::nullopt;
  const auto it = name_to_gid.find(std::string(kCffStandardStrings[sid]));
  if (it == name_to_gid.end()) return std::nullopt;
  return it->second;
}

// A width may sit at the bottom of the stack before the first stem, mask, move or endchar
// operator. The caller says whether there is an operand too many for its operator. Just the first
// call decides; removing the width lets the remaining operands line up.
void Type2Interpreter::take_width_if(bool extra) {
  if (width_decided) return;
  width_decided = true;
  if (extra && !stack.empty()) {
    width = stack.front();
    width_found = true;
    stack.erase(stack.begin());
  }
  if (width_only) done = true;
}

// The offset is added on output alone; x and y stay in the glyph's own coordinates.
void Type2Interpreter::add_point_segment(std::uint32_t tag, double px, double py) {
  GlyphSegment s;
  s.tag = tag;
  s.p1 = {f32(px + offset_x), f32(py + offset_y)};
  outline.push_back(s);
}

void Type2Interpreter::move_by(double dx, double dy) {
  x += dx;
  y += dy;
  if (path_open) outline.push_back(GlyphSegment{GlyphSegment::Close, {}, {}, {}});
  add_point_segment(GlyphSegment::MoveTo, x, y);
  path_open = true;
}

void Type2Interpreter::line_by(double dx, double dy) {
  x += dx;
  y += dy;
  // Before any move the current point still advances but nothing is drawn.
  if (path_open) add_point_segment(GlyphSegment::LineTo, x, y);
}

// Takes three successive deltas: the second control point is relative to the first, and the end
// point to the second.
void Type2Interpreter::curve_by(double a, double b, double c, double d, double e, double f) {
  const double x1 = x + a;
  const double y1 = y + b;
  const double x2 = x1 + c;
  const double y2 = y1 + d;
  x = x2 + e;
  y = y2 + f;
  if (!path_open) return;
  GlyphSegment s;
  s.tag = GlyphSegment::CurveTo;
  s.p1 = {f32(x1 + offset_x), f32(y1 + offset_y)};
  s.p2 = {f32(x2 + offset_x), f32(y2 + offset_y)};
  s.p3 = {f32(x + offset_x), f32(y + offset_y)};
  outline.push_back(s);
}

// A stem hint takes two operands. The total matters later, since it sets the length of the
// hintmask bytes.
void Type2Interpreter::stems() { hint_count += stack.size() / 2; }

// Subroutine numbers are stored less a bias that depends on how many there are. With 200
// subroutines the bias is 107, so operand -100 calls number 7. The number is popped first, leaving
// the operands below it for the subroutine.
bool Type2Interpreter::call_subr(const std::vector<ByteRange>& subrs, std::uint32_t depth) {
  if (stack.empty()) return false;
  const std::int64_t n = subrs.size();
  const std::int64_t bias = n < 1240 ? 107 : n < 33900 ? 1131 : 32768;
  const std::int64_t index = std::int64_t{to_i32(stack.back())} + bias;
  stack.pop_back();
  if (index < 0 || index >= n) return false;
  return run(subrs[static_cast<std::size_t>(index)], depth + 1);
}

void Type2Interpreter::run_escape(std::uint8_t op) {
  const auto& s = stack;
  // curve_by moves the current point, so the start is saved for the forms that must end level with
  // it.
  const double x0 = x;
  const double y0 = y;
  switch (op) {
    case 34:  // hflex
      if (s.size() < 7) break;
      curve_by(s[0], 0, s[1], s[2], s[3], 0);
      // The second curve undoes s[2], bringing the path back to its starting height.
      curve_by(s[4], 0, s[5], -s[2], s[6], 0);
      break;
    case 35:  // flex
      if (s.size() < 13) break;
      curve_by(s[0], s[1], s[2], s[3], s[4], s[5]);
      curve_by(s[6], s[7], s[8], s[9], s[10], s[11]);
      break;
    case 36:  // hflex1
      if (s.size() < 9) break;
      curve_by(s[0], s[1], s[2], s[3], s[4], 0);
      // The last vertical delta is computed to return to y0. Starting at 100, with y at 110 after
      // the first curve and s[7] = -4, it is 100 - 106 = -6.
      curve_by(s[5], 0, s[6], s[7], s[8], y0 - (y + s[7]));
      break;
    case 37: {  // flex1
      if (s.size() < 11) break;
      const double sdx = s[0] + s[2] + s[4] + s[6] + s[8];
      const double sdy = s[1] + s[3] + s[5] + s[7] + s[9];
      curve_by(s[0], s[1], s[2], s[3], s[4], s[5]);
      const double x5 = x + s[6] + s[8];
      const double y5 = y + s[7] + s[9];
      // The last operand extends the direction in which the first five points travelled further;
      // the other coordinate returns to its start value.
      if (std::abs(sdx) > std::abs(sdy)) {
        curve_by(s[6], s[7], s[8], s[9], s[10], y0 - y5);
      } else {
        curve_by(s[6], s[7], s[8], s[9], x0 - x5, s[10]);
      }
      break;
    }
    default:
      break;
  }
  stack.clear();
}

// Executes one charstring or subroutine. Stack, current point, hint count and `done` are members
// shared by nested calls, so an endchar inside a subroutine also stops its callers. False abandons
// the glyph; running off the end counts as a return.
bool Type2Interpreter::run(ByteRange range, std::uint32_t depth) {
  if (depth > kMaxType2SubrDepth || range.end < range.start || range.end > font.data.size()) return false;
  const ByteSpan code = ByteSpan(font.data).subspan(range.start, range.end - range.start);
  std::size_t pos = 0;
  while (pos < code.size() && !done) {
    // Counts numbers as well as operators, over all nested calls, because subroutines calling each
    // other repeatedly can do huge work within the depth limit.
    if (++operations > kMaxType2Operations) return false;
    const std::uint8_t b0 = code[pos++];
    if (b0 >= 32 || b0 == 28) {
      double v = 0;
      if (b0 <= 246 && b0 != 28) {
        v = b0 - 139;
      } else if (b0 <= 254 && b0 != 28) {
        if (pos >= code.size()) return false;
        const std::uint8_t b1 = code[pos++];
        v = b0 <= 250 ? (b0 - 247) * 256 + b1 + 108 : -(b0 - 251) * 256 - b1 - 108;
      } else if (b0 == 28) {
        const auto u = read_u16_at(code, pos);
        if (!u) return false;
        pos += 2;
        v = static_cast<std::int16_t>(*u);
      } else {
        const auto u = read_u32_at(code, pos);
        if (!u) return false;
        pos += 4;
        // Byte 255 starts a 16.16 fixed-point number: 00 01 80 00 is 98304 / 65536 = 1.5.
        v = static_cast<std::int32_t>(*u) / 65536.0;
      }
      if (stack.size() >= kMaxType2Stack) return false;
      stack.push_back(v);
      continue;
    }
    if (b0 == 11) return true;  // return
    if (!step_operator(code, pos, b0, depth)) return false;
  }
  return true;
}

// Path and hint operators consume the whole stack, cleared at the end. Subroutine calls return
// early instead, since operands are passed to and from subroutines on that stack.
bool Type2Interpreter::step_operator(ByteSpan code, std::size_t& pos, std::uint8_t op, std::uint32_t depth) {
  auto& s = stack;
  const std::size_t n = s.size();
  switch (op) {
    case 1:
    case 3:
    case 18:
    case 23:  // hstem, vstem, hstemhm, vstemhm
      // Stem operands come in pairs, so an odd count means a width comes first.
      take_width_if(n % 2 == 1);
      stems();
      break;
    case 19:
    case 20: {  // hintmask, cntrmask
      take_width_if(n % 2 == 1);
      // Operands still waiting at a mask are stem hints whose operator was left out; they must be
      // counted before the mask is measured.
      stems();
      // The mask has one bit per hint, rounded up to bytes: 10 hints take 2. Skipping too few
      // would run mask bytes as operators. A position past the end simply stops the loop in run.
      pos += static_cast<std::size_t>(std::min<std::uint64_t>((hint_count + 7) / 8, code.size()));
      break;
    }
    case 21:  // rmoveto
      take_width_if(n > 2);
      // The size is read again because take_width_if may have removed an operand, which makes n
      // stale.
      if (s.size() >= 2) move_by(s[s.size() - 2], s[s.size() - 1]);
      break;
    case 22:  // hmoveto
      take_width_if(n > 1);
      if (!s.empty()) move_by(s.back(), 0);
      break;
    case 4:  // vmoveto
      take_width_if(n > 1);
      if (!s.empty()) move_by(0, s.back());
      break;
    case 5:
      for (std::size_t i = 0; i + 1 < n; i += 2) line_by(s[i], s[i + 1]);
      break;
    case 6:
    case 7: {
      bool horizontal = op == 6;
      // Lines alternate between horizontal and vertical; the operator sets just the first
      // direction.
      for (std::size_t i = 0; i < n; ++i, horizontal = !horizontal) {
        if (horizontal)
          line_by(s[i], 0);
        else
          line_by(0, s[i]);
      }
      break;
    }
    case 8:
      for (std::size_t i = 0; i + 6 <= n; i += 6) curve_by(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
      break;
    case 24: {  // rcurveline
      std::size_t i = 0;
      // Stops while two operands remain for the line: 14 operands make curves at 0 and 6, then a
      // line from the last two.
      for (; n - i > 7; i += 6) curve_by(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
      if (n - i >= 2) line_by(s[i], s[i + 1]);
      break;
    }
    case 25: {  // rlinecurve
      std::size_t i = 0;
      // Leaves six for the closing curve: 8 operands make one line and one curve.
      for (; n - i > 7; i += 2) line_by(s[i], s[i + 1]);
      if (n - i >= 6) curve_by(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
      break;
    }
    case 26:
    case 27: {  // vvcurveto, hhcurveto
      std::size_t i = 0;
      double first = 0;
      // One operand over a multiple of four is the first curve's delta on the other axis: 9
      // operands are that one and two curves. It is reset to 0 after the first curve.
      if (n % 4 == 1) {
        if (n < 5) break;
        first = s[0];
        i = 1;
      } else if (n < 4) {
        break;
      }
      for (; i + 4 <= n; i += 4, first = 0) {
        if (op == 26)
          curve_by(first, s[i], s[i + 1], s[i + 2], 0, s[i + 3]);
        else
          curve_by(s[i], first, s[i + 1], s[i + 2], s[i + 3], 0);
      }
      break;
    }
    case 30:
    case 31: {  // vhcurveto, hvcurveto
      bool vertical = op == 30;
      for (std::size_t i = 0; n - i > 3; i += 4, vertical = !vertical) {
        // The final curve may have a fifth operand, so that it need not end along an axis. With 9
        // operands, the first curve sees 9 left and uses 0, the second sees 5 and uses s[8].
        const double e = n - i == 5 ? s[i + 4] : 0;
        if (vertical)
          curve_by(0, s[i], s[i + 1], s[i + 2], s[i + 3], e);
        else
          curve_by(s[i], 0, s[i + 1], s[i + 2], e, s[i + 3]);
      }
      break;
    }
    case 10:
      return call_subr(local_subrs, depth);
    case 29:
      return call_subr(font.global_subrs, depth);
    case 14:  // endchar
      // endchar takes no operands or the four of an accented glyph, so 1 or 5 means a width is
      // present.
      take_width_if(n == 1 || n == 5);
      if (s.size() > 3)
        accent = std::array<double, 4>{s[s.size() - 4], s[s.size() - 3], s[s.size() - 2], s[s.size() - 1]};
      done = true;
      break;
    case 12: {
      if (pos >= code.size()) return false;
      // run_escape clears the stack itself, hence the return past the clear below.
      run_escape(code[pos++]);
      return true;
    }
    default:
      break;
  }
  s.clear();
  return true;
}

}  // namespace parvela::engine

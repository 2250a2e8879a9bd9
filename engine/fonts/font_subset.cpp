#include "engine/fonts/font_subset.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "engine/syntax/byte_reader.h"

namespace parvela::engine {

namespace {

// A composite glyph lists its parts one record at a time; fonts use a few,
// accented letters two or three. The cap only bounds hostile glyphs.
constexpr std::size_t kMaxComponentsPerGlyph = 256;
// The number the whole-file checksum is subtracted from to give head's
// checkSumAdjustment.
constexpr std::uint32_t kChecksumMagic = 0xB1B0AFBA;
constexpr std::size_t kHeadAdjustmentOffset = 8;

// Composite glyph flags.
constexpr std::uint16_t kArgsAreWords = 0x0001;
constexpr std::uint16_t kHaveScale = 0x0008;
constexpr std::uint16_t kMoreComponents = 0x0020;
constexpr std::uint16_t kHaveXYScale = 0x0040;
constexpr std::uint16_t kHaveTwoByTwo = 0x0080;

// OS/2 fsType bits: restricted licence, and the two less restrictive kinds
// that override it when set alongside.
constexpr std::uint16_t kFsTypeRestricted = 0x0002;
constexpr std::uint16_t kFsTypeLessRestrictive = 0x000C;

std::array<std::uint8_t, 4> tag_of(std::string_view tag) {
  std::array<std::uint8_t, 4> out{};
  for (std::size_t i = 0; i < 4 && i < tag.size(); ++i) out[i] = static_cast<std::uint8_t>(tag[i]);
  return out;
}

void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_u32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void set_u16(Bytes& out, std::size_t at, std::uint16_t v) {
  if (at + 2 > out.size()) return;
  out[at] = static_cast<std::uint8_t>(v >> 8);
  out[at + 1] = static_cast<std::uint8_t>(v);
}

void set_u32(Bytes& out, std::size_t at, std::uint32_t v) {
  if (at + 4 > out.size()) return;
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void pad4(Bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

std::uint32_t checksum(ByteSpan bytes) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 4; ++k) word = (word << 8) | (i + k < bytes.size() ? bytes[i + k] : 0);
    sum += word;
  }
  return sum;
}

// The source tables and the numbers the subsetters read from them.
struct Source {
  ByteSpan head;
  ByteSpan hhea;
  ByteSpan maxp;
  ByteSpan hmtx;
  ByteSpan loca;
  ByteSpan glyf;
  ByteSpan post;
  bool long_loca = false;
  std::uint16_t glyph_count = 0;
  std::uint16_t metric_count = 0;
};

Result<Source> read_source(const TrueTypeFont& font) {
  Source s;
  const auto head = font.table("head");
  if (!head) return std::unexpected(PdfError::malformed("Missing head"));
  const auto hhea = font.table("hhea");
  if (!hhea) return std::unexpected(PdfError::malformed("Missing hhea"));
  const auto maxp = font.table("maxp");
  if (!maxp) return std::unexpected(PdfError::malformed("Missing maxp"));
  s.head = *head;
  s.hhea = *hhea;
  s.maxp = *maxp;
  s.hmtx = font.table("hmtx").value_or(ByteSpan{});
  s.loca = font.table("loca").value_or(ByteSpan{});
  s.glyf = font.table("glyf").value_or(ByteSpan{});
  s.post = font.table("post").value_or(ByteSpan{});
  s.long_loca = s.head.size() >= 52 && read_u16_at(s.head, 50).value_or(0) == 1;
  s.glyph_count = s.maxp.size() >= 6 ? read_u16_at(s.maxp, 4).value_or(0) : 0;
  s.metric_count = s.hhea.size() >= 36 ? read_u16_at(s.hhea, 34).value_or(0) : 0;
  return s;
}

// A CFF-flavoured font has no glyf outlines: subsetting it as TrueType would
// embed a font of empty glyphs and the text would silently vanish.
Result<void> check_truetype_outlines(const TrueTypeFont& font) {
  const bool otto =
      font.data.size() >= 4 && font.data[0] == 'O' && font.data[1] == 'T' && font.data[2] == 'T' && font.data[3] == 'O';
  if (otto || font.table("CFF ") || font.table("CFF2")) {
    return std::unexpected(
        PdfError::unsupported("Font has CFF outlines (OpenType 'OTTO'); only TrueType outlines can be embedded"));
  }
  if (!font.table("glyf") || !font.table("loca")) {
    return std::unexpected(PdfError::unsupported("Font has no glyf or loca table; it cannot be embedded"));
  }
  return {};
}

// The source glyph's bytes; nothing for an empty or unlocatable glyph.
std::optional<ByteSpan> source_glyph(const Source& s, std::uint32_t j) {
  if (j >= s.glyph_count) return std::nullopt;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  if (s.long_loca) {
    if (s.loca.size() < 4 * std::size_t{j} + 8) return std::nullopt;
    start = read_u32_at(s.loca, 4 * std::size_t{j}).value_or(0);
    end = read_u32_at(s.loca, 4 * std::size_t{j} + 4).value_or(0);
  } else {
    if (s.loca.size() < 2 * std::size_t{j} + 4) return std::nullopt;
    start = 2 * std::uint64_t{read_u16_at(s.loca, 2 * std::size_t{j}).value_or(0)};
    end = 2 * std::uint64_t{read_u16_at(s.loca, 2 * std::size_t{j} + 2).value_or(0)};
  }
  if (start >= end || end > s.glyf.size()) return std::nullopt;
  return s.glyf.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// The component references of a composite glyph: the offset of each glyph
// index field inside the glyph, and the id it names. Empty for a simple
// glyph; a truncated record ends the list.
std::vector<std::pair<std::size_t, std::uint16_t>> component_refs(ByteSpan glyph) {
  std::vector<std::pair<std::size_t, std::uint16_t>> out;
  const auto contours = read_u16_at(glyph, 0);
  if (!contours || static_cast<std::int16_t>(*contours) >= 0) return out;
  std::size_t at = 10;
  for (std::size_t n = 0; n < kMaxComponentsPerGlyph; ++n) {
    const auto flags = read_u16_at(glyph, at);
    const auto gid = read_u16_at(glyph, at + 2);
    if (!flags || !gid) break;
    out.emplace_back(at + 2, *gid);
    std::size_t size = 4 + ((*flags & kArgsAreWords) != 0 ? 4 : 2);
    if ((*flags & kHaveScale) != 0) {
      size += 2;
    } else if ((*flags & kHaveXYScale) != 0) {
      size += 4;
    } else if ((*flags & kHaveTwoByTwo) != 0) {
      size += 8;
    }
    if ((*flags & kMoreComponents) == 0) break;
    at += size;
  }
  return out;
}

// Adds the components of every composite glyph in the set, and theirs in
// turn. Accented letters are usually composites of a base letter and an
// accent that no character of the text reaches on its own. The set only
// grows and ids are bounded, so cycles in hostile fonts end the walk.
void add_components(const Source& s, std::set<std::uint16_t>& set) {
  std::vector<std::uint16_t> work(set.begin(), set.end());
  while (!work.empty()) {
    const std::uint16_t g = work.back();
    work.pop_back();
    const auto glyph = source_glyph(s, g);
    if (!glyph) continue;
    for (const auto& [at, part] : component_refs(*glyph)) {
      if (part < s.glyph_count && set.insert(part).second) work.push_back(part);
    }
  }
}

// The longHorMetric of source glyph j.
std::array<std::uint8_t, 4> source_metric(const Source& s, std::uint32_t j) {
  std::array<std::uint8_t, 4> m{};
  const std::uint32_t h = s.metric_count;
  if (j < h) {
    if (const auto r = sub_span(s.hmtx, 4 * std::uint64_t{j}, 4)) std::copy(r->begin(), r->end(), m.begin());
    return m;
  }
  const std::uint64_t adv_at = h == 0 ? 0 : 4 * std::uint64_t{h - 1};
  if (const auto r = sub_span(s.hmtx, adv_at, 2)) std::copy(r->begin(), r->end(), m.begin());
  if (const auto r = sub_span(s.hmtx, 4 * std::uint64_t{h} + 2 * std::uint64_t{j - h}, 2)) {
    std::copy(r->begin(), r->end(), m.begin() + 2);
  }
  return m;
}

// A copy of post as version 3: the glyph names of version 2 are listed by
// source glyph id and would name the wrong glyphs of a cut-down font.
Bytes post_without_names(ByteSpan post) {
  Bytes out(post.begin(), post.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(post.size(), 32)));
  set_u32(out, 0, 0x00030000);
  return out;
}

// One glyph of the subset: its source id, or nothing for an empty slot.
using Slot = std::optional<std::uint16_t>;

// Builds the tables from the subset's glyphs in subset order. `remap`
// gives the new id of a component's source id (renumbered subsets only).
std::vector<SfntTable> build_tables(const TrueTypeFont& font, const Source& s, const std::vector<Slot>& slots,
                                    const std::map<std::uint16_t, std::uint16_t>* remap) {
  const auto n = static_cast<std::uint16_t>(slots.size());
  Bytes glyf;
  Bytes loca;
  Bytes hmtx;
  for (const Slot& slot : slots) {
    put_u32(loca, static_cast<std::uint32_t>(glyf.size()));
    std::array<std::uint8_t, 4> metric{};
    if (slot && *slot < s.glyph_count) {
      metric = source_metric(s, *slot);
      if (const auto glyph = source_glyph(s, *slot)) {
        const std::size_t at = glyf.size();
        glyf.insert(glyf.end(), glyph->begin(), glyph->end());
        if (remap != nullptr) {
          for (const auto& [field, part] : component_refs(*glyph)) {
            const auto it = remap->find(part);
            set_u16(glyf, at + field, it != remap->end() ? it->second : 0);
          }
        }
      }
    }
    hmtx.insert(hmtx.end(), metric.begin(), metric.end());
    pad4(glyf);
  }
  put_u32(loca, static_cast<std::uint32_t>(glyf.size()));

  Bytes head(s.head.begin(), s.head.end());
  if (head.size() >= 52) set_u16(head, 50, 1);
  Bytes maxp(s.maxp.begin(), s.maxp.end());
  if (maxp.size() >= 6) set_u16(maxp, 4, n);
  Bytes hhea(s.hhea.begin(), s.hhea.end());
  if (hhea.size() >= 36) set_u16(hhea, 34, n);

  std::vector<SfntTable> tables;
  tables.push_back({tag_of("head"), std::move(head)});
  tables.push_back({tag_of("hhea"), std::move(hhea)});
  tables.push_back({tag_of("maxp"), std::move(maxp)});
  tables.push_back({tag_of("hmtx"), std::move(hmtx)});
  tables.push_back({tag_of("loca"), std::move(loca)});
  tables.push_back({tag_of("glyf"), std::move(glyf)});
  for (std::string_view tag : {"OS/2", "name", "post", "cvt ", "fpgm"}) {
    const auto table = font.table(tag);
    if (!table) continue;
    Bytes bytes = tag == "post" ? post_without_names(*table) : Bytes(table->begin(), table->end());
    tables.push_back({tag_of(tag), std::move(bytes)});
  }
  return tables;
}

}  // namespace

Result<void> check_embeddable(const TrueTypeFont& font) {
  PV_CHECK(check_truetype_outlines(font));
  if (const auto os2 = font.table("OS/2")) {
    const std::uint16_t fs_type = read_u16_at(*os2, 8).value_or(0);
    if ((fs_type & kFsTypeRestricted) != 0 && (fs_type & kFsTypeLessRestrictive) == 0) {
      return std::unexpected(PdfError::unsupported(
          "The font's licence does not allow embedding (OS/2 fsType: restricted licence): " + font.name));
    }
  }
  return {};
}

Result<Bytes> subset_truetype(const TrueTypeFont& font, std::span<const std::uint16_t> gids) {
  PV_TRY(s, read_source(font));
  PV_CHECK(check_truetype_outlines(font));
  std::set<std::uint16_t> set{0};
  for (std::uint16_t g : font.cmap_glyph_set()) set.insert(g);
  // 0xFFFF would need a glyph count of 65,536, which maxp cannot hold.
  for (std::uint16_t g : gids) {
    if (g != 0xFFFF) set.insert(g);
  }
  add_components(s, set);
  std::vector<Slot> slots(std::size_t{*set.rbegin()} + 1);
  for (std::uint16_t g : set) slots[g] = g;
  return write_sfnt(build_tables(font, s, slots, nullptr));
}

Result<RenumberedSubset> subset_truetype_renumbered(const TrueTypeFont& font, std::u32string_view text) {
  PV_TRY(s, read_source(font));
  PV_CHECK(check_truetype_outlines(font));
  std::set<std::uint16_t> set{0};
  for (char32_t c : text) {
    const std::uint16_t g = font.gid_for_char(static_cast<std::uint32_t>(c));
    if (g != 0) set.insert(g);
  }
  add_components(s, set);
  RenumberedSubset out;
  std::vector<Slot> slots;
  for (std::uint16_t g : set) {
    out.gid_map.emplace(g, static_cast<std::uint16_t>(slots.size()));
    slots.emplace_back(g);
  }
  out.bytes = write_sfnt(build_tables(font, s, slots, &out.gid_map));
  return out;
}

Bytes write_sfnt(const std::vector<SfntTable>& tables) {
  const std::size_t n = tables.size();
  std::size_t p = 1;
  std::uint16_t log2p = 0;
  while (p * 2 <= n) {
    p *= 2;
    ++log2p;
  }
  const std::size_t search_range = n == 0 ? 0 : 16 * p;
  Bytes out;
  put_u32(out, 0x00010000);
  put_u16(out, static_cast<std::uint16_t>(n));
  put_u16(out, static_cast<std::uint16_t>(search_range));
  put_u16(out, n == 0 ? 0 : log2p);
  put_u16(out, static_cast<std::uint16_t>(16 * n - search_range));

  struct Record {
    std::array<std::uint8_t, 4> tag;
    std::uint32_t sum;
    std::uint32_t offset;
    std::uint32_t length;
  };
  std::vector<Record> records;
  std::size_t offset = 12 + 16 * n;
  std::optional<std::size_t> head_at;
  for (const SfntTable& t : tables) {
    // head's checksum is taken with checkSumAdjustment zero; the adjustment
    // is set once the whole file is known.
    Bytes zeroed;
    ByteSpan body(t.bytes);
    if (t.tag == tag_of("head") && t.bytes.size() >= kHeadAdjustmentOffset + 4) {
      zeroed = t.bytes;
      set_u32(zeroed, kHeadAdjustmentOffset, 0);
      body = zeroed;
      if (!head_at) head_at = offset;
    }
    records.push_back(
        {t.tag, checksum(body), static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(t.bytes.size())});
    offset += (t.bytes.size() + 3) / 4 * 4;
  }
  std::vector<Record> sorted = records;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Record& a, const Record& b) { return a.tag < b.tag; });
  for (const Record& r : sorted) {
    out.insert(out.end(), r.tag.begin(), r.tag.end());
    put_u32(out, r.sum);
    put_u32(out, r.offset);
    put_u32(out, r.length);
  }
  for (const SfntTable& t : tables) {
    out.insert(out.end(), t.bytes.begin(), t.bytes.end());
    pad4(out);
  }
  if (head_at) {
    set_u32(out, *head_at + kHeadAdjustmentOffset, 0);
    set_u32(out, *head_at + kHeadAdjustmentOffset, kChecksumMagic - checksum(out));
  }
  return out;
}

}  // namespace parvela::engine

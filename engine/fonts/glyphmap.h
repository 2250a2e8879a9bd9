// CMaps and the code maps of a font: how the bytes of a string split into
// codes, which CID and glyph each code selects, and which character it stands
// for.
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
#include <variant>
#include <vector>

#include "engine/syntax/object.h"
#include "engine/fonts/cff.h"
#include "engine/fonts/truetype.h"

namespace parvela::engine {

class Context;

// Chains of usecmap are followed this many levels below the CMap being read;
// deeper ones are ignored, which also ends any cycle.
inline constexpr int kMaxUsecmapDepth = 3;
// The most cidchar and cidrange entries read from one CMap, and the most
// bfchar and bfrange entries of a CID-to-Unicode map. The largest real ones
// hold a few tens of thousands; the cap bounds memory for hostile streams.
inline constexpr std::size_t kMaxCMapMappings = 4'000'000;

// The most codespace ranges one CMap keeps. Real CMaps have a handful; every
// code a string splits into tries them all, so a stream repeating ranges or
// usecmap must not make the list long.
inline constexpr std::size_t kMaxCodespaceRanges = 256;

struct CodespaceRange {
  std::array<std::uint8_t, 4> low{};
  std::array<std::uint8_t, 4> high{};
  std::uint8_t byte_count = 1;  // 1..4

  // True when `code` has byte_count bytes, each within low..high at its place.
  bool contains(ByteSpan code) const;
  bool operator==(const CodespaceRange&) const = default;
};

struct CidRange {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  std::uint32_t first_cid = 0;
};

struct CMapMappings {
  std::vector<CidRange> cid_ranges;  // sorted by low (stable)
  std::unordered_map<std::uint32_t, std::uint32_t> cid_chars;
};

struct SplitCode {
  std::uint32_t code = 0;
  std::uint8_t length = 0;  // bytes taken from the string
  bool operator==(const SplitCode&) const = default;
};

// A CMap. Copies share the mappings and the parent, which never change after
// the CMap is built, so copies may go to other threads freely.
struct CMap {
  std::vector<CodespaceRange> codespace_ranges;
  std::shared_ptr<const CMapMappings> mappings;  // never null once built
  std::shared_ptr<const CMap> parent;            // the CMap named by usecmap
  bool vertical = false;
  bool identity = false;
  bool unicode_based = false;

  std::vector<SplitCode> split_codes(ByteSpan bytes) const;
  std::uint32_t cid_for_code(std::uint32_t code) const;
};

struct CMapToken {
  enum class Kind : std::uint8_t { HexString, Integer, Name, Keyword };
  Kind kind = Kind::Keyword;
  Bytes hex;                 // HexString
  std::int64_t integer = 0;  // Integer
  std::string text;          // Name (without "/") and Keyword

  bool operator==(const CMapToken&) const = default;
};

std::vector<CMapToken> tokenize_cmap(ByteSpan text);
// Never fails: what cannot be read is skipped. `depth` is 0 for a CMap read
// on its own and grows along usecmap chains. The CMaps a usecmap names
// come from predefined_cmap.
CMap parse_cmap(Context& context, ByteSpan text, int depth = 0);
// A CMap by the name a font gives as its encoding: built in, from the
// resources compiled into the program (read once per context and kept
// there), or a fallback chosen by the name.
CMap predefined_cmap(Context& context, std::string_view name, int depth = 0);
CMap identity_cmap(bool vertical);
// The inflated text of a compiled-in CMap resource.
std::optional<Bytes> predefined_cmap_text(std::string_view name);

// CIDs of an Adobe character collection to Unicode.
struct CidToUnicode {
  struct Range {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::uint32_t first = 0;  // value for low
  };
  std::vector<Range> ranges;  // sorted by low (stable)
  std::unordered_map<std::uint32_t, char32_t> chars;

  std::optional<char32_t> unicode_for_cid(std::uint32_t cid) const;
};

// Shared, and kept in `context`; null for orderings other than GB1, CNS1,
// Japan1, Korea1 and KR.
std::shared_ptr<const CidToUnicode> cid_to_unicode_for_ordering(Context& context, std::string_view ordering);

// How the CIDs of a composite font become glyph ids.
struct CidToGlyph {
  struct None {};      // no usable program: no CID has a glyph
  struct Identity {};  // the glyph id is the CID
  struct Table {       // a CIDToGIDMap stream: two bytes per CID, big-endian
    Bytes bytes;
  };
  struct Map {  // the CID-to-glyph map of a CID-keyed CFF program
    CidGlyphMap glyphs;
  };
  std::variant<None, Identity, Table, Map> kind;

  std::optional<std::uint16_t> glyph_for_cid(std::uint32_t cid) const;
};

enum class FontProgramKind : std::uint8_t { TrueType = 0, Cff = 1, Type1 = 2, None = 3, Unloaded = 255 };

// The composite-font part of FontCodeMaps.
struct CidMaps {
  CidToGlyph cid_to_glyph;
  CMap cmap;
  std::shared_ptr<const CidToUnicode> cid_to_unicode;  // may be null
};

// The code maps every loaded font carries.
struct FontCodeMaps {
  std::optional<CidMaps> cid_maps;                                 // composite fonts only
  std::uint16_t glyph_count = 0;                                   // 0: the program gives none
  std::unordered_map<std::uint32_t, std::uint16_t> code_to_glyph;  // simple fonts
  std::unordered_map<std::uint32_t, char32_t> code_to_unicode;
  FontProgramKind program_kind = FontProgramKind::Unloaded;
};

// `ordering` is the descendant font's CIDSystemInfo /Ordering, when it has one.
FontCodeMaps build_composite_font_map(Context& context, CMap cmap, CidToGlyph cid_to_glyph, std::uint16_t glyph_count,
                                      FontProgramKind program_kind, std::optional<std::string_view> ordering);

// The glyph and the character of a code; the font record forwards to these.
std::optional<std::uint16_t> glyph_for_code(const FontCodeMaps& maps, std::uint32_t code);
std::optional<char32_t> unicode_for_code(const FontCodeMaps& maps, std::uint32_t code);

// ---- Simple fonts: one-byte codes to glyphs and characters ----

struct CffFont;
struct EncodingTable;

// What the font loader gathers from a simple font's dictionaries.
struct SimpleFontEncoding {
  std::string base_font;                             // /BaseFont
  std::optional<std::string> base_encoding;          // /Encoding name or /BaseEncoding
  std::map<std::uint32_t, std::string> differences;  // /Differences
  std::uint32_t flags = 0;                           // descriptor /Flags

  static constexpr std::uint32_t kSymbolic = 4;
  static constexpr std::uint32_t kNonsymbolic = 32;

  // The /Differences name of the code, else the base encoding's name.
  std::optional<std::string_view> glyph_name_for_code(std::uint32_t code) const;
};

// What an embedded program offers for choosing glyphs.
struct FontProgramGlyphs {
  struct TrueType {
    std::uint16_t glyph_count = 0;
    std::map<std::string, std::uint16_t> glyph_names;  // from the post table
    std::vector<CmapSubtable> cmap_subtables;
  };
  struct Cff {
    const CffFont* font = nullptr;  // owned by the caller, outlives the call
  };
  struct Type1 {
    std::map<std::string, std::uint16_t> glyph_names;
    std::map<std::uint32_t, std::string> encoding;
  };
  struct None {};
  std::variant<TrueType, Cff, Type1, None> kind = None{};
};

// The encoding table a simple font's codes are named by; null when the
// program's own encoding governs.
const EncodingTable* base_encoding_table(const SimpleFontEncoding& encoding);
FontProgramGlyphs truetype_code_map(ByteSpan bytes);
FontCodeMaps build_simple_font_map(const SimpleFontEncoding& encoding, const FontProgramGlyphs& program);

}  // namespace parvela::engine

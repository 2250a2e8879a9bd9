/*
 * Tests the way from the bytes of a PDF string to glyphs and characters. CMap text is tokenized
 * and parsed into a CMap, which splits bytes into codes and turns codes into CIDs; FontCodeMaps
 * then joins it with a CID-to-glyph rule and, given an ordering, a CID-to-Unicode map. Small
 * handwritten inputs fix the edge cases, and the compiled-in CMaps are compared with the
 * poppler-data files where those are installed. The tests share one Context through maps(), so
 * what one test loads may already be there for the next. The last tests load from several threads
 * and feed in damaged text.
 */
#include "engine/fonts/glyphmap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "engine/fonts/cmap_resources.h"
#include "engine/syntax/context.h"

namespace parvela::engine {
namespace {

// The context these tests keep the CMaps and character maps they read in.
Context& maps() {
  // A function-local static is built once, on first use, and the language makes that safe even
  // when the threads of ConcurrentLoads arrive together.
  static Context context;
  return context;
}

// The span only points into the text, so the string must outlive each use of it.
ByteSpan span_of(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
Bytes bytes_of(std::initializer_list<std::uint8_t> b) { return Bytes(b); }

// This and the next three helpers build expected tokens. They set only the kind and its one value
// and leave the other fields at their defaults, so that whole tokens can be compared.
CMapToken hex(Bytes b) {
  CMapToken t;
  t.kind = CMapToken::Kind::HexString;
  t.hex = std::move(b);
  return t;
}
CMapToken integer(std::int64_t v) {
  CMapToken t;
  t.kind = CMapToken::Kind::Integer;
  t.integer = v;
  return t;
}
// The text is given without the leading slash, as the tokenizer delivers it.
CMapToken name(std::string s) {
  CMapToken t;
  t.kind = CMapToken::Kind::Name;
  t.text = std::move(s);
  return t;
}
CMapToken keyword(std::string s) {
  CMapToken t;
  t.kind = CMapToken::Kind::Keyword;
  t.text = std::move(s);
  return t;
}

TEST(CMapTokens, Kinds) {
  const auto tokens =
      tokenize_cmap(span_of("<< /WMode 1 >> [ <8140> <8 1 x4> <abc> ] (a b) % comment <00>\n"
                            "-12 +7 1.0 + def 99999999999999999999 /a\xFFz{}usecmap <"));
  // Brackets, parentheses and braces only separate tokens, so "(a b)" gives two keywords, and a
  // comment runs to the end of its line. In a hex string non-digits are dropped and an odd digit
  // count is padded with 0: <8 1 x4> becomes 814, then 81 40. A number that is no 64-bit integer
  // stays a keyword, the byte FF in a name becomes U+FFFD in UTF-8, and an unclosed "<" at the end
  // gives an empty string.
  const std::vector<CMapToken> want = {name("WMode"),
                                       integer(1),
                                       hex(bytes_of({0x81, 0x40})),
                                       hex(bytes_of({0x81, 0x40})),
                                       hex(bytes_of({0xAB, 0xC0})),
                                       keyword("a"),
                                       keyword("b"),
                                       integer(-12),
                                       integer(7),
                                       keyword("1.0"),
                                       keyword("+"),
                                       keyword("def"),
                                       keyword("99999999999999999999"),
                                       name("a\xEF\xBF\xBDz"),
                                       keyword("usecmap"),
                                       hex({})};
  EXPECT_EQ(tokens, want);
  // The two sides of the 64-bit limit: the smallest value is still an integer, while one more than
  // the largest turns into a keyword instead of wrapping.
  EXPECT_EQ(
      tokenize_cmap(span_of("-9223372036854775808 9223372036854775808")),
      (std::vector<CMapToken>{integer(std::numeric_limits<std::int64_t>::min()), keyword("9223372036854775808")}));
}

TEST(CMapParse, EmbeddedCMaps) {
  // A CMap that declares codespace ranges but no mappings counts as identity.
  const CMap only_codespace = parse_cmap(maps(), span_of("1 begincodespacerange <00> <ff> endcodespacerange"));
  EXPECT_TRUE(only_codespace.identity);
  ASSERT_EQ(only_codespace.codespace_ranges.size(), 1u);
  EXPECT_EQ(only_codespace.codespace_ranges[0].byte_count, 1);

  const CMap ranged = parse_cmap(maps(), span_of("begincidrange <0000> <00FF> 10 endcidrange"));
  EXPECT_FALSE(ranged.identity);
  EXPECT_FALSE(ranged.vertical);
  // The CID is the range's first CID plus the offset: 10 + (5 - 0) = 15. Code 0x0100 is one past
  // the end and gives CID 0.
  EXPECT_EQ(ranged.cid_for_code(0x0005), 15u);
  EXPECT_EQ(ranged.cid_for_code(0x0100), 0u);
  ASSERT_EQ(ranged.codespace_ranges.size(), 1u);  // the default 0000-FFFF
  EXPECT_EQ(ranged.codespace_ranges[0].byte_count, 2);

  // Well-formed and broken entries are mixed on purpose, and a broken one must not spoil its
  // neighbours: a pair of unequal lengths, a lone <01>, a <43> without a CID, and a range whose
  // CID is the name /x. The ranges are also out of order, with <10> after <50>.
  const CMap mixed = parse_cmap(
      maps(), span_of("/WMode 0 def begincodespacerange <00> <80> <8140> <9ffc> <00> <0000> <01> endcodespacerange "
                      "begincidchar <41> 7 <41> 8 <42> -3 <43> endcidchar "
                      "begincidrange <50> <5f> 100 <10> <20> 1 <50> <52> 200 <60> <70> /x endcidrange"));
  EXPECT_FALSE(mixed.vertical);
  EXPECT_EQ(mixed.codespace_ranges.size(), 2u);  // the mismatched pair is skipped
  EXPECT_EQ(mixed.cid_for_code(0x41), 8u);       // the later pair wins
  EXPECT_EQ(mixed.cid_for_code(0x42), 0u);       // a negative CID counts as 0
  EXPECT_EQ(mixed.cid_for_code(0x15), 6u);
  // Equal lows: the later range decides, and a code past its end finds none.
  EXPECT_EQ(mixed.cid_for_code(0x51), 201u);
  // The earlier range <50> <5f> would give 105 here, but <50> <52> replaces it as a whole and ends
  // before 0x55.
  EXPECT_EQ(mixed.cid_for_code(0x55), 0u);
  EXPECT_EQ(mixed.cid_for_code(0x65), 0u);

  EXPECT_TRUE(parse_cmap(maps(), span_of("/WMode 1 def")).vertical);
}

TEST(CMapParse, UsecmapDepth) {
  // The text has one mapping of its own and takes the rest from its parent: 0x41 must give the
  // child's CID, and 0x82A0 and the codespace ranges must come through from 90ms-RKSJ-H.
  const std::string text = "/90ms-RKSJ-H usecmap begincidchar <41> 5 endcidchar";
  const CMap top = parse_cmap(maps(), span_of(text));
  ASSERT_NE(top.parent, nullptr);
  EXPECT_EQ(top.cid_for_code(0x41), 5u);
  EXPECT_EQ(top.cid_for_code(0x82A0), predefined_cmap(maps(), "90ms-RKSJ-H").cid_for_code(0x82A0));
  EXPECT_EQ(top.codespace_ranges.size(), predefined_cmap(maps(), "90ms-RKSJ-H").codespace_ranges.size());

  // The limit itself is still allowed. One level deeper the usecmap is ignored, and the CMap, left
  // without parent or mappings, becomes identity; this is what ends a chain of CMaps that refer to
  // each other.
  EXPECT_NE(parse_cmap(maps(), span_of(text), kMaxUsecmapDepth).parent, nullptr);
  const CMap deep = parse_cmap(maps(), span_of("/90ms-RKSJ-H usecmap"), kMaxUsecmapDepth + 1);
  EXPECT_EQ(deep.parent, nullptr);
  EXPECT_TRUE(deep.identity);

  // A CMap first loaded deep in a chain, with its own usecmap cut off, must
  // not stay cut off for later users. (Whether this load is cut off depends
  // on whether an earlier test in the process loaded it whole.)
  (void)predefined_cmap(maps(), "90ms-RKSJ-V", kMaxUsecmapDepth + 1);
  EXPECT_NE(predefined_cmap(maps(), "90ms-RKSJ-V").parent, nullptr);
}

TEST(CMapPredefined, NamesAndFallbacks) {
  const CMap idv = predefined_cmap(maps(), "Identity-V");
  EXPECT_TRUE(idv.identity);
  EXPECT_TRUE(idv.vertical);
  const CMap id = predefined_cmap(maps(), "Identity");
  EXPECT_TRUE(id.identity);
  EXPECT_FALSE(id.vertical);
  EXPECT_EQ(id.cid_for_code(0x1234), 0x1234u);

  // In this CMap the codes are themselves Unicode values, which unicode_based records; it still
  // has real CID mappings and so is not identity.
  const CMap uni = predefined_cmap(maps(), "UniJIS-UCS2-H");
  EXPECT_TRUE(uni.unicode_based);
  EXPECT_FALSE(uni.identity);

  const CMap h = predefined_cmap(maps(), "90ms-RKSJ-H");
  const CMap v = predefined_cmap(maps(), "90ms-RKSJ-V");
  EXPECT_FALSE(h.vertical);
  EXPECT_TRUE(v.vertical);
  // The vertical CMap must answer like the horizontal one for ordinary characters and differ only
  // where it has a form of its own, as for 0x8141 below.
  for (std::uint32_t code : {0x41u, 0x82A0u, 0x889Fu, 0xA1u}) EXPECT_EQ(v.cid_for_code(code), h.cid_for_code(code));
  EXPECT_NE(v.cid_for_code(0x8141), h.cid_for_code(0x8141));  // a vertical form

  // The name gets the general fallback: identity with one two-byte range. UTF8 in a name does not
  // set unicode_based, whereas UTF16 does further down.
  const CMap utf8 = predefined_cmap(maps(), "UniJIS-UTF8-H");
  EXPECT_TRUE(utf8.identity);
  EXPECT_FALSE(utf8.unicode_based);
  ASSERT_EQ(utf8.codespace_ranges.size(), 1u);
  EXPECT_EQ(utf8.codespace_ranges[0].byte_count, 2);

  // An unknown name is judged by its parts: the ending -V makes it vertical and RKSJ picks a set
  // of five codespace ranges, while the CIDs fall back to identity.
  const CMap rksj = predefined_cmap(maps(), "Foo-RKSJ-V");
  EXPECT_TRUE(rksj.vertical);
  EXPECT_TRUE(rksj.identity);
  EXPECT_EQ(rksj.codespace_ranges.size(), 5u);
  EXPECT_EQ(predefined_cmap(maps(), "GBK-EUC-X").codespace_ranges.size(), 3u);  // EUC is tested before GBK
  EXPECT_EQ(predefined_cmap(maps(), "Foo-B5").codespace_ranges.size(), 2u);
  EXPECT_TRUE(predefined_cmap(maps(), "Foo-UTF16").unicode_based);

  // Identity-H has no resource text although predefined_cmap handles the Identity names, and a
  // mere prefix of a resource name must not match.
  EXPECT_FALSE(predefined_cmap_text("Identity-H"));
  EXPECT_FALSE(predefined_cmap_text("90ms-RKSJ"));
  auto japan = predefined_cmap_text("Adobe-Japan1-UCS2");
  ASSERT_TRUE(japan);
  EXPECT_EQ(japan->size(), 294111u);
}

TEST(CMapSplit, Codes) {
  const CMap rksj = predefined_cmap(maps(), "90ms-RKSJ-H");
  // 0x41 is a code by itself, while 0x82 opens a two-byte code. In the next check the string ends
  // after 0x82, and the leftover byte comes out as a one-byte code rather than being dropped or
  // read past the end.
  EXPECT_EQ(rksj.split_codes(bytes_of({0x41, 0x82, 0xA0})), (std::vector<SplitCode>{{0x41, 1}, {0x82A0, 2}}));
  EXPECT_EQ(rksj.split_codes(bytes_of({0x41, 0x82})), (std::vector<SplitCode>{{0x41, 1}, {0x82, 1}}));
  EXPECT_TRUE(rksj.split_codes({}).empty());

  const CMap wide = identity_cmap(false);
  EXPECT_EQ(wide.split_codes(bytes_of({0x00, 0x41, 0x42})), (std::vector<SplitCode>{{0x0041, 2}, {0x42, 1}}));

  // Bytes outside every range: the range of the first byte decides, then
  // the shortest length.
  const CMap gaps =
      parse_cmap(maps(), span_of("begincodespacerange <00> <7f> <8140> <81ff> <a0a0a0> <a0a0ff> endcodespacerange"));
  // In 81 20 the second byte is below 0x40, but 81 fits the two-byte range, so both bytes are
  // taken. A0 likewise takes three bytes. F0 starts no range and takes the shortest length, one
  // byte.
  EXPECT_EQ(gaps.split_codes(bytes_of({0x81, 0x20, 0xA0, 0x00, 0x00, 0xF0})),
            (std::vector<SplitCode>{{0x8120, 2}, {0xA00000, 3}, {0xF0, 1}}));
  // A default-constructed CMap has no ranges and is not identity: each byte is a code, and a code
  // has CID 0.
  CMap none;
  EXPECT_EQ(none.split_codes(bytes_of({1, 2})), (std::vector<SplitCode>{{1, 1}, {2, 1}}));
  EXPECT_EQ(none.cid_for_code(7), 0u);
}

TEST(CidToUnicode, Orderings) {
  // Null means that there is no collection map. Identity names no character collection, and the
  // lookup is case-sensitive, so "japan1" finds nothing.
  EXPECT_EQ(cid_to_unicode_for_ordering(maps(), "Identity"), nullptr);
  EXPECT_EQ(cid_to_unicode_for_ordering(maps(), "japan1"), nullptr);
  auto japan = cid_to_unicode_for_ordering(maps(), "Japan1");
  ASSERT_NE(japan, nullptr);
  EXPECT_EQ(japan->unicode_for_cid(1), U' ');
  EXPECT_EQ(japan->unicode_for_cid(0), std::nullopt);       // mapped to U+FFFD, which is dropped
  // Equal pointers show that the context hands out the same map again rather than building a
  // second one.
  EXPECT_EQ(cid_to_unicode_for_ordering(maps(), "Japan1"), japan);  // shared
  for (std::string_view ordering : {"GB1", "CNS1", "Korea1", "KR"}) {
    auto map = cid_to_unicode_for_ordering(maps(), ordering);
    ASSERT_NE(map, nullptr) << ordering;
    EXPECT_EQ(map->unicode_for_cid(1), U' ') << ordering;
  }

  CidToUnicode map;
  // A range holds its first and last CID and the character of the first. CID 15 gives D7FA + 5 =
  // D7FF, the last value before the surrogates; CID 35 gives 10FFFA + 5 = 10FFFF, the last code
  // point. CID 12 lies in the first range too, but its entry in chars wins. CID 25 falls between
  // the ranges.
  map.ranges = {{10, 20, 0xD7FA}, {30, 40, 0x10FFFA}};
  map.chars[12] = U'x';
  EXPECT_EQ(map.unicode_for_cid(15), U'\uD7FF');
  EXPECT_EQ(map.unicode_for_cid(12), U'x');
  EXPECT_EQ(map.unicode_for_cid(16), std::nullopt);  // a surrogate
  EXPECT_EQ(map.unicode_for_cid(35), U'\U0010FFFF');
  EXPECT_EQ(map.unicode_for_cid(36), std::nullopt);  // past U+10FFFF
  EXPECT_EQ(map.unicode_for_cid(25), std::nullopt);
}

// Builds a composite font without an ordering, so no collection map can supply Unicode values.
FontCodeMaps composite(CMap cmap, CidToGlyph to_glyph, std::uint16_t glyph_count) {
  return build_composite_font_map(maps(), std::move(cmap), std::move(to_glyph), glyph_count, FontProgramKind::TrueType,
                                  std::nullopt);
}

TEST(FontCodeMaps, GlyphForCode) {
  // Lookups in a font that was never filled in must give nothing, even for code 0, which must not
  // turn into glyph 0.
  const FontCodeMaps empty;
  EXPECT_EQ(glyph_for_code(empty, 0), std::nullopt);
  EXPECT_EQ(unicode_for_code(empty, 65), std::nullopt);
  EXPECT_EQ(empty.program_kind, FontProgramKind::Unloaded);

  FontCodeMaps simple;
  simple.code_to_glyph[65] = 36;
  simple.glyph_count = 10;  // not consulted for simple fonts
  EXPECT_EQ(glyph_for_code(simple, 65), 36);
  EXPECT_EQ(glyph_for_code(simple, 66), std::nullopt);

  // Ten bytes make five big-endian glyph numbers, for CIDs 0 to 4. CID 4 reads the last two bytes,
  // 0x0101, and CID 5 is past the end. The parentheses in Bytes(10, 0x01) matter: braces would
  // make a list of two bytes.
  const FontCodeMaps table = composite(identity_cmap(false), {CidToGlyph::Table{Bytes(10, 0x01)}}, 0);
  EXPECT_EQ(glyph_for_code(table, 4), 0x0101);
  EXPECT_EQ(glyph_for_code(table, 5), std::nullopt);
  EXPECT_EQ(glyph_for_code(table, 0xFFFF), std::nullopt);

  // With 100 glyphs the valid numbers are 0 to 99, so 150 finds none, while glyph 0 is a real
  // result and not the same as no glyph.
  const FontCodeMaps counted = composite(identity_cmap(false), {CidToGlyph::Identity{}}, 100);
  EXPECT_EQ(glyph_for_code(counted, 150), std::nullopt);
  EXPECT_EQ(glyph_for_code(counted, 0), 0);
  // 0x12345 does not fit a 16-bit glyph number and must give nothing rather than be cut down to
  // 0x2345.
  EXPECT_EQ(glyph_for_code(composite(identity_cmap(false), {CidToGlyph::Identity{}}, 0), 0x12345), std::nullopt);

  // An explicit map covers just its entries: CID 4 does not fall back to glyph 4.
  CidToGlyph::Map m;
  m.glyphs.add(3, 9);
  const FontCodeMaps mapped = composite(identity_cmap(false), {m}, 0);
  EXPECT_EQ(glyph_for_code(mapped, 3), 9);
  EXPECT_EQ(glyph_for_code(mapped, 4), std::nullopt);
  EXPECT_EQ(glyph_for_code(composite(identity_cmap(false), {}, 0), 3), std::nullopt);  // None
}

TEST(FontCodeMaps, UnicodeForCode) {
  FontCodeMaps uni = build_composite_font_map(maps(), predefined_cmap(maps(), "UniJIS-UCS2-H"),
                                              {CidToGlyph::Identity{}}, 0, FontProgramKind::Cff, "Japan1");
  // With a Unicode-based CMap the code is itself the character, but the control codes 10 and 0x85
  // and the surrogate 0xD800 are refused.
  EXPECT_EQ(unicode_for_code(uni, 10), std::nullopt);
  EXPECT_EQ(unicode_for_code(uni, 0x85), std::nullopt);
  EXPECT_EQ(unicode_for_code(uni, 0xD800), std::nullopt);
  EXPECT_EQ(unicode_for_code(uni, 0x4E00), U'\u4E00');
  // An explicit entry, added after the map was built, takes precedence over the derived character.
  uni.code_to_unicode[0x4E00] = U'X';
  EXPECT_EQ(unicode_for_code(uni, 0x4E00), U'X');

  // Through the CMap's CID and the collection's map.
  const FontCodeMaps rksj = build_composite_font_map(maps(), predefined_cmap(maps(), "90ms-RKSJ-H"),
                                                     {CidToGlyph::Identity{}}, 0, FontProgramKind::Cff, "Japan1");
  EXPECT_EQ(unicode_for_code(rksj, 0x41), U'A');
  EXPECT_EQ(unicode_for_code(rksj, 0x82A0), U'\u3042');  // HIRAGANA LETTER A
  // The same CMap still gives a CID for 0x41, but without an ordering nothing says which character
  // that CID stands for.
  const FontCodeMaps no_ordering = composite(predefined_cmap(maps(), "90ms-RKSJ-H"), {CidToGlyph::Identity{}}, 0);
  EXPECT_EQ(unicode_for_code(no_ordering, 0x41), std::nullopt);

  FontCodeMaps simple;
  simple.code_to_unicode[65] = U'A';
  EXPECT_EQ(unicode_for_code(simple, 65), U'A');
  EXPECT_EQ(unicode_for_code(simple, 66), std::nullopt);
}

// ------------------------------------------- against poppler-data files ---

const std::filesystem::path kPopplerCMaps = "/usr/share/poppler/cMap";

// Looks one directory deep and returns an empty path if no directory has the file. Directory order
// is unspecified, so names found in two collections must be settled by the exclusion below, not by
// which comes first.
std::filesystem::path poppler_file(std::string_view name) {
  for (const auto& dir : std::filesystem::directory_iterator(kPopplerCMaps)) {
    // H and V are Japan1's; Japan2 has CMaps of the same names.
    if (dir.path().filename() == "Adobe-Japan2") continue;
    const auto path = dir.path() / std::string(name);
    if (std::filesystem::exists(path)) return path;
  }
  return {};
}

std::string read_text(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are, since the test compares the whole file with the
  // compiled-in text.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A "<hex>" word: its bytes.
Bytes hex_word(const std::string& word) {
  Bytes out;
  // Starts behind the "<" and takes two digits at a time as long as another character follows
  // them. For "<8140>", of length 6, i = 1 gives 81, i = 3 gives 40, and i = 5 stops the loop.
  for (std::size_t i = 1; i + 2 < word.size() && word[i] != '>'; i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(word.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Reads the bytes as one big-endian number, 81 40 as 0x8140. Only the last four bytes of a longer
// string would remain in the 32 bits.
std::uint32_t be_value(const Bytes& b) {
  std::uint32_t v = 0;
  for (std::uint8_t x : b) v = (v << 8) | x;
  return v;
}

// The first character of UTF-16BE bytes, or nothing.
std::optional<char32_t> utf16_first(const Bytes& b) {
  if (b.size() < 2) return std::nullopt;
  const std::uint32_t hi = (std::uint32_t{b[0]} << 8) | b[1];
  if (hi >= 0xD800 && hi <= 0xDBFF && b.size() >= 4) {
    // A surrogate pair adds ten bits from each half: D840 DC0B gives 0x10000 + (0x40 << 10) + 0x0B
    // = 0x2000B.
    const std::uint32_t lo = (std::uint32_t{b[2]} << 8) | b[3];
    return static_cast<char32_t>(0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00));
  }
  return static_cast<char32_t>(hi);
}

// Every mapping line of every compiled-in CMap, read straight from the
// installed resource files, agrees with the lookups.
TEST(CMapResources, AgreeWithPopplerData) {
  if (!std::filesystem::exists(kPopplerCMaps)) GTEST_SKIP() << "poppler-data not installed";
  const auto resources = cmap_resources();
  ASSERT_EQ(resources.size(), 64u);
  std::size_t lines_checked = 0;
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const std::string name(resources[i].name);
    SCOPED_TRACE(name);
    if (i > 0) {
      // The names must be strictly ascending, which also rules out duplicates.
      EXPECT_LT(resources[i - 1].name, resources[i].name);
    }
    const auto path = poppler_file(name);
    ASSERT_FALSE(path.empty());
    const std::string file = read_text(path);
    auto text = predefined_cmap_text(name);
    ASSERT_TRUE(text);
    ASSERT_EQ(std::string(text->begin(), text->end()), file);

    const CMap cmap = predefined_cmap(maps(), name);
    std::shared_ptr<const CidToUnicode> to_unicode;
    if (name.starts_with("Adobe-")) {
      // Cuts the six characters of "Adobe-" and the five of "-UCS2" from the name:
      // "Adobe-Japan1-UCS2" has 17, which leaves the 6 of "Japan1".
      to_unicode = cid_to_unicode_for_ordering(maps(), name.substr(6, name.size() - 6 - 5));
      ASSERT_NE(to_unicode, nullptr);
    }
    std::istringstream lines(file);
    std::string line, section;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
      // A section opens with a count and a keyword, as in "100 begincidrange", and closes with a
      // single word. Requiring exactly two words keeps "12 dict begin" and the lone "begincmap"
      // from opening one.
      if (w.size() == 2 && w[1].starts_with("begin")) section = w[1];
      if (w.size() == 1 && w[0].starts_with("end")) section.clear();
      if (w.empty() || !w[0].starts_with("<") || section.empty()) continue;
      ++lines_checked;
      if (section == "begincidchar") {
        ASSERT_EQ(w.size(), 2u) << line;
        EXPECT_EQ(cmap.cid_for_code(be_value(hex_word(w[0]))), std::stoul(w[1])) << line;
      } else if (section == "begincidrange") {
        ASSERT_EQ(w.size(), 3u) << line;
        const std::uint32_t low = be_value(hex_word(w[0])), high = be_value(hex_word(w[1]));
        const std::uint32_t first = static_cast<std::uint32_t>(std::stoul(w[2]));
        // Each code of the range is looked up, not just its ends, so a wrong split or overlap
        // inside shows. The first mismatch ends the loop, so a bad range reports one failure
        // rather than thousands.
        for (std::uint32_t code = low; code <= high; ++code) {
          if (cmap.cid_for_code(code) != first + (code - low)) {
            ADD_FAILURE() << line << " at " << code;
            break;
          }
        }
      } else if (section == "beginbfchar" || section == "beginbfrange") {
        ASSERT_NE(to_unicode, nullptr) << line;
        const bool range = section == "beginbfrange";
        ASSERT_EQ(w.size(), range ? 3u : 2u) << line;
        const std::uint32_t low = be_value(hex_word(w[0]));
        const std::uint32_t high = range ? be_value(hex_word(w[1])) : low;
        Bytes dest = hex_word(w.back());
        for (std::uint32_t cid = low; cid <= high; ++cid) {
          // A range steps the last UTF-16 unit of its destination.
          Bytes d = dest;
          // The step is added to the 16-bit unit, not to the last byte, so it carries: 00FF one
          // step on is 0100. In a surrogate pair only the low half moves.
          const std::uint32_t unit = ((std::uint32_t{d[d.size() - 2]} << 8) | d.back()) + (cid - low);
          d[d.size() - 2] = static_cast<std::uint8_t>(unit >> 8);
          d.back() = static_cast<std::uint8_t>(unit);
          const auto want = utf16_first(d);
          // U+FFFD marks a CID without a character; the map drops such entries, so there is
          // nothing to compare.
          if (!want || *want == U'\uFFFD') continue;
          if (to_unicode->unicode_for_cid(cid) != want) {
            ADD_FAILURE() << line << " at CID " << cid;
            break;
          }
        }
      }
    }
  }
  // Guards against a reader that recognizes no lines, with which the test would pass without
  // comparing anything.
  EXPECT_GT(lines_checked, 100000u);
}

TEST(CMapResources, ConcurrentLoads) {
  const auto resources = cmap_resources();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < resources.size(); ++k) {
        // Each thread goes through the whole list but starts 8 entries after the one before,
        // thread 7 at entry 56 of 64. So different CMaps are requested at the same time, and each
        // is requested by all threads.
        const auto& r = resources[(k + static_cast<std::size_t>(t) * 8) % resources.size()];
        const CMap cmap = predefined_cmap(maps(), r.name);
        // Threads only count failures, in an atomic, and the main thread makes the one check after
        // joining them. The CID 843 for 0x82A0 tests that a CMap is complete, not merely present.
        if (cmap.mappings == nullptr) ++failures;
        if (r.name == "90ms-RKSJ-H" && cmap.cid_for_code(0x82A0) != 843) ++failures;
      }
      for (std::string_view ordering : {"Japan1", "GB1", "CNS1", "Korea1", "KR"}) {
        auto map = cid_to_unicode_for_ordering(maps(), ordering);
        if (!map || map->unicode_for_cid(1) != U' ') ++failures;
      }
    });
  }
  // The threads hold references to resources and failures, so they must end before the count is
  // read and before these locals go away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// Damaged and hostile CMap text never crashes or hangs: every cut of a real
// CMap, and random bytes spliced into it.
TEST(CMapParse, HostileText) {
  auto real = predefined_cmap_text("90ms-RKSJ-V");
  ASSERT_TRUE(real);
  const Bytes& text = *real;
  // Steps of 97 bytes put the cuts at varied places within lines and tokens; the first cut leaves
  // empty text.
  for (std::size_t cut = 0; cut < text.size(); cut += 97) {
    const CMap cmap = parse_cmap(maps(), ByteSpan(text).first(cut));
    (void)cmap.split_codes(bytes_of({0x82, 0xA0, 0xFF}));
  }
  // The fixed seed gives the same damage on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  for (int round = 0; round < 200; ++round) {
    Bytes damaged = text;
    for (int k = 0; k < 20; ++k) damaged[rng() % damaged.size()] = static_cast<std::uint8_t>(rng());
    const CMap cmap = parse_cmap(maps(), damaged);
    (void)cmap.cid_for_code(rng());
  }
  std::string repeated;
  // Each of the 20000 repeats asks for a parent and adds a codespace range, so the number of kept
  // ranges has to stop at its limit. Splitting must still work afterwards: 10000 bytes of 0x41
  // give 10000 one-byte codes.
  for (int i = 0; i < 20000; ++i) repeated += "/90ms-RKSJ-H usecmap begincodespacerange <00> <ff> endcodespacerange\n";
  const CMap many = parse_cmap(maps(), span_of(repeated));
  EXPECT_LE(many.codespace_ranges.size(), kMaxCodespaceRanges);
  EXPECT_EQ(many.split_codes(Bytes(10000, 0x41)).size(), 10000u);

  const std::string odd =
      "begincodespacerange <> <> <0102030405> <0102030405> <01> endcodespacerange "
      "begincidrange <ffffffff> <00> 4294967295 <ffffffffff> <ffffffffff> 99999999999 endcidrange "
      "begincidchar <> 1 endcidchar /WMode /usecmap usecmap /Identity-H usecmap <";
  const CMap cmap = parse_cmap(maps(), span_of(odd));
  // An empty hex string has the value 0, so "<> 1" maps code 0 to CID 1. The next check needs the
  // largest 32-bit CID back without wrapping.
  EXPECT_EQ(cmap.cid_for_code(0), 1u);
  EXPECT_EQ(cmap.cid_for_code(0xFFFFFFFF), 4294967295u);
  // No usable codespace range: the default two-byte one.
  EXPECT_EQ(cmap.split_codes(bytes_of({0x01, 0x02})), (std::vector<SplitCode>{{0x0102, 2}}));
}

}  // namespace
}  // namespace parvela::engine

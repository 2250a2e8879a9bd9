/*
 * Builds small CFF fonts byte by byte and checks what the parser and glyph interpreter make of
 * them. Each synthetic case fills a CffSpec, build_cff turns it into a font through the INDEX,
 * DICT and charstring encoders, load_cff_font parses it, and the test then looks at widths, name
 * and code maps or drawn segments. Lower-level tests feed raw bytes straight to the INDEX and DICT
 * readers. Two tests compare with outside programs, pdftoppm for a rendered page and fontTools for
 * outlines of installed fonts, and are skipped where those are absent.
 */
#include "engine/fonts/cff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/render/renderer.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/rendered_pages.h"
#include "tests/support/test_support.h"

#define PARVELA_FUZZ_NO_MAIN
#include "tests/fuzz/cff_fuzz.cpp"

namespace parvela::engine {
namespace {

namespace fs = std::filesystem;

void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Encodes a CFF INDEX: a 16-bit count, the offset size, count + 1 offsets, then the objects end to
// end. Offsets count from the byte before the object data, so the first is 1; items of 3 and 2
// bytes give 1, 4, 6. An empty INDEX is the two count bytes alone, with no offset size.
Bytes cff_index(const std::vector<Bytes>& items) {
  Bytes b;
  put16(b, static_cast<std::uint32_t>(items.size()));
  if (items.empty()) return b;
  // Offsets are four bytes wide whatever the data size, so an INDEX's length depends only on its
  // item count and item sizes. build_cff needs this when it measures the Top DICT INDEX ahead of
  // time.
  b.push_back(4);
  std::uint32_t offset = 1;
  const auto put32 = [&b](std::uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
  };
  put32(offset);
  // The running offset is raised before it is written, so each entry is the end of its item and
  // the start of the next one.
  for (const auto& item : items) put32(offset += static_cast<std::uint32_t>(item.size()));
  for (const auto& item : items) append(b, item);
  return b;
}

// A DICT or charstring integer, in its five-byte (DICT) or short form.
Bytes dict_int(std::int32_t v) {
  // Small values also take the full five bytes. That keeps the length of a DICT independent of the
  // offsets stored in it, which the two passes of build_cff rely on.
  return {29, static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
Bytes cs_int(std::int32_t v) {
  // One byte covers -107 to 107, stored as v + 139: 0 becomes 139 and 100 becomes 239. That is why
  // raw 139, 140 and 141 stand for 0, 1 and 2 in the DICT operands written by hand below.
  if (v >= -107 && v <= 107) return {static_cast<std::uint8_t>(v + 139)};
  // Everything else is the marker 28 and two big-endian bytes, so 500 becomes 28, 1, 244. Only the
  // low 16 bits are kept; callers must stay within -32768 to 32767.
  return {28, static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// A charstring from a list of numbers and operators ("rmoveto" etc.).
Bytes cs(std::initializer_list<std::variant<int, std::string_view>> items) {
  // Two-byte operators begin with the escape byte 12. Names are looked up with at(), so an
  // operator missing from this table throws instead of producing a wrong charstring.
  static const std::map<std::string_view, Bytes> kOps = {
      {"hstem", {1}},     {"vmoveto", {4}},    {"rlineto", {5}},  {"hlineto", {6}},    {"rrcurveto", {8}},
      {"callsubr", {10}}, {"return", {11}},    {"endchar", {14}}, {"hintmask", {19}},  {"rmoveto", {21}},
      {"hmoveto", {22}},  {"callgsubr", {29}}, {"mul", {12, 24}}, {"hflex", {12, 34}}, {"flex", {12, 35}}};
  Bytes b;
  for (const auto& item : items) {
    if (const int* v = std::get_if<int>(&item)) {
      append(b, cs_int(*v));
    } else {
      append(b, kOps.at(std::get<std::string_view>(item)));
    }
  }
  return b;
}

// Input for build_cff. The defaults describe a name-keyed font with the predefined charset 0 and
// encoding 0, no subroutines and no FontMatrix; a test sets only what it needs. charstrings[0] is
// .notdef, so charset and encoding data start at glyph 1.
struct CffSpec {
  std::vector<Bytes> charstrings;
  std::vector<Bytes> global_subrs;
  std::vector<Bytes> local_subrs;
  std::vector<std::string> strings;
  int default_width = 0;
  int nominal_width = 0;
  Bytes charset;                // raw charset data; empty: predefined
  std::int32_t charset_id = 0;  // used when charset is empty
  Bytes encoding;               // raw encoding data; empty: predefined
  std::int32_t encoding_id = 0;
  Bytes font_matrix;  // DICT operands for 12 7
  // CID-keyed: number of font DICTs, their FontMatrix operands (none when
  // empty) and FDSelect data.
  int font_dicts = -1;
  // A font_dicts value below zero means the font is not CID-keyed, while zero still makes it
  // CID-keyed with an empty font DICT array. The three CID fields have an effect only in the
  // CID-keyed case.
  Bytes fd_font_matrix;
  Bytes fd_select;
};

// Writes defaultWidthX (operator 20), nominalWidthX (21) and, on request, Subrs (19). The size is
// the same for any subrs_offset, so build_cff can call this once with 0 to measure it and again
// with the real offset.
Bytes private_dict(const CffSpec& s, bool with_subrs, std::int32_t subrs_offset) {
  Bytes p;
  append(p, dict_int(s.default_width));
  p.push_back(20);
  append(p, dict_int(s.nominal_width));
  p.push_back(21);
  if (with_subrs) {
    append(p, dict_int(subrs_offset));
    p.push_back(19);
  }
  return p;
}

// Lays the font out as header, Name INDEX, Top DICT INDEX, String INDEX, global subroutines,
// charstrings, Private DICT, local subroutines, charset, encoding, FDArray and FDSelect. The Top
// DICT holds absolute offsets to blocks that follow it, so its size is measured with zeros first,
// the offsets are summed up from there, and the DICT is written again with the real values. The
// order of the final appends must match the order in which `at` advances.
Bytes build_cff(const CffSpec& s) {
  const bool cid = s.font_dicts >= 0;
  const bool subrs = !s.local_subrs.empty();
  const std::int32_t private_size = static_cast<std::int32_t>(private_dict(s, subrs, 0).size());
  const auto top_dict = [&](std::int32_t cs_at, std::int32_t charset_at, std::int32_t encoding_at,
                            std::int32_t private_at, std::int32_t fdarray_at, std::int32_t fdselect_at) {
    Bytes t;
    if (cid) {
      // Registry, ordering and supplement for the ROS operator (12 30), which marks the font as
      // CID-keyed and has to come first in the Top DICT. SIDs 391 and 392 are the first two
      // entries of the String INDEX, since 0 to 390 are standard strings.
      append(t, dict_int(391));
      append(t, dict_int(392));
      append(t, dict_int(0));
      t.insert(t.end(), {12, 30});
    }
    if (!s.font_matrix.empty()) {
      append(t, s.font_matrix);
      t.insert(t.end(), {12, 7});
    }
    append(t, dict_int(cs_at));
    t.push_back(17);
    append(t, dict_int(charset_at));
    t.push_back(15);
    append(t, dict_int(encoding_at));
    t.push_back(16);
    append(t, dict_int(private_size));
    append(t, dict_int(private_at));
    t.push_back(18);
    if (cid) {
      append(t, dict_int(fdarray_at));
      t.insert(t.end(), {12, 36});
      // This condition depends on the spec alone and not on an offset, so the measuring pass and
      // the final pass emit the same operators and agree on the size.
      if (!s.fd_select.empty()) {
        append(t, dict_int(fdselect_at));
        t.insert(t.end(), {12, 37});
      }
    }
    return t;
  };
  std::vector<Bytes> strings;
  for (const auto& str : s.strings) strings.push_back(test::to_bytes(str));
  const Bytes head = [&] {
    Bytes h{1, 0, 4, 4};
    append(h, cff_index({test::to_bytes("Test")}));
    return h;
  }();
  // Placeholder offsets give the true size here because dict_int always writes five bytes. With a
  // variable-length number encoding the blocks after the Top DICT would land at other positions
  // than those recorded.
  const std::size_t top_size = cff_index({top_dict(0, 0, 0, 0, 0, 0)}).size();
  const Bytes tail = [&] {
    Bytes t = cff_index(strings);
    append(t, cff_index(s.global_subrs));
    return t;
  }();
  std::size_t at = head.size() + top_size + tail.size();
  const auto cs_at = static_cast<std::int32_t>(at);
  const Bytes char_strings = cff_index(s.charstrings);
  at += char_strings.size();
  const auto private_at = static_cast<std::int32_t>(at);
  // The Subrs offset is relative to the start of the Private DICT, unlike the absolute offsets in
  // the Top DICT. The local subroutines follow directly, so the offset equals the DICT's own size;
  // putting a block between the two would break it.
  const Bytes priv = private_dict(s, subrs, private_size);
  at += priv.size();
  const Bytes local = subrs ? cff_index(s.local_subrs) : Bytes{};
  at += local.size();
  // A predefined charset has no data; its small id goes where the offset would be. The empty block
  // then adds nothing to `at`. The encoding below works the same way.
  const auto charset_at = s.charset.empty() ? s.charset_id : static_cast<std::int32_t>(at);
  at += s.charset.size();
  const auto encoding_at = s.encoding.empty() ? s.encoding_id : static_cast<std::int32_t>(at);
  at += s.encoding.size();
  const auto fdarray_at = static_cast<std::int32_t>(at);
  std::vector<Bytes> fds;
  // Each font DICT points at the one shared Private DICT, so widths and local subroutines are the
  // same in all of them. A font_dicts of -1 or 0 skips the loop.
  for (int i = 0; i < s.font_dicts; ++i) {
    Bytes fd;
    if (!s.fd_font_matrix.empty()) {
      append(fd, s.fd_font_matrix);
      fd.insert(fd.end(), {12, 7});
    }
    append(fd, dict_int(private_size));
    append(fd, dict_int(private_at));
    fd.push_back(18);
    fds.push_back(fd);
  }
  const Bytes fdarray = cid ? cff_index(fds) : Bytes{};
  at += fdarray.size();
  const auto fdselect_at = static_cast<std::int32_t>(at);

  Bytes out = head;
  append(out, cff_index({top_dict(cs_at, charset_at, encoding_at, private_at, fdarray_at, fdselect_at)}));
  append(out, tail);
  append(out, char_strings);
  append(out, priv);
  append(out, local);
  append(out, s.charset);
  append(out, s.encoding);
  append(out, fdarray);
  append(out, s.fd_select);
  return out;
}

// Charset format 0 naming the glyphs after .notdef by SID.
Bytes charset0(std::initializer_list<std::uint16_t> sids) {
  Bytes b{0};
  for (auto sid : sids) put16(b, sid);
  return b;
}

// Makes an expected segment with one point. The remaining points stay zero, and so does the first
// for Close, so the comparisons also require the drawing code to leave unused points at zero.
GlyphSegment seg(std::uint32_t tag, float x = 0, float y = 0) { return GlyphSegment{tag, {x, y}, {}, {}}; }

// Standard string ids of "A", "B" and "acute". They are glyph names and not character codes: "A"
// is SID 34 but code 65 in the Standard Encoding.
constexpr std::uint16_t kSidA = 34;
constexpr std::uint16_t kSidB = 35;
constexpr std::uint16_t kSidAcute = 125;

TEST(Cff, HeaderChecks) {
  CffSpec spec;
  spec.charstrings = {cs({"endchar"})};
  const Bytes good = build_cff(spec);
  ASSERT_TRUE(load_cff_font(good));
  const auto patched = [&](std::size_t at, std::uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  // In turn: a file that ends right after the header, major version 2, a header size of 3 (below
  // the four bytes of the header itself), and offset sizes 0 and 5, just outside the permitted 1
  // to 4.
  for (const Bytes& bad :
       {Bytes(good.begin(), good.begin() + 4), patched(0, 2), patched(2, 3), patched(3, 0), patched(3, 5)}) {
    EXPECT_FALSE(load_cff_font(bad));
  }
}

TEST(Cff, IndexLayout) {
  const Bytes empty{0, 0, 9};
  const auto e = read_cff_index(empty, 0);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->items.empty());
  // Only the count is consumed. The trailing 9 would be an invalid offset size, so reading it for
  // an empty INDEX would show up here.
  EXPECT_EQ(e->next, 2u);
  // First offset 5: the object starts four bytes into the data.
  const Bytes shifted{0, 1, 1, 5, 7, 'a', 'b', 'c', 'd', 'e', 'f'};
  const auto s = read_cff_index(shifted, 0);
  ASSERT_TRUE(s);
  // Count, offset size and two offsets fill bytes 0 to 4, so offsets are counted from byte 4: 4 +
  // 5 = 9 and 4 + 7 = 11, the letters "ef".
  EXPECT_EQ(s->items.front(), (ByteRange{9, 11}));
  EXPECT_EQ(s->next, 11u);
  EXPECT_FALSE(read_cff_index(Bytes{0, 2, 1, 1, 3, 2, 'a', 'b'}, 0));  // decreasing
  EXPECT_FALSE(read_cff_index(Bytes{0, 1, 1, 1, 9, 'a'}, 0));          // past the data
  // A huge count with no offsets behind it fails before anything is sized from it.
  EXPECT_FALSE(read_cff_index(Bytes{0xFF, 0xFF, 4, 0, 0, 0, 1}, 0));
}

// Glyph programs are located from the INDEX when asked; they must be the
// ranges the whole INDEX gives, and the INDEX must be refused exactly when
// reading it whole would refuse it.
TEST(Cff, CharStringIndexMatchesTheWholeIndex) {
  const std::vector<Bytes> cases{
      {0, 0, 9},
      {0, 1, 1, 5, 7, 'a', 'b', 'c', 'd', 'e', 'f'},
      {0, 3, 2, 0, 1, 0, 3, 0, 3, 0, 6, 'a', 'b', 'c', 'd', 'e'},  // offSize 2, an empty program
      {0, 2, 3, 0, 0, 1, 0, 0, 2, 0, 0, 4, 'x', 'y', 'z'},
      {0, 2, 1, 1, 3, 2, 'a', 'b'},           // decreasing
      {0, 1, 1, 1, 9, 'a'},                   // past the data
      {0xFF, 0xFF, 4, 0, 0, 0, 1},            // offsets missing
      {0, 1, 5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2},  // offSize 5
      {0, 1},                                 // no offSize
  };
  for (const Bytes& data : cases) {
    // Position 1 reads the same bytes out of step, which yields further, mostly malformed, headers
    // without writing them out. Both readers must still agree on whether the INDEX is accepted.
    for (std::size_t pos : {std::size_t{0}, std::size_t{1}}) {
      SCOPED_TRACE(::testing::PrintToString(data) + " at " + std::to_string(pos));
      const auto whole = read_cff_index(data, pos);
      const auto lazy = check_char_string_index(data, pos);
      ASSERT_EQ(lazy.has_value(), whole.has_value());
      if (!whole) continue;
      ASSERT_EQ(lazy->size(), whole->items.size());
      for (std::size_t k = 0; k < whole->items.size(); ++k) EXPECT_EQ(lazy->at(data, k), whole->items[k]) << k;
      // Asking for the item just past the last one must give an empty range, not an error or a
      // stray offset.
      EXPECT_EQ(lazy->at(data, whole->items.size()), ByteRange{});
    }
  }
}

TEST(Cff, DictOperands) {
  struct Case {
    Bytes bytes;
    std::uint16_t key;
    std::optional<double> want;
  };
  // Rows starting with 0x1E are packed decimals, one digit or sign per nibble: A is the decimal
  // point, B is E, C is E-, E is minus and F ends the number. So 1A 2F is 1.2 and 1C 3F is 1E-3,
  // while a lone exponent sign counts as 0. The others are the integer forms: 247, 0 gives 108 and
  // 251, 0 gives -108. Escaped operators get the key 12 * 256 + second byte, so 12 7 is 3079.
  const Case cases[] = {
      {{0x1E, 0x1A, 0x2F, 20}, 20, 1.2},  {{0x1E, 0xBF, 20}, 20, 0.0},      {{0x1E, 0xE2, 0xA2, 0x5F, 21}, 21, -2.25},
      {{0x1E, 0x1C, 0x3F, 21}, 21, 1e-3}, {{139 + 5, 12, 7}, 3079, 5.0},    {{247, 0, 17}, 17, 108.0},
      {{251, 0, 17}, 17, -108.0},         {{28, 0xFF, 0xFE, 17}, 17, -2.0}, {{29, 0, 1, 0, 0, 17}, 17, 65536.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto d = read_cff_dict(c.bytes);
    const auto got = d.last_operand(c.key);
    ASSERT_TRUE(got);
    EXPECT_NEAR(*got, *c.want, 1e-12);
  }
  // A cut-off operand keeps what came before it.
  const auto cut = read_cff_dict(Bytes{140, 17, 28, 1});
  // 140 is the number 1 and 17 its operator. The number begun by 28 lacks its second byte, so
  // parsing stops there with one entry and no error.
  EXPECT_EQ(cut.last_operand(17), 1.0);
  EXPECT_EQ(cut.entries.size(), 1u);
}

TEST(Cff, WidthsOutlinesAndMatrix) {
  CffSpec spec;
  spec.default_width = 500;
  spec.nominal_width = 600;
  // Glyph 2 has one operand more than rmoveto takes. The extra first number, 30, is the width as a
  // difference from nominalWidthX: 600 + 30 = 630. Glyph 1 has none and gets defaultWidthX, 500.
  spec.charstrings = {cs({"endchar"}), cs({100, 200, "rmoveto", 50, 0, "rlineto", "endchar"}),
                      cs({30, 100, 200, "rmoveto", 50, 0, "rlineto", "endchar"}),
                      // Lines before any moveto move the point but draw nothing.
                      cs({10, 20, "rlineto", 0, 0, "rmoveto", 5, 0, "rlineto", 0, 0, "rmoveto"}),
                      cs({2, 3, 4, 5, "hstem", "hintmask", 0xAA, 1, 1, "rmoveto", 3, 4, "mul", "endchar"})};
  // The packed decimal reads 0.0005 and 139 is 0, so the matrix is [0.0005 0 0 0.0005 0 0] and the
  // em is 1 / 0.0005 = 2000 units.
  spec.font_matrix = {0x1E, 0x0A, 0x00, 0x05, 0xFF, 139, 139, 0x1E, 0x0A, 0x00, 0x05, 0xFF, 139, 139};
  const auto font = load_cff_font(build_cff(spec));
  ASSERT_TRUE(font);
  EXPECT_DOUBLE_EQ(font->units_per_em, 2000);
  EXPECT_EQ(font->glyph_width(1), 500);
  EXPECT_EQ(font->glyph_width(2), 630);
  // Past the five glyphs, a width is absent, not the default.
  EXPECT_EQ(font->glyph_width(9), std::nullopt);

  std::vector<GlyphSegment> out;
  ASSERT_TRUE(font->draw_glyph(1, 0, 0, out, 0));
  EXPECT_EQ(out, (std::vector<GlyphSegment>{seg(GlyphSegment::MoveTo, 100, 200), seg(GlyphSegment::LineTo, 150, 200),
                                            seg(GlyphSegment::Close)}));
  out.clear();
  ASSERT_TRUE(font->draw_glyph(3, 0, 0, out, 0));
  // The first rlineto moves the point to (10, 20) without output. The second rmoveto closes the
  // open contour before starting the next, and the last contour is closed although the charstring
  // has no endchar.
  EXPECT_EQ(out, (std::vector<GlyphSegment>{seg(GlyphSegment::MoveTo, 10, 20), seg(GlyphSegment::LineTo, 15, 20),
                                            seg(GlyphSegment::Close), seg(GlyphSegment::MoveTo, 15, 20),
                                            seg(GlyphSegment::Close)}));
  // Two stem hints take one mask byte, which is not read as a number; the
  // escape after it only clears the stack.
  out.clear();
  ASSERT_TRUE(font->draw_glyph(4, 0, 0, out, 0));
  EXPECT_EQ(out, (std::vector<GlyphSegment>{seg(GlyphSegment::MoveTo, 1, 1), seg(GlyphSegment::Close)}));

  CffSpec zero;
  zero.charstrings = {cs({"endchar"})};
  zero.font_matrix = {139, 139, 139, 139, 139, 139};
  // A matrix of zeros has no usable scale, so the em falls back to 1000 units instead of dividing
  // by zero.
  EXPECT_DOUBLE_EQ(load_cff_font(build_cff(zero))->units_per_em, 1000);
}

TEST(Cff, Subroutines) {
  CffSpec spec;
  // Subroutine numbers are stored minus a bias that depends on the count: 107 below 1240
  // subroutines, 1131 from there up to 33899. The same list is used cut to 100 entries and then at
  // its full 1300 to reach both.
  std::vector<Bytes> subrs(1300, cs({"return"}));
  subrs[0] = cs({7, 0, "rmoveto", "return"});
  subrs[1131] = cs({0, 9, "rmoveto", "return"});
  spec.local_subrs = std::vector<Bytes>(subrs.begin(), subrs.begin() + 100);
  // With 100 subroutines, -107 + 107 calls number 0. Glyph 2 calls with no operand, and glyph 3
  // asks for 500 + 107 = 607, which does not exist.
  spec.charstrings = {cs({"endchar"}), cs({-107, "callsubr", "endchar"}), cs({"callsubr"}), cs({500, "callsubr"})};
  auto font = load_cff_font(build_cff(spec));
  ASSERT_TRUE(font);
  std::vector<GlyphSegment> out;
  ASSERT_TRUE(font->draw_glyph(1, 0, 0, out, 0));
  EXPECT_EQ(out.front(), seg(GlyphSegment::MoveTo, 7, 0));
  out.clear();
  EXPECT_FALSE(font->draw_glyph(2, 0, 0, out, 0));  // empty stack
  EXPECT_FALSE(font->draw_glyph(3, 0, 0, out, 0));  // out of range
  EXPECT_TRUE(out.empty());
  // The width comes from running the charstring, so a glyph that fails to run has no width either.
  EXPECT_FALSE(font->glyph_width(2));

  spec.local_subrs = subrs;
  // With 1300 subroutines the operand 0 selects number 0 + 1131, the one that moves to (0, 9).
  // Using the small bias would reach number 107, which only returns.
  spec.charstrings = {cs({"endchar"}), cs({0, "callsubr", "endchar"})};
  font = load_cff_font(build_cff(spec));
  ASSERT_TRUE(font);
  ASSERT_TRUE(font->draw_glyph(1, 0, 0, out, 0));
  EXPECT_EQ(out.front(), seg(GlyphSegment::MoveTo, 0, 9));

  // Each global subroutine calls the next: ten levels run, eleven do not.
  const auto chain = [](int levels) {
    CffSpec s;
    // Subroutine i calls i + 1, with the bias of 107 taken off. The plain return added after the
    // loop is one more level, so chain(9) nests ten calls and chain(10) eleven.
    for (int i = 0; i < levels; ++i) s.global_subrs.push_back(cs({i + 1 - 107, "callgsubr", "return"}));
    s.global_subrs.push_back(cs({"return"}));
    s.charstrings = {cs({"endchar"}), cs({-107, "callgsubr", "endchar"})};
    return load_cff_font(build_cff(s));
  };
  std::vector<GlyphSegment> sink;
  EXPECT_TRUE(chain(9)->draw_glyph(1, 0, 0, sink, 0));
  EXPECT_FALSE(chain(10)->draw_glyph(1, 0, 0, sink, 0));

  // Subroutines that each call the next one twice would take 2^10 times
  // their work; with many such calls the operation budget ends the run.
  CffSpec bomb;
  for (int i = 0; i < 10; ++i) {
    Bytes body;
    for (int k = 0; k < 40; ++k) append(body, cs({i + 1 - 107, "callgsubr"}));
    append(body, cs({"return"}));
    bomb.global_subrs.push_back(body);
  }
  bomb.global_subrs.push_back(cs({1, 1, "rlineto", "return"}));
  bomb.charstrings = {cs({"endchar"}), cs({-107, "callgsubr", "endchar"})};
  EXPECT_FALSE(load_cff_font(build_cff(bomb))->draw_glyph(1, 0, 0, sink, 0));
}

TEST(Cff, CharsetNamesAndAccents) {
  CffSpec spec;
  spec.strings = {"custom"};
  // Glyphs 1 to 5 in order. SID 391 is the first entry of the font's own strings, "custom"; 999
  // lies beyond them, so glyph 5 has no name but can still be drawn by its index.
  spec.charset = charset0({kSidA, kSidAcute, 391, kSidA, 999});
  spec.charstrings = {cs({"endchar"}),
                      cs({10, 0, "rmoveto", 0, 100, "rlineto", "endchar"}),
                      cs({0, 0, "rmoveto", 5, 5, "rlineto", "endchar"}),
                      cs({"endchar"}),
                      cs({"endchar"}),
                      cs({0, 300, 65, 194, "endchar"})};
  const auto font = load_cff_font(build_cff(spec));
  ASSERT_TRUE(font);
  EXPECT_EQ(font->name_to_gid.at("A"), 1);  // the lower of the two "A"s
  EXPECT_EQ(font->name_to_gid.at("custom"), 3);
  EXPECT_EQ(font->unicode_to_gid.at(U'A'), 1);
  EXPECT_EQ(font->unicode_to_gid.at(U'\u00B4'), 2);
  EXPECT_EQ(font->name_to_gid.size(), 3u);  // SID 999 names nothing
  EXPECT_FALSE(font->has_custom_encoding);
  // Without encoding data the Standard Encoding applies, which leads from code 65 through the name
  // "A" to glyph 1.
  EXPECT_EQ(font->code_to_gid.at(65), 1);

  std::vector<GlyphSegment> out;
  // Four operands make endchar compose an accented glyph: accent offset x and y, then the base and
  // accent as Standard Encoding codes. Here 65 is "A", drawn in place, and 194 is "acute", shifted
  // by (0, 300), so its line to (5, 5) ends at (5, 305).
  ASSERT_TRUE(font->draw_glyph(5, 0, 0, out, 0));
  EXPECT_EQ(out, (std::vector<GlyphSegment>{seg(GlyphSegment::MoveTo, 10, 0), seg(GlyphSegment::LineTo, 10, 100),
                                            seg(GlyphSegment::Close), seg(GlyphSegment::MoveTo, 0, 300),
                                            seg(GlyphSegment::LineTo, 5, 305), seg(GlyphSegment::Close)}));

  // One SID short: unusable.
  spec.charset.resize(spec.charset.size() - 1);
  EXPECT_FALSE(load_cff_font(build_cff(spec)));
}

TEST(Cff, AccentsNestAtMostFourLevels) {
  // Glyph "A" (code 65) asks for itself as base: the nesting must stop.
  CffSpec spec;
  spec.charset = charset0({kSidA});
  spec.charstrings = {cs({"endchar"}), cs({0, 0, "rmoveto", 0, 0, 65, 0, "endchar"})};
  const auto font = load_cff_font(build_cff(spec));
  ASSERT_TRUE(font);
  std::vector<GlyphSegment> out;
  // Reaching the nesting limit does not fail the glyph: drawing reports success and keeps what was
  // drawn up to there. Each level adds one MoveTo and one Close, hence 2 * 5 segments.
  ASSERT_TRUE(font->draw_glyph(1, 0, 0, out, 0));
  EXPECT_EQ(out.size(), 2u * 5);  // the glyph and four nested copies
}

TEST(Cff, PredefinedExpertCharsetAndEncoding) {
  // Glyph 1 of the Expert charset is "space", glyph 2 "exclamsmall"; the
  // Expert Encoding puts exclamsmall at code 33 and space at 32.
  CffSpec spec;
  // Ids 1 and 2 select the predefined Expert and ExpertSubset charsets, and encoding id 1 the
  // Expert Encoding. As predefined tables they do not count as a custom encoding.
  spec.charset_id = 1;
  spec.encoding_id = 1;
  spec.charstrings = {cs({"endchar"}), cs({"endchar"}), cs({"endchar"})};
  const auto font = load_cff_font(build_cff(spec));
  ASSERT_TRUE(font);
  EXPECT_EQ(font->name_to_gid.at("exclamsmall"), 2);
  EXPECT_EQ(font->code_to_gid.at(33), 2);
  EXPECT_EQ(font->code_to_gid.at(32), 1);
  EXPECT_FALSE(font->has_custom_encoding);

  spec.charset_id = 2;  // ExpertSubset: space, dollaroldstyle
  spec.encoding_id = 0;
  const auto subset = load_cff_font(build_cff(spec));
  ASSERT_TRUE(subset);
  EXPECT_EQ(subset->name_to_gid.at("dollaroldstyle"), 2);
  EXPECT_EQ(subset->code_to_gid.at(32), 1);
}

TEST(Cff, CustomEncodings) {
  CffSpec spec;
  spec.charset = charset0({kSidA, kSidB, kSidAcute});
  spec.charstrings = {cs({"endchar"}), cs({"endchar"}), cs({"endchar"}), cs({"endchar"})};
  // Format 1 with a range running past 255, plus a supplement for code 7.
  spec.encoding = {0x81, 1, 254, 5, 1, 7, 0, kSidAcute};
  // The top bit of 0x81 announces the supplement and the low bits are format 1. The one range
  // starts at code 254 with 5 more codes after it, supplying 254 and 255 for glyphs 1 and 2. The
  // supplement then maps code 7 to SID 125, which the charset gives to glyph 3.
  auto font = load_cff_font(build_cff(spec));
  ASSERT_TRUE(font);
  EXPECT_TRUE(font->has_custom_encoding);
  // The whole map is compared, so a range that wrapped round to code 0 after 255 would fail as an
  // extra entry.
  EXPECT_EQ(font->code_to_gid, (std::unordered_map<std::uint8_t, std::uint16_t>{{254, 1}, {255, 2}, {7, 3}}));
  // Format 0 lists one code per glyph from glyph 1 on: two codes, 40 and 41. Glyph 3 is left
  // without a code.
  spec.encoding = {0, 2, 40, 41};
  font = load_cff_font(build_cff(spec));
  ASSERT_TRUE(font);
  EXPECT_EQ(font->code_to_gid, (std::unordered_map<std::uint8_t, std::uint16_t>{{40, 1}, {41, 2}}));
}

TEST(Cff, CidFontDictsAndFdSelect) {
  CffSpec spec;
  spec.font_dicts = 2;
  spec.charset = {2, 0, 1, 0, 18};  // format 2: CIDs 1..19
  for (int g = 0; g < 20; ++g) spec.charstrings.push_back(cs({"endchar"}));
  // Three operands before rmoveto, so the 5 is a width difference. nominalWidthX is left at 0,
  // which makes the width 5, not the default 250.
  spec.charstrings[15] = cs({5, 0, 0, "rmoveto", "endchar"});
  spec.default_width = 250;
  // Format 3: glyphs 0..9 in font DICT 3 (past the end: the last one), the rest 0.
  spec.fd_select = {3, 0, 1, 0, 0, 3, 0, 10};
  const auto font = load_cff_font(build_cff(spec));
  ASSERT_TRUE(font);
  EXPECT_TRUE(font->is_cid);
  EXPECT_EQ(font->local_subrs.size(), 2u);
  // The single range names font DICT 3 but only 0 and 1 exist, so glyph 4 uses 1, the last. The
  // range data ends at glyph 10; glyph 12 lies beyond it and uses 0.
  EXPECT_EQ(font->font_dict_of(4), 1u);
  EXPECT_EQ(font->font_dict_of(12), 0u);
  EXPECT_EQ(font->cid_to_gid.find(19), 19);
  EXPECT_TRUE(font->name_to_gid.empty());
  EXPECT_EQ(font->glyph_width(15), 5 + 0);
  EXPECT_EQ(font->glyph_width(3), 250);

  // Zero, unlike -1, still builds a CID-keyed font, with an FDArray holding no entries. It must
  // load and keep one set of local subroutines, so that there is something to index for font DICT
  // 0.
  spec.font_dicts = 0;
  spec.fd_select.clear();
  const auto empty = load_cff_font(build_cff(spec));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->local_subrs.size(), 1u);
}

// A font DICT's FontMatrix 1/2048 (the top DICT has none): one CID, a
// square of 1024 units, half an em.
Bytes cid_font_in_2048_units() {
  CffSpec spec;
  spec.font_dicts = 1;
  // The nibbles spell 0.00048828125, which is exactly 1/2048, followed by two zeros; the second
  // line repeats the scale for y and ends with a zero offset.
  spec.fd_font_matrix = {0x1E, 0x0A, 0x00, 0x04, 0x88, 0x28, 0x12, 0x5F, 139, 139,
                         0x1E, 0x0A, 0x00, 0x04, 0x88, 0x28, 0x12, 0x5F, 139, 139};
  spec.strings = {"Adobe", "Identity"};  // the registry and ordering SIDs 391, 392
  spec.charset = {2, 0, 1, 0, 0};  // format 2: CID 1
  spec.fd_select = {3, 0, 1, 0, 0, 0, 0, 2};  // format 3: both glyphs in font DICT 0
  spec.charstrings = {cs({"endchar"}),
                      cs({0, 0, "rmoveto", 1024, 0, "rlineto", 0, 1024, "rlineto", -1024, 0, "rlineto", "endchar"})};
  return build_cff(spec);
}

TEST(Cff, FontDictMatrixSetsTheGlyphUnits) {
  const auto font = load_cff_font(cid_font_in_2048_units());
  ASSERT_TRUE(font);
  EXPECT_DOUBLE_EQ(font->units_per_em, 1000);
  // The scale belongs to the font DICT, so the font-wide em stays at its default of 1000 and the
  // glyph's em has to be asked for by glyph. Scaling glyph 1 by units_per_em would draw it about
  // twice too large.
  EXPECT_NEAR(font->units_per_em_of(1), 2048, 1e-6);

  // With a top DICT matrix as well, the two concatenate.
  const struct {
    Bytes top;
    Bytes fd;
    double units;
  } cases[] = {
      // 1/1000 in the top DICT, identity in the font DICT.
      {{0x1E, 0x0A, 0x00, 0x1F, 139, 139, 0x1E, 0x0A, 0x00, 0x1F, 139, 139}, {140, 139, 139, 140, 139, 139}, 1000},
      // 1/2000 then 2.
      {{0x1E, 0x0A, 0x00, 0x05, 0xFF, 139, 139, 0x1E, 0x0A, 0x00, 0x05, 0xFF, 139, 139},
       {141, 139, 139, 141, 139, 139},
       1000},
  };
  // The scales multiply before being inverted: 0.001 * 1 and 0.0005 * 2 both come to 0.001, so
  // 1000 units. Taking only one matrix of the second pair would give 2000 or 0.5.
  for (const auto& c : cases) {
    CffSpec spec;
    spec.font_dicts = 1;
    spec.font_matrix = c.top;
    spec.fd_font_matrix = c.fd;
    spec.charset = {2, 0, 1, 0, 0};
    spec.charstrings = {cs({"endchar"}), cs({"endchar"})};
    const auto both = load_cff_font(build_cff(spec));
    ASSERT_TRUE(both);
    EXPECT_NEAR(both->units_per_em_of(1), c.units, 1e-6);
  }
}

// The square drawn through a page as pdftoppm draws it: 50 pt at 100 pt
// text, not the 102 pt of 1024 units read as thousandths.
TEST(Cff, FontDictMatrixOnAPageAgreesWithPoppler) {
  if (!test::programs_or_skip({"pdftoppm"})) return;
  const Bytes cff = cid_font_in_2048_units();
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
           "/Resources << /Font << /F1 5 0 R >> >> >>");
  // Draws CID 1 twice in blue at (10, 10). At 100 pt each square covers 1024 / 2048 * 100 = 50 pt,
  // and the /W entry of 600 moves the second by 60 pt, which leaves a 10 pt gap.
  b.add_stream(4, "", "0 0 1 rg BT /F1 100 Tf 10 10 Td <00010001> Tj ET");
  b.add(5, "<< /Type /Font /Subtype /Type0 /BaseFont /Test /Encoding /Identity-H /DescendantFonts [6 0 R] >>");
  b.add(6, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Test "
           "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
           "/FontDescriptor 7 0 R /W [1 [600]] >>");
  b.add(7, "<< /Type /FontDescriptor /FontName /Test /Flags 4 /FontBBox [0 0 500 500] /ItalicAngle 0 "
           "/Ascent 500 /Descent 0 /CapHeight 500 /StemV 80 /FontFile3 8 0 R >>");
  b.add_stream(8, "/Subtype /CIDFontType0C", std::string_view(reinterpret_cast<const char*>(cff.data()), cff.size()));
  b.finish_table("/Root 1 0 R");
  const RenderedPage ours = test::render_first_page(b.text());
  test::TempDir dir("cff-fd-matrix");
  test::write_file(dir.path() / "in.pdf", b.text());
  // At 72 dpi a point is one pixel, so the 200 by 100 pt page can be compared pixel by pixel and
  // the positions checked below are plain page coordinates.
  ASSERT_EQ(test::run_command("pdftoppm -r 72 -singlefile " + test::shell_quote((dir.path() / "in.pdf").string()) +
                              " " + test::shell_quote((dir.path() / "out").string()))
                .exit_code,
            0);
  const auto theirs = test::read_ppm(dir.path() / "out.ppm");
  ASSERT_TRUE(theirs && theirs->width == ours.width && theirs->height == ours.height);
  std::size_t differ = 0;
  // Counts single channel values, not pixels, that are more than 64 apart, so one pixel can add
  // several to the total.
  for (std::size_t i = 0; i < ours.pixels.size(); ++i) differ += std::abs(ours.pixels[i] - theirs->pixels[i]) > 64;
  // Anti-aliased edges may differ; a square of the wrong size differs over
  // thousands of pixels.
  EXPECT_LT(differ, 200u);
  // Tests the first channel, red: it is 0 in the blue fill and 255 on the white page. Rows count
  // from the top, so squares from 10 to 60 pt above the bottom edge lie in rows 40 to 90.
  const auto blue_at = [&](std::uint32_t x, std::uint32_t y) { return ours.pixels[(std::size_t{y} * ours.width + x) * 4] < 64; };
  EXPECT_TRUE(blue_at(35, 65));    // inside the first square
  EXPECT_FALSE(blue_at(65, 30));   // between the squares, above them
  EXPECT_TRUE(blue_at(95, 65));    // the second square, 60 pt on
}

// Writes one F line per font with its path and glyph count, then one G line per glyph with its
// index, width and path. M, L, C and Z stand for the operators and each is followed by its
// coordinates; the reader below depends on this order and on single words, so a font path may not
// contain spaces.
constexpr std::string_view kOutlineScript = R"(import sys
from fontTools.ttLib import TTFont
from fontTools.pens.recordingPen import RecordingPen
out = open(sys.argv[1], "w")
for path in sys.argv[2:]:
    f = TTFont(path)
    top = f["CFF "].cff.topDictIndex[0]
    out.write("F %s %d\n" % (path, len(top.charset)))
    for gid, name in enumerate(top.charset):
        c = top.CharStrings[name]
        pen = RecordingPen()
        c.draw(pen)
        parts = ["G", str(gid), repr(float(c.width))]
        for op, pts in pen.value:
            if op in ("closePath", "endPath"):
                parts.append("Z")
                continue
            parts.append({"moveTo": "M", "lineTo": "L", "curveTo": "C"}[op])
            for p in pts:
                parts += [repr(float(p[0])), repr(float(p[1]))]
        out.write(" ".join(parts) + "\n")
)";

// Compares every glyph of the fonts with fontTools' outlines and widths;
// returns the number of glyphs checked.
std::size_t compare_with_fonttools(const std::vector<fs::path>& fonts, const fs::path& work) {
  test::write_file(work / "dump.py", kOutlineScript);
  std::string cmd = "/usr/bin/python3 " + test::shell_quote((work / "dump.py").string()) + " " +
                    test::shell_quote((work / "out.txt").string());
  for (const auto& f : fonts) cmd += " " + test::shell_quote(f.string());
  const auto r = test::run_command(cmd);
  // Checks here use EXPECT because googletest's ASSERT macros return without a value and need a
  // void function. Hence the explicit tests of `font` before it is used.
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::ifstream in(work / "out.txt");
  std::optional<CffFont> font;
  std::string line;
  std::size_t checked = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string tag;
    words >> tag;
    if (tag == "F") {
      std::string path;
      std::size_t glyphs = 0;
      words >> path >> glyphs;
      // Dropped before the new font is read, so that if it has no CFF table or fails to load, its
      // G lines are skipped and not compared with the previous font.
      font.reset();
      const Bytes otf = test::read_file(path);
      // The CFF table of the OpenType wrapper.
      const auto tt_count = static_cast<std::size_t>((otf[4] << 8) | otf[5]);
      for (std::size_t i = 0; i < tt_count; ++i) {
        // The OpenType table directory starts at byte 12 with 16 bytes per table: tag, checksum,
        // offset at +8 and length at +12. The table count was read from bytes 4 and 5.
        const std::size_t rec = 12 + 16 * i;
        if (std::string(otf.begin() + static_cast<std::ptrdiff_t>(rec),
                        otf.begin() + static_cast<std::ptrdiff_t>(rec) + 4) != "CFF ")
          continue;
        const auto be32 = [&](std::size_t at) {
          return (std::size_t{otf[at]} << 24) | (std::size_t{otf[at + 1]} << 16) | (std::size_t{otf[at + 2]} << 8) |
                 otf[at + 3];
        };
        font = load_cff_font(ByteSpan(otf).subspan(be32(rec + 8), be32(rec + 12)));
      }
      EXPECT_TRUE(font) << path;
      if (font) {
        EXPECT_EQ(font->glyph_count(), glyphs) << path;
      }
      continue;
    }
    if (!font) continue;
    std::size_t gid = 0;
    double width = 0;
    words >> gid >> width;
    SCOPED_TRACE(line.substr(0, 40));
    const auto got_width = font->glyph_width(static_cast<std::uint16_t>(gid));
    EXPECT_TRUE(got_width && std::abs(*got_width - width) < 1e-3) << "gid " << gid;
    std::vector<GlyphSegment> outline;
    EXPECT_TRUE(font->draw_glyph(static_cast<std::uint16_t>(gid), 0, 0, outline, 0));
    std::vector<double> want_points;
    std::string want_tags;
    for (std::string w; words >> w;) {
      if (w == "M" || w == "L" || w == "C" || w == "Z") {
        want_tags += w;
      } else {
        want_points.push_back(std::stod(w));
      }
    }
    std::string got_tags;
    std::vector<double> got_points;
    for (const auto& s : outline) {
      // The tag value indexes the string, so GlyphSegment must number MoveTo, LineTo, CurveTo and
      // Close as 0 to 3. Reordering them would make every outline appear to differ.
      got_tags += "MLCZ"[s.tag];
      const int n = s.tag == GlyphSegment::CurveTo ? 3 : s.tag == GlyphSegment::Close ? 0 : 1;
      const std::array<float, 2>* pts[] = {&s.p1, &s.p2, &s.p3};
      for (int k = 0; k < n; ++k) {
        got_points.push_back((*pts[k])[0]);
        got_points.push_back((*pts[k])[1]);
      }
    }
    EXPECT_EQ(got_tags, want_tags) << "gid " << gid;
    // Point counts follow from the tags, so unequal sizes have already been reported by the tag
    // comparison. With equal sizes only the first differing value of a glyph is reported.
    if (got_points.size() == want_points.size()) {
      for (std::size_t i = 0; i < got_points.size(); ++i) {
        if (std::abs(got_points[i] - want_points[i]) >= 1e-3) {
          ADD_FAILURE() << "gid " << gid << " value " << i << ": " << got_points[i] << " vs " << want_points[i];
          break;
        }
      }
    }
    ++checked;
  }
  return checked;
}

// The CID table keeps the first glyph of a CID, as the charset order gives
// it, and answers nothing outside what was added.
TEST(Cff, CidGlyphMapKeepsTheFirstGlyphOfEachCid) {
  CidGlyphMap map;
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.find(0), std::nullopt);
  map.add(7, 3);
  // Glyph 0 is a valid answer, so find must tell "mapped to 0" from "not mapped" by its optional
  // and not by the value.
  map.add(2, 0);
  map.add(7, 9);  // a later glyph for the same CID loses
  map.add(0xFFFF, 0xFFFF);
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.find(7), 3);
  EXPECT_EQ(map.find(2), 0);
  EXPECT_EQ(map.find(0xFFFF), 0xFFFF);
  // CIDs are looked up as 32-bit values. 0xFFFFFFFF cut to 16 bits would be 0xFFFF, which is
  // mapped, so a lookup that narrows its argument fails here.
  for (std::uint32_t cid : {0u, 1u, 3u, 8u, 0x10000u, 0xFFFFFFFFu}) EXPECT_EQ(map.find(cid), std::nullopt) << cid;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> seen;
  map.for_each([&](std::uint16_t cid, std::uint16_t gid) { seen.emplace_back(cid, gid); });
  // for_each visits in ascending CID order, not in the order of the add calls, and passes the
  // rejected second glyph for CID 7 over.
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> want{{2, 0}, {7, 3}, {0xFFFF, 0xFFFF}};
  EXPECT_EQ(seen, want);
}

TEST(Cff, UrwOpenTypeGlyphsAgreeWithFontTools) {
  const fs::path dir = "/usr/share/fonts/opentype/urw-base35";
  std::vector<fs::path> fonts;
  // Setting the variable to anything, even an empty string, compares every .otf in the directory.
  // Otherwise two fonts serve as a quick sample, and a missing one is left out.
  if (const char* all = std::getenv("PARVELA_CFF_ALL_FONTS"); all && fs::is_directory(dir)) {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() == ".otf") fonts.push_back(e.path());
    }
  } else {
    for (const char* name : {"NimbusSans-Regular.otf", "C059-Italic.otf"}) {
      if (fs::exists(dir / name)) fonts.push_back(dir / name);
    }
  }
  if (fonts.empty()) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  if (test::run_command("/usr/bin/python3 -c 'import fontTools'").exit_code != 0)
    GTEST_SKIP() << "no python3-fonttools";
  test::TempDir tmp("cff-fonttools");
  // Requires more than 500 glyphs per font on average. Without this lower limit an empty dump, or
  // fonts that were all skipped, would compare nothing and still pass.
  EXPECT_GT(compare_with_fonttools(fonts, tmp.path()), 500u * fonts.size());
}

// Every input the fuzzer once failed on, and its seeds, still run cleanly.
TEST(Cff, FuzzFixturesReplay) {
  // A result of zero fails the test, so it cannot pass by finding nothing to replay.
  EXPECT_GT(test::replay_fuzz_fixtures("cff", cff_fuzz_one), 0u);
}

}  // namespace
}  // namespace parvela::engine

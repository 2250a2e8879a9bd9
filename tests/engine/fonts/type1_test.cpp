/*
 * Writes small Type 1 fonts with their two layers of encryption and checks how they load and how
 * their glyph programs become outlines. A Type1Spec describes the font, cs encodes its
 * charstrings, and make_type1 encrypts and assembles them; pfb can then wrap the result in
 * segments. The tests load the bytes with load_type1_font and compare its tables or the segments
 * from glyph_path. One test also draws a font through a PDF page, and another compares installed
 * fonts with the output of t1disasm. op_codes serves both encoding and disassembly, so the two
 * directions share one operator table.
 */
#include "engine/fonts/type1.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/pdf_builder.h"
#include "tests/support/rendered_pages.h"
#include "tests/support/test_support.h"

#define PARVELA_FUZZ_NO_MAIN
#include "tests/fuzz/type1_fuzz.cpp"

namespace parvela::engine {
namespace {

namespace fs = std::filesystem;

void append(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// The key is fed by the cipher bytes, so each output depends on all earlier ones. With key 4330
// (0x10EA), two zero bytes become 0x10 and then 0xBF, since the key moves on to 48945 (0xBF31).
Bytes encrypt(const Bytes& plain, std::uint16_t key) {
  Bytes out;
  std::uint16_t r = key;
  for (std::uint8_t p : plain) {
    const auto c = static_cast<std::uint8_t>(p ^ (r >> 8));
    out.push_back(c);
    // The unsigned constants matter: the product can reach about 3.5 billion, which overflows a
    // signed 32-bit int but fits an unsigned one. The cast then keeps the low 16 bits.
    r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
  }
  return out;
}

// Codes that begin with 12 are two-byte operators, 12 being the escape byte. The map is static, so
// the references and name views taken from it stay valid.
const std::map<std::string_view, Bytes>& op_codes() {
  static const std::map<std::string_view, Bytes> kOps = {{"hstem", {1}},
                                                         {"vstem", {3}},
                                                         {"vmoveto", {4}},
                                                         {"rlineto", {5}},
                                                         {"hlineto", {6}},
                                                         {"vlineto", {7}},
                                                         {"rrcurveto", {8}},
                                                         {"closepath", {9}},
                                                         {"callsubr", {10}},
                                                         {"return", {11}},
                                                         {"hsbw", {13}},
                                                         {"endchar", {14}},
                                                         {"rmoveto", {21}},
                                                         {"hmoveto", {22}},
                                                         {"vhcurveto", {30}},
                                                         {"hvcurveto", {31}},
                                                         {"dotsection", {12, 0}},
                                                         {"vstem3", {12, 1}},
                                                         {"hstem3", {12, 2}},
                                                         {"seac", {12, 6}},
                                                         {"sbw", {12, 7}},
                                                         {"div", {12, 12}},
                                                         {"callothersubr", {12, 16}},
                                                         {"pop", {12, 17}},
                                                         {"setcurrentpoint", {12, 33}}};
  return kOps;
}

// Encodes numbers and operator names in the order given. An unknown name throws from at(), so a
// typing error cannot turn into a wrong charstring.
Bytes cs(std::initializer_list<std::variant<int, std::string_view>> items) {
  Bytes b;
  for (const auto& item : items) {
    if (const int* v = std::get_if<int>(&item)) {
      // One byte covers -107 to 107 as 32 to 246, so 100 becomes 239. Other values take the
      // five-byte form: 500 becomes 255, 0, 0, 1, 244. The two-byte forms are not produced.
      if (*v >= -107 && *v <= 107) {
        b.push_back(static_cast<std::uint8_t>(*v + 139));
      } else {
        b.push_back(255);
        for (int shift : {24, 16, 8, 0})
          b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(*v) >> shift));
      }
    } else {
      append(b, op_codes().at(std::get<std::string_view>(item)));
    }
  }
  return b;
}

// Count and contents of the subroutines are set separately, so a test can leave gaps, go beyond
// the array or claim far too many.
struct Type1Spec {
  // A scale of 0.0005 gives 2000 units per em, which differs from the 1000 that results without a
  // matrix, so a test can tell that it was read.
  std::string clear_extra = "/FontMatrix [0.0005 0 0 0.0005 0 0] readonly def\n";
  int len_iv = 4;
  // When false, no /lenIV entry is written although len_iv still shapes the data, so len_iv must
  // then stay at 4, the format's default.
  bool write_len_iv = false;
  int subrs_count = 0;
  std::vector<std::pair<int, Bytes>> subrs;
  std::vector<std::pair<std::string, Bytes>> glyphs;
  bool hex = false;
};

// Puts len_iv filler bytes before the charstring and encrypts both with the charstring key 4330. A
// negative value means no encryption and no filler.
Bytes charstring_entry(const Bytes& plain, int len_iv) {
  if (len_iv < 0) return plain;
  Bytes prefixed(static_cast<std::size_t>(len_iv), 0);
  append(prefixed, plain);
  return encrypt(prefixed, 4330);
}

Bytes make_type1(const Type1Spec& s) {
  Bytes out;
  // The newline after eexec ends the clear text; the encrypted part starts at the very next byte.
  append(out, "%!FontType1-1.0: Test\n" + s.clear_extra + "currentfile eexec\n");
  Bytes priv;
  append(priv, "dup /Private 8 dict dup begin\n");
  if (s.write_len_iv) append(priv, "/lenIV " + std::to_string(s.len_iv) + " def\n");
  append(priv, "/Subrs " + std::to_string(s.subrs_count) + " array\n");
  for (const auto& [index, body] : s.subrs) {
    const Bytes enc = charstring_entry(body, s.len_iv);
    // The length counts the encrypted bytes with their filler, and exactly one blank separates RD
    // from the binary data. The reader has to go by this length, since the data may contain any
    // byte.
    append(priv, "dup " + std::to_string(index) + " " + std::to_string(enc.size()) + " RD ");
    append(priv, enc);
    append(priv, " NP\n");
  }
  // Glyphs are written in the order of the spec, which the tests rely on for their indexes.
  append(priv, "ND\n2 index /CharStrings " + std::to_string(s.glyphs.size()) + " dict dup begin\n");
  for (const auto& [name, body] : s.glyphs) {
    const Bytes enc = charstring_entry(body, s.len_iv);
    append(priv, "/" + name + " " + std::to_string(enc.size()) + " RD ");
    append(priv, enc);
    append(priv, " ND\n");
  }
  append(priv, "end\nend\nmark currentfile closefile\n");
  // Four lead bytes that the reader drops after decryption. The first is encrypted to 1 ^ 0xD9 =
  // 0xD8, which is no hex digit, so the binary form can be told from the hex form.
  Bytes plain{1, 2, 3, 4};
  append(plain, priv);
  // The second layer: charstrings already encrypted with 4330 are encrypted again with 55665 along
  // with the rest of the private part.
  const Bytes enc = encrypt(plain, 55665);
  if (!s.hex) {
    append(out, enc);
    return out;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < enc.size(); ++i) {
    out.push_back(static_cast<std::uint8_t>(kHex[enc[i] >> 4]));
    out.push_back(static_cast<std::uint8_t>(kHex[enc[i] & 15]));
    // A line break after 32 bytes, or 64 digits, makes the reader skip white space within the hex
    // data.
    if (i % 32 == 31) out.push_back('\n');
  }
  return out;
}

// Wraps a binary program in PFB segments: clear text, encrypted part, an empty trailer and the end
// mark.
Bytes pfb(const Bytes& program) {
  const std::size_t split = [&] {
    const std::string text(program.begin(), program.end());
    // The five letters and the newline after them belong to the clear segment, hence 6.
    return text.find("eexec") + 6;
  }();
  Bytes out;
  const auto segment = [&out](std::uint8_t type, Bytes::const_iterator a, Bytes::const_iterator b) {
    const auto n = static_cast<std::uint32_t>(b - a);
    // A segment header is 128, the type (1 for text, 2 for binary) and the length in little-endian
    // order, unlike the numbers in charstrings.
    out.insert(out.end(), {128, type, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                           static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)});
    out.insert(out.end(), a, b);
  };
  segment(1, program.begin(), program.begin() + static_cast<std::ptrdiff_t>(split));
  segment(2, program.begin() + static_cast<std::ptrdiff_t>(split), program.end());
  segment(1, program.end(), program.end());
  // Type 3 ends the file and carries no length.
  out.insert(out.end(), {128, 3});
  return out;
}

// A segment with one point, enough for moves, lines and closes; the other two points are zero.
GlyphSegment seg(std::uint32_t tag, float x = 0, float y = 0) { return GlyphSegment{tag, {x, y}, {}, {}}; }

Type1Spec basic_spec() {
  Type1Spec s;
  // The glyph A starts at its side bearing: x = 50 from hsbw plus 10 from rmoveto is 60, and the
  // line then rises to (60, 100).
  s.glyphs = {{".notdef", cs({0, 250, "hsbw", "endchar"})},
              {"A", cs({50, 500, "hsbw", 10, 0, "rmoveto", 0, 100, "rlineto", "closepath", "endchar"})}};
  return s;
}

TEST(Type1, LoadsPlainHexAndSegmentedForms) {
  const Type1Spec spec = basic_spec();
  Type1Spec hex = spec;
  hex.hex = true;
  const std::vector<GlyphSegment> want = {seg(GlyphSegment::MoveTo, 60, 0), seg(GlyphSegment::LineTo, 60, 100),
                                          seg(GlyphSegment::Close)};
  for (const Bytes& program : {make_type1(spec), make_type1(hex), pfb(make_type1(spec))}) {
    const auto font = load_type1_font(program);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->char_strings.size(), 2u);
    // The inverse of the matrix scale, 1 / 0.0005.
    EXPECT_DOUBLE_EQ(font->units_per_em, 2000);
    EXPECT_EQ(font->glyph_path(font->name_to_index.at("A")), want);
    // Two glyphs have indexes 0 and 1, so 2 has no path.
    EXPECT_FALSE(font->glyph_path(2));
  }
  // The first input breaks off within the eexec keyword and the second never has it; with no
  // encrypted part to find, both fail to load.
  EXPECT_FALSE(load_type1_font(test::to_bytes("eexe")));
  EXPECT_FALSE(load_type1_font(test::to_bytes("%!PS no encrypted part")));
}

TEST(Type1, LenIvChoosesDecryption) {
  // lenIV -1: stored without encryption; 20 is clamped to 16 dropped bytes.
  for (int len_iv : {-1, 0, 4, 16}) {
    SCOPED_TRACE(len_iv);
    Type1Spec spec = basic_spec();
    spec.len_iv = len_iv;
    spec.write_len_iv = true;
    const auto font = load_type1_font(make_type1(spec));
    ASSERT_TRUE(font);
    // Loaded charstrings are kept decrypted and without their filler, so they equal the plain
    // bytes from the spec.
    EXPECT_EQ(font->char_strings[1], spec.glyphs[1].second);
  }
  Type1Spec spec = basic_spec();
  spec.len_iv = 20;
  spec.write_len_iv = true;
  const auto font = load_type1_font(make_type1(spec));
  ASSERT_TRUE(font);
  // Twenty filler bytes were written and sixteen are dropped, so four stay in front of the
  // charstring.
  EXPECT_EQ(font->char_strings[1].size(), spec.glyphs[1].second.size() + 4);
}

TEST(Type1, SubrsEncodingAndNames) {
  Type1Spec spec = basic_spec();
  // The loop that fills the array with .notdef must add no entries. Code 65 is set twice and the
  // later name, C, wins; the signed +66 counts as 66.
  spec.clear_extra +=
      "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\ndup 65 /B put\ndup +66 /A put\n"
      "dup 65 /C put\nreadonly def\n";
  spec.subrs_count = 5;
  // Index 7 lies outside the array of five and is dropped, while indexes 1, 3 and 4 have no
  // definition and stay empty.
  spec.subrs = {{0, cs({"return"})}, {7, cs({"return"})}, {2, cs({1, "return"})}};
  // A second glyph named A. Both charstrings are kept, and the name leads to the later one, index
  // 2.
  spec.glyphs.emplace_back("A", cs({0, 0, "hsbw", "endchar"}));
  const auto font = load_type1_font(make_type1(spec));
  ASSERT_TRUE(font);
  ASSERT_EQ(font->subrs.size(), 5u);
  EXPECT_FALSE(font->subrs[0].empty());
  EXPECT_TRUE(font->subrs[1].empty());
  EXPECT_FALSE(font->subrs[2].empty());
  EXPECT_TRUE(font->subrs[3].empty() && font->subrs[4].empty());
  EXPECT_EQ(font->encoding, (std::map<std::uint32_t, std::string>{{65, "C"}, {66, "A"}}));
  EXPECT_EQ(font->char_strings.size(), 3u);
  EXPECT_EQ(font->name_to_index.at("A"), 2);

  Type1Spec standard = basic_spec();
  // Replaces the default text including its FontMatrix, so this font also shows the fallback to
  // 1000 units per em.
  standard.clear_extra = "/Encoding StandardEncoding def\n";
  const auto std_font = load_type1_font(make_type1(standard));
  ASSERT_TRUE(std_font);
  EXPECT_EQ(std_font->encoding.at(65), "A");
  EXPECT_DOUBLE_EQ(std_font->units_per_em, 1000);
}

TEST(Type1, HugeSubrsCountIsBoundedByTheData) {
  Type1Spec spec = basic_spec();
  // An array sized by this claim would take many gigabytes. The size must stay limited by the
  // input, yet subroutine 1 has to survive.
  spec.subrs_count = 2'000'000'000;
  spec.subrs = {{1, cs({"return"})}};
  const auto font = load_type1_font(make_type1(spec));
  ASSERT_TRUE(font);
  EXPECT_LT(font->subrs.size(), 1000u);
  EXPECT_FALSE(font->subrs[1].empty());
}

TEST(Type1, InterpreterOperators) {
  Type1Spec spec = basic_spec();
  spec.subrs_count = 5;
  // The usual flex and hint-replacement subroutines.
  spec.subrs = {{0, cs({3, 0, "callothersubr", "pop", "pop", "setcurrentpoint", "return"})},
                {1, cs({0, 1, "callothersubr", "return"})},
                {2, cs({0, 2, "callothersubr", "return"})},
                {3, cs({0, 7, "rmoveto", "return"})},
                {4, cs({"callsubr", "return"})}};
  // Seven moves between subroutines 1 and 0 make a flex. The first, to (10, 0), is a reference
  // point. The other six give two curves, through (11, 5) and (13, 5) to (15, 5), and through (17,
  // 5) and (19, 0) to (20, 0).
  spec.glyphs.emplace_back(
      "flex",
      cs({0,         0, "hsbw",     0, 0,  "rmoveto", 1,        "callsubr", 10, 0, "rmoveto", 2, "callsubr", 1,  5,
          "rmoveto", 2, "callsubr", 2, 0,  "rmoveto", 2,        "callsubr", 2,  0, "rmoveto", 2, "callsubr", 2,  0,
          "rmoveto", 2, "callsubr", 2, -5, "rmoveto", 2,        "callsubr", 1,  0, "rmoveto", 2, "callsubr", 50, 17,
          0,         0, "callsubr", 0, 3,  "rlineto", "endchar"}));
  // The argument 5 is not what pop returns: the call gives back 3, so callsubr runs subroutine 3.
  // That one moves up by 7 here, which makes the call visible in the path.
  spec.glyphs.emplace_back("hints", cs({0, 0, "hsbw", 5, 1, 3, "callothersubr", "pop", "callsubr", "endchar"}));
  // 7 / 2 gives 3.5, and division by zero gives 0, so the move goes to (3.5, 0).
  spec.glyphs.emplace_back("div", cs({0, 0, "hsbw", 7, 2, "div", 7, 0, "div", "rmoveto", "endchar"}));
  // A line with no move before it is still drawn, but since no contour was opened, endchar adds no
  // close.
  spec.glyphs.emplace_back("nolift", cs({0, 0, "hsbw", 4, 4, "rlineto", "endchar"}));
  // Eleven nested calls: subroutine 4 calls itself through the stack.
  spec.glyphs.emplace_back("deep", cs({3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, "callsubr", "endchar"}));
  const auto font = load_type1_font(make_type1(spec));
  ASSERT_TRUE(font);
  // Dereferences the optional path, so each name asked for must be a glyph that has one.
  const auto path = [&](std::string_view name) { return *font->glyph_path(font->name_to_index.at(std::string(name))); };

  const auto flex = path("flex");
  // One move, two curves, one line and the close that endchar adds to an open contour.
  ASSERT_EQ(flex.size(), 5u);
  EXPECT_EQ(flex[0], seg(GlyphSegment::MoveTo, 0, 0));
  EXPECT_EQ(flex[1].tag, GlyphSegment::CurveTo);
  EXPECT_EQ(flex[1].p3, (std::array<float, 2>{15, 5}));
  EXPECT_EQ(flex[2].p3, (std::array<float, 2>{20, 0}));
  // The line starts at x = 20, where the collected moves ended, and not at the 17 passed to
  // subroutine 0.
  EXPECT_EQ(flex[3], seg(GlyphSegment::LineTo, 20, 3));
  EXPECT_EQ(path("hints"), (std::vector<GlyphSegment>{seg(GlyphSegment::MoveTo, 0, 7), seg(GlyphSegment::Close)}));
  EXPECT_EQ(path("div"), (std::vector<GlyphSegment>{seg(GlyphSegment::MoveTo, 3.5, 0), seg(GlyphSegment::Close)}));
  EXPECT_EQ(path("nolift"), (std::vector<GlyphSegment>{seg(GlyphSegment::LineTo, 4, 4)}));
  // Ten levels reach subroutine 3 (a moveto); with one more they do not.
  EXPECT_TRUE(path("deep").empty());
}

TEST(Type1, SeacComposesBaseAndAccent) {
  Type1Spec spec = basic_spec();
  spec.glyphs.emplace_back("acute", cs({0, 0, "hsbw", 0, 0, "rmoveto", 5, 5, "rlineto", "endchar"}));
  // seac takes the accent's side bearing, its x and y offset, and the standard codes of base and
  // accent: 65 is A, 194 is acute. The accent's origin is at x = 20 + 100 - 10 = 110 and y = 200,
  // so its line ends at (115, 205).
  spec.glyphs.emplace_back("Aacute", cs({20, 600, "hsbw", 10, 100, 200, 65, 194, "seac"}));
  // Standard code 200 names a glyph that this font lacks, so the base is drawn alone.
  spec.glyphs.emplace_back("Anone", cs({20, 600, "hsbw", 10, 100, 200, 65, 200, "seac"}));
  const auto font = load_type1_font(make_type1(spec));
  ASSERT_TRUE(font);
  const auto composed = *font->glyph_path(font->name_to_index.at("Aacute"));
  // The base comes first and keeps its own side bearing of 50, not the 20 of the composite glyph.
  EXPECT_EQ(composed, (std::vector<GlyphSegment>{seg(GlyphSegment::MoveTo, 60, 0), seg(GlyphSegment::LineTo, 60, 100),
                                                 seg(GlyphSegment::Close), seg(GlyphSegment::MoveTo, 110, 200),
                                                 seg(GlyphSegment::LineTo, 115, 205), seg(GlyphSegment::Close)}));
  EXPECT_EQ(font->glyph_path(font->name_to_index.at("Anone"))->size(), 3u);
}

// Our charstrings back to the text that t1disasm writes.
std::vector<std::string> disassemble(const Bytes& b) {
  std::map<int, std::string_view> names;
  // Two-byte operators are filed under 1000 plus their second byte, so 12 1 (vstem3, 1001) cannot
  // be confused with the single byte 1 (hstem).
  for (const auto& [name, code] : op_codes()) names[code.size() == 1 ? code[0] : 1000 + code[1]] = name;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < b.size();) {
    const std::uint8_t v = b[i++];
    if (v >= 32 && v <= 246) {
      out.push_back(std::to_string(v - 139));
    } else if (v >= 247 && v <= 254 && i < b.size()) {
      const int w = b[i++];
      // Two-byte numbers carry on where one byte ends: 247 0 is 108, 250 255 is 1131, 251 0 is
      // -108. cs does not write them, but installed fonts may use them.
      out.push_back(std::to_string(v <= 250 ? (v - 247) * 256 + w + 108 : -(v - 251) * 256 - w - 108));
    } else if (v == 255 && i + 4 <= b.size()) {
      // Four big-endian bytes, joined as unsigned and then read as a signed number. A number cut
      // off by the end of the data falls through to the last branch and prints as "?".
      const auto u =
          (std::uint32_t{b[i]} << 24) | (std::uint32_t{b[i + 1]} << 16) | (std::uint32_t{b[i + 2]} << 8) | b[i + 3];
      i += 4;
      out.push_back(std::to_string(static_cast<std::int32_t>(u)));
    } else if (v == 12 && i < b.size()) {
      const auto it = names.find(1000 + b[i++]);
      out.push_back(it == names.end() ? "?" : std::string(it->second));
    } else {
      const auto it = names.find(v);
      out.push_back(it == names.end() ? "?" : std::string(it->second));
    }
  }
  return out;
}

// A font matrix other than a plain scale shapes the glyphs: a square under
// [1 0 1 1] per mille becomes a parallelogram leaning right, in the outline
// and on the page, as pdftoppm draws it. The page shows it 100 units high
// from (10, 10): its top row spans x 50 to 90, where the square's spans 20
// to 60.
TEST(Type1, FontMatrixShearsTheGlyphs) {
  Type1Spec spec;
  spec.clear_extra =
      "/FontName /Sheared def /FontType 1 def /PaintType 0 def /Encoding StandardEncoding def\n"
      "/FontMatrix [0.001 0 0.001 0.001 0 0] readonly def /FontBBox {0 0 1000 1000} readonly def\n";
  // A square of side 400 from (100, 0). The matrix maps (x, y) to (x + y, y), so the lower edge
  // stays and the upper one moves right by 400.
  spec.glyphs = {{".notdef", cs({0, 1000, "hsbw", "endchar"})},
                 {"B", cs({0, 1000, "hsbw", 100, 0, "rmoveto", 400, 0, "rlineto", 0, 400, "rlineto", -400, 0,
                           "rlineto", "closepath", "endchar"})}};
  const Bytes program = make_type1(spec);
  const auto font = load_type1_font(program);
  ASSERT_TRUE(font);
  EXPECT_DOUBLE_EQ(font->units_per_em, 1000);
  const std::vector<GlyphSegment> want = {seg(GlyphSegment::MoveTo, 100, 0), seg(GlyphSegment::LineTo, 500, 0),
                                          seg(GlyphSegment::LineTo, 900, 400), seg(GlyphSegment::LineTo, 500, 400),
                                          seg(GlyphSegment::Close)};
  EXPECT_EQ(font->glyph_path(font->name_to_index.at("B")), want);

  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources << /Font << /F 5 0 R >> >> >>");
  b.add_stream(4, "", "BT /F 100 Tf 10 10 Td (B) Tj ET");
  // The PDF font names no encoding, so the character B is found through the program's own
  // StandardEncoding.
  b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Sheared /FirstChar 66 /LastChar 66 /Widths [1000] "
           "/FontDescriptor 6 0 R >>");
  b.add(6, "<< /Type /FontDescriptor /FontName /Sheared /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
           "/Ascent 1000 /Descent 0 /CapHeight 1000 /StemV 80 /FontFile 7 0 R >>");
  const std::string text(program.begin(), program.end());
  // Length1 has to end right after the newline behind eexec, where the encrypted bytes begin. No
  // trailer is written, so Length3 is 0.
  const std::size_t clear = text.find("eexec") + 6;
  b.add_stream(7, fmt::format("/Length1 {} /Length2 {} /Length3 0", clear, text.size() - clear), text);
  b.finish_table("/Root 1 0 R");
  const std::string pdf = b.text();
  const RenderedPage page = test::render_first_page(pdf);
  auto dark = [](const RenderedPage& p, std::uint32_t x, std::uint32_t y) {
    // Pixels take four bytes; the first channel is enough to tell black ink from white paper.
    return p.pixels[(std::size_t{y} * p.width + x) * 4] < 128;
  };
  // (80, 40) and (30, 40) of the page, y counted from the top.
  ASSERT_EQ(page.width, 100u);
  // At page height 40 the glyph height is (40 - 10) * 10 = 300 units, so the sheared row runs from
  // x = 10 + 40 = 50 to 10 + 80 = 90. It covers 80 but not 30, while the plain square would cover
  // 30 but not 80.
  EXPECT_TRUE(dark(page, 80, 60));
  EXPECT_FALSE(dark(page, 30, 60));
  if (!test::programs_or_skip({"pdftoppm"})) return;
  test::TempDir dir("type1-matrix");
  test::write_file(dir.path() / "in.pdf", pdf);
  // 72 dpi gives one pixel per point, so the same coordinates apply, and -singlefile keeps page
  // numbers out of the output name.
  ASSERT_EQ(test::run_tool("pdftoppm -r 72 -singlefile " + test::shell_quote((dir.path() / "in.pdf").string()) + " " +
                           test::shell_quote((dir.path() / "out").string()))
                .exit_code,
            0);
  const auto theirs = test::read_ppm(dir.path() / "out.ppm");
  ASSERT_TRUE(theirs);
  EXPECT_TRUE(dark(*theirs, 80, 60));
  EXPECT_FALSE(dark(*theirs, 30, 60));
}

TEST(Type1, UrwFontsAgreeWithT1disasm) {
  const fs::path dir = "/usr/share/fonts/type1/urw-base35";
  std::vector<fs::path> fonts;
  // Two fonts are compared by default; setting the environment variable extends this to all .t1
  // files in the directory.
  if (std::getenv("PARVELA_T1_ALL_FONTS") && fs::is_directory(dir)) {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() == ".t1") fonts.push_back(e.path());
    }
  } else {
    for (const char* name : {"NimbusSans-Regular.t1", "NimbusRoman-Italic.t1"}) {
      if (fs::exists(dir / name)) fonts.push_back(dir / name);
    }
  }
  if (fonts.empty()) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  if (!test::have_program("t1disasm") || !test::have_program("t1binary")) GTEST_SKIP() << "t1utils is not installed";
  test::TempDir tmp("type1-t1disasm");
  for (const auto& path : fonts) {
    SCOPED_TRACE(path.string());
    const auto font = load_type1_font(test::read_file(path));
    ASSERT_TRUE(font);
    const fs::path text = tmp.path() / "dis.txt";
    const fs::path binary = tmp.path() / "font.pfb";
    ASSERT_EQ(
        test::run_command("t1disasm " + test::shell_quote(path.string()) + " " + test::shell_quote(text.string()) +
                          " && t1binary " + test::shell_quote(path.string()) + " " + test::shell_quote(binary.string()))
            .exit_code,
        0);
    // The segmented form loads to the same font.
    const auto segmented = load_type1_font(test::read_file(binary));
    ASSERT_TRUE(segmented);
    EXPECT_TRUE(segmented->char_strings == font->char_strings);
    EXPECT_TRUE(segmented->subrs == font->subrs);

    std::ifstream in(text);
    std::string line;
    bool in_char_strings = false;
    std::size_t glyphs = 0, subrs = 0;
    while (std::getline(in, line)) {
      // The listing has the subroutines first. From the /CharStrings line on, lines that open a
      // body are glyphs.
      if (line.find("/CharStrings") != std::string::npos) in_char_strings = true;
      const bool glyph_start = in_char_strings && line.size() > 2 && line[0] == '/' && line.ends_with(" {");
      const bool subr_start = !in_char_strings && line.starts_with("dup ") && line.ends_with(" {");
      if (!glyph_start && !subr_start) continue;
      std::vector<std::string> want;
      // Collects the words of one body up to its closing brace. It reads from the same stream as
      // the outer loop, which therefore goes on after the body.
      while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string w;
        words >> w;
        if (w.starts_with("}")) break;
        // The word is cleared first because a failed extraction leaves the string as it was;
        // otherwise the last word of a line would repeat without end.
        for (; !w.empty(); w.clear(), words >> w) want.push_back(w);
      }
      const Bytes* ours = nullptr;
      std::string label;
      if (glyph_start) {
        ++glyphs;
        // t1disasm lists the glyphs in file order, as the loader numbers them.
        ours = glyphs - 1 < font->char_strings.size() ? &font->char_strings[glyphs - 1] : nullptr;
        label = "glyph " + std::to_string(glyphs - 1);
      } else {
        // Subroutines are matched by position, so the listing has to contain each index in order
        // from 0.
        ours = subrs < font->subrs.size() ? &font->subrs[subrs] : nullptr;
        label = "subr " + std::to_string(subrs);
        ++subrs;
      }
      ASSERT_NE(ours, nullptr) << label;
      EXPECT_EQ(disassemble(*ours), want) << label;
    }
    EXPECT_EQ(glyphs, font->char_strings.size());
    EXPECT_EQ(subrs, font->subrs.size());
    // Guards against a listing whose glyph lines were not recognised, where there would be hardly
    // anything to compare.
    EXPECT_GT(glyphs, 150u);
  }
}

// Every input the fuzzer once failed on, and its seeds, still run cleanly.
TEST(Type1, FuzzFixturesReplay) {
  // The replay returns how many fixtures it ran; zero fails the test rather than passing with
  // nothing checked.
  EXPECT_GT(test::replay_fuzz_fixtures("type1", type1_fuzz_one), 0u);
}

}  // namespace
}  // namespace parvela::engine

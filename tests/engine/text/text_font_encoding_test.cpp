/*
 * Checks how UTF-8 text becomes the character codes of a PDF font, and then the operand that shows
 * it. Most cases fill in a bare FontInfo by hand and compare exact bytes, where nullopt means that
 * the text has no encoding in that font. The last test works one level up, on a table of page
 * fonts, and covers which font is picked when the named one is absent or lacks a letter. Tests
 * that read DejaVuSans skip themselves when it is not installed.
 */
#include "engine/text/text_font_encoding.h"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/fonts/glyphmap.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

FontInfo simple_font(std::optional<std::string> encoding) {
  FontInfo font;
  font.encoding_name = std::move(encoding);
  return font;
}

// A Type0 font over an embedded TrueType program whose CIDs are glyph ids.
FontInfo identity_h_font(std::optional<Bytes> program) {
  FontInfo font;
  font.is_composite = true;
  font.cmap_name = "Identity-H";
  font.font_program = std::move(program);
  font.code_map.cid_maps = CidMaps{CidToGlyph{CidToGlyph::Identity{}}, identity_cmap(false), nullptr};
  return font;
}

// The lookup is built from the font on each call, so a test can replace unicode_chars between two
// calls and never meets a stale map.
std::optional<Bytes> encode(std::string_view text, const FontInfo& font) {
  return encode_text_for_font(text, font, unicode_lookup(font));
}

TEST(TextFontEncoding, SimpleFontsByEncodingAndLookup) {
  const FontInfo win = simple_font("WinAnsiEncoding");
  // The literal is split because a hex escape runs on as long as hex digits follow: \xAC5 would be
  // read as one escape. The euro is 80 in WinAnsi and the digit keeps its ASCII code 35.
  EXPECT_EQ(encode("\xE2\x82\xAC" "5", win), (Bytes{0x80, 0x35}));
  EXPECT_EQ(encode("\xCE\xA9", win), std::nullopt);  // omega
  EXPECT_EQ(encode("\x7F", win), std::nullopt);

  const FontInfo plain = simple_font(std::nullopt);
  EXPECT_EQ(encode("\xC3\xA9", plain), Bytes{0xE9});
  // Without an encoding name U+00E9 goes out as the byte E9, while the euro, U+20AC, does not fit
  // and is refused.
  EXPECT_EQ(encode("\xE2\x82\xAC", plain), std::nullopt);

  const FontInfo mac = simple_font("MacRomanEncoding");
  EXPECT_EQ(encode("\xC3\xA9", mac), Bytes{0x8E});
  EXPECT_EQ(encode_mac_roman(""), Bytes{});
  EXPECT_EQ(encode_mac_roman("\xCE\xA9"), Bytes{0xBD});
  EXPECT_EQ(encode_mac_roman("\xC2\xA4"), Bytes{0xDB});
  EXPECT_EQ(encode_mac_roman("\xD7\x90"), std::nullopt);

  // A ToUnicode map decides alone, whatever the encoding name says.
  FontInfo mapped = simple_font("WinAnsiEncoding");
  // Cut to its low byte, 0x141 would become 0x41 and show an A, so C has to be refused instead of
  // shortened.
  mapped.unicode_chars = {{0x41, U'A'}, {0x141, U'C'}};
  EXPECT_EQ(encode("A", mapped), Bytes{0x41});
  EXPECT_EQ(encode("B", mapped), std::nullopt);
  EXPECT_EQ(encode("C", mapped), std::nullopt);  // code past one byte
  // Empty text succeeds with no bytes, which callers can tell from the nullopt of a failure.
  EXPECT_EQ(encode("", mapped), Bytes{});
}

TEST(TextFontEncoding, CompositeFonts) {
  FontInfo unicode_cmap;
  unicode_cmap.is_composite = true;
  CMap cmap;
  cmap.unicode_based = true;
  unicode_cmap.code_map.cid_maps = CidMaps{CidToGlyph{}, cmap, nullptr};
  // With a Unicode-based CMap the code is the character's own value, high byte first: U+4E2D gives
  // 4E 2D.
  EXPECT_EQ(encode("\xE4\xB8\xAD", unicode_cmap), (Bytes{0x4E, 0x2D}));

  const FontInfo no_program = identity_h_font(std::nullopt);
  EXPECT_EQ(encode("A", no_program), std::nullopt);

  FontInfo widths = identity_h_font(std::nullopt);
  widths.unicode_chars = {{0x10, U'a'}, {0x11, U'b'}};
  // Both letters have codes, so encode accepts ab; font_can_encode asks for more than a code and
  // turns down b.
  widths.widths = {{0x10, 500}};
  EXPECT_EQ(encode("ab", widths), (Bytes{0, 0x10, 0, 0x11}));
  EXPECT_TRUE(font_can_encode(widths, "a", unicode_lookup(widths)));
  EXPECT_FALSE(font_can_encode(widths, "ab", unicode_lookup(widths)));  // b has no width entry
}

// The glyph ids we write for Identity-H are the ones the font's own cmap
// gives, as an independent reader of the font sees them.
TEST(TextFontEncoding, IdentityHCodesAreTheProgramsGlyphIds) {
  if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "DejaVuSans not installed";
  const auto probe = test::run_command("/usr/bin/python3 -c 'import fontTools' 2>&1");
  if (probe.exit_code != 0) GTEST_SKIP() << "python3-fonttools not installed";
  const std::string text = "Aé€Ωжπ";
  const auto ours = encode(text, identity_h_font(test::read_file(kDejaVu)));
  ASSERT_TRUE(ours.has_value());
  const auto r = test::run_command(
      std::string("/usr/bin/python3 -c 'import sys\nfrom fontTools.ttLib import TTFont\nf=TTFont(sys.argv[1])\n"
                  "m=f.getBestCmap()\nprint(\" \".join(\"%04X\" % f.getGlyphID(m[ord(c)]) for c in sys.argv[2]))' ") +
      kDejaVu + " " + test::shell_quote(text));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::string want;
  // Each character takes two bytes, high byte first, so a pair prints as the four hex digits that
  // the script writes for one glyph id.
  for (std::size_t i = 0; i + 1 < ours->size(); i += 2) {
    if (!want.empty()) want += ' ';
    want += fmt::format("{:02X}{:02X}", (*ours)[i], (*ours)[i + 1]);
  }
  EXPECT_EQ(want + "\n", r.output);
}

TEST(TextFontEncoding, GlyphChecksOfCompositeFonts) {
  if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "DejaVuSans not installed";
  FontInfo font = identity_h_font(test::read_file(kDejaVu));
  EXPECT_TRUE(font_can_encode(font, "A b", unicode_lookup(font)));
  // A letter sent to the space glyph (no outline) is refused; a space is not.
  const auto space_gid = encode(" ", font);
  ASSERT_TRUE(space_gid);
  // Only the low byte of the glyph id is used as the code, which relies on the font's space glyph
  // lying below 256.
  font.unicode_chars = {{static_cast<std::uint32_t>((*space_gid)[1]), U'Q'}};
  EXPECT_FALSE(font_can_encode(font, "Q", unicode_lookup(font)));
  font.unicode_chars = {{static_cast<std::uint32_t>((*space_gid)[1]), U'\u2003'}};
  EXPECT_TRUE(font_can_encode(font, "\xE2\x80\x83", unicode_lookup(font)));
}

TEST(TextFontEncoding, ShowOperandFallbacks) {
  // With no page fonts F1 cannot be found, so each case falls back to _Tamsel_Helv. There the euro
  // is written as octal 200 (hex 80), and a character without a code becomes a question mark and
  // is counted.
  PageFontTable none;
  struct Case {
    std::string_view text;
    std::string_view operand;
    std::size_t unencodable;
  };
  const Case cases[] = {
      {"a(b", "(a\\(b)", 0},
      {"\xC3\xA9", "(\\351)", 0},
      {"\xE2\x82\xAC\\\t", "(\\200\\\\?)", 1},
      {"\xCE\xA9 x", "(? x)", 1},
  };
  for (const auto& [text, operand, unencodable] : cases) {
    SCOPED_TRACE(text);
    const ShowOperand out = encode_show_operand(text, "F1", none);
    EXPECT_EQ(out.font, "_Tamsel_Helv");
    EXPECT_EQ(out.operand, operand);
    EXPECT_EQ(out.unencodable, unencodable);
  }
  // Escaping alone does no encoding: the two UTF-8 bytes pass through, and the tab becomes an
  // escape here instead of a question mark.
  EXPECT_EQ(escape_literal_text("\\\t\xC3\xA9"), "\\\\\\t\xC3\xA9");

  PageFontTable fonts;
  fonts["F1"] = simple_font("WinAnsiEncoding");
  FontInfo cid = identity_h_font(std::nullopt);
  cid.unicode_chars = {{0x0123, U'\u03A9'}, {0x0045, U'x'}};
  fonts["_Tamsel_CID"] = cid;
  const ShowOperand page = encode_show_operand("ab", "F1", fonts);
  EXPECT_EQ(page.font, "F1");
  EXPECT_EQ(page.operand, "(ab)");
  // One letter that F1 lacks moves the whole text to the CID font, so x is written there too, as
  // 0045 after 0123.
  const ShowOperand unicode = encode_show_operand("\xCE\xA9x", "F1", fonts);
  EXPECT_EQ(unicode.font, "_Tamsel_CID");
  EXPECT_EQ(unicode.operand, "<01230045>");
  EXPECT_TRUE(page_font_can_encode("F1", "ab", fonts));
  EXPECT_FALSE(page_font_can_encode("F1", "\xCE\xA9", fonts));
  EXPECT_FALSE(page_font_can_encode("F9", "ab", fonts));
}

}  // namespace
}  // namespace parvela::engine

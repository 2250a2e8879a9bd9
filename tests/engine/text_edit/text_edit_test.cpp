#include "engine/text_edit/text_edit.h"

#include <gtest/gtest.h>

#include "tests/engine/text_edit/text_edit_fixtures.h"

namespace parvela::engine::text_edit {
namespace {

namespace fx = test::text_fixture;

constexpr TextColor kRed{1, 0, 0};

std::optional<std::string> rewrite(const std::string& content, std::string_view old_text, std::string_view new_text,
                                   const PageFontTable& fonts, double size, double x, double y) {
  const auto out = rewrite_text_in_content(as_bytes(content), old_text, new_text, fonts, "F1", size, x, y, kRed, "");
  if (!out) return std::nullopt;
  return fx::content_text(*out);
}

struct Acceptance {
  std::string content;
  std::string old_text, new_text;
  std::string want_content;  // the rewritten stream, byte for byte
  std::string want_text;     // what pdftotext reads
  std::string kept_word;     // a following word whose xMin must not move
};

// Each rewrite changes only the operator it replaces, reads back as the new
// text, and leaves the following text where it was.
TEST(TextEdit, ReplacesInPlaceAndKeepsWhatFollows) {
  TEXT_FIXTURE_NEED("pdftotext");
  TEXT_FIXTURE_NEED("qpdf");
  // Helvetica: Hello 2278, Help 2056, world 2390, there 2224 thousandths.
  const Acceptance cases[] = {
      {"BT /F1 12 Tf 72 700 Td (Hello) Tj ( world) Tj ET", "Hello", "Help",
       "BT /F1 12 Tf 72 700 Td [(Help) -222] TJ ( world) Tj ET", "Help world", "world"},
      {"BT /F1 12 Tf 72 700 Td (Hello world) Tj ( again) Tj ET", "world", "there",
       "BT /F1 12 Tf 72 700 Td [(Hello ) (there) -110] TJ ( again) Tj ET", "Hello there again", "again"},
      // The array's own adjustment moves what follows and must be kept.
      {"BT /F1 12 Tf 72 700 Td [(Hello) -250] TJ (world) Tj ET", "Hello", "Help",
       "BT /F1 12 Tf 72 700 Td [(Help) -472] TJ (world) Tj ET", "Help world", "world"},
      {"BT /F1 12 Tf 72 700 Td [-500 (Hello)] TJ ( world) Tj ET", "Hello", "Help",
       "BT /F1 12 Tf 72 700 Td [-500 (Help) -222] TJ ( world) Tj ET", "Help world", "world"},
      {"BT /F1 12 Tf 72 700 Td (Hello) Tj ( world) Tj ET", "Hello", "Wello",
       "BT /F1 12 Tf 72 700 Td [(Wello) 222] TJ ( world) Tj ET", "Wello world", "world"},
  };
  test::TempDir dir("text_edit");
  for (const Acceptance& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string before = fx::one_page_pdf(c.content, {fx::helvetica()});
    const auto out = rewrite(c.content, c.old_text, c.new_text, fx::page_fonts(before), 12, 72, 700);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, c.want_content);
    const std::string after = fx::one_page_pdf(*out, {fx::helvetica()});
    fx::expect_qpdf_clean(dir, after);
    EXPECT_EQ(fx::page_text(dir, after), c.want_text);
    const auto old_words = fx::bbox_words(dir, before);
    const auto new_words = fx::bbox_words(dir, after);
    const auto* was = fx::find_word(old_words, c.kept_word);
    const auto* now = fx::find_word(new_words, c.kept_word);
    ASSERT_TRUE(was && now);
    EXPECT_NEAR(now->x_min, was->x_min, 0.001);
  }
}

// A typesetter's subset keeps the space's code at zero width and spaces
// its words by TJ adjustments: the new text's spaces become adjustments
// as wide as the show's own word gaps, and read back as spaces.
TEST(TextEdit, SpacesBecomeAdjustmentsWhereTheFontShowsNone) {
  TEXT_FIXTURE_NEED("pdftotext");
  TEXT_FIXTURE_NEED("qpdf");
  std::string widths = "0";
  for (int code = 33; code <= 126; ++code) widths += " 500";
  const fx::FontSpec subset{"F1", "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding "
                                  "/FirstChar 32 /LastChar 126 /Widths [" + widths + "] >>"};
  const std::string content = "BT /F1 9 Tf 72 700 Td [(Intel)-250(Corporation)-250] TJ (next) Tj ET";
  const std::string before = fx::one_page_pdf(content, {subset});
  const PageFontTable fonts = fx::page_fonts(before);
  // Every glyph 500 wide: the new text is 2000 shorter than the old.
  const auto out = rewrite(content, "Intel Corporation", "Intel Co. edit", fonts, 9, 72, 700);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "BT /F1 9 Tf 72 700 Td [(Intel) -250 (Co.) -250 (edit) -2000] TJ (next) Tj ET");
  test::TempDir dir("text_edit_spaces");
  const std::string after = fx::one_page_pdf(*out, {subset});
  fx::expect_qpdf_clean(dir, after);
  const auto old_words = fx::bbox_words(dir, before);
  const auto new_words = fx::bbox_words(dir, after);
  std::vector<std::string> texts;
  for (const auto& w : new_words) texts.push_back(w.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Intel", "Co.", "edit", "next"}));
  const auto* was = fx::find_word(old_words, "next");
  const auto* now = fx::find_word(new_words, "next");
  ASSERT_TRUE(was && now);
  EXPECT_NEAR(now->x_min, was->x_min, 0.001);
  // New text written in such a font spaces its words the same way.
  EXPECT_EQ(encode_show_operand("a  b", "F1", fonts).operand, "[(a) -500 (b)]");
  EXPECT_EQ(encode_show_operand("ab", "F1", fonts).operand, "(ab)");
}

TEST(TextEdit, EqualWidthsAndInvisibleText) {
  PageFontTable fonts;
  FontInfo font;
  font.encoding_name = "WinAnsiEncoding";
  for (char32_t c = 32; c < 127; ++c) font.unicode_chars[c] = c;
  fonts["F1"] = font;  // every code the default width
  EXPECT_EQ(rewrite("BT /F1 12 Tf (abc) Tj ET", "abc", "xyz", fonts, 12, 0, 0), "BT /F1 12 Tf (xyz) Tj ET");
  EXPECT_EQ(rewrite("BT /F1 12 Tf 3 Tr <616263> Tj ET", "abc", "xyz", fonts, 12, 0, 0),
            "BT /F1 12 Tf 3 Tr 0 Tr\n<78797A> Tj\n3 Tr ET");
  EXPECT_EQ(rewrite("BT /F1 12 Tf (Hello world) Tj ET", "world", "there", fonts, 12, 0, 0),
            "BT /F1 12 Tf [(Hello ) (there)] TJ ET");
  // Inside an array only the strings from the first to the last touched
  // one are written anew.
  EXPECT_EQ(rewrite("BT /F1 12 Tf [(ab) -30 (cd) 40 (ef)] TJ ET", "bc", "XY", fonts, 12, 0, 0),
            "BT /F1 12 Tf [(a) (XYd) -30 40 (ef)] TJ ET");
  // Text that is not there, or not at the point, gives none.
  EXPECT_EQ(rewrite("BT /F1 12 Tf (abc) Tj ET", "abd", "x", fonts, 12, 0, 0), std::nullopt);
  EXPECT_EQ(rewrite("BT /F1 12 Tf 100 0 Td (abc) Tj ET", "abc", "x", fonts, 12, 0, 0), std::nullopt);
  EXPECT_EQ(rewrite("", "abc", "x", fonts, 12, 0, 0), std::nullopt);
}

TEST(TextEdit, RightToLeftTextInDisplayOrderWithActualText) {
  PageFontTable fonts;
  FontInfo font;
  font.is_composite = true;
  font.default_width = 1000;
  font.unicode_chars = {{0x10, U'\u05D0'}, {0x11, U'\u05D1'}, {0x12, U'x'}};
  fonts["F1"] = font;
  EXPECT_EQ(rewrite("BT /F1 12 Tf <0012> Tj ET", "x", "\xD7\x90\xD7\x91", fonts, 12, 0, 0),
            "BT /F1 12 Tf /Span << /ActualText <FEFF05D005D1> >> BDC\n[<00110010> 1000] TJ\nEMC ET");
}

TEST(TextEdit, LocateTextInShow) {
  PageFontTable fonts;
  FontInfo lig;
  lig.unicode_chars = {{'a', U'a'}, {1, U'\uFB01'}};
  fonts["L"] = lig;
  const auto shows = scan_text_shows(as_bytes("(Hello) Tj [(ab) 5 (cd)] TJ /L 1 Tf (a\001a) Tj"), fonts, "");
  ASSERT_EQ(shows.size(), 3u);
  EXPECT_EQ(locate_text_in_show(shows[0], "ell"), (ShowTextRange{0, 0, 1, 1}));
  EXPECT_EQ(locate_text_in_show(shows[0], ""), std::nullopt);
  EXPECT_EQ(locate_text_in_show(shows[1], "bc"), (ShowTextRange{0, 2, 1, 1}));
  EXPECT_EQ(locate_text_in_show(shows[1], "ab"), (ShowTextRange{0, 0, 0, 0}));
  // A match that ends inside the two letters of a ligature is no match.
  EXPECT_EQ(locate_text_in_show(shows[2], "af"), std::nullopt);
  EXPECT_EQ(locate_text_in_show(shows[2], "fia"), (ShowTextRange{0, 0, 1, 0}));
}

TEST(TextEdit, MatchShowSequence) {
  const auto shows = scan_text_shows(as_bytes("(Hel) Tj (lo) Tj (wor) Tj (ld) Tj (!) Tj"), {}, "");
  EXPECT_EQ(match_show_sequence(shows, 0, "Hello world", "Hello world"), (std::pair<bool, std::size_t>{true, 3}));
  EXPECT_EQ(match_show_sequence(shows, 0, "Hellowor", "Hellowor"), (std::pair<bool, std::size_t>{true, 2}));
  EXPECT_FALSE(match_show_sequence(shows, 1, "Hello", "Hello").first);
  // Empty shows never grow the joined text; the matcher still stops.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "() Tj ";
  const auto empty = scan_text_shows(as_bytes(many + "(x) Tj"), {}, "");
  EXPECT_FALSE(match_show_sequence(empty, 0, "x", "x").first);
}

// A stream of many shows at one point gives as many starts; all of them
// together look at a bounded number of records.
TEST(TextEdit, ManyShowsAtOnePointStayCheap) {
  std::string content = "BT /F1 12 Tf ";
  for (int i = 0; i < 100000; ++i) content += "() Tj ";
  content += "ET";
  const double start = test::thread_cpu_seconds();
  EXPECT_EQ(rewrite(content, "absent", "x", {}, 12, 0, 0), std::nullopt);
  EXPECT_TRUE(blank_text_at_point(as_bytes(content), {}, "F1", 12, 0, 0, "absent").has_value());
  // Linear work takes about a second here (a few under sanitizers); a
  // quadratic matcher, many minutes.
  EXPECT_LT(test::thread_cpu_seconds() - start, 10.0);
}

// After the new text is drawn in another font, the rest of the text object
// draws as before: its own font at its own size, its colour and its line.
TEST(TextEdit, FallbackFontRestoresTheTextStateAfterIt) {
  TEXT_FIXTURE_NEED("mutool");
  TEXT_FIXTURE_NEED("qpdf");
  struct Case {
    std::string content;
    std::string old_text;
  };
  // Symbol has no Latin letters, so "Hi" goes to the Helvetica fallback:
  // pass 2 inside one operator, pass 3 across two.
  const Case cases[] = {
      {"BT /F1 12 Tf 0 0 1 rg 72 700 Td (abg d) Tj 0 -20 Td (xyz) Tj ET", "\xCE\xB4"},
      {"BT /F1 12 Tf 0 0 1 rg 72 700 Td (ab) Tj (g) Tj 0 -20 Td (xyz) Tj ET", "\xCE\xB1\xCE\xB2\xCE\xB3"},
  };
  const std::vector<fx::FontSpec> specs = {
      {"F1", "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>"},
      fx::helvetica("_Tamsel_Helv"),
  };
  test::TempDir dir("text_edit_state");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string before = fx::one_page_pdf(c.content, specs);
    // The caller's size, colour and point differ from the record's own.
    const auto out = rewrite(c.content, c.old_text, "Hi", fx::page_fonts(before), 10, 73, 700.5);
    ASSERT_TRUE(out);
    const std::string after = fx::one_page_pdf(*out, specs);
    fx::expect_qpdf_clean(dir, after);
    const std::string trace = fx::tool_output(dir, after, "mutool trace");
    const std::size_t glyph = trace.find("<g unicode=\"\xCE\xBE\"");  // x shows as xi
    ASSERT_NE(glyph, std::string::npos) << trace;
    const std::size_t span = trace.rfind("<span ", glyph);
    const std::size_t fill = trace.rfind("<fill_text ", glyph);
    const std::string span_tag = trace.substr(span, trace.find('>', span) - span);
    const std::string fill_tag = trace.substr(fill, trace.find('>', fill) - fill);
    EXPECT_NE(span_tag.find("font=\"Symbol\""), std::string::npos) << span_tag;
    EXPECT_NE(span_tag.find("trm=\"12 0 0 12\""), std::string::npos) << span_tag;
    EXPECT_NE(fill_tag.find("color=\"0 0 1\""), std::string::npos) << fill_tag;
    EXPECT_NE(trace.find("x=\"72\" y=\"680\"", glyph), std::string::npos) << trace.substr(glyph, 80);
    // And the new text is there, in red Helvetica at the point.
    const std::size_t hi = trace.find("<g unicode=\"H\"");
    ASSERT_NE(hi, std::string::npos) << trace;
    EXPECT_NE(trace.substr(trace.rfind("<span ", hi), 40).find("Helvetica"), std::string::npos);
    EXPECT_NE(trace.find("x=\"73\" y=\"700.5\"", hi), std::string::npos) << trace.substr(hi, 80);
  }
}

TEST(TextEdit, RefusesTextNoFontCanShow) {
  PageFontTable fonts;
  FontInfo symbolish;
  symbolish.unicode_chars = {{'a', U'\u03B1'}};
  fonts["F1"] = symbolish;
  // Neither the page font nor a Unicode font can show "Ж": nothing is
  // written rather than a "?".
  EXPECT_EQ(rewrite("BT /F1 12 Tf (aa) Tj ET", "\xCE\xB1", "\xD0\x96", fonts, 12, 0, 0), std::nullopt);
}

}  // namespace
}  // namespace parvela::engine::text_edit

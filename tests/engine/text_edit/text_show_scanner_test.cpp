/*
 * Pins down how a content stream becomes text show records and how the calls built on them pick
 * text by place. The scan walks the operators in order while carrying font, matrix, colour and
 * render state, and copies that state into a record at each Tj or TJ it keeps. Records hold byte
 * offsets into the scanned content, so edits can cut exactly one operator. The blanking and
 * near-point tests then select shows by font, size and start point, with the joined text deciding
 * first where it matches.
 */
#include "engine/text_edit/text_show_scanner.h"

#include <gtest/gtest.h>

#include "tests/engine/text_edit/text_edit_fixtures.h"

namespace parvela::engine::text_edit {
namespace {

namespace fx = test::text_fixture;

std::vector<TextShow> scan(std::string_view content, const PageFontTable& fonts = {}, std::string_view font = "") {
  return scan_text_shows(as_bytes(content), fonts, font);
}

TEST(TextShowScanner, SingleStringRecord) {
  const std::string_view content = "BT /F1 12 Tf 72 700 Td (Hello) Tj ET";
  const auto shows = scan(content);
  ASSERT_EQ(shows.size(), 1u);
  const TextShow& s = shows[0];
  EXPECT_EQ(s.font, "F1");
  EXPECT_EQ(s.font_size, 12);
  EXPECT_EQ(s.e, 72);
  EXPECT_EQ(s.f, 700);
  EXPECT_EQ(s.text, "Hello");
  EXPECT_TRUE(s.single);
  // The range is half-open and covers operand and operator together; the piece range below covers
  // just the operand, delimiters included.
  EXPECT_EQ(content.substr(s.start, s.end - s.start), "(Hello) Tj");
  ASSERT_EQ(s.pieces.size(), 1u);
  EXPECT_EQ(content.substr(s.pieces[0].start, s.pieces[0].end - s.pieces[0].start), "(Hello)");
}

TEST(TextShowScanner, ArrayRecords) {
  // Five shows give three records: an array with no string, or with just an empty one, yields
  // none.
  const auto shows = scan("[(A) -120 <42>] TJ [(A)] TJ [] TJ [()] TJ () Tj");
  ASSERT_EQ(shows.size(), 3u);
  ASSERT_EQ(shows[0].pieces.size(), 3u);
  EXPECT_TRUE(shows[0].pieces[0].is_string);
  EXPECT_FALSE(shows[0].pieces[1].is_string);
  EXPECT_EQ(shows[0].pieces[1].value, -120);
  EXPECT_TRUE(shows[0].pieces[2].hex);
  EXPECT_EQ(shows[0].bytes, (Bytes{'A', 'B'}));
  EXPECT_FALSE(shows[0].single);
  // One string in an array counts as single too, so the flag tells the number of strings and not
  // which operator was used.
  EXPECT_TRUE(shows[1].single);
  EXPECT_EQ(shows[2].text, "");  // an empty literal shown by Tj still counts
}

// The strings read as the renderer reads them: a backslash before a line
// end continues the string, and inline-image data holds no operators.
TEST(TextShowScanner, ReadsStringsAsTheRendererDoes) {
  // In the hex string the space is skipped and the odd last digit is padded with 0, so "4" reads
  // as 0x40, which is "@".
  const auto shows = scan("(Hel\\\nlo) Tj BI /W 4 /H 1 ID (xx) Tj EI <41 4 > Tj");
  ASSERT_EQ(shows.size(), 2u);
  EXPECT_EQ(shows[0].text, "Hello");
  EXPECT_EQ(shows[1].bytes, (Bytes{'A', '@'}));
}

TEST(TextShowScanner, TextStateFollowsTheOperators) {
  const auto shows = scan(
      "BT /F1 12 Tf 12 TL 10 100 Td (a) Tj T* (b) Tj 0 -14 TD (c) Tj T* (d) Tj (q) ' 1 2 (r) \" (e) Tj "
      "/F2 9.5 Tf (f) Tj /F3 9 Tfx (g) Tj 3 Tr 150 Tz 2 0 0 2 5 6 Tm (h) Tj ET");
  // Ten strings are shown but eight records are expected: the ' and " shows yield none.
  ASSERT_EQ(shows.size(), 8u);
  // TL 12 takes T* from 100 to 88. Then "0 -14 TD" moves to 74 and also sets the leading to 14, so
  // the next T* lands on 60. Tm replaces the position outright, hence 6.
  const double want_f[] = {100, 88, 74, 60, 60, 60, 60, 6};
  for (std::size_t i = 0; i < shows.size(); ++i) EXPECT_EQ(shows[i].f, want_f[i]) << shows[i].text;
  EXPECT_EQ(shows[5].font, "F2");
  EXPECT_EQ(shows[5].font_size, 9.5);
  EXPECT_EQ(shows[6].font, "F2");  // "Tfx" is no font selection
  EXPECT_EQ(shows[7].render_mode, 3);
  EXPECT_EQ(shows[7].horizontal_scaling, 150);
  EXPECT_EQ(shows[7].a, 2);
}

TEST(TextShowScanner, KeepsTheFillColourInForce) {
  const auto shows = scan(
      "1 0 0 rg BT /F1 9 Tf (a) Tj q /P1 cs 0.5 /Pat scn (b) Tj Q (c) Tj /DeviceCMYK cs (d) Tj 0.2 g (e) Tj ET");
  ASSERT_EQ(shows.size(), 5u);
  EXPECT_EQ(shows[0].fill_color, "1 0 0 rg");
  // A colour chosen through a colour space needs both operators to be set again, so they are kept
  // together; Q then brings back the colour saved by q.
  EXPECT_EQ(shows[1].fill_color, "/P1 cs\n0.5 /Pat scn");
  EXPECT_EQ(shows[2].fill_color, "1 0 0 rg");
  // Selecting a space discards the earlier colour, even with no components given yet.
  EXPECT_EQ(shows[3].fill_color, "/DeviceCMYK cs");
  EXPECT_EQ(shows[4].fill_color, "0.2 g");
}

TEST(TextShowScanner, DecodesWithThePageFonts) {
  // A font missing from the table still decodes, one byte per code: 0xE9 becomes "é" in UTF-8.
  EXPECT_EQ(decode_show_string(Bytes{0xE9}, "F9", {})[0].text, "\xC3\xA9");

  PageFontTable fonts;
  FontInfo simple;
  simple.unicode_chars = {{1, U'\uFB01'}};
  simple.unicode_texts = {{2, U"xy"}};
  fonts["S"] = simple;
  const auto codes = decode_show_string(Bytes{1, 2, 3}, "S", fonts);
  ASSERT_EQ(codes.size(), 3u);
  // One code can yield several letters, so offsets in the text are not offsets in the codes.
  EXPECT_EQ(codes[0].text, "fi");
  EXPECT_EQ(codes[1].text, "xy");
  // An unmapped code becomes U+FFFD and so keeps its entry.
  EXPECT_EQ(codes[2].text, "\xEF\xBF\xBD");

  FontInfo composite;
  composite.is_composite = true;
  composite.unicode_chars = {{0x0102, U'Z'}};
  fonts["C"] = composite;
  const auto wide = decode_show_string(Bytes{1, 2, 7}, "C", fonts);
  // Composite codes take two bytes; the odd byte left at the end still gets an entry of its own.
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(wide[0].code, std::string("\x01\x02"));
  EXPECT_EQ(wide[0].text, "Z");
}

TEST(TextShowScanner, BlankTextAtPoint) {
  const std::string_view split = "BT /F1 10 Tf 72 700 Td (Hel) Tj (lo ) Tj (world) Tj 0 -20 Td (next) Tj ET";
  const auto blanked = blank_text_at_point(as_bytes(split), {}, "F1", 10, 72, 700, "Hello world");
  ASSERT_TRUE(blanked);
  // Strings are emptied but the operators and moves stay, so "next" keeps its position.
  EXPECT_EQ(fx::content_text(*blanked), "BT /F1 10 Tf 72 700 Td () Tj () Tj () Tj 0 -20 Td (next) Tj ET");
  EXPECT_EQ(blank_text_at_point(as_bytes(split), {}, "F1", 10, 80, 700, "Hello world"), std::nullopt);
  EXPECT_EQ(blank_text_at_point(as_bytes(split), {}, "F2", 10, 72, 700, "Hello world"), std::nullopt);
}

// The last-resort pass blanks the operators at the point and nothing that
// another text object placed between them.
TEST(TextShowScanner, LastResortBlankingKeepsUnrelatedText) {
  TEXT_FIXTURE_NEED("pdftotext");
  TEXT_FIXTURE_NEED("qpdf");
  // "nowhere" matches no show, so the point alone decides: First and Second both start at 72 700,
  // while Unrelated sits between them in the stream but elsewhere on the page.
  const std::string content =
      "BT /F1 12 Tf 72 700 Td (First) Tj ET\n"
      "BT /F1 12 Tf 300 300 Td (Unrelated) Tj ET\n"
      "BT /F1 12 Tf 72 700 Td (Second) Tj ET\n";
  const auto blanked = blank_text_at_point(as_bytes(content), {}, "F1", 12, 72, 700, "nowhere");
  ASSERT_TRUE(blanked);
  test::TempDir dir("blank_text");
  const std::string pdf = fx::one_page_pdf(fx::content_text(*blanked), {fx::helvetica()});
  fx::expect_qpdf_clean(dir, pdf);
  const std::string text = fx::tool_output(dir, pdf, "pdftotext", "-");
  EXPECT_NE(text.find("Unrelated"), std::string::npos) << text;
  EXPECT_EQ(text.find("First"), std::string::npos) << text;
  EXPECT_EQ(text.find("Second"), std::string::npos) << text;
}

TEST(TextShowScanner, RunsNearPoint) {
  const auto shows = scan("BT /F1 20 Tf 100 100 Td (a) Tj 2.9 0 Td (b) Tj 0.2 0 Td (c) Tj /F2 20 Tf (d) Tj ET");
  // b starts 2.9 from the point and is taken; c, at 3.1, is not.
  EXPECT_EQ(collect_runs_near_point(shows, "F1", 20, 100, 100), (std::vector<std::size_t>{0, 1}));
  // With NaN for the size the reach is shorter: a is 0.5 away and kept, b is 2.4 away and dropped.
  EXPECT_EQ(collect_runs_near_point(shows, "F1", std::nan(""), 100.5, 100), (std::vector<std::size_t>{0}));
}

}  // namespace
}  // namespace parvela::engine::text_edit

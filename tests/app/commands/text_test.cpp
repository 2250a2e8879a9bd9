#include "app/commands/text.h"

#include <gtest/gtest.h>

#include <string>

#include "app/commands/redaction.h"
#include "tests/support/pdf_builder.h"

namespace parvela::app {
namespace {

engine::Document open(const std::string& text) {
  auto doc = engine::Document::open(
      engine::ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  EXPECT_TRUE(doc.has_value());
  return doc ? std::move(*doc) : engine::Document::new_document();
}

// A page in Helvetica 12: a phrase on one line, then a paragraph whose
// first line ends in a word broken by a hyphen, drawn line by line.
std::string search_pdf() {
  return test::text_pages_pdf({"BT /F1 12 Tf 72 700 Td (Grand TOTAL: 12 aaaa x) Tj ET "
                               "BT /F1 12 Tf 72 600 Td (an exam-) Tj 0 -14 Td (ple here) Tj 0 -14 Td (and more) Tj ET"});
}

TEST(SearchPageReading, PlainTextWordsWithGlyphBoxes) {
  const engine::Document doc = open(search_pdf());
  auto reading = engine::read_page(doc, 0, engine::PageReach::MediaBox);
  ASSERT_TRUE(reading.has_value());
  ASSERT_EQ(reading->text.text, engine::page_text(doc, 0).value());

  // Case and the blanks between words play no part.
  auto hits = search_page_reading(3, *reading, fold_query("DTOT"));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].page_index, 3u);
  EXPECT_NEAR(hits[0].x, 72 + 12 * (0.778 + 0.333 + 0.556 + 0.556), 0.01);  // the "d" of Grand
  EXPECT_NEAR(hits[0].y, 700 - 0.22 * 12, 0.01);
  EXPECT_NEAR(hits[0].height, 12 * (0.85 + 0.22), 0.01);
  EXPECT_EQ(hits[0].snippet, "Grand TOTAL: 12 aaaa");
  EXPECT_EQ(search_page_reading(0, *reading, fold_query("total: 12")).size(), 1u);
  // Matches do not overlap.
  EXPECT_EQ(search_page_reading(0, *reading, "aa").size(), 2u);
  auto as = search_page_reading(0, *reading, "a");
  ASSERT_GE(as.size(), 6u);
  // The snippet stays in the match's block.
  EXPECT_EQ(as[5].snippet, "TOTAL: 12 aaaa x");

  // The word the plain text joins at the line end is found, over both lines.
  auto joined = search_page_reading(0, *reading, fold_query("example"));
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_LT(joined[0].y, 600 - 14);
  EXPECT_GT(joined[0].y + joined[0].height, 600);
  EXPECT_EQ(joined[0].snippet, "an example here and");
  EXPECT_TRUE(search_page_reading(0, *reading, fold_query("exam-")).empty());
}

// A reading whose glyphs are one byte each, except where `glyph_bytes`
// says otherwise, each 5 units wide at its byte; blanks and breaks come
// from no glyph.
engine::PageReading reading_of(std::string text, const std::vector<std::size_t>& glyph_bytes = {}) {
  engine::PageReading reading;
  reading.text.text = std::move(text);
  const std::string& t = reading.text.text;
  for (std::size_t at = 0; at < t.size();) {
    if (t[at] == ' ' || t[at] == '\n') {
      reading.text.glyph.push_back(engine::TracedText::kNoGlyph);
      ++at;
      continue;
    }
    const std::size_t g = reading.boxes.size();
    const std::size_t bytes = g < glyph_bytes.size() ? glyph_bytes[g] : 1;
    reading.text.glyph.insert(reading.text.glyph.end(), bytes, g);
    reading.boxes.push_back({5.0 * static_cast<double>(at), 100, 5.0 * static_cast<double>(at + bytes), 112});
    at += bytes;
  }
  return reading;
}

TEST(SearchPageReading, LigaturesAndSnippetsWithinTheirBlock) {
  // A match inside one glyph (the ffi ligature) is boxed by that glyph.
  auto office = search_page_reading(0, reading_of("office", {1, 3, 1, 1}), "f");
  ASSERT_EQ(office.size(), 2u);
  for (const SearchHit& hit : office) {
    EXPECT_DOUBLE_EQ(hit.x, 5);
    EXPECT_DOUBLE_EQ(hit.width, 15);
  }
  // Two words either side, never past the empty line that parts blocks.
  const auto blocks = reading_of("one two three four five\nsix seven\n\nnext block");
  auto four = search_page_reading(0, blocks, "four");
  ASSERT_EQ(four.size(), 1u);
  EXPECT_EQ(four[0].snippet, "two three four five six");
  auto seven = search_page_reading(0, blocks, fold_query("six seven"));
  ASSERT_EQ(seven.size(), 1u);
  EXPECT_EQ(seven[0].snippet, "four five six seven");
  EXPECT_EQ(search_page_reading(0, blocks, "next")[0].snippet, "next block");
}

TEST(RedactionMatchBoxes, ReadingAndDrawingOrderOneMarkPerLine) {
  const engine::Document doc = open(search_pdf());
  auto reading = engine::read_page(doc, 0, engine::PageReach::Everything);
  ASSERT_TRUE(reading.has_value());
  // The joined word: one mark on each line, none over the lines' rest.
  auto joined = redaction_match_boxes(*reading, fold_query("Example"));
  ASSERT_EQ(joined.size(), 1u);
  ASSERT_EQ(joined[0].size(), 2u);
  EXPECT_GT(joined[0][0][0], 72 + 12 * (0.556 + 0.556));  // starts at "exam", not at "an"
  EXPECT_LT(joined[0][1][2], 72 + 4 * 12 * 0.6);  // ends after "ple"
  // The hyphen as drawn is found too, and overlapping matches count.
  EXPECT_EQ(redaction_match_boxes(*reading, fold_query("exam-")).size(), 1u);
  EXPECT_EQ(redaction_match_boxes(*reading, "aa").size(), 3u);
  EXPECT_TRUE(redaction_match_boxes(*reading, fold_query("absent")).empty());
}

TEST(LowercaseText, UnicodeRules) {
  // Unicode's rules, final sigma included.
  EXPECT_EQ(lowercase_text("ÄÖÜ ΣΑΣ"), "äöü σας");
  // Lower case that is longer than the upper case, and bytes that are not
  // UTF-8.
  EXPECT_EQ(lowercase_text("İİİ"), "i\u0307i\u0307i\u0307");
  EXPECT_EQ(lowercase_text("A\xff" "B"), "a\uFFFD" "b");
  EXPECT_EQ(fold_query(" Äb\tC "), "äbc");
}

TEST(DocumentText, SeparatorsBetweenPages) {
  EXPECT_EQ(document_text(open(test::simple_pdf(3))), "\n\n--- Page 2 ---\n\n\n\n--- Page 3 ---\n\n");
  EXPECT_EQ(document_text(open(test::simple_pdf(1))), "");
}

TEST(DrawCommandLines, FortyTextLinesImagesAndTotal) {
  std::string content = "BT /F1 12 Tf 3 Tr (say \"hi\"\\\\) Tj 0 Tr ET ";
  for (int i = 1; i < 45; ++i) content += "BT /F1 12 Tf 72 " + std::to_string(20 + i * 10) + " Td (s) Tj ET ";
  content += "q 10 0 0 10 0 0 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q ";
  content += "q 20 0 0 20 0 0 cm BI /W 2 /H 1 /CS /G /BPC 8 ID \x10\x20 EI Q";
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Font << /F1 5 0 R >> >> >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 /Contents 4 0 R >>");
  b.add_stream(4, "", content);
  b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.finish_table("/Root 1 0 R");
  auto lines = draw_command_lines(open(b.text()), 0);
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), 1u + 40 + 2 + 1);
  EXPECT_EQ(lines->front(), "PAGE: w=612.0 h=792.0 rot=90");
  EXPECT_EQ((*lines)[1],
            "TEXT: \"say \\\"hi\\\"\\\\\" font=F1 base=Helvetica sz=12 rm=3 tm=[1.00,0.00,0.00,1.00,0.00,0.00] "
            "ctm=[1.00,0.00,0.00,1.00,0.00,0.00] widths=[6.0, 6.672000000000001, 6.0, 3.3360000000000003, 4.26]");
  EXPECT_EQ((*lines)[41], "IMAGE: 1x1 mask=false alpha=false data_len=3 ctm=[10.00,0.00,0.00,10.00,0.00,0.00]");
  EXPECT_EQ(lines->back(), "TOTAL: 40 text commands, 2 images");
  EXPECT_EQ(draw_command_lines(open(test::simple_pdf(1)), 1).error().message, "Invalid page");
  auto empty = draw_command_lines(open(test::simple_pdf(1)), 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->back(), "TOTAL: 0 text commands, 0 images");
  EXPECT_EQ(empty->size(), 2u);
}

}  // namespace
}  // namespace parvela::app

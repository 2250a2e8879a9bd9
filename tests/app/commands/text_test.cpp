#include "app/commands/text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/pdf_builder.h"

namespace parvela::app {
namespace {

// Read text whose glyphs are one byte each, except where `glyph_bytes`
// says otherwise, each 5 units wide at its byte; blanks and breaks have
// no glyph.
engine::ReadText read_text(std::string text, const std::vector<std::size_t>& glyph_bytes = {}) {
  engine::ReadText read;
  read.text = std::move(text);
  std::size_t g = 0;
  for (std::size_t at = 0; at < read.text.size();) {
    const std::size_t bytes = g < glyph_bytes.size() ? glyph_bytes[g] : 1;
    if (read.text[at] == ' ' || read.text[at] == '\n') {
      ++at;
      continue;
    }
    read.starts.push_back(at);
    read.boxes.push_back({5.0 * static_cast<double>(at), 100, 5.0 * static_cast<double>(at) + 5, 112});
    at += bytes;
    ++g;
  }
  return read;
}

TEST(SearchPageText, WordBoxesCaseBlocksAndNoOverlap) {
  const auto read = read_text("Grand TOTAL: 12\n\naaaa x");
  // The box covers the glyphs of the match only, not its line.
  auto hits = search_page_text(3, read, lowercase_text("D TOT"));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].page_index, 3u);
  EXPECT_DOUBLE_EQ(hits[0].x, 20);
  EXPECT_DOUBLE_EQ(hits[0].width, 25);
  EXPECT_DOUBLE_EQ(hits[0].height, 12);
  // The snippet stays in the match's block.
  EXPECT_EQ(hits[0].snippet, "Grand TOTAL: 12");

  EXPECT_EQ(search_page_text(0, read, "aaa").size(), 1u);
  auto twice = search_page_text(0, read, "a");
  // Grand's, TOTAL's and the four of aaaa, in reading order.
  ASSERT_EQ(twice.size(), 6u);
  EXPECT_LT(twice[2].x, twice[3].x);
  EXPECT_EQ(twice[5].snippet, "aaaa x");
  EXPECT_TRUE(search_page_text(0, read, "dt").empty());

  // A match inside one glyph (the ffi ligature) is boxed by that glyph.
  auto office = search_page_text(0, read_text("office", {1, 3, 1, 1}), "f");
  ASSERT_EQ(office.size(), 2u);
  for (const SearchHit& hit : office) {
    EXPECT_DOUBLE_EQ(hit.x, 5);
    EXPECT_DOUBLE_EQ(hit.width, 5);
  }

  // Unicode's rules, final sigma included.
  EXPECT_EQ(lowercase_text("ÄÖÜ ΣΑΣ"), "äöü σας");
  // Lower case that is longer than the upper case, and bytes that are not
  // UTF-8.
  EXPECT_EQ(lowercase_text("İİİ"), "i\u0307i\u0307i\u0307");
  EXPECT_EQ(lowercase_text("A\xff" "B"), "a\uFFFD" "b");
}

engine::Document open(const std::string& text) {
  auto doc = engine::Document::open(
      engine::ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  EXPECT_TRUE(doc.has_value());
  return doc ? std::move(*doc) : engine::Document::new_document();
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

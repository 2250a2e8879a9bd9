#include "app/commands/text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/pdf_builder.h"

namespace parvela::app {
namespace {

engine::TextSpan span(std::string text, double x, double width) {
  engine::TextSpan s;
  s.text = std::move(text);
  s.x = x;
  s.y = 100;
  s.width = width;
  s.height = 12;
  return s;
}

TEST(SearchPageSpans, CaseAcrossSpansAndNoOverlap) {
  const std::vector<engine::TextSpan> spans{span("Grand", 0, 30), span("TOTAL:", 40, 40), span("12", 90, 12),
                                            span("aaaa", 110, 20), span("x", 140, 5)};
  auto hits = search_page_spans(3, spans, lowercase_text("DTOT"));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].page_index, 3u);
  EXPECT_DOUBLE_EQ(hits[0].x, 0);
  EXPECT_DOUBLE_EQ(hits[0].width, 80);
  EXPECT_EQ(hits[0].snippet, "Grand TOTAL: 12 aaaa");

  EXPECT_EQ(search_page_spans(0, spans, "aaa").size(), 1u);
  auto twice = search_page_spans(0, spans, "a");
  // Grand's, TOTAL's and the four of aaaa.
  ASSERT_EQ(twice.size(), 6u);
  EXPECT_EQ(twice[2].x, twice[3].x);
  EXPECT_EQ(twice[5].snippet, "TOTAL: 12 aaaa x");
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

#include "engine/convert/export/rtf_export.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/document/document.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine::convert {
namespace {

constexpr std::string_view kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\n"
    "{\\fonttbl{\\f0 Helvetica;}{\\f1 Times New Roman;}{\\f2 Courier New;}}\n"
    "{\\colortbl;\\red0\\green0\\blue0;\\red255\\green0\\blue0;\\red0\\green0\\blue255;\\red0\\green128\\blue0;}\n";

// Page 1: "Hello" (bold) and "world" on one line, a Courier line below, a
// red run below that; page 2 without text.
Document rtf_document() {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [10 0 R 12 0 R] /Count 2 /MediaBox [0 0 612 792] "
           "/Resources << /Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R >> >> >>");
  b.add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>");
  b.add(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
  b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
  b.add(10, "<< /Type /Page /Parent 2 0 R /Contents 11 0 R >>");
  // "world" is shown first and 1.5 pt lower: it still joins the line,
  // after "Hello"; the Courier word is shown in two pieces.
  b.add_stream(11, "",
               "BT /F2 12 Tf 1 0 0 1 108 698.5 Tm (world) Tj /F1 12 Tf 1 0 0 1 72 700 Tm (Hello) Tj ET\n"
               "BT /F3 10.75 Tf 72 650 Td (a{b) Tj (}\\\\c) Tj ET\n"
               "BT 1 0 0 rg /F3 10 Tf 72 600 Td (Red) Tj ET\n");
  b.add(12, "<< /Type /Page /Parent 2 0 R >>");
  b.finish_table("/Root 1 0 R");
  auto doc = Document::open(test::to_bytes(b.text()));
  EXPECT_TRUE(doc);
  return doc ? std::move(*doc) : Document();
}

TEST(RtfExport, LinesPagesAndRanges) {
  Document doc = rtf_document();
  auto rtf = pdf_to_rtf(doc, {});
  ASSERT_TRUE(rtf) << rtf.error().display();
  // Every block is one group closed by its paragraph mark, with no empty
  // paragraph in front of it; words stay whole, a blank only between them.
  const std::string hello = "{\\f0\\fs24 \\b Hello \\b0 \\f1\\fs24 world\\par}\n";
  const std::string courier = "{\\f2\\fs21 a\\{b\\}\\\\c\\par}\n";
  ASSERT_TRUE(rtf->starts_with(std::string(kHeader) + hello + courier)) << *rtf;
  // A coloured run ends its colour, so later black runs stay black.
  EXPECT_NE(rtf->find("{\\f2\\fs20 \\cf2 Red\\cf0 \\par}\n"), std::string::npos) << *rtf;
  EXPECT_TRUE(rtf->ends_with("\\par}\n\\page\n}")) << *rtf;
  EXPECT_EQ(rtf->find("{\\par"), std::string::npos);
  for (char c : *rtf) EXPECT_LT(static_cast<unsigned char>(c), 0x80);

  RtfExportOptions options;
  options.first_page = 5;  // past the end: the last page, which has no text
  auto last = pdf_to_rtf(doc, options);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, std::string(kHeader) + "}");
  options.first_page.reset();
  options.last_page = 0;
  auto first = pdf_to_rtf(doc, options);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->find("\\page"), std::string::npos);
  EXPECT_TRUE(first->ends_with("\\par}\n}"));
}

TEST(RtfExport, EmptyDocumentAndUnreadablePage) {
  auto empty = pdf_to_rtf(Document::open(test::to_bytes(test::simple_pdf(0))).value(), {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "{\\rtf1\\ansi\\ansicpg1252\\deff0\n{\\fonttbl{\\f0 Helvetica;}}\n}");
  EXPECT_EQ(empty->size(), 58u);

  // A document still encrypted has no readable text.
  Document doc = rtf_document();
  doc.trailer.set("Encrypt", Object::reference({40, 0}));
  auto unreadable = pdf_to_rtf(doc, {});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, PdfErrorKind::NotDecrypted);
}

}  // namespace
}  // namespace parvela::engine::convert

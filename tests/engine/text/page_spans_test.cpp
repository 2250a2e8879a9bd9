/*
 * Opens small PDFs built in memory and checks the text spans, content stream entries and fonts
 * read from them. Most tests go through one_page() and then either spans_of(), which reads
 * collect_page_text_spans, or page_text_spans, where merging and the page box are tested. Object
 * numbers matter throughout: source_stream is compared with the number of the stream that shows
 * the text, so renumbering an object in a fixture changes the expected values.
 */
#include "engine/text/page_spans.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/document/document.h"
#include "tests/support/pdf_builder.h"

namespace parvela::engine {
namespace {

constexpr const char* kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// One page (object 3) whose content is object 4; `page_extra` goes into the
// page dictionary, `more` adds objects from 5 on.
Document one_page(const std::string& content, const std::string& page_extra = "/Resources << /Font << /F1 5 0 R >> >>",
                  const std::function<void(test::PdfBuilder&)>& more = nullptr,
                  const std::string& pages_extra = "") {
  // A caller's page_extra replaces the default instead of adding to it, so a test that passes its
  // own must repeat the /Font resources if its content selects F1.
  return test::open_document(test::one_page_pdf(content, page_extra, more, pages_extra, kHelvetica));
}

std::vector<TextSpan> spans_of(const Document& doc) {
  // ASSERT_TRUE can't be used in a function that returns a value, so a failure is recorded here
  // and an empty vector returned. Callers check the size before they index.
  auto spans = collect_page_text_spans(doc, 0);
  EXPECT_TRUE(spans.has_value());
  return spans ? *spans : std::vector<TextSpan>{};
}

TEST(PageTextSpans, BoxSizeAndRawPositionOfAString) {
  // Tf sets size 10 and Tm doubles it, which separates the effective size of 20 from the raw 10.
  // The raw position is the baseline origin at 700, while y is the bottom of the box: 700 - 0.207
  // * 20 = 695.86, with a height of 0.925 * 20 = 18.5.
  Document doc = one_page("BT /F1 10 Tf 2 0 0 2 50 700 Tm 1 0 0 rg (Hi) Tj ET");
  auto spans = spans_of(doc);
  ASSERT_EQ(spans.size(), 1u);
  const TextSpan& s = spans[0];
  EXPECT_EQ(s.text, "Hi");
  EXPECT_EQ(s.font_name, "F1");
  EXPECT_EQ(s.base_font, "Helvetica");
  EXPECT_DOUBLE_EQ(s.font_size, 20);
  EXPECT_DOUBLE_EQ(s.raw_font_size, 10);
  EXPECT_DOUBLE_EQ(s.raw_x, 50);
  EXPECT_DOUBLE_EQ(s.raw_y, 700);
  EXPECT_DOUBLE_EQ(s.x, 50);
  EXPECT_NEAR(s.y, 700 - 0.207 * 20, 1e-9);
  EXPECT_NEAR(s.height, (0.718 + 0.207) * 20, 1e-9);
  // H 722 + i 222 thousandths of 10, doubled by the text matrix.
  EXPECT_NEAR(s.width, (722 + 222) / 1000.0 * 10 * 2, 1e-6);
  EXPECT_EQ(s.color, (std::array<double, 3>{1, 0, 0}));
  EXPECT_EQ(s.source_stream, (ObjectId{4, 0}));
  EXPECT_FALSE(s.invisible);
}

TEST(PageTextSpans, RenderModesClipsAndRotation) {
  // Modes 3 and 7 paint nothing, whereas 4 fills as well as clips, so "four" is visible. The clip
  // of the 10 by 10 rectangle drops "outside" but keeps "inside", which starts at 5,5 and runs
  // past the edge, so overlap is enough. "after" shows that Q lifts the clip again.
  Document doc = one_page(
      "BT /F1 12 Tf 3 Tr 72 700 Td (three) Tj 7 Tr (seven) Tj 4 Tr (four) Tj ET\n"
      "q 0 0 10 10 re W n BT /F1 12 Tf 0 Tr 500 500 Td (outside) Tj ET BT /F1 12 Tf 5 5 Td (inside) Tj ET Q\n"
      "BT /F1 12 Tf 500 400 Td (after) Tj ET\n"
      "q 0 2 -2 0 300 300 cm BT /F1 12 Tf (upward text) Tj ET Q");
  auto spans = spans_of(doc);
  std::vector<std::string> got;
  for (const auto& s : spans) got.push_back(s.text);
  EXPECT_EQ(got, (std::vector<std::string>{"three", "seven", "four", "inside", "after", "upward text"}));
  ASSERT_EQ(spans.size(), 6u);
  EXPECT_TRUE(spans[0].invisible);
  EXPECT_TRUE(spans[1].invisible);
  EXPECT_FALSE(spans[2].invisible);
  // The cm turns the text by 90 degrees and doubles it, so the size is 12 * 2 = 24. The box stays
  // parallel to the page axes, which puts the length of the string into its height.
  const TextSpan& up = spans[5];
  EXPECT_DOUBLE_EQ(up.font_size, 24);
  EXPECT_GT(up.height, 2 * up.width);
}

TEST(PageTextSpans, FormTextComesOnceWhereThePageDrawsIt) {
  Document doc = one_page("q 1 0 0 1 0 10 cm /Fm Do Q BT /F1 12 Tf 300 300 Td (page) Tj ET",
                          "/Resources << /Font << /F1 5 0 R >> /XObject << /Fm 6 0 R >> >>",
                          [](test::PdfBuilder& b) {
                            b.add(5, kHelvetica);
                            // The form's /F1 is another font than the page's.
                            b.add_stream(6,
                                         "/Type /XObject /Subtype /Form /BBox [0 0 500 500] /Matrix [1 0 0 1 100 50] "
                                         "/Resources << /Font << /F1 7 0 R >> >>",
                                         "BT /F1 12 Tf 10 10 Td (form) Tj ET");
                            b.add(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
                          });
  auto spans = spans_of(doc);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].text, "form");
  // The raw position stays in the form's own coordinates. The page x adds the 100 from /Matrix to
  // the 10 from Td, and the cm before Do shifts only y.
  EXPECT_DOUBLE_EQ(spans[0].raw_x, 10);
  EXPECT_DOUBLE_EQ(spans[0].raw_y, 10);
  EXPECT_DOUBLE_EQ(spans[0].x, 110);
  EXPECT_EQ(spans[0].base_font, "Courier");
  EXPECT_EQ(spans[0].source_stream, (ObjectId{6, 0}));
  EXPECT_EQ(spans[1].base_font, "Helvetica");
  EXPECT_EQ(spans[1].source_stream, (ObjectId{4, 0}));

  auto entries = page_content_streams(doc, 0);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_TRUE((*entries)[0].top_level);
  EXPECT_FALSE((*entries)[1].top_level);
  EXPECT_EQ((*entries)[1].stream, (ObjectId{6, 0}));
  // The cm on the page has no x offset, so this 100 comes from the form's /Matrix.
  EXPECT_DOUBLE_EQ((*entries)[1].matrix[4], 100);

  // Page and form both call a font F1. The cache for the page must hold the page's Helvetica, not
  // the form's Courier.
  const FontCache fonts = page_font_cache(doc, 0);
  ASSERT_TRUE(fonts.count("F1"));
  EXPECT_EQ(fonts.at("F1")->base_font, "Helvetica");
}

TEST(PageTextSpans, InheritedResourcesAndStreamsSharingState) {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // The fonts sit on the /Pages node and the page has no /Resources, so finding F1 depends on
  // walking up to the parent.
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Font << /F1 5 0 R >> >> >>");
  // The second stream shows text in the font the first one selected; the
  // third names an object that is missing.
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 6 0 R 9 0 R] >>");
  // BT is left open here and closed by ET in object 6, so the text object, position and font all
  // have to carry over from one stream to the next.
  b.add_stream(4, "", "BT /F1 12 Tf 72 700 Td");
  b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
  b.add_stream(6, "", "(second) Tj ET");
  b.finish_table("/Root 1 0 R");
  auto doc = Document::open(ByteSpan(reinterpret_cast<const std::uint8_t*>(b.text().data()), b.text().size()));
  ASSERT_TRUE(doc.has_value());
  auto spans = page_text_spans(*doc, 0);
  ASSERT_TRUE(spans.has_value());
  ASSERT_EQ(spans->size(), 1u);
  EXPECT_EQ((*spans)[0].base_font, "Times-Roman");
  EXPECT_EQ((*spans)[0].source_stream, (ObjectId{6, 0}));
  auto entries = page_content_streams(*doc, 0);
  ASSERT_TRUE(entries.has_value());
  // Three streams are listed in /Contents but two entries are expected: the missing object 9 is
  // skipped without failing the page.
  ASSERT_EQ(entries->size(), 2u);
  // This is the font in force when the second stream begins, which has no Tf of its own.
  EXPECT_EQ((*entries)[1].inherited_font, "F1");
  EXPECT_TRUE((*entries)[1].resources.has_value());
}

TEST(PageTextSpans, PageBoxFilterMergeAndErrors) {
  // "Hello" is 2.278 em wide, or 22.78 at size 10, so the 26 to "World" leaves a gap of 3.22 that
  // is read as one space. The merged span comes first although it is drawn last, since it lies
  // higher on the page. "edge" at 613 is kept while "far" at 700 is dropped.
  Document doc = one_page(
      "BT /F1 10 Tf 613 400 Td (edge) Tj ET BT /F1 10 Tf 700 400 Td (far) Tj ET "
      "BT /F1 10 Tf 72 700 Td (Hello) Tj 26 0 Td (World) Tj ET");
  auto spans = page_text_spans(doc, 0);
  ASSERT_TRUE(spans.has_value());
  std::vector<std::string> got;
  for (const auto& s : *spans) got.push_back(s.text);
  EXPECT_EQ(got, (std::vector<std::string>{"Hello World", "edge"}));

  // Page 0 is the only page, so index 1 is the first one out of range. The font cache has no error
  // to return and comes back empty instead.
  EXPECT_EQ(page_text_spans(doc, 1).error().kind, PdfErrorKind::PageIndex);
  EXPECT_EQ(page_text_lines(doc, 1).error().kind, PdfErrorKind::PageIndex);
  EXPECT_EQ(page_text_blocks(doc, 1).error().kind, PdfErrorKind::PageIndex);
  EXPECT_TRUE(page_font_cache(doc, 1).empty());
  // Object 5 exists but is a font dictionary without a stream, which is reported differently from
  // an object number that isn't there at all.
  EXPECT_EQ(normalized_stream_content(doc, {5, 0}).error().kind, PdfErrorKind::InvalidStructure);
  EXPECT_EQ(normalized_stream_content(doc, {99, 0}).error().kind, PdfErrorKind::ObjectNotFound);
}

TEST(PageTextSpans, BlankPagesAndCropBox) {
  // A string of nothing but spaces yields no span, even though it is shown with a valid font.
  EXPECT_TRUE(spans_of(one_page("BT /F1 12 Tf 72 700 Td (   ) Tj ET")).empty());
  // The crop box ends at y = 400, so "top" at 700 falls outside it and "low" at 100 stays.
  Document cropped = one_page("BT /F1 12 Tf 72 700 Td (top) Tj ET BT /F1 12 Tf 72 100 Td (low) Tj ET",
                              "/CropBox [0 0 612 400] /Resources << /Font << /F1 5 0 R >> >>");
  auto spans = page_text_spans(cropped, 0);
  ASSERT_TRUE(spans.has_value());
  ASSERT_EQ(spans->size(), 1u);
  EXPECT_EQ((*spans)[0].text, "low");
}

}  // namespace
}  // namespace parvela::engine

#include "engine/text/plain_text.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/document/content.h"
#include "engine/document/document.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

ByteSpan bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// One page (object 3, content object 4) with the font resources and more
// objects given.
Document page_with(const std::string& content, const std::string& page_entries,
                   const std::vector<std::pair<std::uint64_t, std::string>>& objects,
                   const std::string& pages_entries = "") {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 " + pages_entries + " >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R " + page_entries + " >>");
  b.add_stream(4, "", content);
  for (const auto& [id, body] : objects) {
    if (body.starts_with("stream:")) {
      const std::size_t split = body.find('|');
      b.add_stream(id, body.substr(7, split - 7), body.substr(split + 1));
    } else {
      b.add(id, body);
    }
  }
  b.finish_table("/Root 1 0 R");
  return test::open_document(b.text());
}

TEST(ScanTextContent, OperatorsGiveTextBreaksAndBlanks) {
  struct Case {
    std::string_view content, want;
  };
  const Case cases[] = {
      {"BT (one) Tj (two) ' ET", "one\ntwo"},
      {"BT (one) Tj 1 2 (two) \" ET", "one\ntwo"},
      {"[(a) -250 (b)] TJ", "a b"},
      {"[(a) -200 (b)] TJ [(c) 200 (d)] TJ", "abcd"},
      {"(a) Tj 0 -14 Td (b) Tj", "a\nb"},
      {"(a) Tj 1 0 0 1 9 9 Tm (b) Tj", "ab"},
      {"/Span << /ActualText (fi) >> BDC <01> Tj EMC (x) Tj", "fix"},
      {"/Span <</ActualText <FEFF00E9>>> BDC (e) Tj EMC", "\xC3\xA9"},
      {"/P <</MCID 0>> BDC (in) Tj EMC", "in"},
      {"  \n (padded) Tj T* ", "padded"},
      {"(unterminated", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(scan_text_content(bytes(c.content), {}), c.want);
  }
}

TEST(PlainText, DifferencesAndBaseEncodings) {
  Document doc = page_with("BT /F1 12 Tf (ABC) Tj ET", "/Resources << /Font << /F1 5 0 R >> >>",
                           {{5, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman "
                                "/Encoding << /Differences [65 /Adieresis /B] >> >>"}});
  EXPECT_EQ(page_text(doc, 0).value(), "\xC3\x84" "BC");
}

TEST(PlainText, ToUnicodeMapsOfTheFontReader) {
  // Two bfchar entries on one line, and a range: the map keeps all of them.
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "2 beginbfchar\n<0001> <0048> <0002> <0069>\nendbfchar\n"
      "1 beginbfrange\n<0020> <0022> <0041>\nendbfrange\nendcmap";
  Document doc = page_with("BT /F1 12 Tf <000100020021> Tj /F2 12 Tf <4142> Tj ET",
                           "/Resources << /Font << /F1 5 0 R /F2 7 0 R >> >>",
                           {{5, "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
                                "/ToUnicode 6 0 R >>"},
                            {6, "stream:|" + cmap},
                            {7, "<< /Type /Font /Subtype /Type0 /BaseFont /Y /Encoding /Identity-H >>"}});
  // Without a map the composite font's bytes read as a text string.
  EXPECT_EQ(page_text(doc, 0).value(), "HiBAB");
}

TEST(PlainText, InheritedResourcesPagesAndErrors) {
  Document doc = page_with("BT /F1 12 Tf (A) Tj ET", "", {{5, "<< /Type /Font /Subtype /Type1 /BaseFont /X "
                                                              "/Encoding << /Differences [65 /B] >> >>"}},
                           "/Resources << /Font << /F1 5 0 R >> >>");
  EXPECT_EQ(page_text(doc, 0).value(), "B");
  EXPECT_EQ(page_text(doc, 1).error().kind, PdfErrorKind::PageIndex);
  Document blank = test::open_document(test::simple_pdf(1));
  EXPECT_EQ(page_text(blank, 0).value(), "");
}

// An image XObject of `w` x `h` samples (no data needed for the test) on a
// Letter page showing `text` invisibly.
Document image_page(int w, int h, const std::string& text, bool inherited = false) {
  const std::string resources = "/Resources << /XObject << /Im0 5 0 R >> /Font << /F1 6 0 R >> >>";
  return page_with("q 612 0 0 792 0 0 cm /Im0 Do Q BT 3 Tr /F1 12 Tf (" + text + ") Tj ET",
                   inherited ? "" : resources,
                   {{5, "stream:/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                            std::to_string(h) + " /ColorSpace /DeviceGray /BitsPerComponent 8|"},
                    {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}},
                   inherited ? resources : "");
}

TEST(ScannedPage, LargeImageAndAtMostTwentyBytesOfText) {
  struct Case {
    int w, h;
    std::string text;
    bool inherited;
    bool want;
  };
  const Case cases[] = {
      {2550, 3300, "", false, true},
      {2550, 3300, std::string(20, 'x'), false, true},
      {2550, 3300, std::string(21, 'x'), false, false},
      {612, 792, "", false, false},
      {2550, 3300, "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " text " + std::to_string(c.text.size()) + (c.inherited ? " inherited" : ""));
    EXPECT_EQ(is_scanned_page(image_page(c.w, c.h, c.text, c.inherited), 0).value(), c.want);
  }
  EXPECT_EQ(is_scanned_page(image_page(10, 10, ""), 1).error().kind, PdfErrorKind::PageIndex);
}

// The same check on a real scan: an image of 2550 x 3300 samples at 300
// dpi, wrapped by img2pdf.
TEST(ScannedPage, Img2pdfPage) {
  if (!test::have_program("img2pdf") || !test::have_program("convert")) GTEST_SKIP() << "img2pdf or convert missing";
  test::TempDir dir("scanned");
  const std::string png = (dir.path() / "scan.png").string();
  const std::string pdf = (dir.path() / "scan.pdf").string();
  auto made = test::run_command("convert -size 2550x3300 xc:white -units PixelsPerInch -density 300 " +
                                test::shell_quote(png) + " && img2pdf -o " + test::shell_quote(pdf) + " " +
                                test::shell_quote(png));
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const Bytes data = test::read_file(pdf);
  EXPECT_TRUE(is_scanned_page(test::open_document(std::string(data.begin(), data.end())), 0).value());
  // An invisible text layer over the scan, as OCR leaves it: 21 bytes make
  // the page a text page, 20 do not.
  for (std::size_t bytes_of_text : {std::size_t{20}, std::size_t{21}}) {
    SCOPED_TRACE(bytes_of_text);
    Document doc = test::open_document(std::string(data.begin(), data.end()));
    const ObjectId page = doc.page_ids().at(0);
    auto font = content::add_font_resource(doc, page.id, page.gen, StandardFont::Helvetica);
    ASSERT_TRUE(font.has_value());
    const std::string layer = "BT 3 Tr /" + *font + " 10 Tf 72 72 Td (" + std::string(bytes_of_text, 'w') + ") Tj ET";
    ASSERT_TRUE(doc.append_page_content(page.id, page.gen, bytes(layer)).has_value());
    EXPECT_EQ(is_scanned_page(doc, 0).value(), bytes_of_text == 20);
  }
}

}  // namespace
}  // namespace parvela::engine

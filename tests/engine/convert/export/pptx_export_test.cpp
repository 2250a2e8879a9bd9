/*
 * Turns small PDFs into PowerPoint packages and reads them back, checking the part list, the
 * relationship numbers and where text boxes land on the slide. Helpers open the zip and fetch a
 * part as text, and a regular expression then pulls position, style and text out of each box. The
 * expected positions are worked out from the page and slide sizes in EMU, of which 12700 make a
 * point. The last test sends each part of a package through xmllint.
 */
#include "engine/convert/export/pptx_export.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "engine/convert/package/ooxml.h"
#include "engine/document/document.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine::convert {
namespace {

using test::PageSpec;

// Pages with Helvetica as /F1 and Helvetica-BoldOblique as /F2.
Document make_doc(const std::vector<PageSpec>& pages) {
  return test::open_document(test::two_font_pages_pdf(pages, "Helvetica-BoldOblique"));
}

// The error is reported but does not stop the test; the empty bytes then fail to open as an
// archive in the helpers below.
Bytes pptx_of(const Document& doc, std::uint64_t width = kDefaultSlideWidthEmu,
              std::uint64_t height = kDefaultSlideHeightEmu) {
  auto bytes = pdf_to_pptx(doc, width, height);
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().display());
  return bytes ? *bytes : Bytes{};
}

std::vector<std::string> part_names(const Bytes& pptx) {
  auto archive = ZipArchive::open(pptx);
  EXPECT_TRUE(archive);
  std::vector<std::string> names;
  if (archive)
    for (const ZipEntry& e : archive->entries()) names.push_back(e.name);
  return names;
}

std::string part(const Bytes& pptx, std::string_view name) {
  auto archive = ZipArchive::open(pptx);
  EXPECT_TRUE(archive);
  if (!archive) return {};
  auto data = archive->read_file(name);
  EXPECT_TRUE(data) << name;
  return data ? std::string(data->begin(), data->end()) : std::string();
}

// Offset and size are in EMU on the slide. `rpr` holds the raw attributes of the run properties,
// and `text` keeps its XML escapes, so expectations have to be written in escaped form.
struct Box {
  long long x, y, cx, cy;
  std::string rpr;
  std::string text;
};

// The name must repeat the id, which the back reference enforces. Gaps are matched lazily with
// [\s\S], as a dot would stop at a line break, and so the first run properties and text after the
// position are taken. Offsets may be negative, sizes may not. A box of another form yields no
// match instead of an error, so callers check the count before they index.
std::vector<Box> boxes(const std::string& slide) {
  static const std::regex kBox(
      R"re(<p:cNvPr id="(\d+)" name="TextBox \1"/>[\s\S]*?<a:off x="(-?\d+)" y="(-?\d+)"/>\s*)re"
      R"re(<a:ext cx="(\d+)" cy="(\d+)"/>[\s\S]*?<a:rPr ([^>]*)>[\s\S]*?<a:t>([^<]*)</a:t>)re");
  std::vector<Box> out;
  for (auto it = std::sregex_iterator(slide.begin(), slide.end(), kBox); it != std::sregex_iterator(); ++it)
    out.push_back({std::stoll((*it)[2]), std::stoll((*it)[3]), std::stoll((*it)[4]), std::stoll((*it)[5]),
                   (*it)[6], (*it)[7]});
  return out;
}

TEST(PdfToPptx, PackagePartsAndNumbering) {
  const Bytes pptx = pptx_of(make_doc({{}, {}}));
  const std::vector<std::string> want = {
      "[Content_Types].xml", "_rels/.rels", "ppt/presentation.xml", "ppt/_rels/presentation.xml.rels",
      "ppt/slides/slide1.xml", "ppt/slides/slide2.xml", "ppt/slides/_rels/slide1.xml.rels",
      "ppt/slides/_rels/slide2.xml.rels", "ppt/slideMasters/slideMaster1.xml",
      "ppt/slideMasters/_rels/slideMaster1.xml.rels", "ppt/slideLayouts/slideLayout1.xml",
      "ppt/slideLayouts/_rels/slideLayout1.xml.rels", "ppt/theme/theme1.xml"};
  EXPECT_EQ(part_names(pptx), want);

  const std::string presentation = part(pptx, "ppt/presentation.xml");
  // The master takes rId1, so slide n has relationship n + 1. Slide ids start at 256 and master
  // ids at 2147483648, the lowest values the format allows for each.
  EXPECT_NE(presentation.find("<p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/>\n  </p:sldMasterIdLst>\n"
                              "  <p:sldIdLst>\n    <p:sldId id=\"256\" r:id=\"rId2\"/>\n"
                              "    <p:sldId id=\"257\" r:id=\"rId3\"/>\n  </p:sldIdLst>\n"
                              "  <p:sldSz cx=\"9144000\" cy=\"6858000\" type=\"custom\"/>\n"
                              "  <p:notesSz cx=\"6858000\" cy=\"9144000\"/>\n"),
            std::string::npos)
      << presentation;
  const std::string rels = part(pptx, "ppt/_rels/presentation.xml.rels");
  EXPECT_NE(rels.find("Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                      "slideMaster\" Target=\"slideMasters/slideMaster1.xml\""),
            std::string::npos);
  EXPECT_NE(rels.find("Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                      "slide\" Target=\"slides/slide2.xml\""),
            std::string::npos);
  EXPECT_NE(part(pptx, "[Content_Types].xml").find("<Override PartName=\"/ppt/slides/slide2.xml\""),
            std::string::npos);
  // A page without text: the group's properties and nothing else.
  EXPECT_EQ(part(pptx, "ppt/slides/slide1.xml").find("<p:sp>"), std::string::npos);

  const Bytes none = pptx_of(make_doc({}));
  // Each of the two slides accounts for a slide part and its relationships, so four names go. The
  // slide list itself stays, but empty.
  EXPECT_EQ(part_names(none).size(), want.size() - 4);
  EXPECT_NE(part(none, "ppt/presentation.xml").find("<p:sldIdLst>\n  </p:sldIdLst>"), std::string::npos);
}

// One box per block of the page text, where the block stands, measured
// from the media box's corner with its top at the top of the glyphs and
// scaled onto the slide; the lines of a block are one paragraph that wraps
// in the box; type sizes scale with the slide (by its smaller scale).
TEST(PdfToPptx, TextBoxesPlacedAndStyled) {
  // The box starts at (100, 100), so 172 is 72 points from the left. The second line lies 14
  // points under the first and joins its block with a space. The empty string gives no box, and
  // "low" at y = 10 is below the page's lower edge of 100, which leaves two boxes.
  const Document doc = make_doc({{"100 100 712 892",
                                  "BT /F2 12 Tf 172 800 Td (Hello wor) Tj (ld) Tj 0 -14 Td (again here) Tj ET "
                                  "BT /F1 10 Tf 150 850 Td () Tj ET "
                                  "BT /F1 10 Tf 150 700 Td (a&<\"b\") Tj ET "
                                  "BT /F1 10 Tf 300 10 Td (low) Tj ET"}});
  const Bytes pptx = pptx_of(doc);
  const std::string slide = part(pptx, "ppt/slides/slide1.xml");
  const std::vector<Box> got = boxes(slide);
  ASSERT_EQ(got.size(), 2u) << slide;
  // The slide is 720 by 540 points, so the scales are 720 / 612 = 1.176 across and 540 / 792 =
  // 0.682 down. They differ because the page is stretched to fill the slide.
  const double sx = 9144000.0 / (612 * 12700);
  const double sy = 6858000.0 / (792 * 12700);
  EXPECT_EQ(got[0].x, static_cast<long long>(72 * 12700 * sx));
  // The top is 82.4 points down, the 9.6 being 0.8 of the type size; scaled, this is 713509.09
  // EMU, and the fraction is cut off.
  EXPECT_EQ(got[0].y, static_cast<long long>((892 - 800 - 9.6) * 12700 * sy));
  // Sizes are in hundredths of a point and use the smaller scale: 12 * 0.6818 = 8.18 gives 818.
  // For the other box, 6.818 gives 681, cut off rather than rounded.
  EXPECT_EQ(got[0].rpr, R"(lang="en-US" sz="818" dirty="0" b="1" i="1")");
  EXPECT_EQ(got[0].text, "Hello world again here");
  EXPECT_EQ(got[1].rpr, R"(lang="en-US" sz="681" dirty="0")");
  EXPECT_EQ(got[1].text, "a&amp;&lt;&quot;b&quot;");
  EXPECT_NE(slide.find("<a:bodyPr wrap=\"square\" lIns=\"0\" tIns=\"0\" rIns=\"0\" bIns=\"0\"/>"), std::string::npos);
  EXPECT_NE(slide.find("<a:bodyPr wrap=\"none\" lIns=\"0\" tIns=\"0\" rIns=\"0\" bIns=\"0\"/>"), std::string::npos);
  // Text off the page is no part of its text.
  EXPECT_EQ(slide.find("low"), std::string::npos);

  // A slide twice as wide: positions scale, the type by the height.
  const std::vector<Box> wide = boxes(part(pptx_of(doc, 2 * 9144000, 6858000), "ppt/slides/slide1.xml"));
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(wide[0].x, static_cast<long long>(72 * 12700 * 2 * sx));
  EXPECT_EQ(wide[0].y, got[0].y);
  EXPECT_EQ(wide[0].rpr, got[0].rpr);
}

TEST(PdfToPptx, UnreadablePageFailsTheExport) {
  Document doc = make_doc({{"0 0 612 792", "BT /F1 10 Tf 72 700 Td (a) Tj ET"}});
  // Set on a document that is already open, so the export and not the loading has to report the
  // error.
  doc.trailer.set("Encrypt", Object::reference({40, 0}));
  auto bytes = pdf_to_pptx(doc, kDefaultSlideWidthEmu, kDefaultSlideHeightEmu);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().kind, PdfErrorKind::NotDecrypted);
}

// Every part is well-formed XML to a parser we did not write, control
// characters in the text included.
TEST(PdfToPptx, EveryPartIsWellFormed) {
  if (!test::programs_or_skip({"xmllint"})) return;
  // The octal escapes \001 and \037 are the lowest and highest control characters below the space
  // except for NUL, and they sit at the edge and in the middle of the text.
  const Bytes pptx = pptx_of(make_doc({{"0 0 612 792", "BT /F1 10 Tf 72 700 Td (\\001x\\037 <&>) Tj ET"}}));
  test::TempDir dir("pptx-export");
  auto archive = ZipArchive::open(pptx);
  ASSERT_TRUE(archive);
  for (const ZipEntry& e : archive->entries()) {
    // Each part is written over the last under the same file name, so the trace is what tells
    // which one failed.
    SCOPED_TRACE(e.name);
    auto data = archive->read_file(e.name);
    ASSERT_TRUE(data);
    test::write_file(dir.path() / "part.xml", *data);
    test::run_tool("xmllint --noout " + test::shell_quote((dir.path() / "part.xml").string()));
  }
}

}  // namespace
}  // namespace parvela::engine::convert

/*
 * Exports PDFs to OFD packages, opens the resulting zip and checks its parts: their order, the IDs
 * that tie pages, fonts and pictures together, and positions converted from points to millimetres.
 * One builder supplies a three-page document whose last page each test fills as it needs. A
 * separate sweep then runs the first page of each corpus file that opens through the text
 * exporters and hands the JSON and OFD output to outside parsers in one batch at the end.
 */
#include "engine/convert/export/ofd_export.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/convert/export/csv_export.h"
#include "engine/convert/export/json_export.h"
#include "engine/convert/package/ooxml.h"
#include "engine/convert/export/rtf_export.h"
#include "engine/convert/export/text_export.h"
#include "engine/document/document.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine::convert {
namespace {

constexpr std::string_view kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Page 1: Letter with a bold-italic run; page 2: A4-ish without text;
// page 3: the runs given.
std::string ofd_pdf(const std::string& page3_content, bool info) {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [10 0 R 12 0 R 13 0 R] /Count 3 /MediaBox [0 0 612 792] "
           "/Resources << /Font << /F1 3 0 R /F2 4 0 R /F3 6 0 R >> >> >>");
  b.add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-BoldOblique >>");
  b.add(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
  b.add(5, "<< /Title (Q&A <draft>) /Author (O'Neil) >>");
  // Codes 1, 2 and 3 map to U+0001, U+000C and U+FFFF, 4 to "A".
  b.add(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /ToUnicode 7 0 R >>");
  b.add_stream(7, "",
               "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
               "1 begincodespacerange <00> <FF> endcodespacerange\n"
               "4 beginbfchar <01> <0001> <02> <000C> <03> <FFFF> <04> <0041> endbfchar\n"
               "endcmap CMapName currentdict /CMap defineresource pop end end\n");
  b.add(10, "<< /Type /Page /Parent 2 0 R /Contents 11 0 R >>");
  b.add_stream(11, "", "BT /F1 12 Tf 72 700 Td (Bold words) Tj ET");
  b.add(12, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.3 841.9] >>");
  b.add(13, "<< /Type /Page /Parent 2 0 R /Contents 14 0 R >>");
  b.add_stream(14, "", page3_content);
  b.finish_table(info ? "/Root 1 0 R /Info 5 0 R" : "/Root 1 0 R");
  return b.text();
}

// A missing part is reported by name and gives an empty string, so the test goes on and later
// searches fail with it.
std::string entry(const ZipArchive& archive, std::string_view name) {
  auto data = archive.read_file(name);
  EXPECT_TRUE(data) << name;
  return data ? std::string(data->begin(), data->end()) : std::string();
}

TEST(OfdExport, PackageEntriesAndDocuments) {
  Document doc = test::open_document(ofd_pdf("BT /F2 12.5 Tf 72 100 Td (a<b&c) Tj /F2 13.5 Tf 0 -20 Td (z) Tj ET", true));
  auto ofd = pdf_to_ofd(doc, {});
  ASSERT_TRUE(ofd) << ofd.error().display();
  auto archive = ZipArchive::open(*ofd);
  ASSERT_TRUE(archive);
  std::vector<std::string> names;
  for (const ZipEntry& e : archive->entries()) names.push_back(e.name);
  // The package opens with the entry point, and each page puts its picture before its content. The
  // document and resource lists come last: they refer to IDs of fonts and pictures, which are
  // handed out while the pages are written.
  EXPECT_EQ(names, (std::vector<std::string>{"OFD.xml", "Doc_0/Res/Image_0.png", "Doc_0/Pages/Page_0/Content.xml",
                                             "Doc_0/Res/Image_1.png", "Doc_0/Pages/Page_1/Content.xml",
                                             "Doc_0/Res/Image_2.png", "Doc_0/Pages/Page_2/Content.xml",
                                             "Doc_0/Document.xml", "Doc_0/PublicRes.xml", "Doc_0/DocumentRes.xml"}));
  // The entry point names the document; the date is the day of export.
  const std::string root = entry(*archive, "OFD.xml");
  EXPECT_NE(root.find("<ofd:Title>Q&amp;A &lt;draft&gt;</ofd:Title>\n      <ofd:Author>O&apos;Neil</ofd:Author>"),
            std::string::npos)
      << root;
  EXPECT_NE(root.find("<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>"), std::string::npos) << root;
  // Only the shape of the date is checked, as its value changes daily. The opening tag has 18
  // characters and a date such as 2031-05-07 has 10, so the closing tag must start at offset 28.
  const std::size_t date = root.find("<ofd:CreationDate>");
  ASSERT_NE(date, std::string::npos);
  EXPECT_EQ(root.substr(date + 18, 2), "20");
  EXPECT_EQ(root.substr(date + 28, 19), "</ofd:CreationDate>");

  // Pages 1, 2, 3 take the first IDs; the picture of page 1 is 4, its
  // layer 5 and image object 6; fonts and pictures are declared with the
  // IDs the pages refer to.
  const std::string document = entry(*archive, "Doc_0/Document.xml");
  EXPECT_NE(document.find("<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>\n"
                          "    <ofd:Page ID=\"2\" BaseLoc=\"Pages/Page_1/Content.xml\"/>"),
            std::string::npos)
      << document;
  // Sizes are in millimetres: 612 * 25.4 / 72 = 215.90 and 792 * 25.4 / 72 = 279.40.
  EXPECT_NE(document.find("<ofd:PhysicalBox>0 0 215.90 279.40</ofd:PhysicalBox>"), std::string::npos) << document;
  const std::string fonts = entry(*archive, "Doc_0/PublicRes.xml");
  // One counter serves all objects, so the first font met on page 1 gets 7, right after the image
  // object, and the text object that uses it gets 8. Weight and slant come out as flags beside the
  // substitute family name, not as part of it.
  EXPECT_NE(fonts.find("<ofd:Font ID=\"7\" FontName=\"Arial\" FamilyName=\"Arial\" Bold=\"true\" Italic=\"true\"/>"),
            std::string::npos)
      << fonts;
  EXPECT_NE(fonts.find("FontName=\"Courier New\""), std::string::npos) << fonts;
  const std::string media = entry(*archive, "Doc_0/DocumentRes.xml");
  EXPECT_NE(media.find("<ofd:MultiMedia ID=\"4\" Type=\"Image\" Format=\"PNG\">\n"
                       "      <ofd:MediaFile>Image_0.png</ofd:MediaFile>"),
            std::string::npos)
      << media;

  // "Bold words" at 72 pt from the left, its baseline 92 pt from the top.
  const std::string page1 = entry(*archive, "Doc_0/Pages/Page_0/Content.xml");
  EXPECT_NE(page1.find("<ofd:ImageObject ID=\"6\" ResourceID=\"4\" Boundary=\"0 0 215.90 279.40\""), std::string::npos)
      << page1;
  // The box starts at the top of the glyphs: 792 - 700 - 0.8 * 12 = 82.4 pt, or 29.07 mm. The Y of
  // the text code is the way down from there to the baseline, 9.6 pt or 3.39 mm, and the type size
  // of 12 pt becomes 4.23 mm. The width of 23.05 mm is the sum of the glyph widths, 65.34 pt.
  EXPECT_NE(page1.find("<ofd:TextObject ID=\"8\" Boundary=\"25.40 29.07 23.05 4.45\" Font=\"7\" Size=\"4.23\" "
                       "Weight=\"700\" Italic=\"true\">\n"
                       "        <ofd:TextCode X=\"0\" Y=\"3.39\">Bold words</ofd:TextCode>"),
            std::string::npos)
      << page1;
  // This page has its own media box of 595.3 by 841.9 points, and its size is stated in its own
  // content. Without text it has no text object, though its picture is in the package all the
  // same.
  const std::string page2 = entry(*archive, "Doc_0/Pages/Page_1/Content.xml");
  EXPECT_NE(page2.find("<ofd:PhysicalBox>0 0 210.01 297.00</ofd:PhysicalBox>"), std::string::npos) << page2;
  EXPECT_EQ(page2.find("TextObject"), std::string::npos);
  const std::string page3 = entry(*archive, "Doc_0/Pages/Page_2/Content.xml");
  EXPECT_NE(page3.find(">a&lt;b&amp;c</ofd:TextCode>"), std::string::npos) << page3;

  // A Letter page at 150 dpi is 1275 x 1650 pixels.
  const std::string png = entry(*archive, "Doc_0/Res/Image_0.png");
  // A PNG starts with an 8-byte signature and the length and type of its header chunk, 4 bytes
  // each, so the width is at offset 16 and the height at 20. The size is asserted first because
  // the reads below index without a check.
  ASSERT_GT(png.size(), 24u);
  // PNG stores numbers with the high byte first. Each char goes through an unsigned 8-bit type,
  // since a negative char would otherwise spread its sign over the upper bits.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 1275u);
  EXPECT_EQ(be32(20), 1650u);
}

TEST(OfdExport, RangesAndEmptyInformation) {
  Document doc = test::open_document(ofd_pdf("", false));
  OfdExportOptions options;
  // Counts from zero, so only the third page is exported; the end of the range keeps its default
  // and reaches the last page.
  options.first_page = 2;
  auto ofd = pdf_to_ofd(doc, options);
  ASSERT_TRUE(ofd);
  auto archive = ZipArchive::open(*ofd);
  ASSERT_TRUE(archive);
  // One page gives two entries, its picture and its content, beside the entry point and the three
  // document-level parts.
  ASSERT_EQ(archive->entries().size(), 6u);
  const std::string root = entry(*archive, "OFD.xml");
  EXPECT_EQ(root.find("<ofd:Title>"), std::string::npos) << root;
  const std::string document = entry(*archive, "Doc_0/Document.xml");
  // Pages are numbered anew within the package: the third page of the PDF becomes Page_0 with ID
  // 1. The JSON export, by contrast, keeps the original numbers.
  EXPECT_NE(document.find("<ofd:Pages>\n    <ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>\n  </ofd:Pages>"),
            std::string::npos)
      << document;

  // A document without pages is an error here, unlike in the JSON export, which writes an empty
  // list.
  auto none = pdf_to_ofd(test::open_document(test::simple_pdf(0)), {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, PdfErrorKind::NoPages);
  // A document still encrypted has no readable text.
  doc.trailer.set("Encrypt", Object::reference({40, 0}));
  // Runs last because the trailer entry stays on the document, and the exports above need it
  // readable.
  auto unreadable = pdf_to_ofd(doc, {});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, PdfErrorKind::NotDecrypted);
}

// Strings that decode to characters XML 1.0 forbids, and a matrix that
// gives positions that are not numbers, still give a well-formed page with
// numbers in every boundary.
TEST(OfdExport, ForbiddenCharactersAndNonFiniteNumbers) {
  // Decoded, the first string is an A before, between and after the three forbidden characters.
  // The first two become spaces and U+FFFF vanishes, which gives "A A AA". In the second, a scale
  // of 1e308 times a type size of 12 exceeds the largest double, so the positions overflow to
  // infinity.
  const std::string content =
      "BT /F3 12 Tf 72 700 Td (\\004\\001\\004\\002\\004\\003\\004) Tj ET\n"
      "BT /F2 12 Tf 1e308 0 0 1e308 1e308 1e308 Tm (big) Tj ET\n";
  Document doc = test::open_document(ofd_pdf(content, false));
  // Pages count from zero here, so this is the third, the one that holds the given content.
  // Calling the page writer directly gives its XML without going through a package.
  auto geometry = doc.page_geometry(2);
  ASSERT_TRUE(geometry);
  OfdResources res;
  auto page = ofd_page_xml(doc, 2, *geometry, res, std::nullopt);
  ASSERT_TRUE(page) << page.error().display();
  EXPECT_NE(page->find(">A A AA</ofd:TextCode>"), std::string::npos) << *page;
  // Well-formed XML could still hold such words as coordinates, so xmllint alone would not notice
  // them.
  EXPECT_EQ(page->find("inf"), std::string::npos) << *page;
  EXPECT_EQ(page->find("nan"), std::string::npos) << *page;
  if (!test::programs_or_skip({"xmllint"})) return;
  test::TempDir dir("ofd-page");
  const auto path = dir.path() / "Page.xml";
  test::write_file(path, test::to_bytes(*page));
  test::run_tool("xmllint --noout " + test::shell_quote(path.string()));
}

}  // namespace
}  // namespace parvela::engine::convert

namespace parvela::engine::convert {
namespace {

// The first page of every corpus file that opens, through every text
// export: none crashes, the JSON parses in python, every OFD part passes
// xmllint, and the RTF is pure ASCII.
TEST(Corpus, FirstPagesExportToSoundText) {
  if (!test::corpus_or_skip() || !test::programs_or_skip({"xmllint", "python3"})) return;
  const test::LogThresholdGuard quiet(std::nullopt);
  namespace fs = std::filesystem;
  const std::vector<fs::path> files = test::corpus_files();
  test::TempDir dir("text-export-corpus");
  std::size_t opened = 0, json_written = 0, ofd_written = 0;
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.string());
    auto doc = Document::open(test::read_file(f));
    // A file that does not open, or has no pages, is passed over and is no failure; the sweep is
    // about what the exporters do with documents that load.
    if (!doc || doc->page_count() == 0) continue;
    // The number is unique to the file and prefixes the names of its output, so documents do not
    // overwrite each other in the shared directory.
    const std::size_t n = opened++;
    // These results are thrown away, because for text, Markdown and CSV the sweep only asks that
    // the export comes back.
    pdf_to_text(*doc, {.first_page = 0, .last_page = 0});
    pdf_to_markdown(*doc, {.first_page = 0, .last_page = 0});
    TableExportOptions table;
    table.first_page = table.last_page = 0;
    (void)pdf_to_csv(*doc, table);
    if (auto rtf = pdf_to_rtf(*doc, {.first_page = 0, .last_page = 0})) {
      // Plain char may be signed, and then a byte of 0x80 or more would be negative and pass the
      // comparison; the cast prevents that.
      EXPECT_TRUE(std::all_of(rtf->begin(), rtf->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    }
    if (auto json = pdf_to_json(*doc, {.first_page = 0, .last_page = 0})) {
      test::write_file(dir.path() / fmt::format("{}.json", n), *json);
      ++json_written;
    }
    // A low resolution keeps the sweep quick; the picture is not checked.
    auto ofd = pdf_to_ofd(*doc, {.first_page = 0, .last_page = 0, .image_dpi = 18});
    if (!ofd) continue;
    auto archive = ZipArchive::open(*ofd);
    ASSERT_TRUE(archive);
    for (const ZipEntry& e : archive->entries()) {
      if (!e.name.ends_with(".xml")) continue;
      // The length of the entry name stands in for the name, whose slashes would call for
      // subdirectories. For a single page the five XML parts have lengths 7, 18, 19, 21 and 30, so
      // none collide. With a second page, the two content parts would have equal lengths and one
      // would overwrite the other.
      test::write_file(dir.path() / fmt::format("{}-{}.xml", n, e.name.size()), entry(*archive, e.name));
    }
    ++ofd_written;
  }
  const std::string where = test::shell_quote(dir.path().string());
  // One process reads all files, which is much quicker than one start for each document. The
  // script catches a parse error and prints the file, so it still exits with 0; the empty output
  // is the real check, and the exit code covers failures of the script itself.
  auto json = test::run_command(fmt::format(
      "cd {} && /usr/bin/python3 -c 'import glob, json\nfor f in sorted(glob.glob(\"*.json\")):\n"
      "  try: json.load(open(f, encoding=\"utf-8\"))\n  except Exception as e: print(f, e)'",
      where));
  EXPECT_EQ(json.exit_code, 0) << json.output;
  EXPECT_EQ(json.output, "") << json.output;
  // Names are passed with null separators, and -r keeps xmllint from starting when there are no
  // files. If a batch fails, xargs returns a non-zero code, so one bad part is enough to fail the
  // check.
  auto xml = test::run_command(fmt::format("cd {} && find . -name '*.xml' -print0 | xargs -0 -r xmllint --noout", where));
  EXPECT_EQ(xml.exit_code, 0) << xml.output;
  std::printf("text exports over the corpus: %zu files, %zu opened, %zu JSON and %zu OFD written\n", files.size(),
              opened, json_written, ofd_written);
  // Guards against a sweep that passes because nothing was exported.
  EXPECT_GT(ofd_written, 0u);
}

}  // namespace
}  // namespace parvela::engine::convert

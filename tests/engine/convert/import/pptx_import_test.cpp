#include "engine/convert/import/pptx_import.h"

#include <gtest/gtest.h>

#include "engine/convert/package/zip_writer.h"
#include "engine/document/document.h"
#include "engine/text/plain_text.h"

namespace parvela::engine::convert {
namespace {

TEST(PptxImport, SelectsSlidePartsByNumber) {
  const std::vector<std::string> names = {
      "ppt/slides/slide2.xml",       "ppt/slides/slide10.xml",  "ppt/slides/_rels/slide1.xml.rels",
      "ppt/slides/slideLayout1.xml", "ppt/slides/slide1.xml",   "ppt/slides/slide+3.xml",
      "ppt/slides/slide.xml",        "ppt/slides/slide4",       "ppt/slides/slide99999999999999999999.xml",
      "ppt/slideLayouts/slide5.xml", "../../evil.xml",
  };
  std::vector<std::pair<std::uint64_t, std::string>> got;
  for (const SlideEntry& s : select_slides(names)) got.emplace_back(s.number, s.name);
  const std::vector<std::pair<std::uint64_t, std::string>> want = {
      {1, "ppt/slides/slide1.xml"}, {2, "ppt/slides/slide2.xml"}, {3, "ppt/slides/slide+3.xml"},
      {4, "ppt/slides/slide4"},     {10, "ppt/slides/slide10.xml"},
  };
  EXPECT_EQ(got, want);
}

TEST(PptxImport, SlideTextIsOneLinePerParagraph) {
  const struct {
    const char* xml;
    const char* text;
  } cases[] = {
      // Runs of one paragraph join; paragraphs give lines.
      {"<p:sp><a:p><a:r><a:t>Hello </a:t></a:r><a:r><a:t>world</a:t></a:r></a:p><a:p><a:r><a:t>Next</a:t></a:r></a:p></p:sp>",
       "Hello world\nNext"},
      // A properties element with children closes with its own tag: no empty line.
      {"<a:p><a:pPr><a:buNone/></a:pPr><a:r><a:t>Item</a:t></a:r></a:p>", "Item"},
      // References are decoded; an unknown or invalid one is U+FFFD.
      {"<a:p><a:t>Q&amp;A &lt;now&gt; Caf&#233; &#x1F600; &quot;x&apos;</a:t></a:p>", "Q&A <now> Café 😀 \"x'"},
      {"<a:p><a:t>a&#0;b &bogus; c&#xD800;</a:t></a:p>", "a\uFFFDb \uFFFD c\uFFFD"},
      {"<a:p><a:t>Fish & chips</a:t></a:p>", "Fish & chips"},
      // White space runs collapse; an empty paragraph between texts stays.
      {"<a:p><a:t>  a \t\r b  </a:t></a:p><a:p></a:p><a:p><a:t>c</a:t></a:p >", "a b \n\nc"},
      {"<p:sld><p:cSld/></p:sld>", ""},
      // Only text runs are slide text: a table's style id, an animation's
      // attribute name and an empty run give none.
      {"<a:tbl><a:tblPr><a:tableStyleId>{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}</a:tableStyleId></a:tblPr>"
       "<a:tr><a:tc><a:txBody><a:p><a:r><a:t>cell</a:t></a:r></a:p></a:txBody></a:tc></a:tr></a:tbl>"
       "<p:timing><p:attrNameLst><p:attrName>style.visibility</p:attrName></p:attrNameLst></p:timing>"
       "<a:p><a:r><a:t/></a:r></a:p>",
       "cell"},
      // A line break inside a paragraph keeps the words apart.
      {"<a:p><a:r><a:t>one</a:t></a:r><a:br/><a:r><a:t>two</a:t></a:r><a:br><a:rPr/></a:br></a:p>", "one\ntwo"},
  };
  for (const auto& c : cases) EXPECT_EQ(slide_text(c.xml), c.text) << c.xml;
}

TEST(PptxImport, ReadsTheSlideSize) {
  using Size = std::optional<std::pair<double, double>>;
  EXPECT_EQ(slide_size("<p:presentation><p:sldSz cx=\"9144000\" cy=\"6858000\" type=\"screen4x3\"/>"),
            Size({720, 540}));
  EXPECT_EQ(slide_size("<p:sldSz cy=\"12192000\" cx=\"6858000\"/>"), Size({540, 960}));
  // Tiny slides are held at an inch; missing or broken sizes give none.
  EXPECT_EQ(slide_size("<p:sldSz cx=\"1\" cy=\"1\"/>"), Size({72, 72}));
  EXPECT_EQ(slide_size("<p:sldSz cx=\"9144000\"/>"), std::nullopt);
  EXPECT_EQ(slide_size("<p:sldSz cx=\"-5\" cy=\"nan\"/>"), std::nullopt);
  EXPECT_EQ(slide_size("<p:presentation/>"), std::nullopt);
}

// Each slide is one page: a slide whose text runs long is set smaller and
// cut rather than continued on pages of its own.
TEST(PptxImport, OneSlideOnePage) {
  std::string long_slide = "<p:sld>";
  for (int i = 0; i < 200; ++i) long_slide += "<a:p><a:r><a:t>line " + std::to_string(i) + "</a:t></a:r></a:p>";
  long_slide += "</p:sld>";
  PendingZipEntries entries;
  add_zip_entry(entries, "ppt/presentation.xml", "<p:presentation><p:sldSz cx=\"9144000\" cy=\"6858000\"/></p:presentation>");
  add_zip_entry(entries, "ppt/slides/slide1.xml", long_slide);
  add_zip_entry(entries, "ppt/slides/slide2.xml", "<p:sld><a:p><a:r><a:t>short</a:t></a:r></a:p></p:sld>");
  auto zip = write_zip(std::move(entries));
  ASSERT_TRUE(zip);
  auto doc = pptx_to_pdf(*zip, {});
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(doc->page_ids().size(), 2u);
  const auto first = page_text(*doc, 0);
  ASSERT_TRUE(first);
  // Shrunk to a third of the size, more of the slide fits than at full size.
  EXPECT_NE(first->find("line 60"), std::string::npos);
}

TEST(PptxImport, RefusesWhatIsNotAPresentation) {
  const std::string junk = "not a zip file at all";
  auto doc = pptx_to_pdf(ByteSpan(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()), {});
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message, "ZIP: end of central directory not found");
}

}  // namespace
}  // namespace parvela::engine::convert

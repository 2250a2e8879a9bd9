/*
 * These tests build small PDFs as text, open them, run one page addition (watermark, Bates number,
 * header or footer, page labels) and compare the bytes it wrote with a literal string. Stamps are
 * read back as the page's last content stream, so the checks rely on additions being appended
 * after existing content. Positions in the expected strings follow from the page box, a margin and
 * a text width estimated at half the font size a character. The remaining tests call the pure
 * helpers, such as page selection, frame geometry and image checks, without stamping.
 */
#include "engine/annotations/page_additions.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/annotations/bates.h"
#include "engine/annotations/page_additions_headers.h"
#include "engine/annotations/page_labels.h"
#include "engine/annotations/placed_images.h"
#include "engine/annotations/watermark.h"
#include "engine/document/document.h"
#include "tests/support/pdf_builder.h"

namespace parvela::engine::annotations {
namespace {

Document open_text(const std::string& text) {
  // On a failed open the test is marked failed, yet a blank document is returned so that the
  // caller has something to work on.
  auto doc = Document::open(ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  EXPECT_TRUE(doc.has_value());
  return doc ? std::move(*doc) : Document::new_document();
}

// The page's last content stream, decoded.
std::string last_stream(const Document& doc, std::size_t page) {
  // The page index counts from zero, and at() throws when the document has fewer pages.
  const ObjectId id = doc.page_ids().at(page);
  const std::vector<ObjectId> contents = doc.page_content_ids(id.id, id.gen);
  // No content and a stream that cannot be decoded both give an empty string, so a later find
  // fails with a message rather than a crash.
  if (contents.empty()) return {};
  auto data = doc.stream_data(contents.back().id, contents.back().gen);
  return data ? std::string(data->begin(), data->end()) : std::string();
}

// One page whose resources (a font) sit on /Pages, with `page_entries` on
// the page itself.
std::string inheriting_pdf(const std::string& page_entries) {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // The page box is inherited along with the font, so a stamp can be placed correctly only if both
  // are looked up through /Parent.
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 595 842] "
           "/Resources << /Font << /F1 5 0 R >> >> >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + page_entries + " >>");
  b.add_stream(4, "", "BT /F1 12 Tf 72 700 Td (Kept) Tj ET");
  b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.finish_table("/Root 1 0 R");
  return b.text();
}

TEST(Watermark, EngineDefaultsWriteTheListedStream) {
  Document doc = open_text(test::simple_pdf(1));
  ASSERT_TRUE(add_watermark(doc, WatermarkOptions{}, PageSelection{}));
  // The page's object number becomes part of the graphics state name, which is why the expected
  // text is put together at run time.
  const ObjectId page = doc.page_ids().at(0);
  // A page without content gets the listing alone, no save and restore.
  EXPECT_EQ(last_stream(doc, 0), "q\n/GS_WM_" + std::to_string(page.id) +
                                     " gs\n0.500 0.500 0.500 rg\n0.500 0.500 0.500 RG\n"
                                     "0.7071 0.7071 -0.7071 0.7071 171.00 396.00 cm\nBT\n/F_WM 60 Tf\n(WATERMARK) Tj\nET\nQ\n");
  const Object* font = page_resource(doc, page, "Font", "F_WM");
  // Stops the test here, because the next line dereferences the pointer.
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(*font->dict_get_name("Encoding"), "WinAnsiEncoding");
}

TEST(Watermark, BlackOutlinedTextKeepsItsSpelling) {
  Document doc = open_text(test::simple_pdf(1));
  WatermarkOptions o;
  o.color = {0, 0, 0};
  // Without rotation no cm line is written: BT follows the colours directly, and the position
  // moves to Td.
  o.rotation = 0;
  o.outline = true;
  ASSERT_TRUE(add_watermark(doc, o, PageSelection{}));
  const std::string stream = last_stream(doc, 0);
  EXPECT_NE(stream.find(" gs\n0.000 0.000 0.000 rg\n0.000 0.000 0.000 RG\nBT\n"), std::string::npos) << stream;
  // Mode 2 fills and then strokes the letters, so both the rg and the RG colour show.
  EXPECT_NE(stream.find(" Td\n2 Tr 1 w\n(WATERMARK) Tj\nET\nQ\n"), std::string::npos) << stream;
}

// The opacity sits in a graphics state resource shared by name. A second watermark writing under
// the first name would change the first one too, so it takes the suffix _2, while the identical
// font stays under F_WM.
TEST(Watermark, SecondWatermarkKeepsTheFirstOpacityAndReusesItsFont) {
  Document doc = open_text(test::simple_pdf(1));
  WatermarkOptions first;
  first.opacity = 0.3;
  WatermarkOptions second;
  second.opacity = 0.6;
  second.rotation = 0;
  ASSERT_TRUE(add_watermark(doc, first, PageSelection{}));
  ASSERT_TRUE(add_watermark(doc, second, PageSelection{}));
  const ObjectId page = doc.page_ids().at(0);
  const std::string gs1 = "GS_WM_" + std::to_string(page.id);
  const std::string gs2 = gs1 + "_2";
  ASSERT_NE(page_resource(doc, page, "ExtGState", gs1), nullptr);
  ASSERT_NE(page_resource(doc, page, "ExtGState", gs2), nullptr);
  EXPECT_EQ(page_resource(doc, page, "ExtGState", gs1)->dict_get("CA")->as_number(), 0.3);
  EXPECT_EQ(page_resource(doc, page, "ExtGState", gs2)->dict_get("CA")->as_number(), 0.6);
  const std::string stream = last_stream(doc, 0);
  EXPECT_NE(stream.find("/" + gs2 + " gs"), std::string::npos) << stream;
  EXPECT_NE(stream.find("/F_WM 60 Tf\n"), std::string::npos) << stream;
  // Nine characters at 60 points count as 270 wide, half of which is 135. 171 + 135 = 306 and 396
  // are the centre of a 612 x 792 page.
  EXPECT_NE(stream.find("171.00 396.00 Td"), std::string::npos) << stream;
  // A foreign font under F_WM is not taken over.
  WatermarkOptions courier;
  // The name F_WM already belongs to a font other than Courier, so the new font is registered as
  // F_WM2.
  courier.font = "Courier";
  ASSERT_TRUE(add_watermark(doc, courier, PageSelection{}));
  EXPECT_NE(last_stream(doc, 0).find("/F_WM2 60 Tf"), std::string::npos);
}

TEST(Watermark, InheritedResourcesAreCopiedAndTextIsWinAnsi) {
  Document doc = open_text(inheriting_pdf(""));
  WatermarkOptions o;
  // The ü takes two bytes here but one in the stream, written as octal 374. Counting bytes would
  // give eight characters and shift the text left; seven give 297.5 - 105 = 192.5.
  o.text = "für (x)";
  o.rotation = 0;
  ASSERT_TRUE(add_watermark(doc, o, PageSelection{}));
  const ObjectId page = doc.page_ids().at(0);
  // The page now has resources of its own, still holding the old font.
  EXPECT_NE(doc.object(page).dict_get("Resources"), nullptr);
  // Resources on the page hide the inherited ones completely, so without the copied F1 the
  // existing text would lose its font.
  EXPECT_NE(page_resource(doc, page, "Font", "F1"), nullptr);
  EXPECT_NE(last_stream(doc, 0).find("(f\\374r \\(x\\)) Tj"), std::string::npos) << last_stream(doc, 0);
  // Seven characters at 60 points, centred on the inherited A4 box.
  EXPECT_NE(last_stream(doc, 0).find("192.50 421.00 Td"), std::string::npos) << last_stream(doc, 0);
}

TEST(Watermark, PageSelections) {
  struct Case {
    PageSelection selection;
    std::vector<bool> want;
  };
  // Indexes count from zero: Odd picks 0 and 2, which are pages 1 and 3. A page list may be
  // unsorted, repeat an entry or name a page past the end, and a range includes both its ends.
  const Case cases[] = {
      {{PageSelection::Kind::Odd, {}, 0, 0}, {true, false, true, false}},
      {{PageSelection::Kind::Even, {}, 0, 0}, {false, true, false, true}},
      {{PageSelection::Kind::Pages, {3, 1, 3, 9}, 0, 0}, {false, true, false, true}},
      {{PageSelection::Kind::Range, {}, 1, 2}, {false, true, true, false}},
  };
  for (const Case& c : cases) {
    for (std::uint64_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(c.selection.selects(i), c.want[i]) << i;
  }
}

TEST(StampFrame, RotatedPagesAreLaidOutAsShown) {
  PageGeometry g;
  // A box of 600 x 800 whose origin is not zero, so an offset left out of the matrix would show.
  g.media_box = {10, 20, 610, 820};
  g.rotate = 90;
  StampFrame f = stamp_frame(g);
  EXPECT_EQ(f.width, 800);
  EXPECT_EQ(f.height, 600);
  // The shown top-left corner is the user space's bottom-left.
  const Matrix& m = f.to_user;
  EXPECT_EQ(m[0] * 0 + m[2] * 600 + m[4], 10);
  EXPECT_EQ(m[1] * 0 + m[3] * 600 + m[5], 20);
  // A negative angle counts as its positive equivalent, 270. The shown origin then lands on the
  // user space's top-left corner, (10, 820).
  g.rotate = -90;
  f = stamp_frame(g);
  EXPECT_EQ(f.to_user, (Matrix{0, -1, 1, 0, 10, 820}));
  g.rotate = 0;
  EXPECT_EQ(stamp_frame(g).operators(), "1 0 0 1 10 20 cm\n");
}

TEST(Bates, NumbersTheInheritedBoxAtTheTopRight) {
  Document doc = open_text(inheriting_pdf(""));
  BatesOptions o{"ABC-", "", 1, 6, 10, "top-right"};
  auto n = add_bates_numbers(doc, o);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  // Ten characters at 10 points count as 50 wide: 595 - 36 - 50 = 509, and 842 - 36 = 806.
  EXPECT_NE(last_stream(doc, 0).find("509 806 Td\n(ABC-000001) Tj"), std::string::npos) << last_stream(doc, 0);
  // The digit count is a minimum width; a longer number is not cut.
  EXPECT_EQ(bates_text({"", "", 123, 2, 10, ""}, 0), "123");
}

TEST(Bates, RefusesBeforeStampingAnything) {
  Document doc = open_text(test::simple_pdf(2));
  const auto before = doc.objects.size();
  EXPECT_FALSE(add_bates_numbers(doc, {"", "", 1, kMaxBatesDigits + 1, 10, ""}));
  // The first page could still take this number, but the second would overflow, so the whole run
  // is refused up front.
  EXPECT_FALSE(add_bates_numbers(doc, {"", "", UINT64_MAX, 1, 10, ""}));
  EXPECT_EQ(doc.objects.size(), before);
}

TEST(HeaderFooter, ExpandsPlaceholdersInOrder) {
  // The file name's own {page} survives, because inserted text is not expanded again.
  EXPECT_EQ(expand_header_footer_text("Page {page} of {pages} {date} {filename}", -2, 5, "a{page}.pdf", "02/29/2024"),
            "Page -2 of 5 02/29/2024 a{page}.pdf");
  // The date changes daily, so just its length is checked.
  EXPECT_EQ(header_footer_date().size(), 10u);
}

TEST(HeaderFooter, RotatedPageGetsUprightHeaderAtTheShownTop) {
  Document doc = open_text(inheriting_pdf("/Rotate 90"));
  HeaderFooterSpec spec;
  spec.slots[1] = "Top";
  ASSERT_TRUE(add_header_footer(doc, spec, {0}, "x.pdf", "01/01/2026"));
  // Shown 842 x 595: the header baseline 36 below the shown top.
  EXPECT_EQ(last_stream(doc, 0), "Q\nq\n0 1 -1 0 595 0 cm\nq\n0 0 0 rg\nBT\n/F1 10 Tf\n12 TL\n413.5 559 Td\n(Top) Tj\nET\nQ\nQ\n");
}

TEST(PageLabels, WritesOneRangeAndRefusesStartsBelowOne) {
  Document doc = open_text(test::simple_pdf(5));
  ASSERT_TRUE(set_page_labels(doc, 1, "r"));
  const Object* labels = doc.object(doc.root).dict_get("PageLabels");
  ASSERT_NE(labels, nullptr);
  const Array* nums = labels->dict_get("Nums")->as_array();
  // One range is a pair: the page index it starts at and its label dictionary.
  ASSERT_EQ(nums->size(), 2u);
  EXPECT_EQ(*(*nums)[1].dict_get_name("S"), "r");
  // A style has to match exactly; the words, lower-case d and empty string here fall back to
  // decimal.
  for (auto [style, want] : {std::pair{"roman", 'D'}, {"d", 'D'}, {"", 'D'}, {"A", 'A'}}) {
    EXPECT_EQ(page_label_style(style), want) << style;
  }
  auto refused = set_page_labels(doc, 0, "D");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("start at 1"), std::string::npos);
  // The refused call left the earlier roman labels in place.
  EXPECT_EQ(*doc.object(doc.root).dict_get("PageLabels")->dict_get("Nums")->as_array()->at(1).dict_get_name("S"), "r");
}

TEST(PlacedPictures, FormatsAndSizesAreCheckedBeforeDecoding) {
  // An empty string stands for success, so each case below must yield a message.
  const auto error_of = [](Bytes file) {
    auto image = read_placed_image(std::move(file));
    return image ? std::string() : image.error().display();
  };
  EXPECT_EQ(error_of({'G', 'I', 'F', '8', '9', 'a', 1, 0}), "Unsupported image format (use JPEG or PNG)");
  EXPECT_EQ(error_of({0x89}), "Unsupported image format (use JPEG or PNG)");
  // Seven of the eight signature bytes are not enough to count as PNG.
  EXPECT_EQ(error_of({0x89, 'P', 'N', 'G', 13, 10, 26}), "Unsupported image format (use JPEG or PNG)");
  // A header declaring 20000 x 20000 pixels, with no sample data at all.
  const Bytes huge = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                      0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20, 8, 6, 0, 0, 0};
  // The width bytes 4E 20 are 78 * 256 + 32 = 20000. The size is judged from the header alone,
  // before memory for the pixels is needed.
  EXPECT_NE(error_of(huge).find("Image is too large: 20000 x 20000 pixels"), std::string::npos) << error_of(huge);
}

}  // namespace
}  // namespace parvela::engine::annotations

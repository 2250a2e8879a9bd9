/*
 * Tests the conversion of PDF text strings to and from UTF-8, and the reading, replacing,
 * extending and removing of a document's outline. The outline tests build a small two-page PDF in
 * memory, open it and look both at the bookmarks read back and at the objects behind them. Reading
 * is also tried on outlines whose links form loops. The last test writes the changed document to a
 * file and has mutool read the titles, when the tools are installed.
 */
#include "engine/document/bookmarks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/document/document.h"
#include "engine/fonts/text_string.h"
#include "engine/document/writer.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

// Catalog 1, page tree 2, pages 3 and 4, then the given outline objects
// from 10 on (the catalog's /Outlines is 10 0 R when `outline` is set).
std::string outline_pdf(const std::vector<std::string>& outline) {
  // Element i of the list becomes object 10 + i, so the strings refer to each other by position:
  // the second is 11 0 R. Inserting one in the middle shifts the numbers of all that follow.
  test::PdfBuilder b;
  b.add(1, outline.empty() ? "<< /Type /Catalog /Pages 2 0 R >>"
                           : "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R >>");
  b.add(4, "<< /Type /Page /Parent 2 0 R >>");
  for (std::size_t i = 0; i < outline.size(); ++i) b.add(10 + i, outline[i]);
  b.finish_table("/Root 1 0 R");
  return b.text();
}

TEST(TextString, DecodesByByteOrderMarkElsePdfDocEncoding) {
  // The fields are std::string because UTF-16 input contains zero bytes; such cases pass their
  // length explicitly, or the text would end at the first zero.
  struct Case {
    std::string in;
    std::string want;
  };
  // Worked example for the surrogate pair: D83D gives 3D and DE00 gives 200, so the code point is
  // 10000 + (3D << 10) + 200 = 1F600 in hex, four bytes in UTF-8. Input that cannot be decoded
  // becomes U+FFFD, the bytes EF BF BD.
  const Case cases[] = {
      {"Plain", "Plain"},
      {std::string("\xFE\xFF\x00\x5A\x00\xFC\x00r", 8), "Z\xC3\xBCr"},
      {std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\xF0\x9F\x98\x80"},  // surrogate pair
      {std::string("\xFE\xFF\x00", 3), "\xEF\xBF\xBD"},                  // half a unit
      {"\xEF\xBB\xBFZ\xC3\xBC", "Z\xC3\xBC"},
      {"\xEF\xBB\xBF\xFF", "\xEF\xBF\xBD"},
      {"Z\xFCrich", "Z\xC3\xBCrich"},        // Latin-1 range
      {"\x80\xA0", "\xE2\x80\xA2\xE2\x82\xAC"},  // bullet, euro
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(decode_text_string(c.in), c.want);
  }
}

TEST(TextString, WritesAsciiOrUtf16WithMarkAndReadsItBack) {
  EXPECT_EQ(encode_text_string("Chapter 1"), "Chapter 1");
  // The literal is split before "c" because c is a hex digit and would be taken into the \x00
  // escape. The length is 14: two bytes of mark and two for each of six letters.
  EXPECT_EQ(encode_text_string("Z\xC3\xBCrich"), std::string("\xFE\xFF\x00Z\x00\xFC\x00r\x00i\x00" "c\x00h", 14));
  // These check the round trip, not the stored form: a character beyond ASCII, one that needs a
  // surrogate pair, and a control character.
  for (std::string text : {"Z\xC3\xBCrich", "\xCE\xA9 \xF0\x9F\x98\x80", "a\x01"}) {
    EXPECT_EQ(decode_text_string(encode_text_string(text)), text);
  }
}

TEST(ReadOutline, TitlesPagesAndActions) {
  // Objects 11 to 15 are the top level, chained by /Next; 16 is the child of 11, and 17 and 18 are
  // the title and destination that 12 and 15 refer to.
  const Document doc = test::open_document(outline_pdf({
      "<< /Type /Outlines /First 11 0 R /Last 15 0 R /Count 5 >>",
      "<< /Title <FEFF00C9> /Dest [4 0 R /Fit] /Next 12 0 R /First 16 0 R >>",
      "<< /Title 17 0 R /Dest (Chapter1) /Next 13 0 R >>",
      "<< /Title (Go) /A << /S /GoTo /D [4 0 R /XYZ 0 0 null] >> /Next 14 0 R >>",
      "<< /Title (Uri) /A << /S /URI /URI (http://x) >> /Next 15 0 R >>",
      "<< /Title (Indirect) /Dest 18 0 R >>",
      "<< /Title (Child) /Dest [3 0 R /Fit] >>",
      "(Referenced title)",
      "[3 0 R /Fit]",
  }));
  const std::vector<Bookmark> got = doc.bookmarks();
  // The size is asserted, not just expected, because the lines below index into the vector.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].title, "\xC3\x89");
  // Page indexes count from zero, so a destination on object 4, the second page, gives 1.
  EXPECT_EQ(got[0].page_index, 1u);
  EXPECT_EQ(got[0].object_id, (ObjectId{11, 0}));
  ASSERT_EQ(got[0].children.size(), 1u);
  EXPECT_EQ(got[0].children[0].page_index, 0u);
  EXPECT_EQ(got[1].title, "");
  // The name Chapter1 is defined nowhere in this file, so the bookmark has no page.
  EXPECT_FALSE(got[1].page_index);
  EXPECT_EQ(got[2].page_index, 1u);
  EXPECT_FALSE(got[3].page_index);
  EXPECT_EQ(got[4].page_index, 0u);
}

TEST(ReadOutline, LoopsEndTheWalk) {
  struct Case {
    const char* name;
    std::vector<std::string> outline;
    std::size_t top_level;
  };
  // In "next loop" the walk goes 11, 12 and back to 11, where it must stop with two items. In
  // "self" the item is its own sibling and child yet counts once. In the last case the loop runs
  // through a child, so the top level still has one item.
  const Case cases[] = {
      {"next loop", {"<< /First 11 0 R >>", "<< /Title (A) /Next 12 0 R >>", "<< /Title (B) /Next 11 0 R >>"}, 2},
      {"self", {"<< /First 11 0 R >>", "<< /Title (A) /Next 11 0 R /First 11 0 R >>"}, 1},
      {"child to ancestor", {"<< /First 11 0 R >>", "<< /Title (A) /First 12 0 R >>", "<< /First 11 0 R >>"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::open_document(outline_pdf(c.outline)).bookmarks().size(), c.top_level);
  }
  EXPECT_TRUE(test::open_document(outline_pdf({})).bookmarks().empty());
}

TEST(WriteOutline, NumbersLinksAndCounts) {
  Document doc = test::open_document(outline_pdf({}));
  // Objects 1 to 4 are taken, so the new ones start at 5. The expected numbers below follow from
  // this: 5 is the outline, 6 and 7 are One and Two, and 8 is Child, so siblings are numbered
  // before their children.
  doc.next_object_number = 5;
  BookmarkEntry child{"Child", {}, 0, 0, true, {}};
  std::vector<BookmarkEntry> entries = {{"One", {child}, 0, 0, false, {}}, {"Two", {}, 1, 0, true, {}}};
  ASSERT_TRUE(doc.set_bookmarks(entries));
  EXPECT_EQ(*doc.object(doc.root).dict_get("Outlines")->as_reference(), (ObjectId{5, 0}));
  const Object& outline = doc.object({5, 0});
  EXPECT_EQ(outline.dict_get("Count")->as_integer(), 3);
  EXPECT_EQ(*outline.dict_get("First")->as_reference(), (ObjectId{6, 0}));
  EXPECT_EQ(*outline.dict_get("Last")->as_reference(), (ObjectId{7, 0}));
  const Object& one = doc.object({6, 0});
  EXPECT_EQ(*one.dict_get("First")->as_reference(), (ObjectId{8, 0}));
  // One is given as closed (the false in its entry), which PDF marks with a negative count: one
  // child gives -1.
  EXPECT_EQ(one.dict_get("Count")->as_integer(), -1);
  EXPECT_EQ(*one.dict_get("Next")->as_reference(), (ObjectId{7, 0}));
  EXPECT_EQ(*doc.object({7, 0}).dict_get("Prev")->as_reference(), (ObjectId{6, 0}));
  EXPECT_EQ(*doc.object({8, 0}).dict_get("Parent")->as_reference(), (ObjectId{6, 0}));
  // The destination is an array of the page reference, /XYZ and three parameters. Two has page
  // index 1, hence object 4.
  const Array& dest = *doc.object({7, 0}).dict_get("Dest")->as_array();
  ASSERT_EQ(dest.size(), 5u);
  EXPECT_EQ(*dest[0].as_reference(), (ObjectId{4, 0}));
  EXPECT_EQ(dest[1].as_name() ? *dest[1].as_name() : "", "XYZ");

  std::vector<Bookmark> back = doc.bookmarks();
  ASSERT_EQ(back.size(), 2u);
  // Here at() throws if the child is lost, which fails the test instead of reading past the end.
  EXPECT_EQ(back[0].children.at(0).title, "Child");
  EXPECT_EQ(back[1].page_index, 1u);

  // A page index past the end fails and keeps the outline in place.
  auto bad = doc.set_bookmarks({{"Bad", {}, 2, 0, true, {}}});
  ASSERT_FALSE(bad);
  // With two pages the valid indexes are 0 and 1, so 2 is the first one refused.
  EXPECT_EQ(bad.error().display(), "Invalid page index: 2 (document has 2 pages)");
  EXPECT_EQ(*doc.object(doc.root).dict_get("Outlines")->as_reference(), (ObjectId{5, 0}));

  ASSERT_TRUE(doc.clear_bookmarks());
  EXPECT_FALSE(doc.object(doc.root).dict_get("Outlines"));
  EXPECT_TRUE(doc.bookmarks().empty());
}

TEST(WriteOutline, AddBookmarkKeepsTargetsOfActionsAndUnicodeTitles) {
  Document doc = test::open_document(outline_pdf({
      "<< /Type /Outlines /First 11 0 R /Last 12 0 R /Count 2 >>",
      "<< /Title <FEFF004F03A9> /A << /S /GoTo /D [4 0 R /Fit] >> /Next 12 0 R >>",
      "<< /Title (Web) /A << /S /URI /URI (http://x) >> /Prev 11 0 R >>",
  }));
  // The title is split after \xA4 because the c that follows would be read as another hex digit.
  auto id = doc.add_bookmark({"N\xC3\xA4" "chste", {}, 0, 0, true, {}});
  ASSERT_TRUE(id) << id.error().display();
  std::vector<Bookmark> got = doc.bookmarks();
  // The new bookmark comes last, after the two that the file already had.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].title, "O\xCE\xA9");
  EXPECT_EQ(got[0].page_index, 1u);
  // An item without a page keeps its own action; it does not become a link to page 1.
  EXPECT_EQ(got[1].title, "Web");
  EXPECT_FALSE(got[1].page_index);
  EXPECT_FALSE(doc.object(got[1].object_id).dict_get("Dest"));
  const Object* action = doc.object(got[1].object_id).dict_get("A");
  // The pointer is checked before the next line goes through it; a lost action then fails the test
  // without a crash.
  ASSERT_TRUE(action && action->dict_get("URI"));
  EXPECT_EQ(*action->dict_get("URI")->as_string(), "http://x");
  EXPECT_EQ(got[2].title, "N\xC3\xA4" "chste");
  EXPECT_EQ(got[2].object_id, *id);
  // The title has a letter outside ASCII, so it must be stored as UTF-16 with the byte order mark
  // in front.
  EXPECT_EQ(doc.object(*id).dict_get("Title")->as_string()->substr(0, 2), "\xFE\xFF");

  // The root names an object that does not exist. Clearing must succeed and must not create a
  // catalog on the way.
  Document no_catalog;
  no_catalog.root = {1, 0};
  EXPECT_TRUE(no_catalog.clear_bookmarks());
  EXPECT_TRUE(no_catalog.objects.empty());

  // Skipping here drops just the check with the outside tool; the expectations above have already
  // run, and a failure among them still counts.
  if (!test::have_program("mutool") || !test::have_program("qpdf")) GTEST_SKIP() << "mutool or qpdf missing";
  test::TempDir dir("bookmarks");
  auto bytes = write(doc, default_write_options(doc));
  ASSERT_TRUE(bytes);
  const auto file = dir.path() / "out.pdf";
  test::write_file(file, *bytes);
  // A separate reader must find both the added title and the one kept from the input, so a mistake
  // shared by our reader and writer would show.
  const std::string outline = test::run_command("mutool show " + test::shell_quote(file.string()) + " outline").output;
  EXPECT_NE(outline.find("N\xC3\xA4" "chste"), std::string::npos) << outline;
  EXPECT_NE(outline.find("O\xCE\xA9"), std::string::npos) << outline;
}

}  // namespace
}  // namespace parvela::engine

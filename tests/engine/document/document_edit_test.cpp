/*
 * Edits whole documents and checks both the objects left in memory and what other PDF programs
 * make of the saved file. Page tests follow /Kids and /Count through adding and removing, the
 * information tests follow text strings in both directions, and the last test undoes and redoes a
 * series of edits. run_on_saved links the two sides: it writes the document to a temporary
 * directory and runs a tool on it. Most checks on objects come before the search for the tools, so
 * they still run where a tool is not installed.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/syntax/parser.h"
#include "engine/fonts/text_string.h"
#include "engine/document/writer.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

const auto parse = &test::parse_object_text;

// Saves the document and runs the outside tool `command` on the file ("{}"
// is its path); the tool failing fails the test.
test::CommandResult run_on_saved(const Document& doc, const test::TempDir& dir, const std::string& name,
                                 const std::string& command) {
  // A failed write is recorded but does not end the function, so the error is printed and an empty
  // file is written; the missing value is never dereferenced.
  auto bytes = write(doc, default_write_options(doc));
  EXPECT_TRUE(bytes) << bytes.error().display();
  const auto path = dir.path() / name;
  test::write_file(path, bytes ? *bytes : Bytes{});
  // The command is known only at run time, so fmt has to be told to skip its compile-time check of
  // the format string. The path is quoted for the shell before it takes the place of the braces.
  return test::run_tool(fmt::format(fmt::runtime(command), test::shell_quote(path.string())));
}

// A new document has the page tree as object 1 and the catalog as object 2, the reverse of the
// hand-written files in these tests. The first page therefore becomes object 3.
TEST(NewDocument, HoldsAnEmptyPageTreeAndTakesPages) {
  Document doc = Document::new_document();
  EXPECT_EQ(doc.version, "1.7");
  EXPECT_EQ(doc.object({1, 0}), parse("<< /Type /Pages /Kids [] /Count 0 >>"));
  EXPECT_EQ(doc.object({2, 0}), parse("<< /Type /Catalog /Pages 1 0 R >>"));
  EXPECT_EQ(doc.trailer, *parse("<< /Root 2 0 R >>").as_dictionary());
  EXPECT_EQ(doc.next_object_number, 3u);
  EXPECT_EQ(doc.page_count(), 0u);

  ASSERT_EQ(*doc.add_page(612, 792), (ObjectId{3, 0}));
  EXPECT_EQ(doc.next_object_number, 4u);
  EXPECT_EQ(doc.object({1, 0}), parse("<< /Type /Pages /Kids [3 0 R] /Count 1 >>"));
  EXPECT_EQ(doc.object({3, 0}), parse("<< /Type /Page /Parent 1 0 R /MediaBox [0.0 0.0 612.0 792.0] >>"));
  // The box is stored as real numbers even when the size passed is whole.
  EXPECT_EQ(doc.object({3, 0}).dict_get("MediaBox")->as_array()->at(2).kind(), ObjectKind::Real);
}

TEST(AddPage, RecountsAMissingCountAndRefusesAnUnusableKids) {
  // Two pages already there, but no /Count: the new page makes three.
  Document doc = test::open_document([] {
    test::PdfBuilder b;
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>");
    b.add(3, "<< /Type /Page /Parent 2 0 R >>");
    b.add(4, "<< /Type /Page /Parent 2 0 R >>");
    b.finish_table("/Root 1 0 R");
    return b.text();
  }());
  ASSERT_TRUE(doc.add_page(100, 200));
  // The count comes from the pages that are there: two kids plus the new one. Treating the missing
  // /Count as 0 would have given 1.
  EXPECT_EQ(*doc.object({2, 0}).dict_get("Count"), Object::integer(3));
  EXPECT_EQ(doc.page_count(), 3u);

  Document bad = Document::new_document();
  // With a number as /Kids there is no list to add to. The refusal must leave the map as it was,
  // without a page object that nothing refers to.
  bad.objects[{1, 0}].as_dictionary_mut()->set("Kids", Object::integer(4));
  const ObjectMap before = bad.objects;
  EXPECT_FALSE(bad.add_page(612, 792));
  EXPECT_EQ(bad.objects, before);
}

TEST(RemovePage, UpdatesKidsAndCounts) {
  Document doc = Document::new_document();
  ASSERT_TRUE(doc.add_page(612, 792));
  // Indexes start at 0, so with a single page index 1 is already past the end.
  EXPECT_EQ(doc.remove_page(1).error().display(), "Invalid page index: 1 (document has 1 pages)");
  ASSERT_TRUE(doc.remove_page(0));
  EXPECT_EQ(doc.object({1, 0}), parse("<< /Type /Pages /Kids [] /Count 0 >>"));
  // The page object itself is deleted, not just taken out of /Kids.
  EXPECT_EQ(doc.object_opt({3, 0}), nullptr);

  // A page listed twice loses both entries; a count already at 0 stays there.
  Document twice = Document::new_document();
  ASSERT_TRUE(twice.add_page(612, 792));
  ASSERT_TRUE(twice.add_page(612, 792));
  // Page 0 is object 3, which stands first and last in /Kids. Subtracting two from a count of 0
  // would make it negative, so it stops at 0, although one kid remains.
  twice.objects[{1, 0}] = parse("<< /Type /Pages /Kids [3 0 R 4 0 R 3 0 R] /Count 0 >>");
  ASSERT_TRUE(twice.remove_page(0));
  EXPECT_EQ(twice.object({1, 0}), parse("<< /Type /Pages /Kids [4 0 R] /Count 0 >>"));
}

// Three pages below two intermediate nodes: 1 catalog, 2 root, 3 and 4
// intermediate nodes, 5..7 pages.
std::string nested_three_pages() {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 /MediaBox [0 0 612 792] >>");
  b.add(3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>");
  b.add(4, "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R] /Count 1 >>");
  // Pages 5 and 6 belong to node 3, page 7 to node 4.
  for (int i = 5; i <= 7; ++i) b.add(i, fmt::format("<< /Type /Page /Parent {} 0 R >>", i == 7 ? 4 : 3));
  b.finish_table("/Root 1 0 R");
  return b.text();
}

TEST(RemovePage, BelowIntermediateNodesLowersEveryCount) {
  Document doc = test::open_document(nested_three_pages());
  // Index 1 is object 6. The counts on its way to the root drop by one, from 2 to 1 in node 3 and
  // from 3 to 2 in node 2, while node 4 lies on another branch and keeps its 1.
  ASSERT_TRUE(doc.remove_page(1));
  EXPECT_EQ(*doc.object({3, 0}).dict_get("Kids"), parse("[5 0 R]"));
  EXPECT_EQ(*doc.object({3, 0}).dict_get("Count"), Object::integer(1));
  EXPECT_EQ(*doc.object({2, 0}).dict_get("Count"), Object::integer(2));
  EXPECT_EQ(*doc.object({4, 0}).dict_get("Count"), Object::integer(1));
  EXPECT_EQ(doc.page_ids(), (std::vector<ObjectId>{{5, 0}, {7, 0}}));

  if (!test::have_program("qpdf") || !test::have_program("pdfinfo")) GTEST_SKIP() << "qpdf or pdfinfo missing";
  test::TempDir dir("remove-nested");
  auto check = run_on_saved(doc, dir, "out.pdf", "qpdf --check {}");
  EXPECT_NE(check.output.find("No syntax or stream encoding errors found"), std::string::npos) << check.output;
  auto info = run_on_saved(doc, dir, "out.pdf", "pdfinfo {}");
  EXPECT_NE(info.output.find("Pages:           2\n"), std::string::npos) << info.output;
}

// ---- Information dictionary ---------------------------------------------

TEST(Info, ReadsTextStringsByTheirMarks) {
  struct Case {
    std::string title;  // PDF text of the /Title value
    std::string want;
  };
  // All forms but the last spell the same word. FEFF marks UTF-16 with the high byte first, so
  // 00FC is U+00FC; EFBBBF marks UTF-8; the octal 374 is the same letter as a single byte.
  const Case cases[] = {
      {"<FEFF005A00FC0072006900630068>", "Z\xC3\xBCrich"},
      {"(Z\\374rich)", "Z\xC3\xBCrich"},          // PDFDocEncoding
      {"<5AC3BC72696368>", "Z\xC3\xBCrich"},      // UTF-8 as earlier versions wrote it
      {"<EFBBBF5AC3BC72696368>", "Z\xC3\xBCrich"},
      {"<FEFF0041>", "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    test::PdfBuilder b;
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.add(3, "<< /Title " + c.title + " /Author (Ann) >>");
    b.finish_table("/Root 1 0 R /Info 3 0 R");
    const Document doc = test::open_document(b.text());
    EXPECT_EQ(doc.info_title(), c.want);
    EXPECT_EQ(doc.info_author(), "Ann");
  }
}

TEST(Info, IgnoresAnInfoWrittenInTheTrailerButKeepsItsEntries) {
  Document doc = Document::new_document();
  // /Info should be a reference, so a dictionary placed directly in the trailer is not read. The
  // first set_info moves it into an object of its own, 3, and keeps the producer and the title it
  // held.
  doc.trailer.set("Info", parse("<< /Title (X) /Producer (P) >>"));
  EXPECT_EQ(doc.info_dict(), nullptr);
  EXPECT_EQ(doc.info_title(), std::nullopt);
  doc.set_info("Author", "A");
  EXPECT_EQ(*doc.trailer.get("Info"), parse("3 0 R"));
  EXPECT_EQ(doc.object({3, 0}), parse("<< /Author (A) /Producer (P) /Title (X) >>"));
  doc.set_info("Title", "B");
  // The second change goes into the same object, so no further number is used.
  EXPECT_EQ(doc.next_object_number, 4u);
  EXPECT_EQ(doc.info_title(), "B");

  // An /Info that refers to something other than a dictionary is left alone.
  Document odd = Document::new_document();
  odd.replace_object({3, 0}, Object::integer(1));
  odd.next_object_number = 4;
  odd.trailer.set("Info", parse("3 0 R"));
  // set_info reports nothing here: the title is dropped, and the number in object 3 survives.
  odd.set_info("Title", "T");
  EXPECT_EQ(odd.object({3, 0}), Object::integer(1));
  EXPECT_EQ(odd.info_title(), std::nullopt);
}

TEST(Info, NonAsciiTitleReachesOtherReaders) {
  Document doc = Document::new_document();
  ASSERT_TRUE(doc.add_page(612, 792));
  // The literal is split before the e, because a hex escape takes in every hex digit that follows
  // it and would otherwise read 9Fe.
  const std::string title = "Gr\xC3\xBC\xC3\x9F" "e \xE6\x9D\xB1\xE4\xBA\xAC";
  doc.set_info("Title", title);
  EXPECT_EQ(doc.info_title(), title);
  // The Chinese characters have no code in PDFDocEncoding, so the string is stored as UTF-16,
  // which its first two bytes announce.
  EXPECT_EQ(doc.info_dict()->dict_get("Title")->as_string()->substr(0, 2), "\xFE\xFF");
  if (!test::have_program("pdfinfo")) GTEST_SKIP() << "pdfinfo missing";
  test::TempDir dir("info-title");
  auto info = run_on_saved(doc, dir, "t.pdf", "pdfinfo -enc UTF-8 {}");
  EXPECT_NE(info.output.find("Title:           " + title + "\n"), std::string::npos) << info.output;
}

TEST(TextString, ReadsUtf8WithoutMarkOnlyWhenItIsUtf8) {
  // UTF-8 is accepted for the string as a whole or not at all: one stray FC makes the valid pair
  // before it read as two separate letters. The replacement character is ordinary input and must
  // not be mistaken for a sign of failed decoding.
  const std::pair<std::string, std::string> cases[] = {
      {"Z\xC3\xBCrich", "Z\xC3\xBCrich"},
      {"Z\xFCrich", "Z\xC3\xBCrich"},                  // Latin-1 byte, not UTF-8
      {"\xC3\xBC\xFC", "\xC3\x83\xC2\xBC\xC3\xBC"},    // broken UTF-8 reads as PDFDocEncoding
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                // a literal replacement character
      {"plain", "plain"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(decode_text_string(in), want);
  }
}

// ---- Text blocks on pages ------------------------------------------------

TEST(AddTextBlock, RefusesABadPageIndexWithoutChanges) {
  Document doc = Document::new_document();
  ASSERT_TRUE(doc.add_page(612, 792));
  ASSERT_TRUE(doc.add_page(612, 792));
  // Adding text creates font and content objects, so the index has to be checked before any of
  // them is made; the map comparison would show leftovers.
  const ObjectMap before = doc.objects;
  TextBlockSpec spec;
  spec.text = "x";
  EXPECT_EQ(doc.add_text_block(3, spec).error().display(), "Invalid page index: 3 (document has 2 pages)");
  EXPECT_EQ(doc.objects, before);
}

TEST(AddTextBlock, OtherReadersShowTheTextInItsFont) {
  Document doc = Document::new_document();
  ASSERT_TRUE(doc.add_page(612, 792));
  ASSERT_TRUE(doc.add_page(612, 792));
  TextBlockSpec spec;
  // The pair of carriage return and line feed must count as one line break. The parentheses also
  // test the escaping, since the reader has to show them again.
  spec.text = "Z\xC3\xBCrich\r\nSecond line (two)";
  spec.x = 72;
  spec.y = 720;
  ASSERT_TRUE(doc.add_text_block(0, spec));
  spec.text = "Page two";
  spec.font = StandardFont::TimesBold;
  ASSERT_TRUE(doc.add_text_block(1, spec));
  // A second block on a page reuses the font and keeps the first block.
  spec.text = "Later";
  // The spec still has the font and the x of the previous call, so this block lands below the
  // first one in the same font.
  spec.y = 600;
  ASSERT_TRUE(doc.add_text_block(1, spec));

  if (!test::programs_or_skip({"pdfinfo", "pdftotext", "pdffonts", "qpdf"})) return;
  test::TempDir dir("text-block");
  auto info = run_on_saved(doc, dir, "t.pdf", "pdfinfo {}");
  EXPECT_NE(info.output.find("Pages:           2\n"), std::string::npos) << info.output;
  // The options limit the output to one page, so text placed on the wrong page would not be found.
  // The final dash sends it to standard output, where it is captured.
  auto text = run_on_saved(doc, dir, "t.pdf", "pdftotext -enc UTF-8 -layout -f 1 -l 1 {} -");
  EXPECT_NE(text.output.find("Z\xC3\xBCrich\n"), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("Second line (two)\n"), std::string::npos) << text.output;
  auto second = run_on_saved(doc, dir, "t.pdf", "pdftotext -enc UTF-8 -layout -f 2 -l 2 {} -");
  EXPECT_NE(second.output.find("Page two"), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("Later"), std::string::npos) << second.output;
  auto fonts = run_on_saved(doc, dir, "t.pdf", "pdffonts {}");
  EXPECT_NE(fonts.output.find("Helvetica                            Type 1            WinAnsi"), std::string::npos)
      << fonts.output;
  EXPECT_NE(fonts.output.find("Times-Bold                           Type 1            WinAnsi"), std::string::npos)
      << fonts.output;
  // The result is not looked at, because a failing tool already fails the test inside
  // run_on_saved.
  run_on_saved(doc, dir, "t.pdf", "qpdf --check {}");
}

}  // namespace
}  // namespace parvela::engine

namespace parvela::engine {
namespace {

// A record brings back the document it began with, its fields beside the
// objects included, after edits of every kind and a move to another owner
// (a stashed tab); the record begun before restoring brings the edits back.
TEST(EditRecord, BringsBackTheDocumentAndItsFields) {
  auto opened = Document::open(test::to_bytes(test::simple_pdf(3)));
  ASSERT_TRUE(opened) << opened.error().display();
  Document doc = std::move(*opened);
  // The written file serves as the yardstick: equal bytes before and after mean that objects and
  // trailer are back as they were.
  const Bytes before = *write(doc, default_write_options(doc));
  auto record = doc.begin_record();
  ASSERT_TRUE(doc.rotate_page(0, 90));
  ASSERT_TRUE(doc.remove_page(1));
  ASSERT_TRUE(doc.add_text_line(0, 72, 72, "added", 12));
  doc.set_info("Title", "changed");
  // The permissions and the trailer are changed directly, not through an editing method. The
  // record has to bring them back all the same.
  doc.permissions = 4;
  doc.trailer.set("Extra", Object::integer(1));
  const Bytes changed = *write(doc, default_write_options(doc));

  Document moved = std::move(doc);
  // The second record must start before the restore, which is then recorded like any other edit.
  // Restoring from it brings back the changed state, including the permissions value 4.
  auto redo = moved.begin_record();
  moved.restore(*record);
  EXPECT_EQ(*write(moved, default_write_options(moved)), before);
  EXPECT_EQ(moved.permissions, std::nullopt);
  EXPECT_EQ(moved.page_count(), 3u);
  // Going back to a record also ends it.
  EXPECT_FALSE(moved.is_recording(*record));
  moved.restore(*redo);
  EXPECT_EQ(*write(moved, default_write_options(moved)), changed);
  EXPECT_EQ(moved.permissions, 4);
}

}  // namespace
}  // namespace parvela::engine

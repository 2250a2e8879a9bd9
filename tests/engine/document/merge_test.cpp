/*
 * Exercises page assembly on small PDFs built in memory: extracting, splitting, inserting, merging
 * and rotating pages, and removing signatures. A test opens the built bytes as a Document, runs
 * one operation and then inspects the resulting object graph directly, through page order, object
 * numbers, inherited attributes and reference targets. Several tests then save the result and let
 * external programs read it. Those parts come after the in-memory checks because a skip returns
 * from the test, so the object-level checks still run on a machine without the tools. Helpers near
 * the top write files, run the tools and read page content back.
 */
#include "engine/document/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/document/bookmarks.h"
#include "engine/document/document.h"
#include "engine/document/writer.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/signed_fixture.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

// Three pages with one line of Helvetica text each. The page tree root
// gives the first two pages their size, font and rotation; the third page
// has its own size and rotation. The outline names page 1 by /Dest and
// page 3 through a GoTo action.
std::string text_pdf() {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>");
  // Size, font and rotation stand only here for the first two pages, so an operation that moves a
  // page to another tree has to carry them along or the page loses them.
  b.add(2,
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 300 400]"
        " /Resources << /Font << /F1 6 0 R >> >> /Rotate 90 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>");
  b.add(4, "<< /Type /Page /Parent 2 0 R /Contents 8 0 R >>");
  b.add(5, "<< /Type /Page /Parent 2 0 R /Contents 9 0 R /MediaBox [0 0 500 600] /Rotate 0 >>");
  b.add(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // The content streams have no filter, so page_texts can find words such as "Alpha" in the stored
  // bytes without decoding.
  b.add_stream(7, "", "BT /F1 24 Tf 20 100 Td (Alpha page) Tj ET");
  b.add_stream(8, "", "BT /F1 24 Tf 20 100 Td (Bravo page) Tj ET");
  b.add_stream(9, "", "BT /F1 24 Tf 20 100 Td (Charlie page) Tj ET");
  b.add(10, "<< /Type /Outlines /First 11 0 R /Last 12 0 R /Count 2 >>");
  b.add(11, "<< /Title (First) /Parent 10 0 R /Dest [3 0 R /Fit] /Next 12 0 R >>");
  b.add(12, "<< /Title (Third) /Parent 10 0 R /A << /S /GoTo /D [5 0 R /XYZ null null null] >> /Prev 11 0 R >>");
  b.finish_table("/Root 1 0 R /Info 13 0 R");
  return b.text();
}

// Returns the path already quoted for a shell, ready to be joined into a command line; it is not
// for file functions. A caller that also wants to read the file keeps its own unquoted path.
std::string save_to(const Document& doc, const std::filesystem::path& path) {
  auto bytes = write(doc, default_write_options(doc));
  EXPECT_TRUE(bytes) << bytes.error().display();
  // A failed write is recorded by the EXPECT above and no file is created, but the path is still
  // returned and the test goes on.
  if (bytes) test::write_file(path, *bytes);
  return test::shell_quote(path.string());
}

// True only if all four programs are found; one missing tool skips the whole external part of a
// test.
bool have_tools() {
  for (const char* tool : {"qpdf", "pdftotext", "pdfinfo", "mutool"}) {
    if (!test::have_program(tool)) return false;
  }
  return true;
}

// Expects a path quoted as save_to returns it. Both the exit code and the message must agree, and
// the tool's output is printed if either does not.
void expect_qpdf_clean(const std::string& quoted) {
  auto check = test::run_command("qpdf --check " + quoted);
  EXPECT_EQ(check.exit_code, 0) << check.output;
  EXPECT_NE(check.output.find("No syntax or stream encoding errors found"), std::string::npos) << check.output;
}

// Runs of spaces as one, so checks do not depend on column alignment.
std::string squashed(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Only spaces are folded; newlines and tabs stay, so lines remain separate. "Page    1 rot:
    // 0" becomes "Page 1 rot: 0". The empty test must come before back(), which needs at least one
    // character.
    if (c != ' ' || out.empty() || out.back() != ' ') out.push_back(c);
  }
  return out;
}

// Gives one entry per page in page order. A page without /Contents, or whose /Contents is not a
// single stream, yields an empty string rather than being left out, so positions in the result
// match page indexes.
std::vector<std::string> page_texts(const Document& doc) {
  std::vector<std::string> out;
  for (ObjectId page : doc.page_ids()) {
    const Object* contents = doc.object(page).dict_get("Contents");
    const Object& stream = contents ? doc.resolve(*contents) : Object::null_ref();
    out.push_back(stream.as_stream() ? std::string(as_text(stream.as_stream()->data.copy())) : "");
  }
  return out;
}

TEST(Extract, ReordersPagesAndKeepsInheritedSizeFontAndRotation) {
  const Document src = test::open_document(text_pdf());
  // Output page 0 is source page 2, which has its own size and rotation; output page 1 is source
  // page 0, which inherited both. The expectations below therefore cover an override and an
  // inherited value.
  auto out = src.extract_pages({2, 0});
  ASSERT_TRUE(out) << out.error().display();
  ASSERT_EQ(out->page_count(), 2u);

  auto g0 = out->page_geometry(0);
  auto g1 = out->page_geometry(1);
  ASSERT_TRUE(g0 && g1);
  EXPECT_EQ(g0->media_box, (PageBox{0, 0, 500, 600}));
  EXPECT_EQ(g0->rotation(), 0);
  EXPECT_EQ(g1->media_box, (PageBox{0, 0, 300, 400}));
  EXPECT_EQ(g1->rotation(), 90);
  // The lookup asks the page's own dictionary for /Resources and does not climb the tree. The
  // source page has no such entry, so this holds only if extraction wrote the inherited value onto
  // the copied page.
  const Object& page1 = out->object(out->page_ids()[1]);
  const Object& font = out->resolve(*out->resolve(*out->resolve(*page1.dict_get("Resources")).dict_get("Font")).dict_get("F1"));
  EXPECT_EQ(font.dict_get_name("BaseFont"), std::string_view("Helvetica"));

  if (!have_tools()) GTEST_SKIP() << "qpdf, poppler-utils or mutool missing";
  test::TempDir dir("extract");
  const std::string file = save_to(*out, dir.path() / "out.pdf");
  expect_qpdf_clean(file);
  // Equal -f and -l values limit the output to one page, so the text is tied to its position and
  // not just to the file. The final "-" sends it to standard output.
  EXPECT_NE(test::run_command("pdftotext -f 1 -l 1 " + file + " -").output.find("Charlie page"), std::string::npos);
  EXPECT_NE(test::run_command("pdftotext -f 2 -l 2 " + file + " -").output.find("Alpha page"), std::string::npos);
  const std::string boxes = squashed(test::run_command("pdfinfo -box -f 1 -l 2 " + file).output);
  // /Rotate leaves the box as stored: the second page is still 300 by 400 although it is rotated
  // by 90.
  for (const char* line : {"Page 1 MediaBox: 0.00 0.00 500.00 600.00", "Page 1 rot: 0",
                           "Page 2 MediaBox: 0.00 0.00 300.00 400.00", "Page 2 rot: 90"}) {
    EXPECT_NE(boxes.find(line), std::string::npos) << line << "\n" << boxes;
  }
}

TEST(Extract, InfoStringsCopiedAsStoredAndEmptyListGivesNoPages) {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R >>");
  // /Title is a hex string in UTF-16BE with a byte order mark, and /Trapped is a name, not a
  // string. The first must arrive byte for byte; the second must not be copied.
  b.add(4, "<< /Title <FEFF005A00FC> /Author (Report) /Trapped /False >>");
  b.finish_table("/Root 1 0 R /Info 4 0 R");
  const Document src = test::open_document(b.text());
  // An empty page list is a valid request: it gives a document with no pages that still has its
  // /Info.
  auto out = src.extract_pages({});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->page_count(), 0u);
  const Object& info = out->resolve(*out->trailer.get("Info"));
  ASSERT_TRUE(info.dict_get("Title"));
  // The explicit length 6 is needed because the value contains zero bytes; built from the bare
  // literal, the string would end after the first two bytes.
  EXPECT_EQ(*info.dict_get("Title")->as_string(), std::string("\xFE\xFF\x00\x5A\x00\xFC", 6));
  EXPECT_EQ(*info.dict_get("Author")->as_string(), "Report");
  EXPECT_FALSE(info.dict_get("Trapped"));
}

TEST(Extract, CopiesAreRenumberedAndDoNotDragOtherPages) {
  // Page 3 has a link to page 4 and an annotation whose /P is page 3 itself;
  // it and page 4 share the font 9.
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
  b.add(3,
        "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Resources << /Font << /F1 9 0 R >> >>"
        " /Annots [6 0 R 7 0 R] >>");
  b.add(4, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 9 0 R >> >> /Annots [8 0 R] >>");
  b.add_stream(5, "", "BT /F1 12 Tf (x) Tj ET");
  b.add(6, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [4 0 R /Fit] /P 3 0 R >>");
  // /Ref and /Up point at the source's catalog and page tree root. Following them would pull the
  // whole source document into the copy.
  b.add(7, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /P 3 0 R /Ref 1 0 R /Up 2 0 R >>");
  // Object 99 does not exist. The reference hangs on the second page only, so extracting the first
  // page twice never meets it.
  b.add(8, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /P 4 0 R /Bad 99 0 R >>");
  b.add(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.finish_table("/Root 1 0 R");
  const Document src = test::open_document(b.text());

  // The same page is asked for twice, and the result must hold two separate page objects.
  auto out = src.extract_pages({0, 0});
  ASSERT_TRUE(out) << out.error().display();
  ASSERT_EQ(out->page_count(), 2u);
  const ObjectId first = out->page_ids()[0];
  // The source page is object 3 as well, so this number alone does not prove renumbering. The
  // parent on the next line does: the tree root is object 2 in the source and object 1 here.
  EXPECT_EQ(first, (ObjectId{3, 0}));
  EXPECT_EQ(*out->object(first).dict_get("Parent")->as_reference(), (ObjectId{1, 0}));
  std::size_t pages = 0;
  std::size_t fonts = 0;
  // Counts over the whole object table rather than from the page list, so a stray copy that
  // nothing refers to would be noticed too.
  for (const auto& [id, o] : out->objects) {
    pages += o.dict_get_name("Type") == std::string_view("Page");
    fonts += o.dict_get_name("Type") == std::string_view("Font");
  }
  EXPECT_EQ(pages, 2u);  // no orphan copy of the linked page
  EXPECT_EQ(fonts, 2u);  // the repeated page has copies of its own
  const Array& annots = *out->object(first).dict_get("Annots")->as_array();
  const Object& link = out->resolve(annots[0]);
  // The link's target page is not part of the output, so its place in the destination array holds
  // null while the array itself stays.
  EXPECT_TRUE(link.dict_get("Dest")->as_array()->front().is_null());
  // A reference back to the page being copied leads to the new copy, unlike references to pages
  // left behind.
  EXPECT_EQ(*link.dict_get("P")->as_reference(), first);
  const Object& note = out->resolve(annots[1]);
  EXPECT_TRUE(note.dict_get("Ref")->is_null());  // the source catalog
  EXPECT_TRUE(note.dict_get("Up")->is_null());   // a /Pages node

  // Index 1 is the page whose annotation names object 99. A reference to a missing object makes
  // the extraction fail, whereas references to pages outside the selection just become null.
  auto broken = src.extract_pages({1});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().display(), "Object not found: 99 0 obj");
}

TEST(Assembly, BadArgumentsAreRefusedAndChangeNothing) {
  Document doc = test::open_document(text_pdf());
  // Both the objects and the next free number are kept for comparison at the end, so a refused
  // call that had merely reserved a number would also show.
  const ObjectMap before = doc.objects;
  const std::uint64_t next = doc.next_object_number;
  // Index 0 is valid and 5 is not; one bad index refuses the whole extraction.
  auto extract = doc.extract_pages({0, 5});
  ASSERT_FALSE(extract);
  EXPECT_EQ(extract.error().display(), "Invalid page index: 5 (document has 3 pages)");
  struct Case {
    Result<void> result;
    std::string want;
  };
  // The split calls return documents on success. This wrapper and the next keep only the error, so
  // that their results fit the same table as those of rotate_page.
  auto split_error = [&](std::size_t s) -> Result<void> {
    auto r = doc.split_at(s);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  auto every_error = [&](std::size_t k) -> Result<void> {
    auto r = doc.split_every(k);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // All five calls run while this array is being built, before the loop looks at any result. With
  // 3 pages, split indexes 0 and 3 are refused, as either would leave one side empty. In
  // rotate_page(99, 45) both arguments are bad and the angle's message is expected, so the angle
  // has to be checked before the index.
  const Case cases[] = {
      {split_error(0), "Split index 0 out of range for 3 pages"},
      {split_error(3), "Split index 3 out of range for 3 pages"},
      {every_error(0), "pages_per_chunk must be > 0"},
      {doc.rotate_page(99, 45), "Invalid rotation angle 45, must be a multiple of 90"},
      {doc.rotate_page(3, 90), "Invalid page index: 3 (document has 3 pages)"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.want;
    EXPECT_EQ(c.result.error().display(), c.want);
  }
  EXPECT_EQ(doc.objects, before);
  EXPECT_EQ(doc.next_object_number, next);
}

TEST(Assembly, SplitSizes) {
  const Document five = test::open_document(test::simple_pdf(5));
  auto chunks = five.split_every(2);
  ASSERT_TRUE(chunks) << chunks.error().display();
  std::vector<std::size_t> sizes;
  for (const auto& d : *chunks) sizes.push_back(d.page_count());
  // Five pages in chunks of two leave one over, and the last chunk is simply shorter.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));

  const Document three = test::open_document(text_pdf());
  // The index is that of the first page of the second part: page 0 goes left, pages 1 and 2 go
  // right, so "Charlie" is at index 1 there.
  auto halves = three.split_at(1);
  ASSERT_TRUE(halves) << halves.error().display();
  EXPECT_EQ(halves->first.page_count(), 1u);
  EXPECT_EQ(halves->second.page_count(), 2u);
  EXPECT_NE(page_texts(halves->second)[1].find("Charlie"), std::string::npos);
}

// Scans every object in the table, reachable or not, so its size reveals duplicate fonts that no
// page uses.
std::vector<ObjectId> font_ids(const Document& doc) {
  std::vector<ObjectId> out;
  for (const auto& [id, o] : doc.objects) {
    if (o.dict_get_name("Type") == std::string_view("Font")) out.push_back(id);
  }
  return out;
}

// The font page `index` names /F1, as the object the page reaches.
ObjectId f1_of(const Document& doc, std::size_t index) {
  // Nothing here is checked for null: the page must hold /Resources itself, and /F1 must be a
  // reference. Pages produced by an extraction, split or insertion qualify; the pages of text_pdf
  // as opened do not, since they inherit their resources.
  const Object& page = doc.object(doc.page_ids()[index]);
  const Object& fonts = doc.resolve(*doc.resolve(*page.dict_get("Resources")).dict_get("Font"));
  return *fonts.dict_get("F1")->as_reference();
}

TEST(Assembly, WhatPagesShareIsCopiedOncePerOutput) {
  // Two pages naming font 9 in their own resources, and three taking font 6
  // from the page tree.
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 9 0 R >> >> >>");
  b.add(4, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 9 0 R >> >> >>");
  b.add(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.finish_table("/Root 1 0 R");
  const Document own = test::open_document(b.text());
  const Document inherited = test::open_document(text_pdf());

  auto both = own.extract_pages({1, 0});
  ASSERT_TRUE(both) << both.error().display();
  ASSERT_EQ(font_ids(*both).size(), 1u);
  EXPECT_EQ(f1_of(*both, 0), font_ids(*both)[0]);
  EXPECT_EQ(f1_of(*both, 1), font_ids(*both)[0]);

  auto halves = inherited.split_at(1);
  ASSERT_TRUE(halves) << halves.error().display();
  EXPECT_EQ(font_ids(halves->first).size(), 1u);
  EXPECT_EQ(font_ids(halves->second).size(), 1u);
  // Both pages took the font from the tree root in the source. Writing the resources onto each
  // page must not turn the one font into two.
  EXPECT_EQ(f1_of(halves->second, 0), f1_of(halves->second, 1));

  // Merging and inserting copy the other document's font once per call.
  Document target = test::open_document(text_pdf());
  // The target has one font of its own, and the two merged pages add a single shared copy, which
  // makes 2.
  ASSERT_TRUE(target.merge(own));
  EXPECT_EQ(font_ids(target).size(), 2u);
  // A later call does not reuse the copy made by the merge: the count rises to 3. Within this call
  // the two new pages, now at positions 0 and 1, still share one font.
  ASSERT_TRUE(target.insert_pages_from(0, own, {0, 1}));
  EXPECT_EQ(font_ids(target).size(), 3u);
  EXPECT_EQ(f1_of(target, 0), f1_of(target, 1));

  // Asks for its own pair of programs because have_tools does not look for pdffonts.
  if (!test::have_program("pdffonts") || !test::have_program("qpdf")) GTEST_SKIP() << "poppler-utils or qpdf missing";
  test::TempDir dir("split-fonts");
  const std::string file = save_to(halves->second, dir.path() / "part.pdf");
  expect_qpdf_clean(file);
  // pdffonts lists each font object once: a heading of two lines, then one.
  const std::string listed = test::run_command("pdffonts " + file).output;
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 3) << listed;
}

TEST(Assembly, RotationStartsFromTheEffectiveValue) {
  struct Case {
    std::string page_extra;
    std::string tree_extra;
    std::int64_t angle;
    std::int64_t want;
  };
  // The angle is added to the rotation in force and brought into 0 to 359: 270 + 90 gives 0, 0 -
  // 90 gives 270, and 450 gives 90. In the last case the page's own 0 wins over the tree's 90, so
  // the result is 90, not 180.
  const Case cases[] = {
      {"/Rotate 270", "", 90, 0},
      {"", "", -90, 270},
      {"/Rotate 0", "", 450, 90},
      {"", "/Rotate 90", 90, 180},  // inherited from the page tree root
      {"/Rotate 0", "/Rotate 90", 90, 90},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page_extra + " | " + c.tree_extra + " | " + std::to_string(c.angle));
    test::PdfBuilder b;
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 " + c.tree_extra + " >>");
    b.add(3, "<< /Type /Page /Parent 2 0 R " + c.page_extra + " >>");
    b.finish_table("/Root 1 0 R");
    Document doc = test::open_document(b.text());
    ASSERT_TRUE(doc.rotate_page(0, c.angle));
    // Reads the page's own dictionary, so the new value must be stored on the page and not on the
    // tree root. A result of 0 has to be written as well; leaving the key out would let an
    // inherited value return.
    EXPECT_EQ(doc.object({3, 0}).dict_get("Rotate")->as_integer(), c.want);
  }
}

// Root [A, node [B, C]]: positions count pages, not the root's children.
std::string nested_target() {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 /MediaBox [0 0 612 792] >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>");
  b.add(4, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>");
  b.add(5, "<< /Type /Page /Parent 4 0 R /Contents 8 0 R >>");
  b.add(6, "<< /Type /Page /Parent 4 0 R /Contents 9 0 R >>");
  b.add_stream(7, "", "(target A)");
  b.add_stream(8, "", "(target B)");
  b.add_stream(9, "", "(target C)");
  b.finish_table("/Root 1 0 R");
  return b.text();
}

TEST(Insert, PositionCountsPagesInANestedTree) {
  const Document source = test::open_document(text_pdf());
  Document doc = test::open_document(nested_target());
  // Position 2 is directly before target C, which sits in the inner node 4, so the new pages
  // become children of that node rather than of the root.
  ASSERT_TRUE(doc.insert_pages_from(2, source, {0, 2}));
  std::vector<std::string> texts = page_texts(doc);
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], "(target A)");
  EXPECT_EQ(texts[1], "(target B)");
  EXPECT_NE(texts[2].find("Alpha"), std::string::npos);
  EXPECT_NE(texts[3].find("Charlie"), std::string::npos);
  EXPECT_EQ(texts[4], "(target C)");
  // Two added pages must be counted at every level above them: the root goes from 3 to 5 and node
  // 4 from 2 to 4.
  EXPECT_EQ(doc.object({2, 0}).dict_get("Count")->as_integer(), 5);
  EXPECT_EQ(doc.object({4, 0}).dict_get("Count")->as_integer(), 4);
  EXPECT_EQ(*doc.object(doc.page_ids()[2]).dict_get("Parent")->as_reference(), (ObjectId{4, 0}));

  // A position past the end, here 10 with 5 pages, is not an error; the page is appended.
  ASSERT_TRUE(doc.insert_pages_from(10, source, {1}));
  EXPECT_NE(page_texts(doc).back().find("Bravo"), std::string::npos);

  // Unlike an extraction, an insertion that fails is not undone. Page 0 is inserted before index 9
  // is refused, so the 6 pages become 7 and "Alpha" is left at the front.
  auto partial = doc.insert_pages_from(0, source, {0, 9});
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().display(), "Invalid page index: 9 (document has 3 pages)");
  EXPECT_EQ(doc.page_count(), 7u);
  EXPECT_NE(page_texts(doc).front().find("Alpha"), std::string::npos);

  if (!have_tools()) GTEST_SKIP() << "qpdf, poppler-utils or mutool missing";
  test::TempDir dir("insert");
  expect_qpdf_clean(save_to(doc, dir.path() / "out.pdf"));
}

TEST(Merge, PagesAddUpAndBothOutlinesPointAtTheRightPages) {
  Document a = test::open_document(text_pdf());
  // The second file reuses object numbers 1 to 7, which the first also uses for other things, so a
  // reference copied without renumbering would land on the wrong object.
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R >>");
  b.add(4, "<< /Type /Page /Parent 2 0 R >>");
  b.add(5, "<< /Type /Outlines /First 6 0 R /Last 7 0 R /Count 2 >>");
  b.add(6, "<< /Title (Other second) /Parent 5 0 R /Dest [4 0 R /Fit] /Next 7 0 R >>");
  // This entry has no destination at all; the expected list below shows where it ends up after the
  // merge.
  b.add(7, "<< /Title (Other none) /Parent 5 0 R /Prev 6 0 R >>");
  b.finish_table("/Root 1 0 R");
  const Document other = test::open_document(b.text());

  ASSERT_TRUE(a.merge(other));
  ASSERT_EQ(a.page_count(), 5u);
  EXPECT_EQ(a.page_geometry(4)->media_box, (PageBox{0, 0, 200, 200}));
  std::vector<std::pair<std::string, std::size_t>> got;
  // 99 stands for a bookmark without a page; it cannot be confused with a real index in a document
  // of 5 pages.
  for (const Bookmark& bm : a.bookmarks()) got.emplace_back(bm.title, bm.page_index.value_or(99));
  // The first document has 3 pages, so the other's pages start at index 3. "Other second" pointed
  // at its page 1 and moves to 3 + 1 = 4; "Other none" had no target and is given the other
  // document's first page, 3.
  const std::vector<std::pair<std::string, std::size_t>> want = {
      {"First", 0}, {"Third", 2}, {"Other second", 4}, {"Other none", 3}};
  EXPECT_EQ(got, want);

  // Merging a document without an outline leaves the outline object alone.
  const Object outlines = *a.object(a.root).dict_get("Outlines");
  ASSERT_TRUE(a.merge(test::open_document(test::simple_pdf(1))));
  EXPECT_EQ(*a.object(a.root).dict_get("Outlines"), outlines);
  EXPECT_EQ(a.page_count(), 6u);

  if (!have_tools()) GTEST_SKIP() << "qpdf, poppler-utils or mutool missing";
  test::TempDir dir("merge");
  const std::string file = save_to(a, dir.path() / "out.pdf");
  expect_qpdf_clean(file);
  EXPECT_NE(test::run_command("pdfinfo " + file).output.find("Pages:           6"), std::string::npos);
  const std::string outline = test::run_command("mutool show " + file + " outline").output;
  // mutool counts pages from 1, so these numbers are one higher than the page indexes checked
  // above.
  for (const char* line : {"First\"\t#page=1", "Third\"\t#page=3", "Other second\"\t#page=5", "Other none\"\t#page=4"}) {
    EXPECT_NE(outline.find(line), std::string::npos) << line << "\n" << outline;
  }
}

TEST(RemoveSignatures, FieldsAppearancesAndReferencesGo) {
  // Field 10 holds signature 11 and appearance 12; field 13 holds a
  // signature of another generation; 14 is an unreferenced signature; the
  // parent field 15 and the catalog's /Perms name removed objects.
  test::PdfBuilder b;
  b.add(1,
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R 30 0 R 15 0 R] /SigFlags 3 >>"
        " /Perms << /DocMDP 11 0 R >> >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /Annots 4 0 R >>");
  b.add(4, "[10 0 R 20 0 R 13 0 R 16 0 R]");
  // The appearance dictionary is written directly in the field, and its stream 12 is removed with
  // it. Compare widget 16, whose /AP is a reference.
  b.add(10, "<< /FT /Sig /V 11 0 R /AP << /N 12 0 R >> /Subtype /Widget >>");
  b.add(11, "<< /Type /Sig /Filter /Adobe.PPKLite >>");
  b.add_stream(12, "", "q Q");
  // The reference asks for generation 1 of object 11, but only generation 0 exists. Matching on
  // the number alone would wrongly remove this field.
  b.add(13, "<< /FT /Sig /V 11 1 R >>");
  b.add(14, "<< /Type /Sig >>");
  b.add(15, "<< /FT /Sig /Kids [16 0 R] >>");
  // This widget has no /FT of its own; the field type stands on 15, which lists it in /Kids. Its
  // /V leads to signature 14.
  b.add(16, "<< /V 14 0 R /AP 17 0 R /Subtype /Widget >>");
  b.add(17, "<< /N 18 0 R >>");
  b.add_stream(18, "", "q Q");
  b.add(20, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] >>");
  b.add(30, "<< /FT /Tx /T (name) >>");
  b.finish_table("/Root 1 0 R");
  Document doc = test::open_document(b.text());

  // The result is 2 although five objects disappear, so it is not a count of removed objects.
  EXPECT_EQ(doc.remove_signatures(), 2u);
  for (std::uint64_t gone : {10, 11, 12, 14, 16}) EXPECT_FALSE(doc.object_opt({gone, 0})) << gone;
  // 17 and 18 stay because the appearance of widget 16 was reached through a reference and is not
  // followed.
  for (std::uint64_t kept : {13, 17, 18, 20, 30}) EXPECT_TRUE(doc.object_opt({kept, 0})) << kept;
  auto refs = [](const Object& array) {
    std::vector<std::uint64_t> out;
    for (const Object& o : *array.as_array()) out.push_back(o.as_reference()->id);
    return out;
  };
  // Removed entries drop out of the array and the rest keep their order: [10 20 13 16] becomes [20
  // 13].
  EXPECT_EQ(refs(doc.object({4, 0})), (std::vector<std::uint64_t>{20, 13}));
  const Object& form = *doc.object(doc.root).dict_get("AcroForm");
  EXPECT_EQ(refs(*form.dict_get("Fields")), (std::vector<std::uint64_t>{30, 15}));
  EXPECT_EQ(form.dict_get("SigFlags")->as_integer(), 3);
  // The parent field survives its only child, with an empty /Kids in place of a dangling
  // reference.
  EXPECT_TRUE(refs(*doc.object({15, 0}).dict_get("Kids")).empty());
  EXPECT_FALSE(doc.object(doc.root).dict_get("Perms"));

  const ObjectMap after = doc.objects;
  // A second call finds nothing more to remove and must leave the objects exactly as they were.
  EXPECT_EQ(doc.remove_signatures(), 0u);
  EXPECT_EQ(doc.objects, after);
}

using SignatureRemoval = test::SignedPdfTest;

TEST_F(SignatureRemoval, RemovedSignaturesLeaveAFullSaveWithoutSignatures) {
  auto doc = Document::open(source_);
  ASSERT_TRUE(doc) << doc.error().display();
  ASSERT_TRUE(doc->source);
  EXPECT_EQ(doc->remove_signatures(), 1u);
  // Removing signatures also drops the link to the original bytes. An incremental save keeps those
  // bytes and appends to them, which would leave the signed revision in the file.
  EXPECT_FALSE(doc->source);
  const auto out = dir_.path() / "unsigned.pdf";
  const std::string file = save_to(*doc, out);
  const Bytes saved = test::read_file(out);
  // Fails if the saved file is the signed source with something added after it. The size is
  // compared first, so that std::equal never reads past the end of a shorter file.
  EXPECT_FALSE(saved.size() > source_.size() && std::equal(source_.begin(), source_.end(), saved.begin()));
  const std::string report = verify(out);
  EXPECT_NE(report.find("does not contain any signatures"), std::string::npos) << report;
  expect_qpdf_clean(file);
}

}  // namespace
}  // namespace parvela::engine

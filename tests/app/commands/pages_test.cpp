// Page, assembly and bookmark commands on the active document: what the
// page tree looks like afterwards, what a refusal leaves, and the files the
// splits and joins write.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "app/commands/assembly.h"
#include "app/commands/bookmarks.h"
#include "app/commands/open.h"
#include "app/commands/pages.h"
#include "app/commands/state.h"
#include "app/commands/tabs.h"
#include "app/commands/undo.h"
#include "engine/document/bookmarks.h"
#include "engine/syntax/file_io.h"
#include "engine/document/writer.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

namespace fs = std::filesystem;

// Runs the page, assembly and bookmark commands on PDFs built in memory and checks the results. A
// test installs its document into an AppState as a tab, calls a command, then reads the state back
// through the query commands, the undo stack and the dirty flag. Pages are told apart by width, so
// a list of widths shows both which pages are left and their order. Saved or written output is
// reopened with the engine, or given to qpdf and pdftotext where those are installed. Code that
// looks into the document directly holds its lock in an inner block or a single statement, so it
// is released before the next command runs.
constexpr std::string_view kAssembleText = "This document does not allow page assembly (insert/remove/reorder pages).";

// Pages A (300 wide), B (200) and C (100). A and B hang below an inner node
// that gives them /Rotate 90 (and A its size); the catalog has an outline
// entry for A, page labels and a form dictionary.
std::string tree_pdf() {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R /PageLabels << /Nums [0 << /S /r >>] >> "
           "/AcroForm << /Fields [] >> >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 /MediaBox [0 0 612 792] >>");
  // Object 4 has no box of its own, so its 300 by 400 size and its quarter turn both come from
  // this node. Object 5 overrides the box but still takes the turn, and object 6 hangs from the
  // root and stays upright. Taking a page out from under this node therefore loses values unless
  // they are carried along.
  b.add(3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /Rotate 90 /MediaBox [0 0 300 400] >>");
  b.add(4, "<< /Type /Page /Parent 3 0 R >>");
  b.add(5, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 200] >>");
  b.add(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  b.add(10, "<< /Type /Outlines /First 11 0 R /Last 11 0 R /Count 1 >>");
  // The destination names the page object, not an index, so the entry must resolve to wherever
  // page A stands after a reorder.
  b.add(11, "<< /Title (Intro) /Parent 10 0 R /Dest [4 0 R /XYZ 0 0 0] >>");
  b.finish_table("/Root 1 0 R");
  return b.text();
}

// An ASSERT needs a function returning void, and it leaves only this helper: the calling test goes
// on after a failed install, with the failure recorded.
void open_doc(AppState& state, const std::string& text, std::optional<std::string> path = std::nullopt) {
  ASSERT_TRUE(install_document_tab(state, test::open_document(text), std::move(path), std::nullopt).has_value());
}

// The page widths in page order: which pages, in which order.
std::vector<double> widths(AppState& state) {
  // A failed query is recorded as a test failure and gives an empty list, so the caller's
  // comparison never touches a missing value.
  auto all = get_all_page_info(state);
  EXPECT_TRUE(all.has_value());
  std::vector<double> out;
  if (all) {
    for (const PageInfo& p : *all) out.push_back(p.width);
  }
  return out;
}

// The result refers into the document, so the caller must keep the document lock for as long as it
// uses it.
const engine::Dictionary& catalog(const engine::Document& doc) { return *doc.object(doc.root).dict_of(); }

// Serialises the active document under its lock with the writer's default options. A failed write
// is recorded and gives empty bytes instead of a bad dereference.
engine::Bytes saved(AppState& state) {
  auto doc = state.document->lock();
  auto bytes = engine::write(**doc, engine::default_write_options(**doc));
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : engine::Bytes{};
}

// Without qpdf the test still runs its own checks and reports Skipped.
void expect_qpdf_clean(const engine::Bytes& bytes, const std::string& tag) {
  if (!test::programs_or_skip({"qpdf"})) return;
  test::TempDir dir(tag);
  test::write_file(dir.path() / "f.pdf", bytes);
  test::run_tool("qpdf --check " + test::shell_quote((dir.path() / "f.pdf").string()));
}

TEST(PageCommands, ReorderKeepsTheCatalogAndWhatPagesInherited) {
  AppState state;
  open_doc(state, tree_pdf());
  // The list gives old indices in their new order: {2, 0, 1} puts C first, then A, then B, hence
  // the widths 100, 300, 200.
  auto info = reorder_pages(state, {2, 0, 1});
  ASSERT_TRUE(info.has_value()) << info.error().message;
  EXPECT_EQ(info->page_count, 3u);
  EXPECT_EQ(widths(state), (std::vector<double>{100, 300, 200}));
  // Page A is now at index 1. Its turn and its height of 400 were inherited, so these checks fail
  // if the reorder drops what the old parent supplied. C, now first, must not pick up a turn it
  // never had.
  auto a = get_page_info(state, 1);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->rotation, 90);
  EXPECT_EQ(a->height, 400);
  EXPECT_EQ(get_page_info(state, 2)->rotation, 90);
  EXPECT_EQ(get_page_info(state, 0)->rotation, 0);
  {
    auto doc = state.document->lock();
    for (const char* key : {"Outlines", "PageLabels", "AcroForm"}) EXPECT_TRUE(catalog(**doc).get(key)) << key;
  }
  auto marks = get_bookmarks(state);
  ASSERT_TRUE(marks.has_value());
  ASSERT_EQ(marks->size(), 1u);
  EXPECT_EQ((*marks)[0].page_index, 1u);  // still page A
  EXPECT_TRUE(state.dirty->load());

  // The same holds in the saved file.
  engine::Bytes bytes = saved(state);
  expect_qpdf_clean(bytes, "reorder");
  // Parsing the written bytes again shows that the inherited values reached the file and are not
  // just held in memory.
  auto reread = engine::Document::open(bytes);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(reread->page_geometry(1)->rotation(), 90);
  EXPECT_EQ(reread->page_geometry(1)->media_box[2], 300);

  // move_page goes through the same path.
  ASSERT_TRUE(move_page(state, 0, 2).has_value());
  // Moving the first page to the end turns 100, 300, 200 back into the starting order of 300, 200,
  // 100.
  EXPECT_EQ(widths(state), (std::vector<double>{300, 200, 100}));
  ASSERT_TRUE(undo(state).has_value());
  ASSERT_TRUE(undo(state).has_value());
  EXPECT_EQ(widths(state), (std::vector<double>{300, 200, 100}));
  // The widths are the same before and after the two undos because the move had already restored
  // the starting order. That two undos succeed and nothing is left shows that each command
  // recorded exactly one step.
  EXPECT_FALSE(can_undo(state));
}

TEST(PageCommands, MovePageOrders) {
  struct Case {
    // The target is the page's index in the finished order, counted after it has been taken out.
    // For 0 to 2, removing 300 leaves 200, 100, and putting it back at index 2 gives 200, 100,
    // 300.
    std::uint64_t from, to;
    std::vector<double> want;
  };
  const Case cases[] = {{0, 2, {200, 100, 300}}, {2, 0, {100, 300, 200}}, {1, 0, {200, 300, 100}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << "->" << c.to);
    // A fresh state for each case makes all of them start from 300, 200, 100 and not from the
    // previous result.
    AppState state;
    open_doc(state, tree_pdf());
    ASSERT_TRUE(move_page(state, c.from, c.to).has_value());
    EXPECT_EQ(widths(state), c.want);
  }
  // Onto the same index: nothing happens at all.
  AppState state;
  open_doc(state, tree_pdf());
  auto same = move_page(state, 1, 1);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->page_count, 3u);
  // A move onto itself succeeds but must leave no undo step and must not mark the document as
  // changed.
  EXPECT_FALSE(can_undo(state));
  EXPECT_FALSE(state.dirty->load());
}

TEST(PageCommands, RefusedOrdersChangeNothing) {
  AppState state;
  open_doc(state, tree_pdf());
  struct Case {
    std::vector<std::uint64_t> order;
    std::string want;
  };
  // The length is checked apart from the contents: {0, 1} is too short, {0, 0, 2} has the right
  // length but repeats a page, and {0, 1, 3} names an index past the last page, which is 2.
  const Case cases[] = {{{0, 1}, "Order length 2 does not match page count 3"},
                        {{0, 0, 2}, "Invalid page order: not a permutation"},
                        {{0, 1, 3}, "Invalid page order: not a permutation"}};
  for (const Case& c : cases) EXPECT_EQ(reorder_pages(state, c.order).error().message, c.want);
  EXPECT_EQ(move_page(state, 3, 0).error().message, "Invalid page indices: from=3, to=0, count=3");
  EXPECT_EQ(rotate_page(state, 0, 45).error().message, "Invalid rotation angle 45, must be a multiple of 90");
  EXPECT_EQ(remove_page(state, 3).error().message, "Invalid page index: 3 (document has 3 pages)");
  // Checked once after all the refusals, so a partial change by any one of them would show here,
  // in the undo stack or in the dirty flag.
  EXPECT_EQ(widths(state), (std::vector<double>{300, 200, 100}));
  EXPECT_FALSE(can_undo(state));
  EXPECT_FALSE(state.dirty->load());
}

TEST(PageCommands, AssemblyRefusalsHoldOnEveryTry) {
  AppState state;
  open_doc(state, tree_pdf());
  // Assembly (0x400) clear, modification (0x8) allowed.
  (*state.document->lock())->permissions = static_cast<std::int32_t>(0xFFFFFFFFu & ~0x400u);
  // The second round catches a refusal that alters the state the check depends on and so lets the
  // same call through later.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(remove_page(state, 0).error().message, kAssembleText);
    EXPECT_EQ(reorder_pages(state, {1, 0, 2}).error().message, kAssembleText);
    EXPECT_EQ(move_page(state, 0, 1).error().message, kAssembleText);
    EXPECT_EQ(insert_blank_page(state, 0, 612, 792).error().message, kAssembleText);
  }
  // Moving a page onto itself changes nothing, so it succeeds even without the assembly right.
  EXPECT_TRUE(move_page(state, 1, 1).has_value());
  EXPECT_TRUE(rotate_page(state, 0, 90).has_value());
  // Appending passes with the modification right alone, while inserting a blank page at a chosen
  // index was refused above.
  EXPECT_EQ(add_page(state, 612, 792), 3u);
  EXPECT_EQ(widths(state).size(), 4u);
}

TEST(PageCommands, RemoveFromAnInnerNodeKeepsEveryCountTrue) {
  AppState state;
  open_doc(state, tree_pdf());
  // Removal returns the number of pages left, here 2 of 3.
  EXPECT_EQ(remove_page(state, 1), 2u);
  EXPECT_EQ(widths(state), (std::vector<double>{300, 100}));
  {
    auto doc = state.document->lock();
    // Removing B must lower the count along its whole chain of parents: the inner node goes from 2
    // to 1 and the root from 3 to 2. The page object itself must be gone too.
    EXPECT_EQ((*doc)->object({3, 0}).dict_get("Count")->as_integer(), 1);
    EXPECT_EQ((*doc)->object({2, 0}).dict_get("Count")->as_integer(), 2);
    EXPECT_FALSE((*doc)->object_opt({5, 0}));
  }
  expect_qpdf_clean(saved(state), "remove");
  EXPECT_EQ(remove_page(state, 0), 1u);
  // The last page can be removed as well, which leaves a document of zero pages.
  EXPECT_EQ(remove_page(state, 0), 0u);
}

TEST(PageCommands, BlankPagesAndGeometry) {
  AppState state;
  open_doc(state, tree_pdf());
  // The insert calls return one less than the new page count, wherever the page went: 3 once there
  // are four pages, even though this one landed at index 0.
  EXPECT_EQ(insert_blank_page(state, 0, 50, 60), 3u);
  // An index past the end is not an error; the page is appended, so 70 follows C's 100 in the list
  // below.
  EXPECT_EQ(insert_blank_page(state, 99, 70, 80), 4u);
  EXPECT_EQ(add_page(state, 90, 95), 5u);
  EXPECT_EQ(widths(state), (std::vector<double>{50, 300, 200, 100, 70, 90}));
  EXPECT_EQ(get_page_count(state), 6u);
  // Zero, negative and NaN widths are refused. NaN needs its own case because a plain "less than
  // or equal to zero" test is false for it.
  for (double bad : {0.0, -1.0, std::nan("")}) EXPECT_FALSE(add_page(state, bad, 10).has_value());
  expect_qpdf_clean(saved(state), "blank");

  // A sideways page: media box unrotated, the visible box turned.
  auto a = get_page_info(state, 1);
  ASSERT_TRUE(a.has_value());
  // Page A, at index 1 behind the new blank page, has a box of 300 by 400 and a turn of 90, so it
  // is seen as 400 by 300.
  EXPECT_EQ(a->visual_width, 400);
  EXPECT_EQ(a->visual_height, 300);
  EXPECT_EQ(get_page_info(state, 6).error().message, "Invalid page index: 6 (document has 6 pages)");
}

// Files made by qpdf from a three-page fixture with text, encrypted with a
// user password "user" and with an empty one.
struct EncryptedSources {
  // Must stay the first member: members are initialised in the order they are declared, and the
  // paths below are built from this folder.
  test::TempDir dir{"enc-sources"};
  fs::path plain = dir.path() / "plain.pdf";
  fs::path locked = dir.path() / "locked.pdf";
  fs::path open_lock = dir.path() / "open-lock.pdf";

  EncryptedSources() {
    test::PdfBuilder b;
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    b.add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
    // This text is the marker that pdftotext looks for later. It can only be found if the page's
    // content stream was really decrypted when the page was copied.
    b.add_stream(4, "", "BT /F1 24 Tf 72 700 Td (Secret page) Tj ET");
    b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.finish_table("/Root 1 0 R");
    // Has to be written first, since both qpdf runs read it as their input.
    test::write_file(plain, b.text());
    auto q = [](const fs::path& p) { return test::shell_quote(p.string()); };
    test::run_tool("qpdf --encrypt user owner 256 -- " + q(plain) + " " + q(locked));
    test::run_tool("qpdf --encrypt '' owner 256 -- " + q(plain) + " " + q(open_lock));
  }
};

TEST(PageCommands, EncryptedSourcesAreDecryptedOrRefused) {
  // Checked before the sources are built, because building them already runs qpdf.
  if (!test::programs_or_skip({"qpdf", "pdftotext"})) return;
  EncryptedSources files;
  AppState state;
  open_doc(state, tree_pdf());
  EXPECT_EQ(insert_pdf_pages(state, files.locked.string(), 0, {}).error().message, "PASSWORD_REQUIRED");
  EXPECT_EQ(insert_pdf_pages(state, files.locked.string(), 0, {}).error().code, ErrorCode::kPasswordRequired);
  EXPECT_EQ(merge_pdf(state, files.locked.string()).error().message, "PASSWORD_REQUIRED");
  {
    // Opening it asks for the password by the same code.
    AppState other;
    auto opened = open_pdf(other, files.locked.string());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code, ErrorCode::kPasswordRequired);
    EXPECT_EQ(opened.error().message, "PASSWORD_REQUIRED");
  }
  // The refused insert and merge must not leave an undo step behind.
  EXPECT_FALSE(can_undo(state));
  test::TempDir out("enc-out");
  const fs::path combined = out.path() / "c.pdf";
  // The first file loads and only the second is refused, so this also shows that no output is left
  // when the failure comes partway through the list.
  EXPECT_EQ(combine_pdfs({files.plain.string(), files.locked.string()}, combined.string()).error().message,
            "Failed to load " + files.locked.string() + ": PASSWORD_REQUIRED");
  EXPECT_FALSE(fs::exists(combined));

  // An empty user password opens the file as any reader would.
  EXPECT_EQ(insert_pdf_pages(state, files.open_lock.string(), 0, {}), 3u);
  const fs::path inserted = out.path() / "inserted.pdf";
  test::write_file(inserted, saved(state));
  auto text = test::run_tool("pdftotext -f 1 -l 1 " + test::shell_quote(inserted.string()) + " -");
  EXPECT_NE(text.output.find("Secret page"), std::string::npos) << text.output;
  // One page from each source gives 2; page 2 is the one that came from the encrypted file.
  EXPECT_EQ(combine_pdfs({files.plain.string(), files.open_lock.string()}, combined.string()), 2u);
  text = test::run_tool("pdftotext -f 2 -l 2 " + test::shell_quote(combined.string()) + " -");
  EXPECT_NE(text.output.find("Secret page"), std::string::npos) << text.output;
}

TEST(Assembly, BulkSplitNamesStayInTheFolderAndReplaceNothing) {
  test::TempDir dir("split-names");
  AppState state;
  open_doc(state, tree_pdf());
  // Separators of both styles and a bare parent reference are refused on every platform, so the
  // written names cannot lead out of the chosen folder.
  for (const char* base : {"../up", "a/b", "a\\b", ".."}) {
    SCOPED_TRACE(base);
    auto every = split_pdf_every(state, 1, dir.path().string(), base);
    ASSERT_FALSE(every.has_value());
    EXPECT_TRUE(every.error().message.starts_with("Invalid base name: ")) << every.error().message;
    EXPECT_FALSE(split_pdf_all_pages(state, dir.path().string(), base).has_value());
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // Three pages at two per file give two files: the first takes two pages and the last takes the
  // single page left over.
  auto parts = split_pdf_every(state, 2, dir.path().string(), "doc");
  ASSERT_TRUE(parts.has_value()) << parts.error().message;
  EXPECT_EQ(*parts, (std::vector<std::string>{(dir.path() / "doc-part-1.pdf").string(),
                                              (dir.path() / "doc-part-2.pdf").string()}));
  auto second = engine::Document::open(test::read_file((*parts)[1]));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->page_count(), 1u);

  // page-2 exists already: nothing is written, page-1 included.
  test::write_file(dir.path() / "doc-page-2.pdf", std::string_view("mine"));
  EXPECT_EQ(split_pdf_all_pages(state, dir.path().string(), "doc").error().message,
            "File already exists: " + (dir.path() / "doc-page-2.pdf").string());
  EXPECT_FALSE(fs::exists(dir.path() / "doc-page-1.pdf"));
  EXPECT_EQ(test::read_file(dir.path() / "doc-page-2.pdf"), test::to_bytes("mine"));
  EXPECT_EQ(split_pdf_every(state, 0, dir.path().string(), "x").error().message, "Pages per file must be at least 1");
  // Splitting only reads the open document, so neither the successful split nor the refused ones
  // may mark it as changed.
  EXPECT_FALSE(state.dirty->load());
}

TEST(Assembly, SplitExtractCombineAndMerge) {
  test::TempDir dir("assembly");
  AppState state;
  // The path is only recorded for the tab; it is there so the merge below can be seen to keep it.
  open_doc(state, tree_pdf(), "/docs/tree.pdf");
  const std::string out = (dir.path() / "out.pdf").string();
  EXPECT_EQ(split_pdf(state, 1, out), 2u);
  // An index equal to the page count is already out of range, as nothing would be left for the
  // second part.
  EXPECT_EQ(split_pdf(state, 3, out).error().message, "Split index 3 out of range for 3 pages");
  // Extraction follows the given order and allows repeats: {2, 0, 2} writes C, A, C. The middle
  // page must still be 300 wide, a size A only inherits.
  EXPECT_EQ(extract_pages(state, {2, 0, 2}, out), 3u);
  auto extracted = engine::Document::open(test::read_file(out));
  ASSERT_TRUE(extracted.has_value());
  EXPECT_EQ(extracted->page_geometry(1)->media_box[2], 300);
  EXPECT_EQ(extract_pages(state, {3}, out).error().message, "Invalid page index: 3 (document has 3 pages)");
  // Both copy bits clear refuses extraction, whatever assembly allows.
  (*state.document->lock())->permissions = static_cast<std::int32_t>(0xFFFFFFFFu & ~0x210u);
  EXPECT_EQ(extract_pages(state, {0}, out).error().message, "This document does not allow copying or extracting content.");
  (*state.document->lock())->permissions.reset();

  EXPECT_EQ(combine_pdfs({}, out).error().message, "No files to combine");
  const std::string missing = (dir.path() / "missing.pdf").string();
  const std::string combined = (dir.path() / "combined.pdf").string();
  auto failed = combine_pdfs({out, missing}, combined);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message.starts_with("Failed to load " + missing + ": I/O error: ")) << failed.error().message;
  EXPECT_FALSE(fs::exists(combined));
  // The file still holds the three pages from the successful extraction, since the refused ones
  // did not replace it. Listing it twice is allowed and gives 3 + 3 = 6.
  EXPECT_EQ(combine_pdfs({out, out}, combined), 6u);
  expect_qpdf_clean(test::read_file(combined), "combined");

  auto merged = merge_pdf(state, out);
  ASSERT_TRUE(merged.has_value()) << merged.error().message;
  EXPECT_EQ(merged->page_count, 6u);
  // The merged pages join the open document, which keeps its own path and does not take that of
  // the merged file.
  EXPECT_EQ(merged->file_path, "/docs/tree.pdf");
  EXPECT_TRUE(merged->tab_id.has_value());
  // The three merged pages come off in a single undo step, from 6 back to 3.
  ASSERT_TRUE(undo(state).has_value());
  EXPECT_EQ(get_page_count(state), 3u);
}

// Intro (page 0) with child Details (page 1), Chapter without a page with a
// child Chapter on page 2, and a top-level Chapter without a page.
std::string outline_pdf() {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] >>");
  for (int i = 3; i <= 5; ++i) b.add(static_cast<std::uint64_t>(i), "<< /Type /Page /Parent 2 0 R >>");
  // The count covers the entries at both levels, objects 11 to 15, because the parents are open.
  b.add(10, "<< /Type /Outlines /First 11 0 R /Last 14 0 R /Count 5 >>");
  b.add(11, "<< /Title (Intro) /Parent 10 0 R /Next 13 0 R /First 12 0 R /Last 12 0 R /Count 1 "
            "/Dest [3 0 R /XYZ 0 0 0] >>");
  b.add(12, "<< /Title (Details) /Parent 11 0 R /Dest [4 0 R /XYZ 0 0 0] >>");
  // The catalog defines no named destinations, so this target resolves to no page, yet the entry
  // does have a target that can be lost in a rewrite.
  b.add(13, "<< /Title (Chapter) /Parent 10 0 R /Prev 11 0 R /Next 14 0 R /First 15 0 R /Last 15 0 R /Count 1 "
            "/Dest (named) >>");
  b.add(14, "<< /Title (Chapter) /Parent 10 0 R /Prev 13 0 R >>");
  b.add(15, "<< /Title (Chapter) /Parent 13 0 R /Dest [5 0 R /XYZ 0 0 0] >>");
  b.finish_table("/Root 1 0 R");
  return b.text();
}

// Lists the top level only, as title, colon and zero-based page index, with a dash for an entry
// that has no page: "Intro:0", "Chapter:-".
std::vector<std::string> top_titles(AppState& state) {
  std::vector<std::string> out;
  auto marks = get_bookmarks(state);
  EXPECT_TRUE(marks.has_value());
  if (!marks) return out;
  for (const BookmarkInfo& b : *marks)
    out.push_back(b.title + ":" + (b.page_index ? std::to_string(*b.page_index) : "-"));
  return out;
}

TEST(Bookmarks, DeleteMatchesTitleAndPageAtEveryDepth) {
  AppState state;
  open_doc(state, outline_pdf());
  EXPECT_EQ(top_titles(state), (std::vector<std::string>{"Intro:0", "Chapter:-", "Chapter:-"}));

  // No match still rewrites the outline.
  ASSERT_TRUE(delete_bookmark(state, "intro", 0).has_value());
  EXPECT_TRUE(can_undo(state));
  // Chapters without a page go, with what they hold; a Chapter with a page
  // would stay, but hangs below one that went.
  ASSERT_TRUE(undo(state).has_value());
  ASSERT_TRUE(delete_bookmark(state, "Chapter", std::nullopt).has_value());
  EXPECT_EQ(top_titles(state), (std::vector<std::string>{"Intro:0"}));
  ASSERT_TRUE(undo(state).has_value());
  // Page 2 matches only the nested Chapter. The two top-level ones share its title but have no
  // page, so all three top entries stay and the second loses its child.
  ASSERT_TRUE(delete_bookmark(state, "Chapter", 2).has_value());
  auto marks = get_bookmarks(state);
  ASSERT_EQ(marks->size(), 3u);
  EXPECT_TRUE((*marks)[1].children.empty());
  // An entry without a page keeps its own target, here a named destination.
  EXPECT_FALSE((*marks)[1].page_index);
  {
    auto doc = state.document->lock();
    // The entry's object is found through the id the document reports now, not by the fixture's
    // number 13, as deleting rewrites the outline.
    const engine::Object* dest = (*doc)->object((*doc)->bookmarks()[1].object_id).dict_get("Dest");
    ASSERT_TRUE(dest && dest->as_string());
    EXPECT_EQ(*dest->as_string(), "named");
  }
  ASSERT_TRUE(delete_bookmark(state, "Intro", 0).has_value());
  EXPECT_EQ(get_bookmarks(state)->size(), 2u);
}

TEST(Bookmarks, AddAndClear) {
  AppState state;
  open_doc(state, outline_pdf());
  // The new entry goes to the end of the top level, and the nested entry under Intro must survive
  // the rewrite.
  ASSERT_TRUE(add_bookmark(state, "Summary", 2).has_value());
  auto marks = get_bookmarks(state);
  ASSERT_EQ(marks->size(), 4u);
  EXPECT_EQ(marks->back().title, "Summary");
  EXPECT_EQ(marks->back().page_index, 2u);
  ASSERT_EQ(marks->front().children.size(), 1u);
  // Adding checks the page index first, so a refusal leaves the outline at four entries.
  EXPECT_EQ(add_bookmark(state, "Far", 10).error().message, "Invalid page index: 10 (document has 3 pages)");
  EXPECT_EQ(get_bookmarks(state)->size(), 4u);
  ASSERT_TRUE(clear_bookmarks(state).has_value());
  EXPECT_TRUE(get_bookmarks(state)->empty());
  ASSERT_TRUE(undo(state).has_value());
  // Undo takes back the clearing alone, so the added Summary is among the four entries that
  // return.
  EXPECT_EQ(get_bookmarks(state)->size(), 4u);
}

TEST(DocumentCommands, NoDocumentOpen) {
  AppState state;
  const std::string none(kNoDocumentOpen);
  EXPECT_EQ(remove_page(state, 0).error().message, none);
  // The empty order, the move onto the same index and the empty page list must all report the
  // missing document: that check has to come before any check of the arguments and before the
  // shortcut for a move that changes nothing.
  EXPECT_EQ(reorder_pages(state, {}).error().message, none);
  EXPECT_EQ(move_page(state, 0, 0).error().message, none);
  EXPECT_EQ(get_all_page_info(state).error().message, none);
  EXPECT_EQ(split_pdf_every(state, 1, "/tmp", "x").error().message, none);
  EXPECT_EQ(extract_pages(state, {}, "/tmp/x.pdf").error().message, none);
  EXPECT_EQ(get_bookmarks(state).error().message, none);
  EXPECT_EQ(delete_bookmark(state, "x", std::nullopt).error().message, none);
}

}  // namespace
}  // namespace parvela::app

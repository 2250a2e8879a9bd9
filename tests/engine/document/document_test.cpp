/*
 * Checks how a document settles on its catalog, lists its pages, resolves references and computes
 * page geometry, above all when the file is damaged. Most tests describe objects as PDF text and
 * go through doc_of, so they pass through the same catalog selection as a loaded structure. Tests
 * that depend on the order of objects in the file open real bytes instead. The page list is kept
 * between calls, and one test compares it with a fresh walk after each kind of change. The last
 * tests compare results with files made by qpdf.
 */
#include "engine/document/document.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>
#include <stdexcept>
#include <string>

#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

const auto parse = &test::parse_object_text;

// A document made of `bodies`, object i + 1 holding bodies[i].
Document doc_of(const std::vector<std::string>& bodies, const std::string& trailer = "<< /Root 1 0 R >>") {
  // The position in `bodies` fixes the object number, so references inside the texts count from 1.
  // A null body is the way to fill a number that should hold nothing.
  LoadedStructure s;
  s.version = "1.7";
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    s.objects.emplace(ObjectId{i + 1, 0}, parse(bodies[i]));
  }
  s.trailer = *parse(trailer).as_dictionary();
  auto doc = Document::from_structure(std::move(s));
  EXPECT_TRUE(doc) << doc.error().display();
  // A failed load is recorded and gives an empty document, so the caller goes on without
  // dereferencing a missing one.
  return doc ? std::move(*doc) : Document();
}

TEST(Document, FromStructureChoosesTheCatalog) {
  LoadedStructure s;
  s.objects.emplace(ObjectId{7, 0}, parse("<< /Type /Catalog /Pages 3 0 R >>"));
  s.objects.emplace(ObjectId{9, 0}, parse("<< /Type /Catalog >>"));
  s.objects.emplace(ObjectId{40, 0}, Object::integer(1));
  // The trailer points to object 99, which does not exist, and gives a /Size that is too small.
  // Object 7 is taken as catalog: it has /Pages, unlike 9. The next number comes from the highest
  // object, 40, not from /Size.
  s.trailer = *parse("<< /Root 99 0 R /Size 10 >>").as_dictionary();
  auto doc = Document::from_structure(s);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root, (ObjectId{7, 0}));
  // The trailer has to be corrected together with the root field, or a saved file would again
  // point to object 99.
  EXPECT_EQ(doc->trailer.get("Root")->as_reference(), (ObjectId{7, 0}));
  EXPECT_EQ(doc->next_object_number, 41u);

  // An existing /Root that is no catalog is accepted as it is.
  s.trailer = *parse("<< /Root 40 0 R >>").as_dictionary();
  doc = Document::from_structure(s);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root, (ObjectId{40, 0}));
  // Loading succeeds with a number as the root; the trouble shows only when the page tree is asked
  // for.
  EXPECT_EQ(doc->pages_root().error(), PdfError::invalid_structure("Catalog missing /Pages"));

  // Without any catalog, one is made for the root of the page tree, or, with
  // no tree either, for the page objects found.
  LoadedStructure lost;
  // Objects 5 and 8 are both page tree nodes, but 8 names a /Parent, so the root is 5. The new
  // catalog gets the number after the highest, 9.
  lost.objects.emplace(ObjectId{5, 0}, parse("<< /Type /Pages /Kids [6 0 R] /Count 1 >>"));
  lost.objects.emplace(ObjectId{6, 0}, parse("<< /Type /Page /Parent 5 0 R >>"));
  lost.objects.emplace(ObjectId{8, 0}, parse("<< /Type /Pages /Parent 5 0 R /Kids [] >>"));
  lost.trailer = *parse("<< /Root 1 0 R >>").as_dictionary();
  doc = Document::from_structure(lost);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root, (ObjectId{9, 0}));
  EXPECT_EQ(doc->object(doc->root).dict_get_name("Type"), "Catalog");
  EXPECT_EQ(doc->pages_root()->id, (ObjectId{5, 0}));
  EXPECT_EQ(doc->page_count(), 1u);
  lost.objects.erase(ObjectId{5, 0});
  lost.objects.erase(ObjectId{8, 0});
  // With both nodes erased, the list of page objects is all that is left to build on. The highest
  // number is now 6, so the made catalog becomes 7.
  lost.page_objects = {ObjectId{6, 0}};
  doc = Document::from_structure(lost);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root, (ObjectId{7, 0}));
  EXPECT_EQ(doc->page_ids(), (std::vector<ObjectId>{{6, 0}}));

  LoadedStructure none;
  none.objects.emplace(ObjectId{1, 0}, Object::integer(1));
  EXPECT_EQ(Document::from_structure(none).error(),
            PdfError::invalid_structure("Missing /Root in trailer and no catalog object found"));
}

TEST(Document, PageTreeWalk) {
  struct Case {
    std::vector<std::string> bodies;
    std::size_t pages;
  };
  // In the first case node 4 gives pages 6 and 7, object 3 is a page of its own, and node 8 gives
  // page 6 once more, which makes 4. The missing object and the plain number 5 between the kids
  // add nothing, and a page reached by two ways counts twice.
  const Case cases[] = {
      // Missing kid 9 0 is skipped; a kid without /Type is a page when it
      // has no /Kids and an inner node when it has them.
      {{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R 9 0 R 3 0 R 5 8 0 R] >>",
        "<< /Parent 2 0 R >>", "<< /Type /Pages /Kids [6 0 R 7 0 R] >>", "null", "<< /Type /Page >>",
        "<< /Type /Page >>", "<< /Kids [6 0 R] >>"},
       4},
      // A kid of another type is none.
      {{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /Font >>"}, 0},
      // /Kids naming its one kid without the array.
      {{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids 3 0 R >>", "<< /Parent 2 0 R >>"}, 1},
      // /Kids given as a reference to an array.
      {{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids 3 0 R >>", "[4 0 R]", "<< /Type /Page >>"}, 0},
      // A root without /Type /Pages.
      {{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Kids [3 0 R] >>", "<< /Type /Page >>"}, 0},
      // A loop through an inner node ends; the page before it counts once.
      {{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] >>", "<< /Type /Page >>",
        "<< /Type /Pages /Kids [2 0 R 4 0 R] >>"},
       1},
  };
  // A /Kids value without an array is taken as the one kid. If it is a reference to an array, that
  // array is no dictionary and so no page, hence the 0 there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bodies[1]);
    EXPECT_EQ(doc_of(c.bodies).page_count(), c.pages);
  }
}

// Page objects 5, 3 and 4 lie in the file in that order; the tree's root
// lists `kids`, and the catalog's /Extra refers to `referenced`.
std::vector<ObjectId> pages_with_kids(const std::string& kids, const std::string& referenced) {
  test::PdfBuilder b;
  // The references in /Extra make an object count as used without putting it into the page tree.
  b.add(1, "<< /Type /Catalog /Pages 2 0 R /Extra [" + referenced + "] >>");
  b.add(2, "<< /Type /Pages /Kids " + kids + " >>");
  // Writing 5 first makes the order in the file differ from the order of the numbers, so a result
  // sorted by number would be noticed.
  for (std::uint64_t id : {5, 3, 4}) b.add(id, "<< /Type /Page /Parent 2 0 R >>");
  b.finish_table("/Root 1 0 R");
  // The order of objects in the file is known only when real bytes are read, so doc_of would not
  // do here.
  auto doc = Document::open(test::to_bytes(b.text()));
  EXPECT_TRUE(doc) << doc.error().display();
  return doc ? doc->page_ids() : std::vector<ObjectId>{};
}

// The page list is kept between calls and checked against what changed
// since; after every kind of change it must be what a fresh walk finds (a
// copy of the document starts without a kept list).
TEST(Document, KeptPageListFollowsEveryChangeOfTheTree) {
  using Change = std::function<void(Document&)>;
  // Several changes write straight into the object map, without a Document method that could
  // announce them. The kept list must notice those as well.
  const std::vector<std::pair<std::string, Change>> changes = {
      {"a page's annotations", [](Document& d) { d.objects[{3, 0}].dict_of_mut()->set("Annots", Object::array({})); }},
      {"a page added", [](Document& d) { ASSERT_TRUE(d.add_page(100, 100)); }},
      {"a page removed", [](Document& d) { ASSERT_TRUE(d.remove_page(0)); }},
      {"kids reordered",
       [](Document& d) { d.objects[{2, 0}].dict_of_mut()->set("Kids", parse("[5 0 R 4 0 R 3 0 R]")); }},
      {"a missing kid appears", [](Document& d) { d.objects.emplace(ObjectId{9, 0}, parse("<< /Type /Page >>")); }},
      {"a page becomes a node", [](Document& d) { d.objects[{4, 0}] = parse("<< /Type /Pages /Kids [] >>"); }},
      {"a page erased", [](Document& d) { d.objects.erase(ObjectId{5, 0}); }},
      {"the catalog points elsewhere",
       [](Document& d) {
         d.objects.emplace(ObjectId{10, 0}, parse("<< /Type /Pages /Kids [3 0 R] /Count 1 >>"));
         d.objects[{1, 0}].dict_of_mut()->set("Pages", parse("10 0 R"));
       }},
      {"another root", [](Document& d) { d.root = ObjectId{6, 0}; }},
      {"the whole map replaced",
       [](Document& d) {
         // Here the map object itself is exchanged. Being a copy, the new one holds equal entries
         // except for page 3, so the missing page has to be noticed.
         ObjectMap other = d.objects;
         other.erase(ObjectId{3, 0});
         d.objects = std::move(other);
       }},
      {"a record restored",
       [](Document& d) {
         auto record = d.begin_record();
         ASSERT_TRUE(d.remove_page(1));
         (void)d.page_ids();
         // The page_ids call just before keeps a list of the shortened tree, and the restore has
         // to make that list out of date.
         d.restore(*record);
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // Kid 9 is missing at first, so four kids give three pages until one change supplies it.
    // Object 6 is a second catalog for the same tree, which lets the root move without changing
    // the pages.
    Document doc = doc_of({"<< /Type /Catalog /Pages 2 0 R >>",
                           "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 9 0 R] /Count 4 >>",
                           "<< /Type /Page /Parent 2 0 R >>", "<< /Type /Page /Parent 2 0 R >>",
                           "<< /Type /Page /Parent 2 0 R >>", "<< /Type /Catalog /Pages 2 0 R >>"});
    // This call fills the kept list. Without it the later calls would do their first walk after
    // the change and prove nothing.
    ASSERT_EQ(doc.page_count(), 3u);
    change(doc);
    // The copy is taken after the change and starts without a list, so its answer comes from a
    // full walk.
    const Document fresh = doc;
    EXPECT_EQ(doc.page_ids(), fresh.page_ids());
    EXPECT_EQ(doc.page_count(), fresh.page_count());
  }
}

TEST(Document, PagesTheTreeDoesNotListAreGatheredInFileOrder) {
  struct Case {
    std::string kids;
    std::string referenced;
    std::vector<std::uint64_t> pages;
  };
  // The tree is overruled when more page objects in use are unlisted than listed: two against one
  // replaces the list, one against two leaves it alone. Once overruled, the pages come in file
  // order, 5 3 4.
  const Case cases[] = {
      {"[]", "", {5, 3, 4}},
      {"7", "", {5, 3, 4}},  // not an array
      // Two unlisted page objects in use against one listed.
      {"[3 0 R]", "5 0 R 4 0 R", {5, 3, 4}},
      // Leftovers that nothing refers to are no pages.
      {"[3 0 R]", "", {3}},
      {"[4 0 R 3 0 R]", "5 0 R", {4, 3}},  // one stray page does not outvote the tree
      {"[5 0 R 3 0 R 4 0 R]", "", {5, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kids + " | " + c.referenced);
    std::vector<ObjectId> want;
    for (std::uint64_t id : c.pages) want.push_back({id, 0});
    EXPECT_EQ(pages_with_kids(c.kids, c.referenced), want);
  }
}

TEST(Document, DeepPageTreeDoesNotExhaustTheStack) {
  // 200,000 nested /Pages nodes with one page at the bottom.
  constexpr std::uint64_t kDepth = 200000;
  LoadedStructure s;
  s.objects.emplace(ObjectId{1, 0}, parse("<< /Type /Catalog /Pages 2 0 R >>"));
  // Object 2 names 3 as its kid, 3 names 4, and so on down to the page, object 200000. A walk with
  // one function call per level would need as many stack frames as there are nodes.
  for (std::uint64_t i = 2; i < kDepth; ++i) {
    s.objects.emplace(ObjectId{i, 0}, parse(fmt::format("<< /Type /Pages /Kids [{} 0 R] >>", i + 1)));
  }
  s.objects.emplace(ObjectId{kDepth, 0}, parse("<< /Type /Page /Parent 2 0 R >>"));
  s.trailer = *parse("<< /Root 1 0 R >>").as_dictionary();
  auto doc = Document::from_structure(std::move(s));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->page_count(), 1u);
  // Inheritance stops after 64 nodes and falls back to the default.
  EXPECT_EQ(doc->page_geometry(0)->media_box, kDefaultMediaBox);
}

// Counting pages is forgiving and gives 0 for a broken tree. check_content_access tells the
// reasons apart: a value that leads nowhere, an empty tree, a missing object or a document not yet
// decrypted.
TEST(Document, ContentAccessErrors) {
  Document not_resolvable = doc_of({"<< /Type /Catalog /Pages 5 >>"});
  EXPECT_EQ(not_resolvable.page_count(), 0u);
  EXPECT_EQ(not_resolvable.check_content_access().error(), PdfError::invalid_structure("/Pages not resolvable"));
  Document empty = doc_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] >>"});
  EXPECT_EQ(empty.check_content_access().error(), PdfError::no_pages());
  Document missing = doc_of({"<< /Type /Catalog /Pages 8 0 R >>"});
  EXPECT_EQ(missing.check_content_access().error(), PdfError::object_not_found(ObjectId{8, 0}));
  Document encrypted = doc_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>",
                               "<< /Type /Page >>"},
                              "<< /Root 1 0 R /Encrypt << >> >>");
  // The structure of an encrypted document can be read before it is decrypted, so the page is
  // counted. A bad index is also reported as such and not as missing decryption.
  EXPECT_EQ(encrypted.page_count(), 1u);
  EXPECT_EQ(encrypted.check_content_access().error(), PdfError::not_decrypted());
  EXPECT_EQ(encrypted.page_geometry(1).error(), PdfError::page_index(1, 1));
}

TEST(Document, ResolveFollowsAtMostTenReferences) {
  std::vector<std::string> bodies;
  // Object 1 refers to 2 and so on up to 10, which refers to 11, the number 5. Starting at object
  // 1, the tenth step reaches the reference to 11 and stops; starting at object 2, it reaches the
  // 5.
  for (int i = 1; i <= 10; ++i) bodies.push_back(fmt::format("{} 0 R", i + 1));
  bodies.push_back("5");
  Document doc = doc_of(bodies);
  EXPECT_EQ(doc.resolve(Object::reference({1, 0})), Object::reference({11, 0}));
  EXPECT_EQ(doc.resolve(Object::reference({2, 0})), Object::integer(5));
  // A missing object resolves to null. To tell it from an object that holds null, object_opt is
  // needed, which gives no pointer for it.
  EXPECT_TRUE(doc.resolve(Object::reference({50, 0})).is_null());
  EXPECT_TRUE(doc.object({50, 0}).is_null());
  EXPECT_FALSE(doc.object_opt({50, 0}));
  Document self = doc_of({"1 0 R"});
  // An object that refers to itself ends at the limit with the reference unchanged.
  EXPECT_EQ(self.resolve(Object::reference({1, 0})), Object::reference({1, 0}));
}

PageGeometry geometry(const std::string& page, const std::string& parent = "<< /Type /Pages /Kids [3 0 R] >>") {
  // The page is object 3. Objects 4 and 5 are a box and a number that the page can refer to, so
  // that box and single entry can also be given indirectly.
  Document doc = doc_of({"<< /Type /Catalog /Pages 2 0 R >>", parent, page, "[0 0 100 200]", "300"});
  auto g = doc.page_geometry(0);
  EXPECT_TRUE(g) << g.error().display();
  return g ? *g : PageGeometry();
}

TEST(Document, PageBoxes) {
  struct Case {
    std::string page;
    std::string parent_extra;
    PageBox media;
  };
  // The search goes up to the parent when the page's value is no array or its box has no area. An
  // array that is too short or holds a string ends the search instead, and the default box applies
  // although the parent has a good one. Of five entries the first four count.
  const Case cases[] = {
      {"", "/MediaBox [0 0 595 842]", {0, 0, 595, 842}},
      {"", "", kDefaultMediaBox},
      {"/MediaBox [0 0 612]", "/MediaBox [0 0 595 842]", kDefaultMediaBox},
      {"/MediaBox [0 0 300 400 5]", "", {0, 0, 300, 400}},
      {"/MediaBox [0 0 (a) 792]", "/MediaBox [0 0 595 842]", kDefaultMediaBox},
      {"/MediaBox [612 792 0 0]", "", {612, 792, 0, 0}},
      {"/MediaBox 4 0 R", "", {0, 0, 100, 200}},
      {"/MediaBox /Letter", "/MediaBox [0 0 595 842]", {0, 0, 595, 842}},
      {"/MediaBox [0 0 5 0 R 7.5]", "", {0, 0, 300, 7.5}},  // a number given by reference counts
      // A box without width or height counts as missing.
      {"/MediaBox [0 0 0 0]", "/MediaBox [0 0 595 842]", {0, 0, 595, 842}},
      {"/MediaBox [0 0 612 0]", "", kDefaultMediaBox},
      {"/MediaBox [10 0 10 792]", "/MediaBox [0 0 0 0]", kDefaultMediaBox},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page + " | " + c.parent_extra);
    PageGeometry g = geometry("<< /Type /Page /Parent 2 0 R " + c.page + " >>",
                              "<< /Type /Pages /Kids [3 0 R] " + c.parent_extra + " >>");
    EXPECT_EQ(g.media_box, c.media);
    // Corners in reverse order are kept as written, so the width needs the absolute value: from
    // 612 to 0 is still 612.
    EXPECT_EQ(g.width, std::abs(c.media[2] - c.media[0]));
  }
  // The crop box can be inherited, but the bleed and trim boxes cannot, so those on the parent
  // must not show up on the page.
  PageGeometry bleed = geometry("<< /Type /Page /Parent 2 0 R /CropBox [0 0 300 500] >>",
                                "<< /Type /Pages /Kids [3 0 R] /BleedBox [0 0 1 1] /TrimBox [0 0 1 1] >>");
  EXPECT_FALSE(bleed.bleed_box);
  EXPECT_FALSE(bleed.trim_box);
  EXPECT_EQ(bleed.crop_box, (PageBox{0, 0, 300, 500}));
  // A /Parent chain that leads back to the page ends with the default.
  Document loop = doc_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>",
                          "<< /Type /Page /Parent 3 0 R >>"});
  EXPECT_EQ(loop.page_geometry(0)->media_box, kDefaultMediaBox);
}

// The list of all geometries and the single lookup have to agree, whichever nodes the values come
// from.
TEST(Document, AllGeometriesMatchThePageByPageLookup) {
  Document doc = doc_of({"<< /Type /Catalog /Pages 2 0 R >>",
                         "<< /Type /Pages /Kids [3 0 R 4 0 R] /MediaBox [0 0 595 842] /Rotate 90 >>",
                         "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /CropBox [0 0 10 10] >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 2] >>",
                         "<< /Type /Page /Parent 3 0 R /Rotate 180 >>", "<< /Type /Page /Parent 3 0 R >>"});
  // The pages come in tree order: node 3 first with objects 5 and 6, then object 4. Page 5 has its
  // own rotation, page 6 takes the crop box of node 3, and page 4 has its own media box but the
  // rotation of the root.
  const std::vector<PageGeometry> all = doc.page_geometries();
  ASSERT_EQ(all.size(), 3u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    auto one = doc.page_geometry(i);
    ASSERT_TRUE(one);
    EXPECT_EQ(all[i].media_box, one->media_box);
    EXPECT_EQ(all[i].crop_box, one->crop_box);
    EXPECT_EQ(all[i].rotate, one->rotate);
  }
  EXPECT_EQ(all[0].rotate, 180);
  EXPECT_EQ(all[1].crop_box, (PageBox{0, 0, 10, 10}));
  EXPECT_EQ(all[2].media_box, (PageBox{0, 0, 1, 2}));
  EXPECT_EQ(all[2].rotate, 90);
}

TEST(Document, RotationUserUnitAndDisplaySize) {
  struct Case {
    std::string page;
    std::string parent_extra;
    std::int64_t rotate;
    std::int64_t rotation;
  };
  // The angle is rounded to the nearest quarter turn, halves away from zero: 45 gives 90, -45
  // gives -90 and 135 gives 180. rotate keeps whole turns, while rotation() brings the angle into
  // 0 to 270, so 450 becomes 90. A name instead of a number gives 0 and hides the parent's value.
  const Case cases[] = {
      {"/Rotate 45", "", 90, 90},     {"/Rotate 44", "", 0, 0},       {"/Rotate -45", "", -90, 270},
      {"/Rotate 450", "", 450, 90},   {"/Rotate 135", "", 180, 180},  {"", "/Rotate 270", 270, 270},
      {"/Rotate /Ninety", "/Rotate 90", 0, 0}, {"/Rotate 89.6", "", 90, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page + " | " + c.parent_extra);
    PageGeometry g = geometry("<< /Type /Page /Parent 2 0 R " + c.page + " >>",
                              "<< /Type /Pages /Kids [3 0 R] " + c.parent_extra + " >>");
    EXPECT_EQ(g.rotate, c.rotate);
    EXPECT_EQ(g.rotation(), c.rotation);
  }
  // A user unit has to be a number above zero; anything else here counts as 1.
  const std::pair<std::string, double> units[] = {{"0", 1.0}, {"-2", 1.0}, {"/Big", 1.0}, {"2.5", 2.5}, {"3", 3.0}};
  for (const auto& [value, want] : units) {
    EXPECT_EQ(geometry("<< /Type /Page /UserUnit " + value + " >>").user_unit, want) << value;
  }
  PageGeometry g = geometry("<< /Type /Page /MediaBox [0 0 612 792] /CropBox [0 0 300 500] /Rotate 90 >>");
  // The displayed size comes from the crop box, 300 by 500, with the sides exchanged for the
  // quarter turn. width still describes the media box before rotation.
  EXPECT_EQ(g.display_width(), 500);
  EXPECT_EQ(g.display_height(), 300);
  EXPECT_EQ(g.width, 612);
}

TEST(Document, InheritanceReachesSixtyThreeAncestors) {
  // The page is object 3; ancestors 4, 5, ... each the parent of the one
  // before. /Rotate sits on ancestor number `level`.
  auto rotate_at = [](int level) {
    LoadedStructure s;
    s.objects.emplace(ObjectId{1, 0}, parse("<< /Type /Catalog /Pages 2 0 R >>"));
    s.objects.emplace(ObjectId{2, 0}, parse("<< /Type /Pages /Kids [3 0 R] >>"));
    s.objects.emplace(ObjectId{3, 0}, parse("<< /Type /Page /Parent 4 0 R >>"));
    // Ancestor i is object 3 + i and names 4 + i as its parent. Seventy of them reach beyond the
    // limit, so the search ends because of the limit and not because the chain does.
    for (int i = 1; i <= 70; ++i) {
      std::string extra = i == level ? "/Rotate 90 /MediaBox [0 0 10 10]" : "";
      s.objects.emplace(ObjectId{static_cast<std::uint64_t>(3 + i), 0},
                        parse(fmt::format("<< /Parent {} 0 R {} >>", 4 + i, extra)));
    }
    s.trailer = *parse("<< /Root 1 0 R >>").as_dictionary();
    Document doc = *Document::from_structure(std::move(s));
    return *doc.page_geometry(0);
  };
  // The page itself is the first of the 64 nodes looked at, which leaves 63 ancestors. A value on
  // the 64th is no longer seen, and the defaults apply.
  EXPECT_EQ(rotate_at(63).rotate, 90);
  EXPECT_EQ(rotate_at(63).media_box, (PageBox{0, 0, 10, 10}));
  EXPECT_EQ(rotate_at(64).rotate, 0);
  EXPECT_EQ(rotate_at(64).media_box, kDefaultMediaBox);
}

TEST(Document, MatrixInvert) {
  // The inverse first takes away the shift and then halves, so its own shift is -10 / 2 = -5 and
  // -20 / 2 = -10. The second matrix has determinant 1 * 4 - 2 * 2 = 0 and therefore no inverse.
  EXPECT_EQ(matrix_invert({2, 0, 0, 2, 10, 20}), (Matrix{0.5, 0, 0, 0.5, -5, -10}));
  EXPECT_FALSE(matrix_invert({1, 2, 2, 4, 0, 0}));
}

TEST(Document, LooksLinearizedOnlyInTheFirst4096Bytes) {
  // The marker is 11 bytes long. Starting at 4085 it ends exactly at byte 4096; one position later
  // its last letter falls outside. The text is longer than that, so the limit decides and not the
  // end of the data.
  auto with_marker_at = [](std::size_t at) {
    std::string text(5000, ' ');
    text.replace(at, 11, "/Linearized");
    return looks_linearized(as_bytes(text));
  };
  EXPECT_TRUE(with_marker_at(4085));
  EXPECT_FALSE(with_marker_at(4086));
}

TEST(Document, GuardTurnsFaultsIntoErrors) {
  // An exception from the opening function must come back as an ordinary error result, with its
  // message added. The second function throws a plain int, which has no message, so a fixed text
  // takes its place.
  auto boom = [](ByteSpan, const StreamSource*) -> Result<Document> {
    throw std::out_of_range("index 7 past the end");
  };
  auto r = catch_open("open", {}, boom);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Invalid or corrupted PDF structure: could not open this file: index 7 past the end");
  auto unknown = [](ByteSpan, const StreamSource*) -> Result<Document> { throw 42; };
  EXPECT_EQ(catch_open("open", {}, unknown).error(),
            PdfError::invalid_structure("could not open this file: internal error"));
}

TEST(Document, AgreesWithPdfinfoOnAQpdfMerge) {
  if (!test::have_program("qpdf") || !test::have_program("pdfinfo")) GTEST_SKIP() << "qpdf or pdfinfo missing";
  test::TempDir dir("document-merge");
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // The box and the rotation sit on the tree node, so the merge has to carry them over to the
  // pages. The second page has its own -90, which must win over the inherited 90.
  b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 595 842] /Rotate 90 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /CropBox [10 20 300 400.5] >>");
  b.add(4, "<< /Type /Page /Parent 2 0 R /Rotate -90 >>");
  b.finish_table("/Root 1 0 R");
  test::write_file(dir.path() / "a.pdf", b.text());
  test::write_file(dir.path() / "b.pdf", test::simple_pdf(3));
  auto merged = dir.path() / "m.pdf";
  auto r = test::run_command(fmt::format("qpdf --empty --pages {} {} -- {}", test::shell_quote((dir.path() / "a.pdf").string()),
                                         test::shell_quote((dir.path() / "b.pdf").string()), test::shell_quote(merged.string())));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  Bytes bytes = test::read_file(merged);
  auto doc = Document::open(bytes);
  ASSERT_TRUE(doc) << doc.error().display();
  auto info = test::run_command("pdfinfo -box -f 1 -l 5 " + test::shell_quote(merged.string()));
  // The merged file has the two pages from here and three from simple_pdf. pdfinfo counts pages
  // from 1, so its page 1 is index 0, and index 4 is the last page of the second file.
  EXPECT_NE(info.output.find(fmt::format("Pages:           {}", doc->page_count())), std::string::npos) << info.output;
  auto g0 = *doc->page_geometry(0);
  EXPECT_NE(info.output.find(fmt::format("Page    1 rot:   {}", g0.rotation())), std::string::npos);
  EXPECT_NE(info.output.find("Page    1 CropBox:      10.00    20.00   300.00   400.50"), std::string::npos);
  // -90 is the same as 270 within one turn, and pdfinfo reports it in that form.
  EXPECT_EQ(doc->page_geometry(1)->rotation(), 270);
  EXPECT_NE(info.output.find("Page    2 rot:   270"), std::string::npos);
  EXPECT_EQ(doc->page_geometry(4)->media_box, (PageBox{0, 0, 612, 792}));
}

}  // namespace
}  // namespace parvela::engine

namespace parvela::engine {
namespace {

// qpdf's linearized files keep the page tree outside the first-page section;
// the fast open must still give every page.
TEST(Document, OpenFastOfALinearizedFileFindsItsPages) {
  if (!test::have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  test::TempDir dir("open-fast");
  test::write_file(dir.path() / "in.pdf", test::simple_pdf(3));
  auto r = test::run_command("qpdf --linearize " + test::shell_quote((dir.path() / "in.pdf").string()) + " " +
                             test::shell_quote((dir.path() / "lin.pdf").string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const Bytes bytes = test::read_file(dir.path() / "lin.pdf");
  // Makes sure that the file really carries the mark of a linearized file; otherwise the test
  // would not cover the case it is about.
  ASSERT_TRUE(looks_linearized(bytes));
  auto doc = Document::open_fast(bytes);
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(doc->page_count(), 3u);
}

}  // namespace
}  // namespace parvela::engine

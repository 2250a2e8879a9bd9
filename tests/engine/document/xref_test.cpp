#include "engine/document/xref.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "engine/document/document.h"
#include "engine/syntax/filters.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

using test::PdfBuilder;
using test::simple_pdf;

Result<LoadedStructure> load(const std::string& text, const LoadLimits& limits = {}) {
  return load_structure(as_bytes(text), limits);
}

std::size_t pages_of(const std::string& text) {
  auto doc = Document::open(as_bytes(text));
  EXPECT_TRUE(doc) << doc.error().display();
  return doc ? doc->page_count() : 0;
}

const Object* find(const LoadedStructure& s, std::uint64_t id, std::uint16_t gen = 0) {
  auto it = s.objects.find(ObjectId{id, gen});
  return it == s.objects.end() ? nullptr : &it->second;
}

// A two-revision file: object 5 is (first), then the update rewrites it.
PdfBuilder two_revisions() {
  PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R >>");
  b.add(5, "(first)");
  b.finish_table("/Root 1 0 R");
  b.add(5, "(second)");
  b.finish_table("/Root 1 0 R");
  return b;
}

TEST(Xref, ClassicTableLoadsObjectsAndTrailer) {
  auto s = load(simple_pdf(3));
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->version, "1.7");
  EXPECT_EQ(s->objects.size(), 5u);
  ASSERT_TRUE(s->trailer.get("Root"));
  EXPECT_EQ(s->trailer.get("Root")->as_reference(), (ObjectId{1, 0}));
  EXPECT_FALSE(s->linearization);
}

TEST(Xref, NewestRevisionWinsAndFreeEntryDeletes) {
  PdfBuilder b = two_revisions();
  auto s = load(b.text());
  ASSERT_TRUE(s);
  ASSERT_TRUE(find(*s, 5));
  EXPECT_EQ(*find(*s, 5)->as_string(), "second");

  // A third revision deletes object 5: it must not come back from the older
  // sections, nor from the object scan that a broken catalog triggers.
  b.mark_free(5);
  b.finish_table("/Root 1 0 R");
  s = load(b.text());
  ASSERT_TRUE(s);
  EXPECT_FALSE(find(*s, 5));
  PdfBuilder broken = two_revisions();
  broken.mark_free(5);
  broken.finish_table("/Root 9 0 R");
  s = load(broken.text());
  ASSERT_TRUE(s);
  EXPECT_FALSE(find(*s, 5));
  EXPECT_TRUE(find(*s, 1));
}

TEST(Xref, ObjectStreamsAndNewestCompressedEntry) {
  PdfBuilder b;
  b.add(3, "<< /Type /Page /Parent 2 0 R >>");
  b.add(6, "(old)");
  b.add_object_stream(10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                           {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                           {6, "(new)"}});
  b.finish_xref_stream(11, "/Root 1 0 R");
  auto s = load(b.text());
  ASSERT_TRUE(s) << s.error().display();
  ASSERT_TRUE(find(*s, 1));
  EXPECT_EQ(find(*s, 1)->dict_get_name("Type"), "Catalog");
  // Object 6 is listed as compressed in this (only) section, so the member
  // wins over the stray in-use body.
  ASSERT_TRUE(find(*s, 6));
  EXPECT_EQ(*find(*s, 6)->as_string(), "new");
  EXPECT_EQ(pages_of(b.text()), 1u);

  // An update that moves object 6 back into a plain body, then one that
  // packs it again: the newest section decides each time.
  b.add(6, "(newer)");
  b.finish_xref_stream(12, "/Root 1 0 R");
  s = load(b.text());
  ASSERT_TRUE(s);
  EXPECT_EQ(*find(*s, 6)->as_string(), "newer");
  b.add_object_stream(13, {{6, "(newest)"}});
  b.finish_xref_stream(14, "/Root 1 0 R");
  s = load(b.text());
  ASSERT_TRUE(s);
  EXPECT_EQ(*find(*s, 6)->as_string(), "newest");
}

// Members of object streams count in what the load works out from all its
// objects: their references send it scanning for objects no entry lists,
// and their pages take the stream's place in the file, in stream order.
TEST(Xref, ObjectStreamMembersCountInTheChecksOfTheLoad) {
  PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R >>");
  b.add_object_stream(10, {{2, "<< /Type /Pages /Kids [3 0 R 5 0 R 4 0 R 7 0 R] /Count 4 >>"},
                           {5, "<< /Type /Page /Parent 2 0 R >>"},
                           {4, "<< /Type /Page /Parent 2 0 R >>"}});
  b.add(7, "<< /Type /Page /Parent 2 0 R >>");
  b.finish_xref_stream(11, "/Root 1 0 R");
  auto s = load(b.text());
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_FALSE(s->repaired);
  const std::vector<ObjectId> in_file_order{{3, 0}, {5, 0}, {4, 0}, {7, 0}};
  EXPECT_EQ(s->page_objects, in_file_order);

  // A member refers to a font that sits after the last section, unlisted.
  PdfBuilder font;
  font.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  font.add_object_stream(10, {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                              {3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 9 0 R >> >> >>"}});
  font.finish_xref_stream(11, "/Root 1 0 R");
  std::string text = font.text() + "9 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n";
  s = load(text);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_TRUE(s->repaired);
  ASSERT_TRUE(find(*s, 9));
  EXPECT_EQ(find(*s, 9)->dict_get_name("BaseFont"), "Helvetica");
  EXPECT_EQ(s->page_objects, (std::vector<ObjectId>{{3, 0}}));
}

TEST(Xref, HybridTableKeepsObjectsItsStreamLists) {
  // The table marks the packed objects free for old readers; /XRefStm lists
  // them as compressed.
  PdfBuilder b;
  std::size_t o3 = b.add(3, "<< /Type /Page /Parent 2 0 R >>");
  std::size_t o10 = 0;
  b.add_object_stream(10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}});
  o10 = b.offset_of(10);
  std::string rows;
  auto row = [&](int type, std::uint32_t a, std::uint16_t c) {
    rows += static_cast<char>(type);
    for (int sh = 24; sh >= 0; sh -= 8) rows += static_cast<char>((a >> sh) & 0xFF);
    rows += static_cast<char>(c >> 8);
    rows += static_cast<char>(c & 0xFF);
  };
  row(2, 10, 0);
  row(2, 10, 1);
  std::size_t stm = b.text().size();
  b.append_raw(fmt::format("11 0 obj\n<< /Type /XRef /W [1 4 2] /Index [1 2] /Size 12 /Length {} >>\nstream\n",
                           rows.size()));
  b.append_raw(rows);
  b.append_raw("\nendstream\nendobj\n");
  std::size_t table = b.text().size();
  b.append_raw(fmt::format(
      "xref\n0 4\n0000000000 65535 f \n0000000000 00000 f \n0000000000 00000 f \n{:010} 00000 n \n"
      "10 1\n{:010} 00000 n \ntrailer\n<< /Size 12 /Root 1 0 R /XRefStm {} >>\nstartxref\n{}\n%%EOF\n",
      o3, o10, stm, table));
  auto s = load(b.text());
  ASSERT_TRUE(s);
  EXPECT_TRUE(find(*s, 1));
  EXPECT_TRUE(find(*s, 2));
  EXPECT_EQ(pages_of(b.text()), 1u);
}

TEST(Xref, StreamRowsFollowWidthsAndIndex) {
  struct Case {
    std::string w;
    std::string index;  // empty: no /Index
    std::string rows;
    std::size_t entries;
  };
  const std::string r1 = std::string("\x01\x00\x10\x00", 4);  // type 1, offset 16, gen 0
  const Case cases[] = {
      {"[1 2 1]", "", r1 + r1 + r1, 3},                               // /Size covers 0..2
      {"[0 2 1]", "", std::string("\x00\x10\x00", 3), 1},             // no type field: in use
      {"[1 2 1]", "[5 2]", std::string("\x03\x00\x00\x00", 4) + r1, 1},  // type 3 row uses a number
      {"[1 2 1]", "", r1 + r1.substr(0, 2), 1},                       // ends in the middle of a row
      {"[0 0 0]", "", "", 0},                                         // zero width: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w + " " + c.index);
    std::string index = c.index.empty() ? "" : " /Index " + c.index;
    std::string text = fmt::format("1 0 obj\n<< /Type /XRef /W {} /Size 3{} /Length {} >>\nstream\n{}\nendstream\n",
                                   c.w, index, c.rows.size(), c.rows);
    Parser p(as_bytes(text));
    XrefWalk walk;
    auto s = parse_xref_stream(p, walk);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(s->entries.size(), c.entries);
    if (c.index == "[5 2]") {
      EXPECT_EQ(s->entries.at(0).id, 6u);
    }
  }
  const std::pair<std::string, std::string> errors[] = {
      {"/Size 3", "XRef stream missing /W"},
      {"/W [1 2] /Size 3", "XRef /W must have 3 entries"},
      {"/W [1 2 1]", "Missing /Size in xref stream"},
      {"/W [1 -2 1] /Size 3", "XRef /W value -2 out of range"},
  };
  for (const auto& [dict, message] : errors) {
    std::string text = fmt::format("1 0 obj\n<< {} /Length 0 >>\nstream\n\nendstream\n", dict);
    Parser p(as_bytes(text));
    XrefWalk walk;
    auto s = parse_xref_stream(p, walk);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), PdfError::invalid_structure(message));
  }
}

TEST(Xref, TableEntriesAndErrors) {
  std::string table = "xref\n0 3\n0000000000 65535 f \n0000000009 00000 x \n0000000009 00002 n\r\ntrailer << /Size 3 >>";
  Parser p(as_bytes(table));
  XrefWalk walk;
  auto s = parse_xref_table(p, walk);
  ASSERT_TRUE(s) << s.error().display();
  ASSERT_EQ(s->entries.size(), 3u);
  EXPECT_EQ(s->entries[0].kind, XrefKind::Free);
  EXPECT_EQ(s->entries[1].kind, XrefKind::Free);
  EXPECT_EQ(s->entries[2].kind, XrefKind::InUse);
  EXPECT_EQ(s->entries[2].gen, 2);

  Parser short_count(as_bytes("xref\n0 5\n0000000000 65535 f \ntrailer << >>"));
  EXPECT_EQ(parse_xref_table(short_count, walk).error().kind, PdfErrorKind::Parse);
  Parser not_dict(as_bytes("xref\n0 0\ntrailer [1]"));
  EXPECT_EQ(parse_xref_table(not_dict, walk).error(), PdfError::invalid_structure("Trailer must be a dictionary"));
  Parser truncated(as_bytes("xref\n0 1\n0000000000 65535"));
  EXPECT_EQ(parse_xref_table(truncated, walk).error(), PdfError::xref_corrupted());
}

TEST(Xref, EntryPointingAtAnotherObjectLoadsThatObject) {
  std::string text = simple_pdf(1);
  // Point the entry of object 3 (the page) at object 1's header.
  PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.append_raw(fmt::format("xref\n0 4\n0000000000 65535 f \n{:010} 00000 n \n{:010} 00000 n \n{:010} 00003 n \n", 
                           b.offset_of(1), b.offset_of(2), b.offset_of(1)));
  std::size_t xref = b.text().find("xref\n0 4");
  b.append_raw(fmt::format("trailer << /Size 4 /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", xref));
  auto s = load(b.text());
  ASSERT_TRUE(s);
  EXPECT_TRUE(find(*s, 1));
  EXPECT_FALSE(find(*s, 3, 3));
}

TEST(Xref, ChainLoopsAndLongChainsEnd) {
  // /Prev pointing at the section itself.
  PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  std::size_t xref = b.text().size();
  b.append_raw(fmt::format("xref\n0 3\n0000000000 65535 f \n{:010} 00000 n \n{:010} 00000 n \n"
                           "trailer << /Size 3 /Root 1 0 R /Prev {} /XRefStm {} >>\nstartxref\n{}\n%%EOF\n",
                           b.offset_of(1), b.offset_of(2), xref, xref, xref));
  auto s = load(b.text());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->objects.size(), 2u);

  // Twenty revisions, read with a limit of five sections: the newest five
  // are read, the chain ends there, and the catalog (listed only in the
  // oldest section) is found by the object scan.
  PdfBuilder chain = two_revisions();
  for (int i = 0; i < 18; ++i) {
    chain.add(static_cast<std::uint64_t>(100 + i), "null");
    chain.finish_table("/Root 1 0 R");
  }
  LoadLimits limits;
  limits.max_xref_sections = 5;
  s = load(chain.text(), limits);
  ASSERT_TRUE(s);
  EXPECT_TRUE(find(*s, 117));
  EXPECT_TRUE(find(*s, 1));
  XrefWalk walk;
  walk.limits = limits;
  Parser p(as_bytes(chain.text()));
  auto section = read_xref_section(p, chain.text().rfind("\nxref\n") + 1, walk);
  ASSERT_TRUE(section);
  EXPECT_EQ(walk.sections, 6u);  // the sixth was refused
}

TEST(Xref, ThousandRevisionsAreAllRead) {
  PdfBuilder b = two_revisions();
  for (std::uint64_t i = 0; i < 1000; ++i) {
    b.add(100 + i, fmt::format("{}", i));
    b.finish_table("/Root 1 0 R");
  }
  auto s = load(b.text());
  ASSERT_TRUE(s);
  EXPECT_TRUE(find(*s, 100));
  EXPECT_TRUE(find(*s, 1099));
  EXPECT_EQ(*find(*s, 5)->as_string(), "second");
}

TEST(Xref, FindObjectHeader) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> id;
  };
  const Case cases[] = {
      {"12 0 obj", 12},       {"\n12  3 obj", 12}, {"12\t0 obj", 12}, {"x12 0 obj", std::nullopt},
      {"12 0\tobj", std::nullopt}, {"120 obj", std::nullopt}, {"0 obj", std::nullopt},
      {"1 99999 obj", std::nullopt}, {"99999999999999999999999 0 obj", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::size_t pos = c.text.find(" obj");
    if (pos == std::string::npos) {
      EXPECT_FALSE(c.id);
      continue;
    }
    auto h = find_object_header(as_bytes(c.text), pos);
    ASSERT_EQ(h.has_value(), c.id.has_value());
    if (h) {
      EXPECT_EQ(h->id, *c.id);
    }
  }
  EXPECT_EQ(parse_object_stream_header("1 0 x 2 15 +3"), (std::vector<std::uint64_t>{1, 0, 2, 15, 3}));
}

TEST(Xref, ObjectStreamHeaderEdgeCases) {
  auto members = [](const std::string& header, int n) {
    std::string body = "(a)\n(b)\n(c)\n";
    PdfBuilder b;
    b.add_stream(10, fmt::format("/Type /ObjStm /N {} /First {}", n, header.size()), header + body);
    b.finish_table("");
    auto s = load_structure(as_bytes(b.text()));
    std::size_t count = 0;
    for (std::uint64_t id : {1, 2, 3}) count += s->objects.contains(ObjectId{id, 0});
    return count;
  };
  EXPECT_EQ(members("1 0 x 2 4 ", 2), 2u);
  EXPECT_EQ(members("1 0 2 4 3 ", 3), 0u);   // five integers for three pairs
  EXPECT_EQ(members("1 8 2 4 3 0 ", 3), 3u);  // offsets need not ascend
}

TEST(Xref, RepairRebuildsDamagedFiles) {
  std::string good = simple_pdf(4);
  std::string bad_startxref = good;
  bad_startxref.replace(bad_startxref.rfind("startxref\n") + 10, 1, "9");
  std::string zeroed = good;
  std::size_t x = zeroed.find("xref\n");
  std::size_t t = zeroed.find("startxref");
  std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(x), zeroed.begin() + static_cast<std::ptrdiff_t>(t), '\0');
  std::string truncated = good.substr(0, good.find("xref\n") + 20);
  std::string far_startxref = good + std::string(70000, ' ');
  for (const std::string* text : {&bad_startxref, &zeroed, &truncated, &far_startxref}) {
    EXPECT_EQ(pages_of(*text), 4u);
  }

  // Two bodies of object 4 and no usable table: the later one wins.
  std::string twice = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                      "2 0 obj << /Type /Pages /Kids [4 0 R] >> endobj\n"
                      "4 0 obj << /Type /Page /V 1 >> endobj\n4 0 obj << /Type /Page /V 2 >> endobj\n"
                      "trailer << /Root 1 0 R >>\n";
  auto s = load(twice);
  ASSERT_TRUE(s);
  EXPECT_EQ(find(*s, 4)->dict_get("V")->as_integer(), 2);
}

TEST(Xref, RepairPrefersTheNewestRevision) {
  // An update that adds a page, with a broken startxref: the repair must
  // read the newest table (which chains to the older one), not the first.
  PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R >>");
  b.finish_table("/Root 1 0 R");
  b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
  b.add(4, "<< /Type /Page /Parent 2 0 R >>");
  b.finish_table("/Root 1 0 R");
  std::string text = b.text();
  text.replace(text.rfind("startxref\n") + 10, 1, "x");
  EXPECT_EQ(pages_of(text), 2u);

  // A third update cut off inside its table, repaired: its objects still
  // win over the older revisions the readable tables describe.
  b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
  b.add(5, "<< /Type /Page /Parent 2 0 R >>");
  b.finish_table("/Root 1 0 R");
  std::string cut = b.text().substr(0, b.text().rfind("\nxref\n") + 12);
  cut.replace(cut.rfind("startxref\n") + 10, 1, "x");
  EXPECT_EQ(pages_of(cut), 3u);
}

TEST(Xref, RepairErrors) {
  auto header_only = Document::open(as_bytes("%PDF-1.4\nthis is not a pdf body at all\n"));
  ASSERT_FALSE(header_only);
  EXPECT_EQ(header_only.error().display(),
            "Invalid or corrupted PDF structure: Could not find trailer dictionary during repair");
  auto no_objects = Document::open(as_bytes("%PDF-1.4\ntrailer << /Root 1 0 R >>\n"));
  ASSERT_FALSE(no_objects);
  EXPECT_EQ(no_objects.error(), PdfError::invalid_structure("No objects found during repair"));
  auto text = Document::open(as_bytes("Just some text\nwith lines\n"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().display(), "Invalid PDF header: expected %PDF-x.y");
}

TEST(Xref, StreamsWithoutEndstreamStopAtTheNextObject) {
  // Thousands of streams that never end, in a file without a table: each
  // used to copy the rest of the file, quadratic in time and memory.
  std::string text = "%PDF-1.4\n";
  for (int i = 1; i <= 5000; ++i) text += fmt::format("{} 0 obj << /Length 999999 >> stream\nabc\n", i);
  text += "trailer << /Root 1 0 R >>\n";
  auto s = load(text);
  ASSERT_TRUE(s) << s.error().display();
  ASSERT_TRUE(find(*s, 1));
  ASSERT_TRUE(find(*s, 1)->as_stream());
  EXPECT_LT(find(*s, 1)->as_stream()->data.size(), 10u);
}

TEST(Xref, EncryptedObjectStreamsWaitForTheSecurityHandler) {
  // An encrypted file's object stream keeps its filtered data and stays
  // packed, its entries remembered; once the security handler has decrypted
  // the data, expand_object_streams unpacks it (decoding the filter).
  std::string header = "1 0 2 34 ";
  std::string body = "<< /Type /Catalog /Pages 2 0 R >>\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\n";
  auto packed = flate_encode(as_bytes(header + body));
  ASSERT_TRUE(packed);
  PdfBuilder b;
  b.add(3, "<< /Type /Page /Parent 2 0 R >>");
  b.add(6, "<< /Filter /Standard >>");
  b.add_stream(10, fmt::format("/Type /ObjStm /N 2 /First {} /Filter /FlateDecode", header.size()),
               std::string(packed->begin(), packed->end()));
  b.mark_compressed(1, 10, 0);
  b.mark_compressed(2, 10, 1);
  b.finish_xref_stream(12, "/Root 1 0 R /Encrypt 6 0 R");
  auto s = load(b.text());
  ASSERT_TRUE(s) << s.error().display();
  ASSERT_TRUE(find(*s, 10));
  EXPECT_TRUE(find(*s, 10)->dict_get("Filter"));
  EXPECT_FALSE(find(*s, 1));
  ASSERT_EQ(s->compressed_entries.size(), 2u);
  expand_object_streams(s->compressed_entries, s->objects);
  ASSERT_TRUE(find(*s, 1));
  EXPECT_EQ(find(*s, 1)->dict_get_name("Type"), "Catalog");
  EXPECT_TRUE(find(*s, 2));
}

TEST(Xref, LinearizationValues) {
  struct Case {
    std::string dict;
    LinearizationInfo want;
  };
  const Case cases[] = {
      {"/Linearized 1 /O 12 /E -5 /N 10000000000", {std::nullopt, 12, 0, 4294967295u, std::nullopt, 1.0}},
      {"/Linearized true /O 12 0 R /H [1 2]", {ObjectId{12, 0}, std::nullopt, std::nullopt, std::nullopt,
                                                 std::nullopt, 1.0}},
      {"/Linearized 1.5 /H 7.9", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, 7u, 1.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    ObjectMap objects;
    std::string text = "<< " + c.dict + " >>";
    Parser p(as_bytes(text));
    objects.emplace(ObjectId{1, 0}, *p.parse_object(0));
    EXPECT_EQ(read_linearization(objects), c.want);
  }
  ObjectMap elsewhere;
  elsewhere.emplace(ObjectId{2, 0}, Object::dictionary({}));
  EXPECT_FALSE(read_linearization(elsewhere));
}

}  // namespace
}  // namespace parvela::engine

namespace parvela::engine {
namespace {

// Files rewritten by qpdf, a loader we did not write, as fixtures.
class XrefQpdf : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_program("qpdf")) GTEST_SKIP() << "qpdf not installed";
    test::write_file(dir_.path() / "in.pdf", simple_pdf(7));
  }
  std::string rewrite(const std::string& args) {
    auto out = dir_.path() / "out.pdf";
    auto r = test::run_command(fmt::format("qpdf {} {} {}", args, test::shell_quote((dir_.path() / "in.pdf").string()),
                                           test::shell_quote(out.string())));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    Bytes b = test::read_file(out);
    return std::string(b.begin(), b.end());
  }
  // Object numbers qpdf lists as compressed.
  std::size_t compressed_in(const std::string& text, const std::string& password_args) {
    test::write_file(dir_.path() / "probe.pdf", text);
    auto r = test::run_command(fmt::format("qpdf {} --show-xref {}", password_args,
                                           test::shell_quote((dir_.path() / "probe.pdf").string())));
    std::size_t n = 0;
    for (std::size_t pos = r.output.find(": compressed"); pos != std::string::npos;
         pos = r.output.find(": compressed", pos + 1)) {
      ++n;
    }
    return n;
  }
  test::TempDir dir_{"xref-qpdf"};
};

TEST_F(XrefQpdf, ObjectStreamsAndLinearizedFiles) {
  EXPECT_EQ(pages_of(rewrite("--object-streams=generate")), 7u);
  std::string linear = rewrite("--linearize");
  ASSERT_TRUE(looks_linearized(as_bytes(linear)));
  auto fast = Document::open_fast(as_bytes(linear));
  ASSERT_TRUE(fast) << fast.error().display();
  EXPECT_EQ(fast->page_count(), 7u);
  std::string linear_streams = rewrite("--linearize --object-streams=generate");
  auto fast2 = Document::open_fast(as_bytes(linear_streams));
  ASSERT_TRUE(fast2) << fast2.error().display();
  EXPECT_EQ(fast2->page_count(), 7u);
}

TEST_F(XrefQpdf, EncryptedFilesKeepRawStreamsAndPackedObjects) {
  std::string enc = rewrite("--encrypt user owner 256 -- --object-streams=generate");
  auto s = load_structure(as_bytes(enc));
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_TRUE(s->trailer.contains("Encrypt"));
  // Nothing may go missing: every compressed object is remembered, and its
  // object stream is kept with its encrypted data and its filter.
  std::size_t compressed = compressed_in(enc, "--password=user");
  ASSERT_GT(compressed, 0u);
  EXPECT_EQ(s->compressed_entries.size(), compressed);
  for (const XrefEntry& e : s->compressed_entries) {
    auto it = s->objects.find(ObjectId{e.offset, 0});
    ASSERT_NE(it, s->objects.end());
    ASSERT_TRUE(it->second.as_stream());
    EXPECT_TRUE(it->second.dict_get("Filter"));
    EXPECT_FALSE(s->objects.contains(ObjectId{e.id, 0}));
  }
  auto doc = Document::from_structure(std::move(*s));
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(doc->check_content_access().error(), PdfError::not_decrypted());
}

}  // namespace
}  // namespace parvela::engine

namespace parvela::engine {
namespace {

// Bytes inserted after the table was written leave the later offsets short
// and the startxref pointing nowhere; repair finds the table but must take
// the objects where they really are. The catalog and page tree still resolve,
// so nothing else sends the loader looking.
TEST(Repair, TableWithShiftedOffsetsUsesTheScannedObjects) {
  std::string text = test::simple_pdf(3);
  text.insert(text.find("4 0 obj"), "% " + std::string(60, '-') + "\n");
  auto doc = Document::open(as_bytes(text));
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(doc->page_count(), 3u);
}

}  // namespace
}  // namespace parvela::engine

namespace parvela::engine {
namespace {

// Some producers write objects after the table that lists the others; a
// reference to a number the table does not mention sends the loader scanning.
TEST(Xref, ObjectsMissingFromAnIntactTableAreFoundByScanning) {
  test::PdfBuilder b("1.7");
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Font << /F1 9 0 R >> >> >>");
  b.finish_table("/Root 1 0 R");
  std::string text = b.text();
  text += "9 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n";
  auto doc = Document::open(as_bytes(text));
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(doc->object({9, 0}).dict_get_name("BaseFont"), "Helvetica");
}

}  // namespace
}  // namespace parvela::engine

namespace parvela::engine {
namespace {

std::string with_catalog(const std::string& catalog, const std::string& after_eof = "") {
  test::PdfBuilder b("1.7");
  b.add(1, catalog);
  b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R >>");
  b.add(4, "<< /Type /Page /Parent 2 0 R >>");
  b.finish_table("/Root 1 0 R");
  return b.text() + after_eof;
}

TEST(Repair, ACatalogCutByABadValueKeepsItsEarlierKeys) {
  const std::string cases[] = {
      "<< /Type /Catalog /Pages 2 0 R /Outlines <zz> >>",
      "<< /Type /Catalog /Pages 2 0 R /Lang (en",  // cut off before the next object
      "<< /Type /Catalog /Pages 2 0 R /OpenAction [3 0 R /Fit] /Names << /A ) >> >>",
  };
  for (const std::string& catalog : cases) {
    SCOPED_TRACE(catalog);
    auto doc = Document::open(as_bytes(with_catalog(catalog)));
    ASSERT_TRUE(doc) << doc.error().display();
    EXPECT_EQ(doc->page_count(), 2u);
    EXPECT_EQ(doc->object(doc->root).dict_get_name("Type"), "Catalog");
  }
  // A catalog of which nothing parses: the page tree it led to is found
  // without it.
  {
    auto doc = Document::open(as_bytes(with_catalog("garbage ) >>")));
    ASSERT_TRUE(doc) << doc.error().display();
    EXPECT_EQ(doc->page_ids(), (std::vector<ObjectId>{{3, 0}, {4, 0}}));
  }
  // Another definition of the object elsewhere in the file is preferred to
  // what parses of the broken one.
  const std::string alternative = "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /PageMode /UseOutlines >>\nendobj\n";
  auto doc = Document::open(as_bytes(with_catalog("<< /Type /Catalog /Pages 2 0 R /Lang <zz> >>", alternative)));
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(doc->object(doc->root).dict_get_name("PageMode"), "UseOutlines");
  EXPECT_EQ(doc->page_count(), 2u);
}

}  // namespace
}  // namespace parvela::engine

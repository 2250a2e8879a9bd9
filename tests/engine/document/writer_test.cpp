/*
 * Checks how documents are turned into PDF bytes, from single objects up to whole files. Expected
 * bytes are spelled out where the layout is fixed; elsewhere the output is searched for markers or
 * opened again with Document::open and compared with what went in. A save takes one of three
 * routes: a full rewrite, an update appended after the loaded bytes, or the loaded bytes handed
 * back unchanged. The later tests run the same saves through a sink and require the joined pieces
 * to equal the one-buffer result. Documents are changed between open and write, so the options are
 * worked out again from the document for each save.
 */
#include "engine/document/writer.h"

#include <gtest/gtest.h>

#include "engine/document/document.h"
#include "engine/document/source.h"
#include "engine/syntax/filters.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/signed_fixture.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

// Copies the output into a string with its length kept, so control and NUL bytes take part in the
// comparison.
std::string serialized(const Object& o) {
  Bytes out;
  serialize_object(o, out);
  return std::string(as_text(out));
}

// The elements of an initializer list are const, so the values are taken from it as const objects
// and the list cannot be moved from. Keys are set in the order given, which lets a test insert B
// before A and show that the output order does not follow insertion.
Dictionary dict(std::initializer_list<std::pair<const char*, Object>> entries) {
  Dictionary d;
  for (auto& [k, v] : entries) d.set(k, v);
  return d;
}

TEST(Serialize, ScalarsStringsAndNames) {
  struct Case {
    Object in;
    std::string want;
  };
  // The escaped string has 14 bytes, of which CR, LF and tab lie outside 32..126. 14/4 = 3 and
  // three is not more than that, so it stays literal, with CR and LF escaped and the tab raw. The
  // literals are split after \x02 because a hex escape runs on through hex digits and would
  // swallow the c, d and e. The explicit lengths count both halves: 8 data bytes plus two
  // parentheses give 10.
  const Case cases[] = {
      {Object(), "null"},
      {Object::boolean(true), "true"},
      {Object::integer(-42), "-42"},
      {Object::real(5.0), "5.0"},
      {Object::real(-0.0), "-0.0"},
      {Object::real(612), "612.0"},
      {Object::real(1e15), "1000000000000000"},
      {Object::real(0.25), "0.25"},
      {Object::real(0.0000001), "0.0000001"},
      {Object::real(0.1), "0.1"},
      {Object::real(std::numeric_limits<double>::quiet_NaN()), "0"},
      {Object::string(""), "()"},
      {Object::string("a(b)\\c\r\n\tdefgh"), "(a\\(b\\)\\\\c\\r\\n\tdefgh)"},
      // 7 bytes, 2 outside 32..126: more than 7/4 = 1, so hex.
      {Object::string(std::string("ab\x01\x02" "cde", 7)), "<61620102636465>"},
      // 8 bytes, 2 outside: not more than 8/4 = 2, so literal.
      {Object::string(std::string("ab\x01\x02" "cdef", 8)), std::string("(ab\x01\x02" "cdef)", 10)},
      {Object::name("A b+c-d.e_f#"), "/A#20b#2Bc-d.e_f#23"},
      {Object::name(""), "/"},
      {Object::array({}), "[]"},
      {Object::array({Object::integer(1), Object::reference({12, 3}), Object::name("X")}), "[1 12 3 R /X]"},
      {Object::dictionary({}), "<<\n>>"},
      {Object::dictionary(dict({{"B", Object::integer(1)}, {"A", Object::boolean(false)}})), "<<\n/A false\n/B 1\n>>"},
  };
  // EXPECT and not ASSERT, so one wrong case does not hide the results of the cases after it.
  for (const auto& c : cases) EXPECT_EQ(serialized(c.in), c.want);
}

TEST(Serialize, StreamsCompressOnlyWhenItHelps) {
  // Ten bytes that deflate cannot shrink: written raw, without Filter.
  Bytes noise{0x8f, 0x13, 0xa7, 0x55, 0x02, 0xee, 0x91, 0x3c, 0x70, 0xd9};
  // Length counts the ten data bytes alone; the newline written before endstream is not part of
  // it.
  EXPECT_EQ(serialized(Object::stream({}, noise)),
            "<<\n/Length 10\n>>\nstream\n" + std::string(as_text(noise)) + "\nendstream");

  // Already filtered data is written as stored, its Length corrected.
  Object dct = Object::stream(dict({{"Filter", Object::name("DCTDecode")}, {"Length", Object::integer(99)}}),
                              Bytes{1, 2, 3});
  // The stale Length of 99 has to give way to 3, the real size, or a reader would look for
  // endstream far past the data.
  EXPECT_EQ(serialized(dct), "<<\n/Filter /DCTDecode\n/Length 3\n>>\nstream\n\x01\x02\x03\nendstream");

  // Plain repetitive data is compressed and gets FlateDecode.
  Bytes text(4000, 'a');
  std::string out = serialized(Object::stream({}, text));
  // rfind with position 0 can match at the start of the text and nowhere else, so this is a prefix
  // test. The Length value is left out because it depends on how well deflate does; the next check
  // just bounds the result at 200 bytes for 4000 bytes of input.
  EXPECT_EQ(out.rfind("<<\n/Filter /FlateDecode\n/Length ", 0), 0u);
  EXPECT_LT(out.size(), 200u);
}

TEST(Serialize, HexUpper) {
  const Bytes b{0x00, 0xAB, 0xFF};
  EXPECT_EQ(hex_upper(b), "00ABFF");
  EXPECT_EQ(hex_upper({}), "");
  std::string s = "x";
  // The target already holds a character, which shows that the function appends and does not
  // overwrite.
  append_hex_upper(b, s);
  EXPECT_EQ(s, "x00ABFF");
}

TEST(FullSave, EmptyDocumentLayout) {
  Document doc;
  doc.version = "1.7";
  const Bytes out = write_full(doc);
  // The offset 15 is the length of what precedes the table: "%PDF-1.7\n" is 9 bytes and the binary
  // comment line is 6, a percent sign, four high bytes and a newline. Size is 1 although there are
  // no objects, because the free entry of number 0 counts.
  const std::string want =
      "%PDF-1.7\n%\xE2\xE3\xCF\xD3\nxref\n0 1\n0000000000 65535 f \ntrailer\n<<\n/Size 1\n>>\n\nstartxref\n15\n%%EOF\n";
  EXPECT_EQ(as_text(out), want);
}

TEST(FullSave, FreeEntriesExclusionsAndTrailerKeys) {
  Document doc;
  doc.version = "1.4";
  doc.objects[{1, 0}] = Object::dictionary(dict({{"Type", Object::name("Catalog")}}));
  doc.objects[{2, 0}] = Object::integer(2);
  doc.objects[{3, 0}] = Object::integer(30);
  // Two generations of one number can sit in the map together, but a table has one row for a
  // number, so the writer must choose.
  doc.objects[{3, 1}] = Object::integer(31);
  doc.objects[{5, 0}] = Object::integer(5);
  // Objects 6 and 7 describe the layout of the file they came from and would be wrong in a new
  // one, so they are left out. Number 8 shows that the XRef type alone does not exclude an object.
  doc.objects[{6, 0}] = Object::stream(dict({{"Type", Object::name("ObjStm")}}), {});
  doc.objects[{7, 0}] = Object::dictionary(dict({{"Linearized", Object::integer(1)}}));
  doc.objects[{8, 0}] = Object::dictionary(dict({{"Type", Object::name("XRef")}}));  // a plain dictionary stays
  // Prev and XRefStm hold offsets into the old file. The new file has a single section, so the
  // trailer expected at the end of this test has neither.
  doc.trailer = dict({{"Root", Object::reference({1, 0})},
                      {"Info", Object::reference({2, 0})},
                      {"Prev", Object::integer(10)},
                      {"XRefStm", Object::integer(20)}});
  const std::string out(as_text(write_full(doc)));

  EXPECT_EQ(out.find("6 0 obj"), std::string::npos);
  EXPECT_EQ(out.find("7 0 obj"), std::string::npos);
  EXPECT_NE(out.find("8 0 obj"), std::string::npos);
  // The highest number kept is 8, so the table runs from 0 to 8 and has nine rows. Numbers 4, 6
  // and 7 have no object and must still have a row, since a row's number follows from its
  // position.
  const auto table = out.find("xref\n0 9\n");
  // Must stop the test here: npos + 9 wraps round to 8, and the loop below would cut its rows out
  // of the file header.
  ASSERT_NE(table, std::string::npos);
  std::vector<std::string> lines;
  // The subsection heading "xref\n0 9\n" is 9 bytes long, and a row is exactly 20: ten digits, a
  // space, five digits, a space, the letter, a space and a newline.
  for (std::size_t p = table + 9; lines.size() < 9; p += 20) lines.push_back(out.substr(p, 20));
  EXPECT_EQ(lines[0], "0000000000 65535 f \n");
  EXPECT_EQ(lines[3].substr(10), " 00001 n \n");  // generation 1 wins for number 3
  // The row has to give the byte position where the header of the chosen generation starts.
  EXPECT_EQ(std::stoull(lines[3].substr(0, 10)), out.find("3 1 obj"));
  EXPECT_EQ(lines[4], "0000000000 00000 f \n");
  EXPECT_EQ(lines[6], "0000000000 00000 f \n");
  EXPECT_EQ(lines[7], "0000000000 00000 f \n");
  EXPECT_NE(out.find("trailer\n<<\n/Info 2 0 R\n/Root 1 0 R\n/Size 9\n>>\n\nstartxref\n"), std::string::npos);
}

TEST(FullSave, ObjectStreamsKeptAndSignaturesLeftOutside) {
  Document doc;
  doc.version = "1.4";
  doc.object_streams = true;
  doc.objects[{1, 0}] = Object::dictionary(dict({{"Type", Object::name("Catalog")}, {"Pages", Object::reference({2, 0})}}));
  doc.objects[{2, 0}] = Object::dictionary(
      dict({{"Type", Object::name("Pages")}, {"Kids", Object::array({Object::reference({3, 0})})}, {"Count", Object::integer(1)}}));
  doc.objects[{3, 0}] = Object::dictionary(dict({{"Type", Object::name("Page")}, {"Parent", Object::reference({2, 0})}}));
  // A ByteRange counts bytes of the file itself, so the signature's Contents must lie in the open
  // at a fixed place. Packed into a compressed object stream it would have no such place.
  doc.objects[{4, 0}] = Object::dictionary(dict({{"Type", Object::name("Sig")},
                                                 {"ByteRange", Object::array({Object::integer(0)})},
                                                 {"Contents", Object::string("hole")}}));
  doc.objects[{5, 0}] = Object::stream({}, Bytes(300, 'q'));
  // A cross-reference entry for a packed object has no field for a generation and implies 0, so an
  // object of generation 1 has to be written on its own.
  doc.objects[{6, 1}] = Object::integer(61);
  doc.trailer = dict({{"Root", Object::reference({1, 0})}});
  const Bytes out = write_full(doc);
  const std::string text(as_text(out));

  EXPECT_EQ(text.rfind("%PDF-1.5\n", 0), 0u);  // object streams need 1.5
  EXPECT_EQ(text.find("\nxref\n"), std::string::npos);
  EXPECT_NE(text.find("/Type /ObjStm"), std::string::npos);
  EXPECT_NE(text.find("/Type /XRef"), std::string::npos);
  // Packed objects are not written on their own; the signature, the stream
  // and the object of generation 1 are.
  EXPECT_EQ(text.find("\n1 0 obj"), std::string::npos);
  EXPECT_NE(text.find("\n4 0 obj"), std::string::npos);
  EXPECT_NE(text.find("(hole)"), std::string::npos);
  EXPECT_NE(text.find("\n5 0 obj"), std::string::npos);
  EXPECT_NE(text.find("\n6 1 obj"), std::string::npos);

  auto back = Document::open(out);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_TRUE(back->object_streams);
  EXPECT_EQ(back->page_count(), 1u);
  for (const auto& [id, object] : doc.objects) {
    // A stream is not compared as an object because writing adds Length and possibly Filter to its
    // dictionary. Its decoded data is compared after the loop instead.
    if (object.as_stream()) continue;
    EXPECT_EQ(back->object(id), object) << id.id;
  }
  EXPECT_EQ(back->stream_data(5, 0).value(), Bytes(300, 'q'));
}

TEST(FullSave, SparseNumbersGetAStreamNotATableOfFreeEntries) {
  Document doc;
  doc.version = "1.7";
  doc.objects[{9000, 0}] = Object::dictionary(dict({{"Type", Object::name("Catalog")}, {"Pages", Object::reference({9001, 0})}}));
  doc.objects[{9001, 0}] = Object::dictionary(
      dict({{"Type", Object::name("Pages")}, {"Kids", Object::array({})}, {"Count", Object::integer(0)}}));
  doc.trailer = dict({{"Root", Object::reference({9000, 0})}});
  const Bytes out = write_full(doc);
  const std::string text(as_text(out));
  // A classic table for numbers 0 to 9001 would take 9002 rows of 20 bytes, 180040 bytes, for two
  // small objects. The bound of 600 bytes fails if such a table is written.
  EXPECT_LT(out.size(), 600u);
  EXPECT_EQ(text.find("\nxref\n"), std::string::npos);
  // Objects stay on their own: the source had no object streams.
  EXPECT_NE(text.find("\n9000 0 obj"), std::string::npos);
  EXPECT_EQ(text.find("/ObjStm"), std::string::npos);
  auto back = Document::open(out);
  ASSERT_TRUE(back) << back.error().display();
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // comma inside ObjectId{9000, 0} would split the macro argument.
  EXPECT_EQ(back->root, (ObjectId{9000, 0}));
  EXPECT_EQ(back->object({9001, 0}), (doc.objects[{9001, 0}]));
}

// A file with a signature dictionary whose Contents is not blank.
std::string signed_like_pdf() {
  // The ByteRange numbers do not measure this file. The tests that use it need a dictionary with
  // the shape of a filled-in signature, and none of them verifies it.
  test::PdfBuilder b("1.7");
  b.add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [5 0 R] >>");
  b.add(4, "<< /Type /Sig /ByteRange [0 10 20 30] /Contents <3082AB> >>");
  b.add(5, "<< /FT /Sig /V 4 0 R /Rect [0 0 0 0] /Subtype /Widget /P 3 0 R >>");
  b.finish_table("/Root 1 0 R");
  return b.text();
}

TEST(IncrementalSave, UnchangedSignedFileComesBackByteForByte) {
  const std::string src = signed_like_pdf();
  auto doc = Document::open(as_bytes(src));
  ASSERT_TRUE(doc) << doc.error().display();
  ASSERT_TRUE(doc->source);
  // With no change made there is nothing to append, so not even an empty update section may follow
  // the source.
  const Bytes out = write(*doc, default_write_options(*doc)).value();
  EXPECT_EQ(as_text(out), src);
}

TEST(IncrementalSave, ChangedObjectIsAppendedAfterTheSourceBytes) {
  const std::string src = signed_like_pdf();
  auto doc = Document::open(as_bytes(src));
  ASSERT_TRUE(doc);
  // Works on a copy of the dictionary; the document sees the new Rotate when replace_object puts
  // the copy in place.
  Dictionary page = *doc->object({3, 0}).as_dictionary();
  page.set("Rotate", Object::integer(90));
  doc->replace_object({3, 0}, Object::dictionary(page));
  doc->objects.erase({7, 0});
  const Bytes out = write(*doc, default_write_options(*doc)).value();
  const std::string text(as_text(out));
  // Stops on failure because the tail cut off below has a meaning only if the source is an exact
  // prefix. That prefix is what keeps the byte ranges of existing signatures true.
  ASSERT_EQ(text.substr(0, src.size()), src);
  const std::string tail = text.substr(src.size());
  EXPECT_EQ(tail.rfind("3 0 obj\n", 0), 0u) << tail;
  // The subsection "3 1" starts at number 3 and holds one entry, so the update's table begins with
  // the changed page and does not list the untouched objects 1 and 2 before it. Prev then leads a
  // reader back to the older table for those.
  EXPECT_NE(tail.find("xref\n3 1\n"), std::string::npos) << tail;
  EXPECT_NE(tail.find("/Prev "), std::string::npos);

  auto back = Document::open(out);
  ASSERT_TRUE(back) << back.error().display();
  auto geometry = back->page_geometry(0);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->rotation(), 90);
}

TEST(IncrementalSave, DeletedAndGroupedEntries) {
  UpdateEntries entries;
  entries[3] = {false, 0, 100};
  entries[4] = {false, 0, 200};
  entries[9] = {true, 1, 0};
  // A run is a first number and a count. 3 and 4 are neighbours and give {3, 2}; the gap before 9
  // starts a new run, {9, 1}.
  auto runs = group_into_subsections(entries);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], (std::pair<std::uint64_t, std::uint64_t>{3, 2}));
  EXPECT_EQ(runs[1], (std::pair<std::uint64_t, std::uint64_t>{9, 1}));

  // Offsets past four bytes cannot go into a W [1 4 2] row.
  entries[4].offset = 0x1'0000'0000ull;
  EXPECT_FALSE(encode_xref_stream_rows(entries));
  // The largest offset four bytes can hold is still accepted, so the limit lies exactly between
  // this value and the one above. The three entries then take 1 + 4 + 2 = 7 bytes a row.
  entries[4].offset = 0xFFFF'FFFFull;
  auto rows = encode_xref_stream_rows(entries);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 3u * 7u);
}

TEST(IncrementalSave, StartxrefLookup) {
  struct Case {
    std::string in;
    std::optional<std::uint64_t> want;
  };
  // In order: an offset inside the file is returned; a keyword without a number gives nothing; 999
  // lies past the end of the file and is refused; of two keywords the last one counts, with the
  // white space before its number skipped and no %%EOF required.
  const Case cases[] = {
      {"%PDF-1.7\nxxxxxxxxxx\nstartxref\n9\n%%EOF\n", 9},
      {"%PDF-1.7\nstartxref\n%%EOF\n", std::nullopt},
      {"%PDF-1.7\nstartxref\n999\n%%EOF\n", std::nullopt},
      {"%PDF-1.7\nstartxref 1\nstartxref \r\n 2\n", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(find_startxref(as_bytes(c.in)), c.want) << c.in;
  // "%PDF-1.7\n" is 9 bytes long, so offset 9 lands on the word xref here and on an object header
  // in the next line. That difference decides between a table and a stream.
  EXPECT_FALSE(last_xref_is_stream(as_bytes("%PDF-1.7\nxref\n0 1\nstartxref\n9\n%%EOF")));
  EXPECT_TRUE(last_xref_is_stream(as_bytes("%PDF-1.7\n1 0 obj\nstartxref\n9\n%%EOF")));
}

TEST(IncrementalSave, SignatureDictionaryRecognition) {
  auto sig = [](Object contents) {
    return Object::dictionary(dict({{"Type", Object::name("Sig")},
                                    {"ByteRange", Object::array({Object::integer(0), Object::integer(1),
                                                                 Object::integer(2), Object::integer(3)})},
                                    {"Contents", std::move(contents)}}));
  };
  EXPECT_TRUE(is_signature_dict(sig(Object::string("\x30\x82"))));
  // The count is given explicitly because a string built from a plain literal would end at its
  // first NUL. Eight zero bytes are a placeholder not yet filled in, so the dictionary does not
  // count as a signature.
  EXPECT_FALSE(is_signature_dict(sig(Object::string(std::string(8, '\0')))));
  EXPECT_FALSE(is_signature_dict(sig(Object::string(""))));
  EXPECT_FALSE(is_signature_dict(sig(Object::integer(1))));
}

}  // namespace
}  // namespace parvela::engine

namespace parvela::engine {
namespace {

// The incremental update is checked by a signature verifier we did not write.
using SignedFile = test::SignedPdfTest;

// The pieces write hands its sink, joined, and how many there were.
std::pair<Bytes, std::size_t> streamed(const Document& doc) {
  // The sink refers to these two locals, which is sound because the call to write ends before they
  // are returned. A failed save is reported with EXPECT since ASSERT returns without a value and
  // cannot be used in a function that returns one.
  Bytes joined;
  std::size_t pieces = 0;
  auto made = write(doc, default_write_options(doc), [&](ByteSpan piece) -> Result<void> {
    ++pieces;
    joined.insert(joined.end(), piece.begin(), piece.end());
    return {};
  });
  EXPECT_TRUE(made) << made.error().display();
  return {std::move(joined), pieces};
}

TEST_F(SignedFile, UnchangedSaveIsIdenticalAndChangesKeepTheSignatureValid) {
  auto doc = Document::open(source_);
  ASSERT_TRUE(doc) << doc.error().display();
  ASSERT_TRUE(doc->source);
  auto same = write(*doc, default_write_options(*doc));
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, source_);
  EXPECT_EQ(streamed(*doc).first, source_);

  // Index 1 is the second page. The same index is read back at the end of the test, so the
  // rotation has to arrive on the right page.
  Dictionary page = *doc->object(doc->page_ids().at(1)).as_dictionary();
  page.set("Rotate", Object::integer(180));
  doc->replace_object(doc->page_ids().at(1), Object::dictionary(page));
  auto changed = write(*doc, default_write_options(*doc));
  ASSERT_TRUE(changed);
  // Has to come before the comparison below, which reads source_.size() bytes from the saved file
  // and would run past its end if that were shorter.
  ASSERT_GT(changed->size(), source_.size());
  EXPECT_TRUE(std::equal(source_.begin(), source_.end(), changed->begin()));
  // Streamed, the loaded bytes go out as they are and the update after them.
  auto [joined, pieces] = streamed(*doc);
  EXPECT_EQ(joined, *changed);
  EXPECT_GT(pieces, 1u);
  // The verifier and qpdf are separate programs, so the result goes to disk first. One confirms
  // that the signature still holds, the other that the appended section is well formed.
  const auto out = dir_.path() / "changed.pdf";
  test::write_file(out, *changed);
  EXPECT_NE(verify(out).find("Signature is Valid"), std::string::npos) << verify(out);
  auto check = test::run_command("qpdf --check " + test::shell_quote(out.string()));
  EXPECT_EQ(check.exit_code, 0) << check.output;
  auto back = Document::open(*changed);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->page_geometry(1)->rotation(), 180);
}

}  // namespace
}  // namespace parvela::engine

namespace parvela::engine {
namespace {

// The full save handed out in pieces is the same file, whatever the size of
// its streams, and a sink that fails ends it with the sink's error.
TEST(FullSave, PiecesMakeTheSameFile) {
  Document doc = Document::new_document();
  // Two full chunks and 123 bytes more, so the data neither fits in one piece nor ends on a chunk
  // boundary.
  Bytes big(kWriteChunkBytes * 2 + 123);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  // This local hides the dict helper for the rest of the test. Its Filter marks the data as
  // already encoded, so the writer keeps it at full size, while the second stream takes the path
  // that compresses.
  Dictionary dict;
  dict.set("Filter", Object::name("DCTDecode"));
  doc.objects[{3, 0}] = Object::stream(dict, big);
  doc.objects[{4, 0}] = Object::stream(Dictionary{}, Bytes(100, 'a'));
  const Bytes whole = write_full(doc);
  Bytes joined;
  std::size_t pieces = 0;
  auto made = write_full(doc, [&](ByteSpan piece) -> Result<void> {
    ++pieces;
    joined.insert(joined.end(), piece.begin(), piece.end());
    return {};
  });
  ASSERT_TRUE(made);
  EXPECT_EQ(joined, whole);
  EXPECT_GT(pieces, 1u);
  // Refuses the first piece it is given. The error must come back from write_full with its message
  // intact and not be replaced by one of the writer's own.
  auto refused = write_full(doc, [](ByteSpan) -> Result<void> { return std::unexpected(PdfError::io("disk full")); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "disk full");
}

}  // namespace
}  // namespace parvela::engine

namespace parvela::engine {
namespace {

// A small file written compactly, one line an object, as hand-made and
// tool-made test files often are: the writer's layout makes it larger.
std::string compact_pdf() {
  // Keys and values stand together without spaces. The writer puts an entry on a line of its own,
  // so "/Type/Catalog" grows from 13 bytes to 15 as "/Type /Catalog" and a newline.
  test::PdfBuilder b("1.4");
  b.add(1, "<</Type/Catalog/Pages 2 0 R/PageMode/UseNone/Lang(en)>>");
  b.add(2, "<</Type/Pages/Kids[3 0 R]/Count 1/MediaBox[0 0 200 200]>>");
  b.add(3, "<</Type/Page/Parent 2 0 R/Contents 4 0 R/Resources<</ProcSet[/PDF]>>/Rotate 0/UserUnit 1>>");
  b.add_stream(4, "", "0 0 m 10 10 l S");
  b.add(5, "<</Producer(hand)/Creator(hand)/Title(t)/Author(a)/Subject(s)/Keywords(k)>>");
  b.finish_table("/Root 1 0 R /Info 5 0 R");
  return b.text();
}

// Saved unchanged, such a file comes back as it was loaded; once changed, or
// when it needed repair, it is written in full.
TEST(FullSave, UnchangedCompactFileComesBackAsLoaded) {
  const std::string src = compact_pdf();
  auto doc = Document::open(as_bytes(src));
  ASSERT_TRUE(doc) << doc.error().display();
  // Secures the premise: a fresh write is longer than the source, so the equality below cannot
  // come from a rewrite that happens to match.
  ASSERT_GT(write_full(*doc).size(), src.size());
  EXPECT_EQ(as_text(write(*doc, default_write_options(*doc)).value()), src);
  Bytes streamed;
  ASSERT_TRUE(write(*doc, default_write_options(*doc), [&](ByteSpan piece) -> Result<void> {
    streamed.insert(streamed.end(), piece.begin(), piece.end());
    return {};
  }));
  EXPECT_EQ(as_text(streamed), src);

  Dictionary page = *doc->object({3, 0}).as_dictionary();
  page.set("Rotate", Object::integer(90));
  doc->replace_object({3, 0}, Object::dictionary(page));
  const Bytes changed = write(*doc, default_write_options(*doc)).value();
  // This file has no signature, so a change leads to a full rewrite and not to an appended update.
  EXPECT_EQ(changed, write_full(*doc));
  auto back = Document::open(changed);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->page_geometry(0)->rotation(), 90);

  auto again = Document::open(as_bytes(src));
  ASSERT_TRUE(again);
  // The object is set directly in the map and not through replace_object. The save has to notice
  // this kind of change too, or the edit would be lost when the loaded bytes are given back.
  again->objects[{4, 0}] = Object::stream(Dictionary{}, test::to_bytes("0 0 m 20 20 l S"));
  EXPECT_EQ(write(*again, default_write_options(*again)).value(), write_full(*again));

  // The table's offsets lead nowhere: the repaired document is written out.
  std::string damaged = src;
  // "startxref\n" is 10 bytes long, so this overwrites the first digit of the offset and leaves
  // the file's length as it was.
  damaged.replace(damaged.rfind("startxref\n") + 10, 1, "9");
  auto repaired = Document::open(as_bytes(damaged));
  ASSERT_TRUE(repaired) << repaired.error().display();
  EXPECT_TRUE(repaired->repaired);
  // The document has no edits, yet the loaded bytes must not be returned, because that would hand
  // the broken offset on to the next reader.
  EXPECT_NE(as_text(write(*repaired, default_write_options(*repaired)).value()), damaged);
}

}  // namespace
}  // namespace parvela::engine

namespace parvela::engine {
namespace {

// What a save handed its sink: the bytes joined and the largest piece.
struct Pieces {
  Bytes joined;
  std::size_t largest = 0;
  // The returned function holds a pointer to this object, so the object has to stay in place and
  // outlive the save. Results add up over calls; use a fresh object for each save that is to be
  // measured.
  ByteSink sink() {
    return [this](ByteSpan piece) -> Result<void> {
      largest = std::max(largest, piece.size());
      joined.insert(joined.end(), piece.begin(), piece.end());
      return {};
    };
  }
};

// A byte depends on its index alone, so the data is the same in each run and a failure can be
// repeated. The cast keeps the low eight bits.
std::string noise(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 2654435761u) >> 13);
  return out;
}

// Stream data several chunks long never reaches the sink whole, wherever it
// lies: set in memory, still as the loaded file stored it, or added to a
// small file whose save may give the loaded bytes back; the file is the
// same as the one-buffer form writes.
TEST(FullSave, LargeStreamDataGoesOutInChunkSizedPieces) {
  const std::string big = noise(kWriteChunkBytes * 3 + 77);
  test::PdfBuilder stored("1.7");
  stored.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  stored.add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  stored.add_stream(3, "/Type /XObject /Subtype /Image /Filter /DCTDecode", big);
  // Encoded here so that the file holds this stream compressed. It enters the save with its filter
  // still pending, unlike the image, whose stored bytes can go out as they are.
  const Bytes packed = flate_encode(test::to_bytes(big)).value();
  stored.add_stream(4, "/Filter /FlateDecode", as_text(packed));
  stored.finish_table("/Root 1 0 R");

  Document in_memory = Document::new_document();
  Dictionary image;
  image.set("Filter", Object::name("DCTDecode"));
  in_memory.objects[{3, 0}] = Object::stream(image, test::to_bytes(big));
  auto from_file = Document::open(as_bytes(stored.text()));
  ASSERT_TRUE(from_file) << from_file.error().display();
  // The image as the file holds it, the other stream with its filter taken
  // off the dictionary until it is decoded.
  ASSERT_FALSE(from_file->object({3, 0}).as_stream()->data.stored().empty());
  ASSERT_NE(from_file->object({4, 0}).as_stream()->data.stored_filters(), nullptr);
  auto small = Document::open(as_bytes(compact_pdf()));
  ASSERT_TRUE(small) << small.error().display();
  // Confirms that the document still holds the file it came from, without which the third case
  // would not test a save that has loaded bytes to give back.
  ASSERT_TRUE(small->loaded_file.owner);
  small->objects[{6, 0}] = Object::stream(image, test::to_bytes(big));

  struct Case {
    const char* name;
    const Document* doc;
  };
  for (const Case& c : {Case{"set in memory", &in_memory}, Case{"as stored", &*from_file},
                        Case{"added to a kept file", &*small}}) {
    SCOPED_TRACE(c.name);
    Pieces pieces;
    ASSERT_TRUE(write(*c.doc, default_write_options(*c.doc), pieces.sink()));
    // write picks its own route from the default options, and the match with write_full shows that
    // all three documents end in a full save.
    EXPECT_EQ(pieces.joined, write_full(*c.doc));
    // A sink handed the image in one go would record a piece of more than three chunks, well
    // beyond one chunk and the margin.
    EXPECT_LE(pieces.largest, kWriteChunkBytes + 4096);
  }
}

// A table of many objects goes out as it grows, and a sink that fails in
// the middle of it ends the save with the sink's error.
TEST(FullSave, LongTableGoesOutInPiecesAndStopsAtAFailure) {
  Document doc = Document::new_document();
  // The numbers run without gaps up to 159999, so the table has 160000 rows of 20 bytes, 3200000
  // bytes in all, and must be passed on while it is being built.
  for (std::uint64_t n = 10; n < 160'000; ++n) doc.objects[{n, 0}] = Object::integer(static_cast<std::int64_t>(n));
  Pieces pieces;
  ASSERT_TRUE(write_full(doc, pieces.sink()));
  EXPECT_EQ(pieces.joined, write_full(doc));
  EXPECT_LE(pieces.largest, kWriteChunkBytes + 4096);

  std::size_t calls = 0;
  auto refused = write_full(doc, [&](ByteSpan) -> Result<void> {
    // Two pieces are accepted and the third is refused. The final count of exactly 3 shows that
    // the writer does not call the sink again after an error.
    if (++calls < 3) return {};
    return std::unexpected(PdfError::io("disk full"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "disk full");
  EXPECT_EQ(calls, 3u);
}

}  // namespace
}  // namespace parvela::engine

/*
 * Checks the JSON that the application's records are written to and read from, and the small rules
 * that fill those records. Two helpers carry most of it: one writes a record and hands back its
 * text for comparison with a literal, the other turns literal text into a JSON value for the
 * argument decoders. A list of sample records is written in compact and pretty style and passed
 * through Python, which settles the formatting, while the literal comparisons settle key names,
 * key order and nulls. The later tests feed good and bad command arguments to the decoders and
 * compare the exact refusal text.
 */
#include "app/records/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/records/json.h"
#include "platform/system/files.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

// JSON has no spelling for NaN, so a field holding it must come out as null. The same constant
// serves as a page rotation that cannot be reduced to a quarter turn.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Works for any record that to_json accepts. A failed write is reported here and gives back an
// empty string, so the caller's comparison fails too instead of reading a result that holds no
// text. The streamed error is evaluated only when the expectation fails, which is why error() is
// not reached on success.
template <class T>
std::string compact(const T& value) {
  auto text = to_json(value);
  EXPECT_TRUE(text) << text.error().display();
  return text ? *text : std::string();
}

// The result is unwrapped without a check, so pass only well-formed JSON. Texts that are meant to
// be refused while being read go through from_json_text instead.
json::Value parse(std::string_view text) { return json::Value::parse(text).value(); }

// Golden records: every record kind of the result and report sets, with
// texts that need escaping, non-ASCII, nulls, empty and nested lists.
std::vector<std::string> golden_records(json::Style style) {
  std::vector<std::string> out;
  // The lambda is generic, so one body serves every record type below. A record that fails to
  // write is reported and left out, which shortens the list; the caller compares the lengths of
  // both styles before pairing entries by index.
  auto add = [&](const auto& value) {
    auto text = to_json(value, style);
    EXPECT_TRUE(text) << text.error().display();
    if (text) out.push_back(*text);
  };
  // Backslashes and double quotes must both be escaped inside a JSON string.
  add(SaveResult{"C:\\Users\\ana\\Doc \"1\".pdf", true, 3});
  add(DocInfo{1, "1.7", std::nullopt, "Zo\xC3\xAB \xE2\x80\x94 \xF0\x9F\x98\x80", "/tmp/a/b.pdf", false, "tab-1"});
  add(std::vector<TabInfo>{{"tab-1", "T\tab", std::nullopt, 12, true, false}, {"tab-2", std::nullopt, "/x", 0, false, true}});
  add(std::vector<UnsavedTabInfo>{});
  // The crop box is 600 - 10.5 = 589.5 wide and 700 - 20.25 = 679.75 high. At 90 degrees the
  // visual size swaps these, so the record also carries fractions that need exact decimal output.
  add(PageInfo::from_boxes(4, PdfBox{0, 0, 612, 792}, PdfBox{10.5, 20.25, 600, 700}, 90));
  add(FileOpenRequest{"combine", {"/a.pdf", "/b c/\xC3\xA9.pdf"}});
  // The control character 0x1F may not stand raw in a JSON string. The width 30.0000001 needs
  // enough digits to read back as the same double, without any surplus digits.
  TextSpan span{"Hello\x1f", "F1", "Helvetica", 12, 72.5, 700.125, 30.0000001, 12, 1, -2, 1, {0, 0.5, 1}, 0,
                engine::ObjectId{7, 0}};
  TextSpan bare = span;
  // The copy without a stream puts both forms of a span, numbers and nulls, into the one line
  // record that follows.
  bare.source_stream.reset();
  add(TextLine{"Hello world", "F1", "Helvetica", 12, 72, 700, 100, 12, 1, 2, 1, {0, 0, 0}, 3, {span, bare}});
  add(TextBlock{"a\nb", 1, 2, 3, 4, 5, 6, 14.4, 12, 1, "F1", "Times-Roman", {1, 1, 1}, 0, {"a", "b"}});
  // Both numbers lie near the points where Python changes to exponent notation: it writes 1e15 as
  // 1000000000000000.0 and 0.0001 as 0.0001, but 1e16 as 1e+16 and 0.00001 as 1e-05.
  add(std::vector<SearchHit>{{2, "find <me> & you", 1e15, 0.0001, 3, 4}});
  add(CompareDiffEntry{"removed", "Page 3 exists only in current document", std::nullopt});
  add(ReplaceResult{0, {}});
  add(ReplaceResult{5, {1, 4}});
  add(AnnotationInfo{"Text", 1, 2, 3, 4, "note", std::nullopt, "Comment", 12, 0});
  add(CommentInfo{0, "FreeText", "  hi  ", "ana", 1, 2, 3, 4, std::nullopt, std::nullopt});
  // Bookmarks nested three deep test the growing indentation of the pretty style, and the leaves
  // test that an empty list stays [] on one line.
  add(std::vector<BookmarkInfo>{{"Ch 1", 0, {{"1.1", std::nullopt, {}}, {"1.2", 3, {{"deep", 4, {}}}}}}});
  add(FormField{"name", "ComboBox", std::nullopt, PdfBox{1, 2, 3, 4}, 131072, {"a", "b"}, 0});
  add(FormField{"sig", "Signature", "v", std::nullopt, 0, {}, std::nullopt});
  add(PlacedImage{0, "Im1", 640, 480, 0, 0, 320, 240});
  add(FlattenResult{0, 0});
  add(std::vector<AccessibilityIssue>{AccessibilityIssue::not_tagged(), AccessibilityIssue::missing_alt("Figure"),
                                      AccessibilityIssue::scanned_page(2)});
  add(PdfaReport::from_issues("A1b", {PdfaIssue::font_not_embedded(std::nullopt), PdfaIssue::pdfa1_version("1.7")}));
  add(OptimizeReport{1, 2, 3, 4, 1000000, 500000});
  add(RedactionReport{1, 2, 3, 4, 5, 6, 7});
  add(EmailExportResult::revealed("/tmp/out.pdf"));
  add(OcrProgress::cancelled(2, 5));
  add(BatchOcrProgress::converting(1, 3, "a.pdf", std::string(kRunningOcr)));
  add(BatchProgress::done());
  add(BatchResult{2, 1, {"/o/a.pdf", "/o/c.pdf"}, {BatchResult::error_entry("b.pdf", "Invalid password")}});
  add(OcrResult{10, 2});
  add(ScanResult{{"/s/1.png"}, std::string(kScanMessage), std::nullopt});
  // An empty optional at the top level is written as a bare null, with no object around it.
  add(std::optional<DocInfo>{});
  return out;
}

// Our compact and pretty forms are byte-identical to Python's json.dumps of
// the same value.
TEST(Records, GoldenOutputMatchesPython) {
  // Python is the reference here, so without it there is nothing to compare with and the test is
  // skipped rather than failed.
  if (!test::have_program("python3")) GTEST_SKIP() << "python3 not installed";
  test::TempDir dir("records-golden");
  const auto compact_texts = golden_records(json::Style::Compact);
  const auto pretty_texts = golden_records(json::Style::Pretty);
  // This has to stop the test, because the loop reads both lists with the same index.
  ASSERT_EQ(compact_texts.size(), pretty_texts.size());
  for (std::size_t i = 0; i < compact_texts.size(); ++i) {
    // The name tells the script which form to expect: it picks the separators for .compact.json
    // and an indent of two for the other files.
    test::write_file(dir.path() / fmt::format("{}.compact.json", i), compact_texts[i]);
    test::write_file(dir.path() / fmt::format("{}.pretty.json", i), pretty_texts[i]);
  }
  // The script loads each file and dumps the value again. Python keeps the key order and the
  // difference between 12 and 12.0, so any change in spacing, escaping or number form shows up as
  // different bytes.
  test::write_file(dir.path() / "check.py", R"(import json, os, sys
d = sys.argv[1]
for name in sorted(os.listdir(d)):
    if not name.endswith('.json'): continue
    raw = open(os.path.join(d, name), 'rb').read()
    value = json.loads(raw.decode('utf-8'))
    if name.endswith('.compact.json'):
        want = json.dumps(value, ensure_ascii=False, separators=(',', ':'))
    else:
        want = json.dumps(value, ensure_ascii=False, indent=2)
    print(name, 'same' if want.encode('utf-8') == raw else 'differs: ' + want)
)");
  // Both paths are quoted because the command goes through a shell, where a space in the temporary
  // folder's name would split an argument.
  auto result = test::run_command("python3 " + test::shell_quote((dir.path() / "check.py").string()) + " " +
                                  test::shell_quote(dir.path().string()));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  std::istringstream lines(result.output);
  std::size_t checked = 0;
  // A matching file prints a line such as "0.compact.json same". The search includes the blank
  // before the word, and a line without it is shown in full with the text Python wanted.
  for (std::string line; std::getline(lines, line); ++checked) EXPECT_NE(line.find(" same"), std::string::npos) << line;
  // Without this count a script that printed nothing would pass the loop above. With 31 records in
  // two styles, 62 lines are due.
  EXPECT_EQ(checked, 2 * compact_texts.size());
}

// A span names its stream by number and generation, or by two nulls; what
// else the engine keeps of a span stays out.
TEST(Records, TextSpanNamesItsStreamByNumberAndGeneration) {
  // The closing true sets a member that has no key in the expected texts below, which is how the
  // test shows that it stays out.
  TextSpan span{"Hi", "F1", "Helvetica", 12, 72.5, 700, 10, 12, 1, -2, 1, {0, 0.5, 1}, 4, engine::ObjectId{9, 2}, true};
  // The shared start of both expected texts; only the two stream keys after it differ. Doubles
  // keep a decimal part, as in 12.0, while the index is an integer and is written as 4.
  const std::string head =
      R"({"text":"Hi","font_name":"F1","base_font":"Helvetica","font_size":12.0,"x":72.5,"y":700.0,"width":10.0,)"
      R"("height":12.0,"raw_x":1.0,"raw_y":-2.0,"raw_font_size":1.0,"color":[0.0,0.5,1.0],"index":4,)";
  EXPECT_EQ(compact(span), head + R"("source_stream_id":9,"source_stream_gen":2})");
  span.source_stream.reset();
  EXPECT_EQ(compact(span), head + R"("source_stream_id":null,"source_stream_gen":null})");
  // The span was stripped of its stream above, so the nested copy ends in two nulls. The line's
  // own position is written under line_index, where a span uses index.
  EXPECT_EQ(compact(TextLine{"Hi", "F1", "Helvetica", 12, 72.5, 700, 10, 12, 1, -2, 1, {0, 0.5, 1}, 3, {span}}),
            R"({"text":"Hi","font_name":"F1","base_font":"Helvetica","font_size":12.0,"x":72.5,"y":700.0,"width":10.0,)"
            R"("height":12.0,"raw_x":1.0,"raw_y":-2.0,"raw_font_size":1.0,"color":[0.0,0.5,1.0],"line_index":3,)"
            R"("spans":[)" + compact(span) + "]}");
}

TEST(Records, ResultRecordsKeepEveryKey) {
  // Missing optional values are written as null and their keys are kept, so a reader finds the
  // same set of keys whatever the document holds.
  EXPECT_EQ(compact(DocInfo{1, "1.7", std::nullopt, std::nullopt, std::nullopt, false, "tab-1"}),
            R"({"page_count":1,"version":"1.7","title":null,"author":null,"file_path":null,"is_encrypted":false,"tab_id":"tab-1"})");
  EXPECT_EQ(compact(std::optional<DocInfo>{}), "null");
  EXPECT_EQ(compact(std::vector<TabInfo>{}), "[]");
  EXPECT_EQ(compact(CompareDiffEntry{"added", std::nullopt, "x"}), R"({"kind":"added","left":null,"right":"x"})");
  // With neither a media box nor a crop box the page falls back to 612 by 792, and the crop size
  // and visual size follow it.
  PageInfo page = PageInfo::from_boxes(0, std::nullopt, std::nullopt, 0);
  // The values are set on the finished record, so this tests the writer and not the geometry: NaN
  // and infinity both become null, while the finite crop size beside them is still written.
  page.crop_x = kNaN;
  page.crop_y = std::numeric_limits<double>::infinity();
  EXPECT_EQ(compact(page),
            R"({"width":612.0,"height":792.0,"rotation":0,"index":0,"visual_width":612.0,"visual_height":792.0,)"
            R"("crop_x":null,"crop_y":null,"crop_width":612.0,"crop_height":792.0})");
  // The argument is a page index counted from zero, while current is meant for display and counts
  // from one: index 0 of 5 gives current 1.
  EXPECT_EQ(compact(OcrProgress::processing(0, 5)),
            R"({"current":1,"total":5,"page_index":0,"status":"processing","message":null})");
  // With no pages at all the page index stays at 0; a plain "last page = total - 1" would go below
  // zero.
  EXPECT_EQ(compact(OcrProgress::done(0)), R"({"current":0,"total":0,"page_index":0,"status":"done","message":null})");
  EXPECT_EQ(compact(BatchProgress::done()), R"({"current":0,"total":0,"file":"","status":"done"})");
  EXPECT_EQ(compact(BatchOcrProgress::done(2, 3, "b.pdf", "/o/b.pdf")),
            R"({"current":2,"total":3,"file":"b.pdf","status":"done","message":null,"output":"/o/b.pdf"})");
}

TEST(Records, FileNamesThatAreNotUtf8StillGiveValidJson) {
  const std::string path = "/data/r\xE9sum\xE9.pdf";  // Latin-1 bytes
  const std::string text = compact(SaveResult{path, false, 0});
  // Each stray 0xE9 byte turns into U+FFFD, the bytes EF BF BD, and the text around it is
  // untouched. The literal is not a raw string because the \x escapes have to be processed.
  EXPECT_EQ(text, "{\"path\":\"/data/r\xEF\xBF\xBDsum\xEF\xBF\xBD.pdf\",\"cloud_pending\":false,\"redactions_applied\":0}");
  if (test::running_on_linux()) {
    // A name of bytes that are no UTF-8 is labelled by the whole path.
    EXPECT_EQ(batch_file_label(path), path);
  } else {
    // Windows names are UTF-16: the bytes name the file the system reads
    // them as, and that name is the label.
    const std::string label = batch_file_label(path);
    EXPECT_EQ(label, platform::utf8_path(platform::path_from_utf8(path).filename()));
    // Text that is already valid UTF-8 passes through to_valid_utf8 unchanged, so equality here
    // means the label needed no repair.
    EXPECT_EQ(json::to_valid_utf8(label), label);
    EXPECT_TRUE(label.ends_with(".pdf") && label.find('/') == std::string::npos) << label;
  }
  EXPECT_EQ(batch_file_label("/in/a b.pdf"), "a b.pdf");
  // The root has no last component to use as a label, so the path itself stands in for it.
  EXPECT_EQ(batch_file_label("/"), "/");
}

TEST(Records, PageGeometry) {
  struct Case {
    double rotate;
    std::int64_t rotation;
  };
  // Rotations are reduced to a quarter turn from 0 to 270. For instance 450 - 360 = 90, -270 + 360
  // = 90 and -90 + 360 = 270, while 100 settles on 90. The values 1e300 and NaN fit no integer
  // type, so converting them directly would be undefined; both give 0.
  const Case kCases[] = {{0, 0}, {90, 90}, {450, 90}, {-270, 90}, {100, 90}, {-90, 270}, {180, 180}, {1e300, 0},
                         {kNaN, 0}};
  for (const auto& [rotate, rotation] : kCases) {
    SCOPED_TRACE(rotate);
    const auto info = PageInfo::from_boxes(0, PdfBox{0, 0, 200, 100}, std::nullopt, rotate);
    EXPECT_EQ(info.rotation, rotation);
    // A quarter turn swaps the sides: the 200 by 100 page is seen as 100 by 200 at 90 and 270
    // degrees, and unchanged at 0 and 180.
    const bool sideways = rotation == 90 || rotation == 270;
    EXPECT_EQ(info.visual_width, sideways ? 100 : 200);
    EXPECT_EQ(info.visual_height, sideways ? 200 : 100);
  }
  // A crop box written upper-right corner first still has a lower-left
  // corner and a size that is never negative.
  const auto flipped = PageInfo::from_boxes(1, PdfBox{612, 792, 0, 0}, PdfBox{600, 700, 10, 20}, 0);
  EXPECT_EQ(flipped.width, 612);
  EXPECT_EQ(flipped.height, 792);
  EXPECT_EQ(flipped.crop_x, 10);
  EXPECT_EQ(flipped.crop_y, 20);
  // 600 - 10 = 590 and 700 - 20 = 680, taken after the corners are put in order. The visual width
  // below is 590 as well and not 612, so the visual size comes from the crop box.
  EXPECT_EQ(flipped.crop_width, 590);
  EXPECT_EQ(flipped.crop_height, 680);
  EXPECT_EQ(flipped.visual_width, 590);
}

TEST(Records, FormFieldTypes) {
  struct Case {
    std::string_view ft;
    std::uint32_t flags;
    std::string_view want;
  };
  // The order of the flag tests matters for buttons: with 65536 and 32768 both set, PushButton
  // wins over RadioButton. With neither the button is a CheckBox. An unknown type such as Xyz is
  // returned as it is, whatever its flags say.
  const Case kCases[] = {{"Tx", 0, "Text"},          {"Btn", 65536, "PushButton"}, {"Btn", 65536 | 32768, "PushButton"},
                         {"Btn", 32768, "RadioButton"}, {"Btn", 0, "CheckBox"},     {"Ch", 131072, "ComboBox"},
                         {"Ch", 0, "ListBox"},         {"Sig", 0, "Signature"},    {"Xyz", 65536, "Xyz"}};
  for (const auto& [ft, flags, want] : kCases) EXPECT_EQ(form_field_type(ft, flags), want) << ft << " " << flags;
  EXPECT_TRUE(is_listed_annotation_type("StrikeOut"));
  EXPECT_FALSE(is_listed_annotation_type("Widget"));
}

TEST(Records, ReportTexts) {
  // The element name goes into the message, and since the issue is not tied to a page, page is
  // written as null. The scanned page issue below carries its page number through unchanged.
  EXPECT_EQ(compact(AccessibilityIssue::missing_alt("Formula")),
            R"({"severity":"warning","code":"MISSING_ALT","message":"Formula element is missing alternate text (/Alt).","page":null})");
  EXPECT_EQ(compact(AccessibilityIssue::scanned_page(3)),
            R"({"severity":"info","code":"SCANNED_PAGE","message":"Page appears to be image-only. Run OCR for searchable text.","page":3})");
  // Having an issue does not by itself make a report fail: external references leave the document
  // conformant, while a missing catalog does not.
  const auto warnings = PdfaReport::from_issues("A2b", {PdfaIssue::external_references()});
  EXPECT_TRUE(warnings.is_conformant);
  EXPECT_FALSE(PdfaReport::from_issues("A2b", {PdfaIssue::missing_catalog()}).is_conformant);
  EXPECT_EQ(PdfaIssue::font_not_embedded("Arial").message, "Font 'Arial' should be embedded for PDF/A");
  EXPECT_EQ(PdfaIssue::font_not_embedded(std::nullopt).message, "Font 'Unknown' should be embedded for PDF/A");
  EXPECT_TRUE(is_pdfa_level("A3b"));
  EXPECT_FALSE(is_pdfa_level("A3a"));
  EXPECT_EQ(unknown_pdfa_level("B1"), "Unknown PDF/A level: B1");
  EXPECT_EQ(EmailExportResult::saved("/o.pdf").message, "PDF saved to /o.pdf");
  // Only the attached outcome claims an attachment. A caller must not tell the user that the mail
  // carries the file when it was merely saved.
  EXPECT_FALSE(EmailExportResult::saved("/o.pdf").attachment_added);
  EXPECT_TRUE(EmailExportResult::attached("/o.pdf").attachment_added);
  EXPECT_EQ(EmailExportResult::revealed("/o.pdf").message,
            "Email opened \xE2\x80\x94 attach the PDF from the folder that was revealed:\n/o.pdf");
  EXPECT_EQ(kRunningOcr, "Running OCR\xE2\x80\xA6");
  const auto cancelled = OcrProgress::cancelled(2, 5);
  // Here current and page_index are the same number, unlike in processing(), where current is one
  // more than the page index.
  EXPECT_EQ(cancelled.current, 2u);
  EXPECT_EQ(cancelled.page_index, 2u);
  EXPECT_EQ(cancelled.message, "OCR cancelled");
}

TEST(Records, DeepOutlineFailsToWriteInsteadOfOverflowing) {
  BookmarkInfo root{"root", 0, {}};
  // The pointer follows the deepest node. It stays valid because each children vector receives a
  // single element, so no later push_back moves a node that has already been pointed to.
  BookmarkInfo* leaf = &root;
  for (int i = 0; i < 5000; ++i) {
    leaf->children.push_back(BookmarkInfo{"c", std::nullopt, {}});
    leaf = &leaf->children.back();
  }
  auto text = to_json(root);
  // The writer must give up with an error of its own, since a recursive writer without a limit
  // could exhaust the stack on a chain this long.
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "recursion limit exceeded");
  // Release iteratively: the default destructor would recurse 5000 deep.
  while (!root.children.empty()) {
    // The grandchildren are moved into a local first, because assigning to root.children destroys
    // the node they live in. Each turn removes one level, and the node it frees has no children
    // left.
    auto next = std::move(root.children.front().children);
    root.children = std::move(next);
  }
}

// ---------------------------------------------------------------------------
// Editing arguments

TEST(EditingArguments, LineEdits) {
  // A complete edit in object form, except for mode. Its eleven keys are enough here, whereas the
  // array form below needs all twelve elements, with null in the place of mode.
  const std::string kEdit =
      R"({"old_text":"a","new_text":"b","font_name":"F1","font_size":12,"raw_x":1,"raw_y":2,)"
      R"("color":[0,0,1],"display_x":1,"display_y":2,"display_w":3,"display_h":4})";
  auto edits = LineEditPayload::decode_arg("commit_line_edits", parse(R"({"edits":[)" + kEdit + "]}"));
  ASSERT_TRUE(edits) << edits.error().display();
  ASSERT_EQ(edits->size(), 1u);
  EXPECT_EQ((*edits)[0].font_size, 12.0);
  EXPECT_FALSE((*edits)[0].mode);
  // An edit without a mode of its own takes the default passed by the caller, and lineLock when
  // there is no such default either.
  EXPECT_EQ((*edits)[0].effective_mode(std::nullopt), "lineLock");
  EXPECT_EQ((*edits)[0].effective_mode("reflow"), "reflow");

  struct Case {
    std::string args;
    std::string_view error;
  };
  // An empty error means the arguments must be accepted. Refusals name the argument and the
  // command first and then the reason; only arguments that are no object at all leave out the
  // argument's name.
  const Case kCases[] = {
      {R"({"edits":[]})", ""},
      {R"({"edits":[["a","b","F",1,2,3,[0,0,0],1,2,3,4,null]]})", ""},
      {R"({"edits":[["a","b","F",1,2,3,[0,0,0],1,2,3,4]]})",
       "invalid args `edits` for command `commit_line_edits`: invalid length 11, expected struct LineEditPayload with 12 elements"},
      {R"({"edits":null})",
       "invalid args `edits` for command `commit_line_edits`: invalid type: null, expected a sequence"},
      {R"({"edits":{}})", "invalid args `edits` for command `commit_line_edits`: invalid type: map, expected a sequence"},
      {R"({})", "invalid args `edits` for command `commit_line_edits`: command commit_line_edits missing required key edits"},
      {R"([1])", "invalid args for command `commit_line_edits`: the arguments are not a JSON object"},
      // Members are examined in key order, so `color` is refused before
      // `font_size` whatever order they were sent in.
      {R"({"edits":[{"font_size":"x","color":"y"}]})",
       "invalid args `edits` for command `commit_line_edits`: invalid type: string \"y\", expected an array of length 3"},
      {R"({"edits":[{"color":"y","font_size":"x"}]})",
       "invalid args `edits` for command `commit_line_edits`: invalid type: string \"y\", expected an array of length 3"},
      // A refused value wins over missing fields.
      {R"({"edits":[{"raw_x":true}]})",
       "invalid args `edits` for command `commit_line_edits`: invalid type: boolean `true`, expected f64"},
      {R"({"edits":[{"old_text":"a"}]})",
       "invalid args `edits` for command `commit_line_edits`: missing field `new_text`"},
  };
  for (const auto& [args, error] : kCases) {
    SCOPED_TRACE(args);
    auto r = LineEditPayload::decode_arg("commit_line_edits", parse(args));
    // Success is mapped to an empty string, so accepted and refused cases share one comparison.
    EXPECT_EQ(r ? std::string() : r.error().display(), error);
  }
  // Floating-point members take null, as our writer writes non-finite
  // values.
  auto with_null = from_json_text<LineEditPayload>(R"(["a","b","F",null,2,3,[0,null,0],1,2,3,4,null])");
  ASSERT_TRUE(with_null) << with_null.error().display();
  // NaN is not equal to itself, so these need isnan rather than an equality check.
  EXPECT_TRUE(std::isnan(with_null->font_size));
  EXPECT_TRUE(std::isnan(with_null->color[1]));
}

TEST(EditingArguments, SignaturePlacements) {
  struct Case {
    std::string args;
    std::string_view error;
    std::size_t count;
  };
  // The table holds only the reason. The prefix is put in front of it for the refused cases, so an
  // empty error can still mean success.
  const std::string kPrefix = "invalid args `placements` for command `sign_with_pfx`: ";
  // Placements are optional, unlike the edits above: a missing key, null and an empty list all
  // pass with a count of 0. A page index must be written as an integer, so 2.0 is refused although
  // its value is whole, and a rectangle needs exactly four numbers.
  const Case kCases[] = {
      {R"({})", "", 0},
      {R"({"placements":null})", "", 0},
      {R"({"placements":[]})", "", 0},
      {R"({"placements":[{"page_index":2,"rect":[1,2,3,4]},[0,[0.5,1,2,3]]]})", "", 2},
      {R"({"placements":{"page_index":2,"rect":[1,2,3,4]}})", "invalid type: map, expected a sequence", 0},
      {R"({"placements":[{"page_index":2.0,"rect":[1,2,3,4]}]})", "invalid type: floating point `2.0`, expected u64", 0},
      {R"({"placements":[{"page_index":-1,"rect":[1,2,3,4]}]})", "invalid value: integer `-1`, expected u64", 0},
      {R"({"placements":[{"page_index":0,"rect":[1,2,3,4]}]})", "", 1},
      {R"({"placements":[{"page_index":1,"rect":[1,2,3]}]})", "invalid length 3, expected an array of length 4", 0},
      {R"({"placements":[{"page_index":1,"rect":[1,2,3,4,5]}]})", "invalid length 5, expected an array of length 4", 0},
      {R"({"placements":[[1]]})", "invalid length 1, expected struct SignaturePlacementDto with 2 elements", 0},
  };
  for (const auto& [args, error, count] : kCases) {
    SCOPED_TRACE(args);
    auto r = SignaturePlacementDto::decode_arg("sign_with_pfx", parse(args));
    if (error.empty()) {
      ASSERT_TRUE(r) << r.error().display();
      // The decoder returns a result that holds an optional list. An absent list and an empty one
      // both count as 0 here.
      EXPECT_EQ(r->has_value() ? (*r)->size() : 0u, count);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), kPrefix + std::string(error));
    }
  }
  // A page past the last is refused rather than moved to the first page.
  const std::vector<SignaturePlacementDto> placements{{0, {0, 0, 1, 1}}, {3, {0, 0, 1, 1}}};
  // Page indexes count from zero, so index 3 is the last page of four and already past the end of
  // a document with three.
  EXPECT_TRUE(SignaturePlacementDto::check_pages(placements, 4));
  auto past = SignaturePlacementDto::check_pages(placements, 3);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), "Signature placement page index 3 is out of range: the document has 3 pages");
}

TEST(EditingArguments, Permissions) {
  // The members come without braces, so that the tests can add an unknown key, which is ignored,
  // or a repeated one, which is refused.
  const std::string kAll =
      R"("print":true,"modify":true,"copy":true,"annotate":true,"fill_forms":true,"extract":true,)"
      R"("assemble":true,"print_high_quality":true)";
  auto all = PermissionsDto::decode_arg("encrypt_with_permissions", parse(R"({"permissions":{)" + kAll + R"(,"x":1}})"));
  ASSERT_TRUE(all) << all.error().display();
  // Permissions form a signed 32-bit number. With everything granted only the two lowest bits are
  // clear: 0xFFFFFFFC is -4. With nothing granted 0xFFFFF0C0 remains, which is -3904. The
  // difference, 3900, is made up of eight single bits, and print adds 4 of it, giving -3900.
  EXPECT_EQ(all->permission_value(), -4);
  PermissionsDto none{false, false, false, false, false, false, false, false};
  EXPECT_EQ(none.permission_value(), -3904);
  PermissionsDto print_only = none;
  print_only.print = true;
  EXPECT_EQ(print_only.permission_value(), -3900);

  struct Case {
    std::string args;
    std::string_view error;
  };
  const std::string kPrefix = "invalid args `permissions` for command `encrypt_with_permissions`: ";
  // The first case lacks both print and copy, and the one reported is print, which comes first in
  // the record. A 1 does not pass for true, and here, unlike with placements, null is refused.
  const Case kCases[] = {
      {R"({"permissions":{"modify":true,"annotate":true,"fill_forms":true,"extract":true,"assemble":true,"print_high_quality":true}})",
       "missing field `print`"},
      {R"({"permissions":{"print":1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"permissions":null})", "invalid type: null, expected struct PermissionsDto"},
      {R"({"permissions":[true,true,true,true,true,true,true]})",
       "invalid length 7, expected struct PermissionsDto with 8 elements"},
  };
  for (const auto& [args, error] : kCases) {
    SCOPED_TRACE(args);
    auto r = PermissionsDto::decode_arg("encrypt_with_permissions", parse(args));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), kPrefix + std::string(error));
  }
  // The same record from text is refused on a repeated key, with where.
  auto dup = from_json_text<PermissionsDto>("{" + kAll + R"(,"copy":true})");
  ASSERT_FALSE(dup);
  // The opening brace and the 129 characters of the shared members fill 130 columns, and the comma
  // is number 131. The second "copy" with its quotes ends at column 137, so the position points to
  // the end of the repeated key.
  EXPECT_EQ(dup.error().display(), "duplicate field `copy` at line 1 column 137");
}

}  // namespace
}  // namespace parvela::app

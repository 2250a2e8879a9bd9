/*
 * Tests how a package of review annotations is written, saved, read back and refused. One sample
 * package, whose optional values are variously set, empty and absent, feeds the save, load and
 * round-trip tests. The same data is read from text, from a file and as a command argument, and
 * the results are compared through their serialized text. The refusal tests fix the exact message
 * and column, and the loading tests add what only a file can get wrong: its encoding, its kind and
 * its absence.
 */
#include "app/records/review_package.h"


#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

// Builds three annotations that between them cover each state of an optional value. The highlight
// has most of them set, the line has an empty list, and the ink annotation leaves them all unset.
// Save and load tests rely on the count of three.
ReviewPackage sample_package() {
  ReviewPackage p;
  p.format = std::string(kReviewFormat);
  // A fixed time keeps the serialized text the same on each run, so tests can compare it
  // literally.
  p.exported_at = "2026-03-04T05:06:07.250+00:00";
  p.document_title = std::nullopt;
  p.page_count = 3;
  p.document_fingerprint = std::string(64, 'a');
  ReviewAnnotationDto highlight;
  highlight.page_index = 0;
  highlight.annot_type = "Highlight";
  highlight.x = 72;
  highlight.y = 700.5;
  highlight.width = 120.25;
  highlight.height = 14;
  highlight.contents = "Zo\xC3\xAB said \"check\"\tthis";
  highlight.author = "Ana";
  highlight.color = std::array<double, 3>{1, 0.5, 0};
  highlight.opacity = 0.4;
  // Four corners as x, y pairs that match the rectangle above: 72 + 120.25 = 192.25 and 700.5 + 14
  // = 714.5.
  highlight.quad_points = std::vector<double>{72, 714.5, 192.25, 714.5, 72, 700.5, 192.25, 700.5};
  ReviewAnnotationDto line;
  line.page_index = 2;
  line.annot_type = "Line";
  line.width = 1e-3;
  // An empty list is not the same as no list: this one is written as [], an unset one as null, and
  // reading has to keep them apart.
  line.quad_points = std::vector<double>{};
  line.line_endpoints = std::array<double, 4>{10, 20, 30, 40};
  ReviewAnnotationDto ink;
  ink.page_index = 1;
  ink.annot_type = "Ink";
  p.annotations = {highlight, line, ink};
  return p;
}

// Gives back an empty string after reporting a failed write, so a comparison in the caller fails
// as well.
std::string compact(const ReviewPackage& p) {
  auto text = p.serialize();
  EXPECT_TRUE(text) << text.error().display();
  return text ? *text : std::string();
}

// The file form is exactly what Python's json module writes for the same
// value with two-space indentation.
TEST(ReviewPackage, FileFormMatchesPythonIndent2) {
  if (!test::have_program("python3")) GTEST_SKIP() << "python3 not installed";
  test::TempDir dir("review-package-python");
  const auto path = dir.path() / "review.json";
  auto saved = save_review_package(path, sample_package());
  ASSERT_TRUE(saved) << saved.error().message;
  // Saving returns the number of annotations written, not a number of bytes.
  EXPECT_EQ(*saved, 3u);
  auto result = test::run_command(
      "python3 -c 'import json,sys; raw=open(sys.argv[1],\"rb\").read(); "
      "again=json.dumps(json.loads(raw.decode(\"utf-8\")), ensure_ascii=False, indent=2).encode(\"utf-8\"); "
      "print(\"same\" if again == raw else again.decode())' " +
      test::shell_quote(path.string()));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // The newline comes from Python's print. If the bytes differ, the script prints its own version
  // instead, which then shows up in the failure message.
  EXPECT_EQ(result.output, "same\n");
}

TEST(ReviewPackage, RoundTripsInBothForms) {
  const ReviewPackage p = sample_package();
  auto pretty = p.serialize_pretty();
  ASSERT_TRUE(pretty);
  auto back = parse_review_package(*pretty);
  ASSERT_TRUE(back) << back.error().display();
  // Comparing the compact texts covers every written field at once and does not depend on the
  // layout of the pretty form that was read.
  EXPECT_EQ(compact(*back), compact(p));
  const std::string text = compact(p);
  // Checking the start of the text fixes the key order as well as the values, and shows that a
  // missing title is still written as null.
  EXPECT_TRUE(text.starts_with(R"({"format":"tamsel-review/1","exported_at":"2026-03-04T05:06:07.250+00:00",)"
                               R"("document_title":null,"page_count":3,"document_fingerprint":")"))
      << text;
  EXPECT_NE(text.find(R"("quad_points":[],"line_endpoints":[10.0,20.0,30.0,40.0]})"), std::string::npos);
  // This is the tail of the ink annotation: its unset values keep their keys. The line
  // annotation's empty list is checked just above.
  EXPECT_NE(text.find(R"("contents":null,"author":null,"color":null,"opacity":null,"quad_points":null,)"
                      R"("line_endpoints":null})"),
            std::string::npos);

  // The IPC argument reads by the same rules.
  auto arg = ReviewPackage::decode_arg("import_review_package",
                                       json::Value::object({{"package", json::Value::parse(text).value()}}));
  ASSERT_TRUE(arg) << arg.error().display();
  EXPECT_EQ(compact(*arg), text);
}

TEST(ReviewPackage, LenientWhereTheFormAllows) {
  // Unknown keys anywhere, integers for doubles, null or missing optional
  // values, array forms, and blank lines after the package.
  auto p = parse_review_package(
      R"({"note":{"by":["x",{"y":null}]},"annotations":[{"page_index":0,"annot_type":"highlight","x":72,"y":1,)"
      R"("width":2,"height":3,"color":[1,0,0],"opacity":null,"reviewer":"b"},)"
      R"([1,"Text",0,0,1,1,null,null,null,null,null,null]],"page_count":2,"exported_at":"","format":"other"})"
      "\n\n\r\n");
  // An unfamiliar format tag and an empty export time do not stop the reader; both are plain text
  // to it.
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_FALSE(p->document_title);
  EXPECT_FALSE(p->document_fingerprint);
  ASSERT_EQ(p->annotations.size(), 2u);
  // The text holds 72 without a decimal part, and it still reads as a double.
  EXPECT_EQ(p->annotations[0].x, 72.0);
  EXPECT_EQ(p->annotations[0].color, (std::array<double, 3>{1, 0, 0}));
  EXPECT_FALSE(p->annotations[0].opacity);
  EXPECT_EQ(p->annotations[1].annot_type, "Text");
  // In the array form the values stand in the order of the keys: format, export time, title, page
  // count, fingerprint, annotations.
  auto array_form = parse_review_package(R"(["f","t",null,0,null,[]])");
  ASSERT_TRUE(array_form) << array_form.error().display();
  EXPECT_TRUE(array_form->annotations.empty());
}

TEST(ReviewPackage, RefusalsCarryTheReadersText) {
  const std::string entry = R"({"page_index":0,"annot_type":"Text","x":1,"y":2,"width":3,"height":4})";
  // The fixed start makes the columns below easy to work out. The page count begins at column 59,
  // so 3.0 ends at 61 and -1 at 60. With a count of one digit the annotations begin at column 75,
  // so null ends at 78.
  auto package_with = [](const std::string& annotations, std::string_view page_count = "1") {
    return R"({"format":"tamsel-review/1","exported_at":"","page_count":)" + std::string(page_count) +
           R"(,"annotations":)" + annotations + "}";
  };
  struct Case {
    std::string text;
    std::string error;
  };
  // The position given is mostly the last character of the refused value. The array of four is
  // reported as length 5: the fingerprint in fifth place is optional, the annotations in sixth are
  // not. In the last case replace(1, 0, ...) inserts 15 characters after the brace, which moves
  // the end of the second page_count key from column 57 to 72.
  const Case kCases[] = {
      {"\xEF\xBB\xBF" + package_with("[]"), "expected value at line 1 column 1"},
      {package_with("[]", "3.0"), "invalid type: floating point `3.0`, expected u64 at line 1 column 61"},
      {package_with("[]", "-1"), "invalid value: integer `-1`, expected u64 at line 1 column 60"},
      {package_with(R"([[0,"Text",1,2,3,4,null,null,null,null,null]])"),
       "invalid length 11, expected struct ReviewAnnotationDto with 12 elements at line 1 column 118"},
      {R"(["f","t",null,4])", "invalid length 5, expected struct ReviewPackage with 6 elements at line 1 column 16"},
      {package_with("null"), "invalid type: null, expected a sequence at line 1 column 78"},
      {R"({"format":"f","exported_at":"","page_count":1})", "missing field `annotations` at line 1 column 46"},
      {package_with("[" + entry.substr(0, entry.size() - 1) + R"(,"color":[1,0]}])"),
       "invalid length 2, expected an array of length 3 at line 1 column 157"},
      {package_with(R"([{"page_index":1.5,"annot_type":"Text","x":1,"y":2,"width":3,"height":4}])"),
       "invalid type: floating point `1.5`, expected u64 at line 1 column 92"},
      {package_with("[]") + package_with("[]"), "trailing characters at line 1 column 78"},
      {package_with("[" + entry + "]").replace(1, 0, R"("page_count":1,)"),
       "duplicate field `page_count` at line 1 column 72"},
  };
  for (const auto& [text, error] : kCases) {
    SCOPED_TRACE(text);
    auto p = parse_review_package(text);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().display(), error);
  }
}

// Loading a refused file gives the reader's text and no package at all.
TEST(ReviewPackage, LoadRefusesBomAndInvalidUtf8) {
  test::TempDir dir("review-package-load");
  const auto good = dir.path() / "good.json";
  ASSERT_TRUE(save_review_package(good, sample_package()));
  auto loaded = load_review_package(good);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->annotations.size(), 3u);

  const auto bom = dir.path() / "bom.json";
  const auto bytes = test::read_file(good);
  // The rest of the file is the good package byte for byte, so only the three leading bytes can
  // cause the refusal.
  test::write_file(bom, "\xEF\xBB\xBF" + std::string(bytes.begin(), bytes.end()));
  auto refused = load_review_package(bom);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "expected value at line 1 column 1");
  // Callers can tell a file that exists but does not read from one that is not there, which has a
  // code of its own.
  EXPECT_EQ(refused.error().code, ErrorCode::kDamaged);

  const auto latin1 = dir.path() / "latin1.json";
  test::write_file(latin1, std::string_view("{\"format\":\"r\xE9sum\xE9\"}"));
  // This text also lacks required fields, but the encoding is what gets reported, so it is checked
  // before the fields are.
  EXPECT_EQ(load_review_package(latin1).error().message, "stream did not contain valid UTF-8");
  EXPECT_FALSE(load_review_package(dir.path() / "missing.json"));
}

// A FIFO with no writer and an endless device are refused at once, not
// waited on or read until memory runs out.
TEST(ReviewPackage, LoadRefusesWhatIsNotARegularFile) {
  // The helper can mark the test as skipped but cannot leave it, so the return has to stand here.
  if (!test::linux_only_or_skip("FIFOs")) return;
  test::TempDir dir("review-package-special");
  const auto fifo = dir.path() / "package.fifo";
  ASSERT_TRUE(test::make_fifo(fifo));
  // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero has no end. A
  // loader that opened either without looking would therefore hang this test instead of failing
  // it. The folder is refused with the same message.
  for (const std::filesystem::path& p : {fifo, std::filesystem::path("/dev/zero"), dir.path()}) {
    SCOPED_TRACE(p.string());
    auto loaded = load_review_package(p);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, "Not a regular file: " + p.string());
  }
  // A path that does not exist must give the system's own reason and not be taken for something
  // that is no regular file.
  EXPECT_EQ(load_review_package(dir.path() / "missing.json").error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(load_review_package(dir.path() / "missing.json").error().code, ErrorCode::kNotFound);
}

TEST(ReviewPackage, ExportTimeHasTheUtcOffset) {
  const std::string t = review_export_time_now();
  // The time changes with each run, so only its shape is checked. The date takes ten characters,
  // as in 2026-03-04, which puts the T at index 10.
  EXPECT_TRUE(t.ends_with("+00:00")) << t;
  EXPECT_EQ(t[10], 'T');
}

}  // namespace
}  // namespace parvela::app

/*
 * Feeds OCR poll replies to parse_azure_poll and checks either the fields it returns or the exact
 * error text. Fixture files supply a running and a finished reply; inline texts supply missing
 * keys, nulls, the array form and values of the wrong type. The tests share nothing but the
 * fixture reader.
 */
#include "app/records/azure_records.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

std::string fixture(std::string_view name) {
  const auto bytes = test::read_file(test::source_dir() / "tests/fixtures/records" / name);
  return std::string(bytes.begin(), bytes.end());
}

TEST(AzurePoll, DocumentedRepliesRead) {
  auto running = parse_azure_poll(fixture("azure_poll_running.json"));
  ASSERT_TRUE(running) << running.error().display();
  EXPECT_EQ(running->status, "running");
  EXPECT_FALSE(running->analyze_result);

  auto done = parse_azure_poll(fixture("azure_poll_succeeded.json"));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->status, "succeeded");
  ASSERT_TRUE(done->analyze_result && done->analyze_result->pages);
  const auto& page = done->analyze_result->pages->back();
  EXPECT_EQ(page.width, 8.0);
  EXPECT_EQ(page.height, 11.0);
  ASSERT_TRUE(page.words);
  ASSERT_EQ(page.words->size(), 2u);
  EXPECT_EQ((*page.words)[0].content, "Hello");
  EXPECT_EQ((*page.words)[0].confidence, 0.995);
  EXPECT_EQ((*page.words)[0].polygon, (std::vector<double>{1, 1, 2.25, 1, 2.25, 1.5, 1, 1.5}));
  // The second word has no confidence, and that must stay distinguishable from a confidence of 0.
  EXPECT_FALSE((*page.words)[1].confidence);
}

TEST(AzurePoll, EveryKeyOptionalButTypesStrict) {
  auto empty = parse_azure_poll(" {} \n");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->status);
  auto null_result = parse_azure_poll(R"({"status":"succeeded","analyzeResult":null})");
  ASSERT_TRUE(null_result);
  EXPECT_FALSE(null_result->analyze_result);
  // Arrays are read by position: the status, then the result, whose single element is the list of
  // pages. The page's 1 and 2 come before its word list, and the null inside the word stands for
  // its confidence.
  auto array_form = parse_azure_poll(R"(["succeeded",[[[1,2,[["w",null,[0,0]]]]]]])");
  ASSERT_TRUE(array_form) << array_form.error().display();
  EXPECT_EQ(array_form->analyze_result->pages->at(0).words->at(0).content, "w");

  struct Bad {
    std::string_view text;
    std::string_view error;
  };
  // Columns count up to the last byte read. In the first row the second status key closes its
  // quote at column 28, so the duplicate is reported before its value is read.
  const Bad kBad[] = {
      {R"({"status":"running","status":"running"})", "duplicate field `status` at line 1 column 28"},
      {R"({"status":"running"} x)", "trailing characters at line 1 column 22"},
      {R"({"analyzeResult":{"pages":[{"width":"8"}]}})",
       "invalid type: string \"8\", expected f64 at line 1 column 39"},
      {R"({"analyzeResult":{"pages":{}}})", "invalid type: map, expected a sequence at line 1 column 26"},
      {R"({"analyzeResult":{"pages":[{"words":[{"polygon":[1,null]}]}]}})", "invalid type: null, expected f64"},
      {R"(["running"])", "invalid length 1, expected struct AzurePollBody with 2 elements at line 1 column 11"},
  };
  for (const auto& [text, error] : kBad) {
    SCOPED_TRACE(text);
    auto r = parse_azure_poll(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), error);
  }
  // The wrapper only puts a fixed prefix before the parser's own text, which keeps its position.
  EXPECT_EQ(azure_poll_error(parse_azure_poll("{").error()),
            "Azure OCR poll JSON: EOF while parsing an object at line 1 column 1");
}

}  // namespace
}  // namespace parvela::app

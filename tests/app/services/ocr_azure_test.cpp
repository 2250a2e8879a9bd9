/*
 * Drives the Azure OCR client against a local HTTP server: one submit, then polls of the address
 * the submit returned, then words placed in page points. A test sets the server's answers, takes
 * an engine from the fixture and recognizes a few bytes. The handlers record what arrived under
 * the fixture's mutex, and the test compares those records and the words or error text once the
 * call returns. The last two tests need no server, since they call the creation and parsing
 * functions directly.
 */
#include "app/services/ocr_azure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "tests/app/commands/http_stand_in.h"

namespace parvela::app {
namespace {

using engine::ocr::OcrWord;

constexpr const char* kKey = "k3y-s3cret";
constexpr const char* kAnalyze = "/documentintelligence/documentModels/prebuilt-read:analyze";

// The service stand-in: answers the submit with `submit_status` and a poll
// address, and each poll with the next body of `polls` (the last repeats).
struct AzureStandIn {
  test::HttpStandIn http;
  std::mutex lock;
  int submit_status = 202;
  std::string submit_body;
  std::string location;  // empty: <base>/operations/1
  std::vector<std::string> polls;
  // Atomic because the tests read it without taking the lock that the handlers hold.
  std::atomic<int> poll_count{0};
  httplib::Request submitted;
  std::vector<std::string> poll_keys;

  AzureStandIn() {
    http.server().Post(kAnalyze, [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard g(lock);
      submitted = req;
      res.status = submit_status;
      if (submit_status / 100 == 2) {
        // Only a 2xx answer carries a poll address, so a refused submit gives the client nothing
        // to poll.
        res.set_header("Operation-Location", location.empty() ? http.base() + "/operations/1" : location);
      }
      res.set_content(submit_body, "application/json");
    });
    http.server().Get("/operations/1", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard g(lock);
      poll_keys.push_back(req.get_header_value("Ocp-Apim-Subscription-Key"));
      // The count before this poll is the index, so the first poll gets polls[0]. With two bodies
      // a third poll has n = 2, cut to 1, and gets the last again. The empty list is handled apart
      // because size() - 1 would wrap around.
      const int n = poll_count++;
      res.set_content(polls.empty() ? "{}" : polls[std::min<std::size_t>(n, polls.size() - 1)], "application/json");
    });
    EXPECT_TRUE(http.start());
  }

  AzureOcrEngine engine() {
    // The blanks, the tab and the extra slashes are deliberate: the tests compare the endpoint
    // with the bare base and the sent header with the bare key, so both must come out trimmed.
    auto e = AzureOcrEngine::create("  " + http.base() + "//  ", std::string(" ") + kKey + "\t");
    EXPECT_TRUE(e.has_value());
    // A test that runs into the poll limit waits 60 times, so the wait has to be tiny.
    e->set_poll_wait(std::chrono::milliseconds(1));
    return std::move(*e);
  }
};

// The zero in the middle matters: a body handled as a C string would end there, and the comparison
// with the received body would fail.
const engine::Bytes kImage = {0x89, 'P', 'N', 'G', 0, 1, 2};

TEST(AzureOcr, SubmitsPollsAndPlacesPixelWordsOnThePage) {
  AzureStandIn az;
  // The first status is not final, which forces a second poll; hence the poll count of 2 and the
  // key seen twice.
  az.polls = {R"({"status":"running"})",
              R"({"status":"succeeded","analyzeResult":{"pages":[{"unit":"pixel","width":2550,"height":3300,)"
              R"("words":[{"content":"Hello","confidence":0.98,"polygon":[300,300,600,300,600,400,300,400]}]}]}})"};
  AzureOcrEngine engine = az.engine();
  EXPECT_EQ(engine.endpoint(), az.http.base());
  auto words = engine.recognize_png(kImage, 2550, 3300, 300);
  ASSERT_TRUE(words.has_value()) << words.error().display();
  EXPECT_EQ(az.submitted.path, kAnalyze);
  EXPECT_EQ(az.submitted.get_param_value("api-version"), "2024-11-30");
  EXPECT_EQ(az.submitted.get_header_value("Ocp-Apim-Subscription-Key"), kKey);
  EXPECT_EQ(az.submitted.get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(az.submitted.body, std::string(kImage.begin(), kImage.end()));
  EXPECT_EQ(az.poll_count.load(), 2);
  EXPECT_EQ(az.poll_keys, (std::vector<std::string>{kKey, kKey}));
  ASSERT_EQ(words->size(), 1u);
  // 72 / 300 points a pixel, y turned upwards on a 792-point page.
  const OcrWord& w = (*words)[0];
  EXPECT_EQ(w.text, "Hello");
  EXPECT_NEAR(w.x, 72, 1e-9);
  // y is the lower edge of the word: 400 pixels down is 400 * 72 / 300 = 96 points from the top.
  // The 100 pixels between the edges give the height of 24.
  EXPECT_NEAR(w.y, 792 - 96, 1e-9);
  EXPECT_NEAR(w.width, 72, 1e-9);
  EXPECT_NEAR(w.height, 24, 1e-9);
  EXPECT_NEAR(w.confidence, 0.98, 1e-12);
}

TEST(AzureOcr, FailuresAndTheirTexts) {
  {
    AzureStandIn az;
    az.submit_status = 401;
    az.submit_body = std::string(R"({"error":{"code":"401","message":"Access denied: key )") + kKey + " " +
                     std::string(400, 'x') + "\"}}";
    auto words = az.engine().recognize_png(kImage, 10, 10, 300);
    ASSERT_FALSE(words.has_value());
    const std::string text = words.error().display();
    EXPECT_TRUE(text.starts_with("Azure OCR HTTP 401 Unauthorized: {\"error\"")) << text;
    EXPECT_EQ(text.find(kKey), std::string::npos) << text;
    // The body is cut to 300 bytes first and the key masked after: the ten bytes of the key become
    // three, which leaves 293. Masking before the cut would leave 300.
    EXPECT_EQ(text.size(), std::string("Azure OCR HTTP 401 Unauthorized: ").size() + 300 - std::string(kKey).size() + 3);
  }
  {
    // Never final ("Succeeded" is not "succeeded"): 60 polls, then the end.
    AzureStandIn az;
    az.polls = {R"({"status":"Succeeded"})"};
    auto words = az.engine().recognize_png(kImage, 10, 10, 300);
    ASSERT_FALSE(words.has_value());
    EXPECT_EQ(words.error().display(), "Azure OCR timed out.");
    EXPECT_EQ(az.poll_count.load(), 60);
  }
  {
    AzureStandIn az;
    az.polls = {R"({"status":"failed"})"};
    EXPECT_EQ(az.engine().recognize_png(kImage, 10, 10, 300).error().display(), "Azure OCR analysis failed.");
    // The poll count goes on from the run above, so n is already 1 here; the cut to the last index
    // still picks this only body.
    az.polls = {"not json"};
    EXPECT_TRUE(az.engine().recognize_png(kImage, 10, 10, 300).error().display().starts_with("Azure OCR poll JSON: "));
  }
  // A poll address elsewhere, or with bytes a header cannot carry, is not
  // followed: the key is never sent there.
  for (const std::string where : {"https://elsewhere.example/operations/1", "http://localhost:{}/operations/1",
                                   "http://127.0.0.1:{}/operations/1\x7f"}) {
    AzureStandIn az;
    az.location = where;
    // Filling in the port of the running server means that a refusal cannot be put down to a wrong
    // port.
    if (const auto at = az.location.find("{}"); at != std::string::npos) {
      az.location.replace(at, 2, std::to_string(az.http.port()));
    }
    auto words = az.engine().recognize_png(kImage, 10, 10, 300);
    ASSERT_FALSE(words.has_value());
    // A refused address gives the same error as a header that is absent.
    EXPECT_EQ(words.error().display(), "Azure OCR returned no Operation-Location header.") << where;
    EXPECT_EQ(az.poll_count.load(), 0) << where;
  }
}

TEST(AzureOcr, EndpointAndKeyAreRequired) {
  // The key is blank once trimmed, and the second endpoint has nothing left without its blanks and
  // slash.
  for (const auto& [endpoint, key] : {std::pair{"https://x.example", "   "}, std::pair{" / ", "k"}}) {
    auto e = AzureOcrEngine::create(endpoint, key);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().display(), "Azure OCR endpoint and API key are required.");
  }
  auto e = AzureOcrEngine::create(" https://x.example/// ", "k");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->endpoint(), "https://x.example");
  EXPECT_EQ(e->languages(), std::vector<std::string>{"auto"});
}

TEST(AzureOcr, WordsOfAPageInInches) {
  const auto parse = [](const std::string& page) {
    // Wraps one page in a finished poll body; an empty string gives an empty page list, which the
    // last check uses.
    auto body = parse_azure_poll(R"({"status":"succeeded","analyzeResult":{"pages":[)" + page + "]}}");
    EXPECT_TRUE(body.has_value());
    // The unit is read from an object that names none, and the words then come out as inches, at
    // 72 points each.
    return azure_words(*body, azure_page_unit("{}"), 3300, 300);
  };
  // Of the four words two are kept: the blank text is dropped, and so is "b", whose polygon has
  // six numbers and not eight.
  auto words = parse(R"({"height":11,"words":[{"content":"a","polygon":[1,1,2,1,2,1.5,1,1.5]},)"
                     R"({"content":"  ","polygon":[1,1,2,1,2,1.5,1,1.5]},{"content":"b","polygon":[1,1,2,1,2,1.5]},)"
                     R"({"content":"c","polygon":[3,3,3,3,3,3,3,3]}]})");
  ASSERT_TRUE(words.has_value());
  ASSERT_EQ(words->size(), 2u);
  const OcrWord& a = (*words)[0];
  EXPECT_DOUBLE_EQ(a.x, 72);
  // The page is 11 * 72 = 792 points high and the lower edge lies at 1.5 * 72 = 108, so y is 792 -
  // 108 = 684.
  EXPECT_DOUBLE_EQ(a.y, 684);
  EXPECT_DOUBLE_EQ(a.width, 72);
  EXPECT_DOUBLE_EQ(a.height, 36);
  // The word carries no confidence, so this is the default.
  EXPECT_DOUBLE_EQ(a.confidence, 0.9);
  // All corners of "c" are one point; its box is raised to the least size, 1 by 8 points.
  EXPECT_DOUBLE_EQ((*words)[1].width, 1);
  EXPECT_DOUBLE_EQ((*words)[1].height, 8);
  // The height now comes from the image, 3300 pixels at 300 a inch, which is 792 points again and
  // gives the same y.
  words = parse(R"({"words":[{"content":"a","polygon":[1,1,2,1,2,1.5,1,1.5]}]})");  // no height: 792 points
  ASSERT_TRUE(words.has_value());
  EXPECT_DOUBLE_EQ((*words)[0].y, 684);
  EXPECT_EQ(parse("").error().display(), "Azure OCR returned no pages.");
}

}  // namespace
}  // namespace parvela::app

/*
 * Checks the text handling around the AI assistant and the errors its client reports. The first
 * tests feed tables of strings to the prefix cutter and the Base64 decoder. The document tests
 * build small PDFs in memory, one line of text per page, and compare the extracted text exactly,
 * including page headers and the cut at the size limit. The last test saves settings to a
 * temporary folder, points every endpoint at a local HTTP server and reads the error codes that
 * come back.
 */
#include "app/commands/ai.h"

#include <gtest/gtest.h>

#include <string>

#include "app/services/ai_client.h"
#include "tests/app/commands/http_stand_in.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

TEST(Utf8Prefix, NeverSplitsACharacter) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string want;
  };
  // Limits count bytes, not characters. The euro sign takes three bytes, so "ab" plus the sign is
  // 5 bytes long; limits 3 and 4 fall inside the sign and the cut moves back to 2.
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"ab\xE2\x82\xAC", 3, "ab"},        // limit inside a three-byte character
      {"ab\xE2\x82\xAC", 4, "ab"},        // still inside
      {"ab\xE2\x82\xAC" "d", 5, "ab\xE2\x82\xAC"},  // right after it
      {"\xF0\x9F\x98\x80x", 2, ""},       // inside a four-byte character at the start
      {"a\x80\x80\x80\x80\x80", 3, "a\x80\x80"},  // stray continuation bytes: cut where asked
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_prefix(c.text, c.limit), c.want) << c.text << " @" << c.limit;
}

TEST(Base64Canonical, AcceptsOnlyPaddedCanonicalBlocks) {
  const std::pair<std::string, std::string> good[] = {{"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"},
                                                      {"Zm9vYg==", "foob"}, {"+/8=", "\xfb\xff"}};
  for (const auto& [text, want] : good) {
    auto got = decode_base64_canonical(text);
    ASSERT_TRUE(got) << text << ": " << got.error();
    EXPECT_EQ(std::string(got->begin(), got->end()), want);
  }
  // Besides wrong lengths, misplaced padding and foreign characters, this covers spare bits that
  // are not zero: "Zg==" is accepted, while "Zh==" would give the same byte with a leftover bit
  // set. "Zm9=" fails the same way against "Zm8=".
  for (const std::string bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zg==Zg==", "Z===", "====", "Zm9v\n", "Zm$v", "Zm=v"}) {
    auto got = base64_error_text(decode_base64_canonical(bad));
    ASSERT_FALSE(got) << bad;
    EXPECT_TRUE(got.error().starts_with("Base64 decode failed: ")) << got.error();
    // The message must go on after the prefix, so that it names a reason.
    EXPECT_GT(got.error().size(), std::string_view("Base64 decode failed: ").size());
  }
}

// Builds a document with one text line per page. Objects 1 to 3 are the catalog, the page tree and
// the shared font; page i is object 10 + 2i and its content stream 11 + 2i, so the third page uses
// 14 and 15. The text goes into a PDF string unescaped, so it must not hold backslashes or
// unbalanced parentheses.
engine::Document text_document(const std::vector<std::string>& pages) {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // These ids must match the ones given to the page objects in the loop below.
  for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
  b.add(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  b.add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::uint64_t id = 10 + 2 * i;
    b.add(id, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
              "/Contents " + std::to_string(id + 1) + " 0 R >>");
    b.add_stream(id + 1, "", "BT /F1 12 Tf 72 700 Td (" + pages[i] + ") Tj ET");
  }
  b.finish_table("/Root 1 0 R");
  return test::open_document(b.text());
}

TEST(DocumentTextForAi, PageRangeHeadersAndBlankPages) {
  const auto doc = text_document({"One", "   ", "Three"});
  // Indices count from 0 and headers from 1. The blank second page leaves out its header too, yet
  // the third keeps its own number.
  EXPECT_EQ(document_text_for_ai(doc, 0, 2), "--- Page 1 ---\nOne\n\n--- Page 3 ---\nThree\n\n");
  // Indices past the end are pulled back to the last page.
  EXPECT_EQ(document_text_for_ai(doc, 7, 99), "--- Page 3 ---\nThree\n\n");
  EXPECT_EQ(document_text_for_ai(doc, 1, 1).error().message, "No text found. Run OCR on scanned pages first.");
  // A range whose start lies after its end selects no page; it is not swapped round.
  EXPECT_EQ(document_text_for_ai(doc, 2, 0).error().message, "No text found. Run OCR on scanned pages first.");
  EXPECT_EQ(document_text_for_ai(engine::Document::new_document(), 0, 0).error().message,
            "No text found. Run OCR on scanned pages first.");
}

TEST(DocumentTextForAi, CutAtTheLimitOnlyWhenLonger) {
  // The header and three line breaks take 17 characters, so a page of limit - 17 letters fills the
  // limit exactly, and one more letter goes past it.
  const std::size_t frame = std::string("--- Page 1 ---\n\n\n").size();
  auto exact = document_text_for_ai(text_document({std::string(kAiDocumentTextLimit - frame, 'a')}), 0, 0);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), kAiDocumentTextLimit);
  auto over = document_text_for_ai(text_document({std::string(kAiDocumentTextLimit + 1 - frame, 'a')}), 0, 0);
  ASSERT_TRUE(over);
  // The cut text is the first kAiDocumentTextLimit bytes with the marker added after them, so the
  // result is longer than the limit by the marker's length.
  EXPECT_EQ(*over, over->substr(0, kAiDocumentTextLimit) + std::string(kAiTruncatedMarker));
  EXPECT_EQ(kAiTruncatedMarker.size(), 30u);
}

// A service that refuses or cannot be reached is a "network" error; the
// texts are the ones the assistant has always shown.
TEST(AiClient, ServiceFailuresCarryTheNetworkCode) {
  test::TempDir dir("ai-codes");
  const UserFolders folders{dir.path() / "config", dir.path() / "data"};
  AiSettings settings;
  settings.openai_key = "sk-test";
  ASSERT_TRUE(save_ai_settings(settings, folders));
  test::HttpStandIn service;
  // Only the chat path has a handler. The server answers any other path with 404, which is the
  // status the speech request below expects.
  service.server().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    res.status = 429;
    res.set_content("slow down", "text/plain");
  });
  ASSERT_TRUE(service.start());
  const AiEndpoints endpoints{service.base(), service.base(), service.base()};
  auto refused = ai_complete("text", "", endpoints, folders);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::kNetwork);
  EXPECT_TRUE(refused.error().message.starts_with("OpenAI API error (429")) << refused.error().message;
  auto speech = text_to_speech("hello", endpoints, folders);
  ASSERT_FALSE(speech);
  EXPECT_EQ(speech.error().code, ErrorCode::kNetwork);
  EXPECT_TRUE(speech.error().message.starts_with("TTS API error (404")) << speech.error().message;

  settings.provider = "claude";
  settings.claude_key = "ck-test";
  // The calls receive the folders, not the settings, so a changed provider takes effect only once
  // it is saved.
  ASSERT_TRUE(save_ai_settings(settings, folders));
  auto image = generate_image("a cat", endpoints, folders);
  ASSERT_FALSE(image);
  // A provider that lacks the feature gets a code of its own, distinct from the network failures
  // above.
  EXPECT_EQ(image.error().code, ErrorCode::kUnsupported);
  EXPECT_EQ(image.error().message, "claude does not support image generation directly. Use OpenAI or Gemini.");
}

}  // namespace
}  // namespace parvela::app

/*
 * Checks which link addresses are accepted and how they are normalised, and that an oversized
 * review package is refused without leaving an undo step. The second test needs a document open in
 * a tab before it loads the package.
 */
#include "app/commands/annotations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/commands/tabs.h"
#include "app/commands/undo.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

TEST(LinkAddress, OnlyWebAndMailAddressesPass) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: refused
  };
  const Case cases[] = {
      {"  docs", "https://docs"},
      {"http://a.org/x", "http://a.org/x"},
      {" HTTPS://A.org ", "HTTPS://A.org"},
      {"mailto:someone@example.org", "mailto:someone@example.org"},
      {"MailTo:x@y", "MailTo:x@y"},
      {"javascript://x", nullptr},
      {"file:///etc/passwd", nullptr},
      {"  ", nullptr},
      {"ftp://host", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = normalise_link_uri(c.in);
    if (c.want) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_EQ(got.error().message, kLinkSchemeRefused);
    }
  }
}

TEST(ReviewPackageFile, AFileOverTheCapIsNotRead) {
  AppState state;
  auto doc = engine::Document::open(engine::as_bytes(test::simple_pdf(1)));
  ASSERT_TRUE(doc);
  ASSERT_TRUE(install_document_tab(state, std::move(*doc), std::nullopt, std::nullopt));
  test::TempDir dir("review-cap");
  const auto big = dir.path() / "big.json";
  test::write_file(big, "{}");
  // Growing the file gives it a size one byte over the cap without building that much content in
  // memory.
  std::filesystem::resize_file(big, kMaxReviewPackageBytes + 1);
  auto loaded = load_review_package(state, big.string(), std::nullopt, std::nullopt);
  ASSERT_FALSE(loaded);
  // Naming the limit tells a refusal for size apart from a parse error.
  EXPECT_NE(loaded.error().message.find("16 MiB"), std::string::npos) << loaded.error().message;
  EXPECT_FALSE(can_undo(state));
}

}  // namespace
}  // namespace parvela::app

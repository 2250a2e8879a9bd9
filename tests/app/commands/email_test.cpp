// The e-mail export: the link's encoding, and the copy's two paths, where
// every failure leaves the live document as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/commands/email.h"
#include "engine/document/document.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

namespace fs = std::filesystem;

TEST(Email, LinkValuesArePercentEncodedWhole) {
  EXPECT_EQ(percent_encode_mailto("Q&A 1"), "Q%26A%201");
  EXPECT_EQ(percent_encode_mailto("a@b.c-d_e~"), "a%40b.c-d_e~");
  EXPECT_EQ(percent_encode_mailto("l1\nl2?=#\"'"), "l1%0Al2%3F%3D%23%22%27");
  EXPECT_EQ(percent_encode_mailto("\xC3\xA9"), "%C3%A9");
  // An address that looks like an option stays inside the one argument.
  EXPECT_EQ(mailto_link("-x@y", "S", "B"), "mailto:-x%40y?subject=S&body=B");
  EXPECT_EQ(file_uri("/tmp/a b/'q'.pdf"), "file:///tmp/a%20b/%27q%27.pdf");
}

struct Fixture {
  test::TempDir dir{"email"};
  // No helper program can be found: the reveal is only logged.
  test::EnvGuard path{"PATH", dir.path().c_str()};
  AppState state;

  Fixture() {
    const std::string text = test::simple_pdf(2);
    auto doc = engine::Document::open(engine::ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_TRUE(doc.has_value());
    *state.document->lock() = std::move(*doc);
  }
  std::string out() const { return (dir.path() / "copy.pdf").string(); }
  std::size_t pages() { return (*state.document->lock())->page_count(); }
};

TEST(Email, AFlattenedCopyFlattensTheLiveDocumentWithAnUndoStep) {
  Fixture f;
  auto r = export_for_email(f.state, f.out(), true, "  ", std::nullopt, std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_TRUE(fs::exists(f.out()));
  EXPECT_EQ(f.state.undo_stack->lock()->size(), 1u);

  // A document that may not be changed is refused, and nothing is written.
  (*f.state.document->lock())->permissions = 0;
  const std::string other = (f.dir.path() / "other.pdf").string();
  EXPECT_EQ(export_for_email(f.state, other, true, "  ", std::nullopt, std::nullopt).error().message,
            "This document does not allow content modification.");
  EXPECT_FALSE(fs::exists(other));
}

TEST(Email, PlainCopyWithoutRecipientIsOnlySaved) {
  Fixture f;
  auto r = export_for_email(f.state, f.out(), false, "  \t ", std::nullopt, std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_FALSE(r->attachment_added);
  EXPECT_EQ(r->message, "PDF saved to " + f.out());
  EXPECT_TRUE(fs::exists(f.out()));
  EXPECT_FALSE(f.state.dirty->load());
}

TEST(Email, EditingPathFailuresLeaveTheDocumentAsItWas) {
  Fixture f;
  f.state.services.pending_redaction_count = [](const engine::Document&) { return std::uint64_t{1}; };
  bool applied = false;
  f.state.services.apply_all_redactions = [&](engine::Document& doc) -> engine::Result<std::uint64_t> {
    applied = true;
    // Half-way: a page is gone when the failure comes.
    (void)doc.remove_page(0);
    return std::unexpected(engine::PdfError::io("boom"));
  };

  auto failed = export_for_email(f.state, f.out(), false, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("Failed to apply pending redactions: "), std::string::npos);
  EXPECT_TRUE(applied);
  EXPECT_EQ(f.pages(), 2u);
  EXPECT_FALSE(f.state.dirty->load());
  EXPECT_TRUE(f.state.undo_stack->lock()->empty());
  EXPECT_FALSE(fs::exists(f.out()));

  // A working pass is one undo step and marks the document changed.
  f.state.services.apply_all_redactions = [](engine::Document&) -> engine::Result<std::uint64_t> { return 1; };
  auto ok = export_for_email(f.state, f.out(), false, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_TRUE(f.state.dirty->load());
  EXPECT_EQ(f.state.undo_stack->lock()->size(), 1u);
}

}  // namespace
}  // namespace parvela::app

// Page-addition commands: the base64 reader of placed pictures, and which
// edit removing headers and footers takes back.
#include "app/commands/page_additions.h"

#include <gtest/gtest.h>

#include "app/commands/pages.h"
#include "app/commands/tabs.h"
#include "app/commands/undo.h"
#include "tests/support/pdf_builder.h"

namespace parvela::app {
namespace {

TEST(PageAdditionCommands, Base64IsStrict) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJD\n", std::nullopt},
      {"QQ=", std::nullopt},
      {"Q===", std::nullopt},
      {"QR==", std::nullopt},  // bits past the last byte
      {"Q=Q=", std::nullopt},
      {"data:image/png;base64,QUJD", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = decode_base64(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? "" : got.error().message);
    if (got) {
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.want);
    }
  }
  EXPECT_EQ(decode_base64("QU:D").error().message, "Invalid byte 58, offset 2.");
}

HeaderFooterConfig footer(std::string text) {
  HeaderFooterConfig c;
  c.footer_center = std::move(text);
  c.font_size = 10;
  c.font_name = "Helvetica";
  c.margin_top = c.margin_bottom = c.margin_left = c.margin_right = 36;
  c.start_page_number = 1;
  return c;
}

void open_pages(AppState& state, int pages) {
  const std::string text = test::simple_pdf(pages);
  auto doc = engine::Document::open(engine::ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  ASSERT_TRUE(doc);
  ASSERT_TRUE(install_document_tab(state, std::move(*doc), std::nullopt, std::nullopt));
}

TEST(PageAdditionCommands, RemoveHeaderFooterTakesBackOnlyItsOwnEdit) {
  AppState state;
  EXPECT_EQ(remove_header_footer(state).error().message, kNoRemovableHeaderFooter);
  open_pages(state, 2);
  ASSERT_TRUE(add_header_footer(state, footer("Page {page}")));
  ASSERT_TRUE(remove_header_footer(state));
  EXPECT_FALSE(can_undo(state));

  // A later edit stays, and so do the headers and footers under it.
  ASSERT_TRUE(add_header_footer(state, footer("Page {page}")));
  ASSERT_TRUE(rotate_page(state, 0, 90));
  EXPECT_EQ(remove_header_footer(state).error().message, kNoRemovableHeaderFooter);
  auto info = get_page_info(state, 0);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->rotation, 90);

  // Another tab made active: nothing of this one is taken back there.
  ASSERT_TRUE(add_header_footer(state, footer("Again")));
  open_pages(state, 1);
  EXPECT_EQ(remove_header_footer(state).error().message, kNoRemovableHeaderFooter);
}

}  // namespace
}  // namespace parvela::app

/*
 * Checks the arguments of the commands that add watermarks, add headers and footers, or print.
 * JSON text is parsed to a value, decode_arg turns the member named after the argument into a
 * typed record, and the record's own methods then work out what to act on: pages, font or number
 * of copies. The tests follow that path, first for watermarks, then for arguments that must be
 * refused, then for headers, footers and printing.
 */
#include "app/records/page_addition_records.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace parvela::app {
namespace {

using Pages = std::vector<std::uint64_t>;

// Wraps the text under "params", the member that decode_arg looks up. On a refusal it records a
// failure and returns a default record, so the calling test goes on without touching an empty
// result.
WatermarkParams watermark(std::string_view params_json) {
  auto args = json::Value::parse(std::string(R"({"params":)") + std::string(params_json) + "}").value();
  auto p = WatermarkParams::decode_arg("add_watermark", args);
  EXPECT_TRUE(p) << (p ? "" : p.error().message);
  return p ? *p : WatermarkParams{};
}

TEST(PageAdditionRecords, WatermarkDefaultsAndPageChoice) {
  // "fontSize" is not a key of this record and is passed over, and an explicit null leaves the
  // field unset, so font_size ends up empty.
  WatermarkParams only_text = watermark(R"({"text":"DRAFT","font_size":null,"fontSize":12})");
  EXPECT_EQ(only_text.text, "DRAFT");
  EXPECT_FALSE(only_text.font_size);
  EXPECT_EQ(only_text.selected_pages(3), (Pages{0, 1, 2}));

  struct Case {
    std::string_view params;
    Pages want;
  };
  // Page numbers are 0-based here, but odd and even go by the printed number: of four pages, "odd"
  // gives indexes 0 and 2. Custom pages come out sorted, without duplicates and without those past
  // the end, so [0,0,7] leaves 0. A type that is not recognised, such as "Odd" with a capital,
  // selects every page.
  const Case kCases[] = {
      {R"({"text":"x","pages_type":"all"})", {0, 1, 2, 3}},
      {R"({"text":"x","pages_type":"odd","custom_pages":[1]})", {0, 2}},
      {R"({"text":"x","pages_type":"even","custom_pages":[0]})", {1, 3}},
      {R"({"text":"x","pages_type":"custom","custom_pages":[0,0,7]})", {0}},
      {R"({"text":"x","pages_type":"custom","custom_pages":[3,1]})", {1, 3}},
      {R"({"text":"x","pages_type":"current","custom_pages":[2]})", {2}},
      // A typed range that selected nothing marks nothing.
      {R"({"text":"x","pages_type":"custom","custom_pages":[]})", {}},
      {R"({"text":"x","pages_type":"custom"})", {}},
      {R"({"text":"x","pages_type":"Odd"})", {0, 1, 2, 3}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(watermark(c.params).selected_pages(4), c.want);
  }
}

TEST(PageAdditionRecords, RefusedArguments) {
  struct Case {
    std::string_view command;
    std::string_view args;
    std::string_view mentions;
  };
  const std::string full_print =
      R"("printer":"P","copies":1,"grayscale":false,"pageIndices":[],"scaleMode":"fit","customScale":100,"duplex":false,"flipShortEdge":false)";
  const std::string missing_orientation = "{\"options\":{" + full_print + "}}";
  // "copies" now stands twice in the object. The default parse keeps the last value, so 70000
  // replaces 1 and exceeds the 65535 that a u16 can hold; a strict parse would refuse the text
  // before decoding.
  const std::string bad_copies = "{\"options\":{" + full_print + ",\"orientation\":\"auto\",\"copies\":70000}}";
  // The last column is a fragment that the message must contain, not the whole message. An array
  // is read by position, which is why ["x"] is refused for its length and not for its type.
  const Case kCases[] = {
      {"add_watermark", R"({"params":null})", "struct WatermarkParams"},
      {"add_watermark", R"({"params":{"font_size":3}})", "text"},
      {"add_watermark", R"({"params":{"text":"x","custom_pages":[1.0]}})", "floating point `1.0`, expected u64"},
      {"add_watermark", R"({"params":{"text":"x","custom_pages":[-1]}})", "integer `-1`, expected u64"},
      {"add_watermark", R"({"params":["x"]})", "struct WatermarkParams with 9 elements"},
      {"add_header_footer", R"({"config":{"headerLeft":""}})", "headerCenter"},
      {"print_pdf", missing_orientation, "orientation"},
      {"print_pdf", bad_copies, "integer `70000`, expected u16"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args);
    auto args = json::Value::parse(c.args).value();
    // Each record type has its own result type, so the branches copy the message into one string
    // that the check after them can share.
    std::string error;
    if (c.command == "add_watermark") {
      auto r = WatermarkParams::decode_arg(c.command, args);
      ASSERT_FALSE(r);
      error = r.error().message;
    } else if (c.command == "add_header_footer") {
      auto r = HeaderFooterConfig::decode_arg(c.command, args);
      ASSERT_FALSE(r);
      error = r.error().message;
    } else {
      auto r = PrintJobOptions::decode_arg(c.command, args);
      ASSERT_FALSE(r);
      error = r.error().message;
    }
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
  }
}

TEST(PageAdditionRecords, HeaderFooterPagesFontAndPrintCopies) {
  // The typed text counts from 1 and the result from 0: " 2 " gives index 1 and "3-4" gives 2 and
  // 3. Parts that cannot be read, and pages outside the document, are dropped without failing the
  // rest.
  EXPECT_EQ(parse_custom_pages(" 2 ,4-3,x,3-4,+1,9", 5), (Pages{0, 1, 2, 3}));
  // A range running past the end is cut to the page count, so from page 5 of 6 it gives indexes 4
  // and 5. "1-2-3" and 0 select nothing.
  EXPECT_EQ(parse_custom_pages("1-2-3, 0, ,5 - 99999999999999", 6), (Pages{4, 5}));
  EXPECT_TRUE(parse_custom_pages("", 6).empty());

  auto args = json::Value::parse(R"({"config":{"headerLeft":"","headerCenter":"","headerRight":"",
    "footerLeft":"","footerCenter":"Page {page} of {pages}","footerRight":"","fontSize":10,"fontName":"helvetica",
    "color":[0,0,0],"marginTop":36,"marginBottom":36,"marginLeft":36,"marginRight":36,"startPageNumber":-5,
    "pageRange":"custom","customPages":"9"}})")
                  .value();
  auto config = HeaderFooterConfig::decode_arg("add_header_footer", args);
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->start_page_number, -5);
  EXPECT_EQ(config->font(), "Helvetica");
  // Page 9 does not exist among three, and an empty custom choice stays empty instead of falling
  // back to every page.
  EXPECT_TRUE(config->selected_pages(3).empty());
  config->font_name = "Courier-Bold";
  EXPECT_EQ(config->font(), "Courier-Bold");

  PrintJobOptions print;
  // Copies are held to 1 through 99 when asked for, not when decoded: 0 becomes 1 and 150 becomes
  // 99.
  for (auto [copies, want] : {std::pair<std::uint16_t, std::uint16_t>{0, 1}, {7, 7}, {150, 99}}) {
    print.copies = copies;
    EXPECT_EQ(print.copies_to_print(), want);
  }
}

}  // namespace
}  // namespace parvela::app

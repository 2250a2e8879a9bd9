/*
 * Checks how replies from Google Drive and Microsoft Graph become the program's own file entries,
 * times and account labels. The first tests cover the conversions of dates, sizes and names by
 * themselves; the later ones run whole replies through the readers. Two kinds of fault are kept
 * apart throughout: one unusable listing element is dropped, while a body that cannot be decoded
 * fails with kDecodeError.
 */
#include "app/records/cloud_replies.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

std::string fixture(std::string_view name) {
  const auto bytes = test::read_file(test::source_dir() / "tests/fixtures/records" / name);
  return std::string(bytes.begin(), bytes.end());
}

TEST(CloudReplies, DateTimes) {
  struct Case {
    std::string_view text;
    std::int64_t want;
  };
  // The first five rows name the same instant: 05:04:05 at +02:00 is 03:04:05 UTC, and so is
  // 22:04:05 at -05:00 on the day before. Fractions are dropped downwards, so half a second before
  // 1970 gives -1. Impossible dates, hour 24 and a missing offset give 0.
  const Case kCases[] = {
      {"2024-01-02T03:04:05.678Z", 1704164645},
      {"2024-01-02T05:04:05+02:00", 1704164645},
      {"2024-01-02 03:04:05Z", 1704164645},
      {"2024-01-02t03:04:05.1234567z", 1704164645},
      {"2024-01-01T22:04:05-05:00", 1704164645},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59.5Z", -1},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2023-02-29T00:00:00Z", 0},
      {"2024-01-02T24:00:00Z", 0},
      {"2024-01-02T03:04:05", 0},
      {"2024-01-02T03:04:05Zjunk", 0},
      {"2024-01-02T03:04:05.Z", 0},
      {"2024-1-02T03:04:05Z", 0},
      {"yesterday", 0},
      {"", 0},
  };
  // Since 0 is also the true value for the start of 1970, a caller cannot tell that instant from
  // an unreadable text.
  for (const auto& [text, want] : kCases) EXPECT_EQ(rfc3339_to_unix(text), want) << text;
}

TEST(CloudReplies, DriveSizesAndPdfNames) {
  struct Size {
    std::string_view text;
    std::uint64_t want;
  };
  // One leading plus sign is accepted, a minus sign is not. The last two rows sit on either side
  // of the 64-bit limit: 2^64 - 1 is kept, and 2^64 gives 0 instead of wrapping.
  const Size kSizes[] = {{"1048576", 1048576}, {"+12", 12},  {"-12", 0}, {"12a", 0}, {"", 0}, {"+", 0},
                         {"-", 0},             {"++1", 0}, {"18446744073709551615", 18446744073709551615ull},
                         {"18446744073709551616", 0}};
  for (const auto& [text, want] : kSizes) EXPECT_EQ(drive_size_to_bytes(text), want) << text;
  EXPECT_TRUE(has_pdf_name("Report.PDF"));
  EXPECT_TRUE(has_pdf_name(".pdf"));
  EXPECT_FALSE(has_pdf_name("report.pdf.txt"));
  // The dot belongs to the suffix, so a name of just "pdf" does not match while ".pdf" does.
  EXPECT_FALSE(has_pdf_name("pdf"));
}

TEST(CloudReplies, DriveListingFromDocumentedReply) {
  auto files = read_google_file_list(fixture("drive_files_list.json"));
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 3u);
  EXPECT_EQ((*files)[0], (CloudFileEntry{"1A2b3C4d5E6f7G8h9I0jKlMnOpQrStUvW", "Quarterly report.pdf", "google",
                                        1704164645, 1048576}));
  EXPECT_EQ((*files)[1].modified, 1704164645);
  EXPECT_EQ((*files)[1].size_bytes, 12u);
  EXPECT_EQ((*files)[2].modified, 1704164645);
  EXPECT_EQ((*files)[2].size_bytes, 0u);
  // A missing list, a null list and an empty list all mean no files, and white space around the
  // body is allowed.
  for (const char* empty : {"{}", R"({"files":null})", R"({"files":[]})", " {\"files\":[]}\r\n"}) {
    auto r = read_google_file_list(empty);
    ASSERT_TRUE(r) << empty;
    EXPECT_TRUE(r->empty());
  }
}

TEST(CloudReplies, GraphSearchFromDocumentedReply) {
  auto items = read_graph_search(fixture("graph_search.json"), 100);
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0], (CloudFileEntry{"01BYE5RZ6QN3ZWBTUFOFD3GSPGOHDJD36K", "Report.PDF", "onedrive", 1704164645, 12}));
  EXPECT_EQ((*items)[1].name, "Minutes 2023.pdf");
  EXPECT_EQ((*items)[1].size_bytes, 0u);
  EXPECT_EQ((*items)[1].modified, 1696147200);
  // The second argument caps the number of entries: the same fixture gave two above and gives one
  // here.
  auto capped = read_graph_search(fixture("graph_search.json"), 1);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->size(), 1u);
  EXPECT_TRUE(read_graph_search(R"({"value":null})", 10)->empty());
}

// One element that does not decode is left out; the rest of the listing
// stays. Faults of the body as a whole still fail with the client's text.
TEST(CloudReplies, BadListingElementIsSkipped) {
  const std::string good = R"({"id":"g","name":"ok.pdf","size":"5"})";
  // Drive sizes arrive as strings, so a plain number makes the element unreadable. That differs
  // from a string that is no number, which keeps the entry with size 0.
  for (const std::string bad : {R"({"name":"no-id.pdf"})", R"({"id":"a","id":"b","name":"x.pdf"})",
                                R"({"id":"a","name":"x.pdf","size":12})", R"({"id":"a","name":null})", "null",
                                R"(["a"])"}) {
    SCOPED_TRACE(bad);
    // The bad element stands before the good one, so this also proves that reading resumes after
    // it.
    auto files = read_google_file_list(R"({"files":[)" + bad + "," + good + "]}");
    ASSERT_TRUE(files) << files.error();
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0].id, "g");
  }
  // Graph is the reverse of Drive: the size must be a JSON number, and a whole one that is not
  // negative.
  for (const std::string bad : {R"({"id":"a","name":"x.pdf","size":"12"})", R"({"id":"a","name":"x.pdf","size":-1})",
                                R"({"id":"a","name":"x.pdf","size":12.5})", R"({"id":"a"})"}) {
    SCOPED_TRACE(bad);
    auto items = read_graph_search(R"({"value":[)" + bad + R"(,{"id":"g","name":"ok.pdf","size":12}]})", 10);
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].size_bytes, 12u);
  }
  // In the first text the fault is inside an element, but the trailing comma makes the whole body
  // invalid JSON, so skipping that element is not possible.
  for (const char* broken : {R"({"files":[{"id":"a",}]})", R"({"files":[]} {})", R"({"files":{}})",
                             R"({"files":[],"files":[]})", R"([])", "\xEF\xBB\xBF{}"}) {
    SCOPED_TRACE(broken);
    auto r = read_google_file_list(broken);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kDecodeError);
  }
}

TEST(CloudReplies, ModificationTimes) {
  EXPECT_EQ(read_google_upload_time(fixture("drive_upload.json")).value(), 1704164645);
  for (const char* none : {"{}", R"({"modifiedTime":"1970-01-01T00:00:00Z"})", R"({"modifiedTime":"1969-01-01T00:00:00Z"})",
                           R"({"modifiedTime":"soon"})", R"({"modifiedTime":null})"}) {
    auto r = read_google_upload_time(none);
    ASSERT_TRUE(r) << none;
    // The call succeeds but holds no time. A time at or before the start of 1970 is treated like a
    // missing or unreadable one.
    EXPECT_FALSE(*r) << none;
  }
  EXPECT_EQ(read_google_upload_time(R"({"modifiedTime":5})").error(), kDecodeError);
  EXPECT_EQ(read_graph_meta_time(fixture("graph_item_meta.json")).value(), 1704164645);
  EXPECT_EQ(read_google_meta_time(R"({"modifiedTime":"2024-01-02T03:04:05.678Z"})").value(), 1704164645);
  // Unlike the upload reader, this one reports a missing time as 0.
  EXPECT_EQ(read_google_meta_time("{}").value(), 0);
  EXPECT_EQ(read_graph_meta_time(R"({"lastModifiedDateTime":1})").error(), kDecodeError);
}

TEST(CloudReplies, AccountLabels) {
  EXPECT_EQ(read_google_account(fixture("drive_about.json")), "ana.example@gmail.com");
  EXPECT_EQ(read_google_account(R"({"user":{"displayName":"Ana"}})"), "Ana");
  EXPECT_EQ(read_google_account(R"({"user":{}})"), std::nullopt);
  EXPECT_EQ(read_google_account(R"({"user":null})"), std::nullopt);
  EXPECT_EQ(read_google_account("{}"), std::nullopt);
  EXPECT_EQ(read_graph_account(fixture("graph_me.json")), "ana@contoso.onmicrosoft.com");
  EXPECT_EQ(read_graph_account(R"({"displayName":"Ana"})"), "Ana");
  // Only a missing principal name falls back to the display name. An empty one is taken as it is.
  EXPECT_EQ(read_graph_account(R"({"userPrincipalName":"","displayName":"Ana"})"), "");
  EXPECT_EQ(read_graph_account("{}"), std::nullopt);
  // Text after the body makes the reply unreadable, which gives no label rather than an error.
  EXPECT_EQ(read_graph_account("{} ]"), std::nullopt);
}

}  // namespace
}  // namespace parvela::app

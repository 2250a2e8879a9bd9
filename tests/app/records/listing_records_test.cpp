/*
 * Covers two listings handed on as JSON: scanner devices read from a script's output, and PDF
 * files gathered from the configured folders. The scanner test feeds text to read_scanner_listing
 * and compares device counts or exact error messages. The folder test builds a real directory tree
 * with fixed file times, points the settings at it and checks what list_dms_pdfs picks, in which
 * order and up to which limit. Both end by writing entries back out with to_json.
 */
#include "app/records/listing_records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/records/json_value.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

namespace fs = std::filesystem;

TEST(ScannerListing, ScriptOutputs) {
  const std::string device = R"({"id":"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000","name":"Flatbed","backend":"wia"})";
  struct Case {
    std::string output;
    std::size_t count;
  };
  // Blank output means no devices, not an error. A single object counts as a list of one, unknown
  // keys such as "port" are passed over, and a device may also be given as an array of its field
  // values in order.
  const Case kCases[] = {{" \r\n\t", 0}, {device, 1}, {"[" + device + "]", 1}, {"\r\n[" + device + "," + device + "]\r\n", 2},
                         {R"j({"id":"wia-default","name":"Default Scanner","backend":"wia","port":"USB001"})j", 1},
                         {R"([["i","n","wia"]])", 1}};
  for (const auto& [output, count] : kCases) {
    SCOPED_TRACE(output);
    auto devices = read_scanner_listing(output);
    ASSERT_TRUE(devices) << devices.error();
    EXPECT_EQ(devices->size(), count);
  }
  auto fallback = read_scanner_listing(R"j({"id":"wia-default","name":"Default Scanner","backend":"wia"})j");
  EXPECT_EQ(fallback->front(), (ScannerDevice{std::string(kDefaultScannerId), std::string(kDefaultScannerName),
                                              std::string(kScannerBackend)}));
  struct Bad {
    std::string_view output;
    std::string_view error;
  };
  // A missing field is noticed when the object closes, so column 21 in the first row is its
  // closing brace. Key names are case-sensitive: "ID" is just an unknown key, and "id" is then
  // reported as missing.
  const Bad kBad[] = {
      {R"({"id":"a","name":"b"})", "missing field `backend` at line 1 column 21"},
      {R"({"ID":"a","name":"b","backend":"wia"})", "missing field `id` at line 1 column 37"},
      {R"([{"id":"a","name":null,"backend":"wia"}])", "invalid type: null, expected a string at line 1 column 22"},
      {R"({"id":"a","name":"b","backend":"wia"} {})", "trailing characters at line 1 column 39"},
  };
  for (const auto& [output, error] : kBad) {
    SCOPED_TRACE(output);
    EXPECT_EQ(read_scanner_listing(output).error(), error);
  }
  EXPECT_EQ(*to_json(*fallback), R"j([{"id":"wia-default","name":"Default Scanner","backend":"wia"}])j");
}

// The time is set after the write, since writing would stamp the file with the current time. It
// has to be converted from Unix seconds because last_write_time takes the file clock, whose epoch
// may differ.
void touch(const fs::path& p, std::int64_t unix_seconds, std::size_t size = 3) {
  fs::create_directories(p.parent_path());
  test::write_file(p, std::string(size, 'x'));
  const auto t = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix_seconds)));
  fs::last_write_time(p, t);
}

TEST(DmsListing, WalksTwoLevelsNewestFirst) {
  test::TempDir dir("dms-listing");
  const fs::path a = dir.path() / "a";
  const fs::path b = dir.path() / "b";
  touch(a / "top.pdf", 1704164645, 10);
  touch(a / "one" / "two" / "DEEP.PDF", 1704164700);
  // This file and notes.txt carry the latest times of the tree, so if the depth limit or the
  // extension check let them through they would head the list and shift every index below.
  touch(a / "one" / "two" / "three" / "too-deep.pdf", 1704164800);
  touch(a / "notes.txt", 1704164900);
  touch(a / "one" / "old.Pdf", 0);
  touch(b / "b.pdf", 1704164650);
  AppSettings settings;
  // The blank entry and the folder that does not exist add nothing and do not stop the others from
  // being listed.
  settings.dms_folders = {a.string(), "  ", b.string(), (dir.path() / "missing").string()};
  const auto entries = list_dms_pdfs(settings, 80);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "DEEP.PDF");
  // folder is the configured root under which the file was found, not the directory that directly
  // holds it.
  EXPECT_EQ(entries[0].folder, a.string());
  EXPECT_EQ(entries[0].path, (a / "one" / "two" / "DEEP.PDF").string());
  EXPECT_EQ(entries[1].name, "b.pdf");
  EXPECT_EQ(entries[2].name, "top.pdf");
  EXPECT_EQ(entries[2].size_bytes, 10u);
  EXPECT_EQ(entries[3].name, "old.Pdf");
  EXPECT_EQ(entries[3].modified, 0);
  EXPECT_TRUE(list_dms_pdfs(settings, 0).empty());
  EXPECT_EQ(list_dms_pdfs(settings, 2).size(), 2u);
  // A folder listed twice gives its files twice.
  settings.dms_folders = {b.string(), b.string()};
  const auto twice = list_dms_pdfs(settings, 80);
  ASSERT_EQ(twice.size(), 2u);
  // The expected paths go through Value::dump because a Windows path has backslashes, which JSON
  // must escape. The size of 3 is the default of touch.
  EXPECT_EQ(*to_json(std::vector<DmsFileEntry>{twice[0]}),
            R"([{"path":)" + json::Value((b / "b.pdf").string()).dump() + R"(,"name":"b.pdf","folder":)" +
                json::Value(b.string()).dump() + R"(,"modified":1704164650,"size_bytes":3}])");
}

}  // namespace
}  // namespace parvela::app

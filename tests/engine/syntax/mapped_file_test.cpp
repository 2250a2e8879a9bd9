#include "engine/syntax/mapped_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "engine/syntax/file_io.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

namespace fs = std::filesystem;

// Large enough to be mapped rather than read.
Bytes large_pattern() {
  Bytes bytes(static_cast<std::size_t>(kMapFileBytes) + 3 * 4096 + 17);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(1 + i % 251);
  return bytes;
}

bool same(ByteSpan a, const Bytes& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// Whether the system lists a read lease on the file (its inode in
// /proc/locks), the outside view of what the mapping asked for.
bool leased(const fs::path& path) {
  // Windows lists no leases (under Wine, /proc/locks is the Linux host's).
  if (!test::running_on_linux() || !fs::exists(path)) return false;
  std::ifstream locks("/proc/locks");
  const std::string inode = ":" + std::to_string(test::file_status(path).inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("LEASE") != std::string::npos && line.find(inode) != std::string::npos) return true;
  }
  return false;
}

// Where no lease can be had (here: the file is open for writing elsewhere),
// a change under the mapping makes its source lost. A read past a truncated
// end would end the process; it reads zeros instead. The error names the
// file and carries the number the commands code as "file_changed".
TEST(MappedFile, ChangeWithoutALeaseLosesTheSourceAndNeverFaults) {
  struct Case {
    const char* name;
    bool truncate;
  };
  for (const Case& c : {Case{"truncated.bin", true}, Case{"rewritten.bin", false}}) {
    SCOPED_TRACE(c.name);
    // Windows refuses to shorten a file while a view of it is mapped.
    if (c.truncate && !test::linux_only_or_skip("shortening a file under its mapping")) continue;
    test::TempDir dir("mapped-lost");
    const fs::path path = dir.path() / c.name;
    const Bytes original = large_pattern();
    test::write_file(path, original);
    const std::intptr_t writer = test::open_file(path, true);
    ASSERT_GE(writer, 0);
    // Documents read such a file whole; mapped all the same, it stands for
    // a mapping whose lease the system took back.
    const std::intptr_t reader = test::open_file(path, false);
    ASSERT_GE(reader, 0);
    auto file = map_source_file(reader, original.size(), path, Unleased::kMap);
    ASSERT_TRUE(file) << file.error().display();
    EXPECT_FALSE(leased(path));
    EXPECT_EQ(source_state(file->bytes), SourceState::kUnchanged);
    if (c.truncate) {
      ASSERT_TRUE(test::truncate_file(writer, 4096));
      // The last page of the mapping is now past the end of the file.
      const auto* last = static_cast<const volatile std::uint8_t*>(&file->bytes.back());
      EXPECT_EQ(*last, 0);
    } else {
      // Same size, new bytes: only the file's times tell.
      ASSERT_TRUE(test::write_file_at(writer, "XXXX", 100));
      ASSERT_TRUE(test::set_modified_seconds(writer, 1'000'000'000));
    }
    test::close_file(writer);
    EXPECT_EQ(source_state(file->bytes), SourceState::kLost);
    // Other memory says nothing of the file.
    const Bytes elsewhere(16);
    EXPECT_EQ(source_state(elsewhere), SourceState::kUnchanged);
    const PdfError error = source_changed_error(file->bytes.subspan(10, 10));
    EXPECT_EQ(error.os_error, test::stale_file_error());
    EXPECT_EQ(error.kind, PdfErrorKind::Io);
    EXPECT_TRUE(error.message.starts_with(std::string("The file changed on disk: ") + c.name)) << error.message;
  }
}

// The handler takes only faults inside the mappings of source files: any
// other bus fault still ends the process as it did.
TEST(MappedFileDeathTest, ForeignBusFaultKeepsItsDefaultAction) {
  if (!test::linux_only_or_skip("bus faults of mapped files")) return;
  test::TempDir dir("mapped-foreign");
  const fs::path source = dir.path() / "source.bin";
  const fs::path other = dir.path() / "other.bin";
  test::write_file(source, large_pattern());
  test::write_file(other, std::string(3 * 4096, 'x'));
  EXPECT_EXIT(
      {
        auto file = read_file_shared(source);  // the handler is in place
        if (!file) std::_Exit(3);
        test::read_past_truncated_mapping(other);
      },
      test::killed_by_bus_fault(), "");
}

// Where the system grants a lease, a writer's open waits while the mapping
// is copied into memory, then goes on at once: the document keeps the
// bytes it opened, and giving its pages back afterwards loses none of them.
TEST(MappedFile, LeasedFileIsCopiedBeforeAWriterGoesOn) {
  if (!test::linux_only_or_skip("read leases and fork")) return;
  test::TempDir dir("mapped-leased");
  const fs::path path = dir.path() / "leased.bin";
  const Bytes original = large_pattern();
  test::write_file(path, original);
  auto file = read_file_shared(path);
  ASSERT_TRUE(file) << file.error().display();
  if (!leased(path)) GTEST_SKIP() << "no read lease on " << path << " (file system or rights)";

  const auto began = std::chrono::steady_clock::now();
  const std::optional<bool> wrote = test::rewrite_in_child(path, "replaced");
  ASSERT_TRUE(wrote);
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_TRUE(*wrote);
  // Far below the system's break time, after which it would have let the
  // writer go by itself.
  EXPECT_LT(waited, std::chrono::seconds(15));
  EXPECT_EQ(fs::file_size(path), 8u);

  EXPECT_EQ(source_state(file->bytes), SourceState::kCopied);
  EXPECT_FALSE(leased(path));
  EXPECT_TRUE(same(file->bytes, original));
  release_mapped_pages(file->bytes);
  EXPECT_TRUE(same(file->bytes, original));
}

}  // namespace
}  // namespace parvela::engine

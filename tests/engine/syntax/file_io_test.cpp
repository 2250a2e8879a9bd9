#include "engine/syntax/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

namespace fs = std::filesystem;

TEST(FileIo, AtomicWriteReplacesAndLeavesNoTemporaryFiles) {
  test::TempDir dir("atomic");
  const fs::path target = dir.path() / "out.pdf";
  test::write_file(target, "old");
  ::chmod(target.c_str(), 0600);
  ASSERT_TRUE(write_file_atomic(target, as_bytes("new contents")));
  auto back = read_file(target);
  ASSERT_TRUE(back);
  EXPECT_EQ(as_text(*back), "new contents");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FileIo, FailedWriteKeepsTheOriginal) {
  test::TempDir dir("atomic-fail");
  auto missing = write_file_atomic(dir.path() / "no-such-dir" / "x.pdf", as_bytes("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, PdfErrorKind::Io);
  EXPECT_NE(missing.error().display().find("no-such-dir"), std::string::npos);

  // A directory in the target's place cannot be replaced by a file.
  const fs::path target = dir.path() / "keep";
  fs::create_directory(target);
  test::write_file(target / "inside", "precious");
  EXPECT_FALSE(write_file_atomic(target, as_bytes("x")));
  EXPECT_EQ(test::read_file(target / "inside"), test::to_bytes("precious"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FileIo, ReadErrorsAreIoErrors) {
  auto r = read_file("/nonexistent/parvela/file.pdf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PdfErrorKind::Io);
  EXPECT_EQ(r.error().display().rfind("I/O error: ", 0), 0u);
}

}  // namespace
}  // namespace parvela::engine

#include "engine/syntax/file_io.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

namespace fs = std::filesystem;

TEST(FileIo, AtomicWriteReplacesAndLeavesNoTemporaryFiles) {
  test::TempDir dir("atomic");
  const fs::path target = dir.path() / "out.pdf";
  test::write_file(target, "old");
  fs::permissions(target, fs::perms{0600});
  ASSERT_TRUE(write_file_atomic(target, as_bytes("new contents")));
  auto back = read_file(target);
  ASSERT_TRUE(back);
  EXPECT_EQ(as_text(*back), "new contents");
  if (test::linux_only_or_skip("POSIX file modes")) {
    const test::FileStatus st = test::file_status(target);
    EXPECT_EQ(st.mode & 0777, 0600u);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FileIo, FailedWriteKeepsTheOriginal) {
  test::TempDir dir("atomic-fail");
  auto missing = write_file_atomic(dir.path() / "no-such-dir" / "x.pdf", as_bytes("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, PdfErrorKind::Io);
  EXPECT_EQ(missing.error().os_error, ENOENT);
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
  // The system's reason travels beside the text, for callers that sort.
  EXPECT_EQ(r.error().os_error, ENOENT);
  EXPECT_EQ(r.error().display().rfind("I/O error: ", 0), 0u);
}

TEST(FileIo, SpecialFilesAreRefusedWithoutBlocking) {
  test::TempDir dir("special-read");
  const fs::path fifo = dir.path() / "pipe";
  std::vector<fs::path> specials{dir.path()};
  if (test::linux_only_or_skip("FIFOs and /dev/zero")) {
    ASSERT_TRUE(test::make_fifo(fifo));
    // /dev/zero never ends, a FIFO without a writer blocks a plain open.
    specials = {fifo, fs::path("/dev/zero"), dir.path()};
  }
  for (const fs::path& path : specials) {
    SCOPED_TRACE(path.string());
    auto r = read_file(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Not a regular file: " + path.string());
  }
}

TEST(FileIo, ReadIsCappedAndChecksTheHeadFirst) {
  test::TempDir dir("capped-read");
  const fs::path big = dir.path() / "big.bin";
  test::write_file(big, "not a header");
  // Sparse: a large size costs no disk and, refused by its head, no memory.
  fs::resize_file(big, std::uint64_t{1} << 30);
  ReadOptions options;
  options.max_bytes = 1u << 20;
  auto capped = read_file(big, options);
  ASSERT_FALSE(capped);
  EXPECT_TRUE(capped.error().message.starts_with("File too large: ")) << capped.error().message;

  std::size_t seen = 0;
  options = {};
  options.head_bytes = 16;
  options.check_head = [&](ByteSpan head) -> Result<void> {
    seen = head.size();
    return std::unexpected(PdfError::invalid_header());
  };
  auto refused = read_file(big, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, PdfErrorKind::InvalidHeader);
  EXPECT_EQ(seen, 16u);

  // A file shorter than the head is checked whole, then returned whole.
  test::write_file(big, "%PDF-1.7");
  options.check_head = [&](ByteSpan head) -> Result<void> {
    seen = head.size();
    return {};
  };
  auto whole = read_file(big, options);
  ASSERT_TRUE(whole);
  EXPECT_EQ(seen, 8u);
  EXPECT_EQ(as_text(*whole), "%PDF-1.7");
}

TEST(FileIo, WriteRefusesSpecialTargetsAndLeavesThemAlone) {
  if (!test::linux_only_or_skip("FIFOs, Unix sockets and symbolic links")) return;
  test::TempDir dir("special-write");
  const fs::path fifo = dir.path() / "pipe";
  ASSERT_TRUE(test::make_fifo(fifo));
  const fs::path sock = dir.path() / "sock";
  test::UnixSocketFile bound(sock);
  ASSERT_TRUE(bound.ok());
  const fs::path link_to_fifo = dir.path() / "link";
  fs::create_symlink(fifo, link_to_fifo);
  for (const fs::path& target : {fifo, sock, link_to_fifo}) {
    SCOPED_TRACE(target.string());
    auto r = write_file_atomic(target, as_bytes("x"));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("Not a regular file"), std::string::npos) << r.error().message;
    auto private_form = write_file_atomic(target, as_bytes("x"), fs::perms{0600});
    ASSERT_FALSE(private_form);
    EXPECT_EQ(private_form.error(), not_regular_file_error());
  }
  bound.close();
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_socket(sock));
  EXPECT_TRUE(fs::is_symlink(link_to_fifo));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST(FileIo, WriteThroughASymbolicLinkKeepsTheLink) {
  if (!test::linux_only_or_skip("symbolic links (Wine cannot make them)")) return;
  test::TempDir dir("link-write");
  fs::create_directory(dir.path() / "real");
  const fs::path target = dir.path() / "real" / "doc.pdf";
  test::write_file(target, "old");
  const fs::path relative = dir.path() / "relative.pdf";
  const fs::path chained = dir.path() / "chained.pdf";
  fs::create_symlink("real/doc.pdf", relative);
  fs::create_symlink(relative, chained);
  ASSERT_TRUE(write_file_atomic(chained, as_bytes("new")));
  EXPECT_TRUE(fs::is_symlink(relative));
  EXPECT_TRUE(fs::is_symlink(chained));
  EXPECT_EQ(test::read_file(target), test::to_bytes("new"));
  // The temporary file went to the target's folder and is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "real"), fs::directory_iterator()), 1);

  const fs::path loop = dir.path() / "loop.pdf";
  fs::create_symlink(loop, loop);
  EXPECT_FALSE(write_file_atomic(loop, as_bytes("x")));
  EXPECT_TRUE(fs::is_symlink(loop));
}

TEST(FileIo, StaleTemporariesOfOurPatternAreRemoved) {
  test::TempDir dir("stale");
  const fs::path target = dir.path() / "doc.pdf";
  test::write_file(target, "old");
  const fs::path stale = dir.path() / ".doc.pdf.tmp-abcdefgh12";
  const fs::path fresh = dir.path() / ".doc.pdf.tmp-zyxwvuts98";
  const fs::path foreign = dir.path() / ".doc.pdf.tmp-short";
  const fs::path other = dir.path() / ".other.pdf.tmp-abcdefgh12";
  for (const fs::path& p : {stale, fresh, foreign, other}) test::write_file(p, "partial");
  const auto old = fs::last_write_time(target) - std::chrono::hours(24);
  for (const fs::path& p : {stale, foreign, other}) fs::last_write_time(p, old);
  ASSERT_TRUE(write_file_atomic(target, as_bytes("new")));
  // Only an old file of this target's own pattern goes; a fresh one may
  // belong to a write still running in another process.
  EXPECT_FALSE(fs::exists(stale));
  for (const fs::path& p : {fresh, foreign, other}) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_EQ(remove_stale_temporaries(target), 0u);
}

}  // namespace
}  // namespace parvela::engine

namespace parvela::engine {
namespace {

namespace fs = std::filesystem;

// Small files are read, large ones mapped; both give the file's bytes, keep
// the head check, and a mapped file's pages can be given back and read again.
TEST(FileIo, SharedReadOfSmallAndMappedFiles) {
  test::TempDir dir("shared-read");
  const Bytes small = test::to_bytes("%PDF-1.7 small");
  Bytes large(static_cast<std::size_t>(kMapFileBytes) + 4096);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  const std::string head = "%PDF-1.7\n";
  std::copy(head.begin(), head.end(), large.begin());
  test::write_file(dir.path() / "small.pdf", small);
  test::write_file(dir.path() / "large.pdf", large);
  test::write_file(dir.path() / "empty.pdf", "");
  ReadOptions pdf;
  pdf.head_bytes = 1024;
  pdf.check_head = [](ByteSpan h) -> Result<void> {
    if (as_text(h).find("%PDF-") == std::string_view::npos) return std::unexpected(PdfError::invalid_header());
    return {};
  };
  const Bytes& large_bytes = large;
  for (const auto& [name, want] : {std::pair{"small.pdf", &small}, std::pair{"large.pdf", &large_bytes}}) {
    auto file = read_file_shared(dir.path() / name, pdf);
    ASSERT_TRUE(file) << name << ": " << file.error().display();
    ASSERT_TRUE(file->owner);
    EXPECT_TRUE(std::equal(file->bytes.begin(), file->bytes.end(), want->begin(), want->end())) << name;
    // Giving back pages of a mapping (or of any other memory) loses nothing.
    release_mapped_pages(file->bytes.subspan(100, file->bytes.size() - 200));
    EXPECT_TRUE(std::equal(file->bytes.begin(), file->bytes.end(), want->begin(), want->end())) << name;
  }
  auto empty = read_file_shared(dir.path() / "empty.pdf", pdf);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, PdfErrorKind::InvalidHeader);
  large[1] = 'X';
  test::write_file(dir.path() / "large.pdf", large);
  auto refused = read_file_shared(dir.path() / "large.pdf", pdf);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, PdfErrorKind::InvalidHeader);
  auto missing = read_file_shared(dir.path() / "none.pdf", pdf);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_error, ENOENT);
}

TEST(FileIo, StreamedWriteJoinsPiecesOrLeavesTheTargetAlone) {
  test::TempDir dir("streamed-write");
  const fs::path target = dir.path() / "out.pdf";
  test::write_file(target, "old");
  auto written = write_file_atomic_streamed(target, [](const ByteSink& sink) -> Result<void> {
    PV_CHECK(sink(as_bytes("first ")));
    PV_CHECK(sink(as_bytes("")));
    return sink(as_bytes("second"));
  });
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(test::read_file(target), test::to_bytes("first second"));

  // The producer's own error comes back unchanged and the old file stays.
  auto failed = write_file_atomic_streamed(target, [](const ByteSink& sink) -> Result<void> {
    PV_CHECK(sink(as_bytes("partial")));
    return std::unexpected(PdfError::invalid_structure("cannot make it"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, PdfErrorKind::InvalidStructure);
  EXPECT_EQ(test::read_file(target), test::to_bytes("first second"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  auto nowhere = write_file_atomic_streamed(dir.path() / "no-such-dir" / "x.pdf",
                                            [](const ByteSink& sink) { return sink(as_bytes("x")); });
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().os_error, ENOENT);
}

}  // namespace
}  // namespace parvela::engine

namespace parvela::engine {
namespace {

namespace fs = std::filesystem;

std::function<Result<void>(const ByteSink&)> producing(std::string_view text) {
  return [text](const ByteSink& sink) { return sink(as_bytes(text)); };
}

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

test::FileStatus stat_of(const fs::path& path) { return test::file_status(path); }

// A file another program replaced (same size, new inode) or rewrote in
// place (same inode, other bytes at the end) is not overwritten; the one
// that was read is, and the identity given back is the new file's.
TEST(FileIo, ReplacementChecksTheFileIsTheOneRead) {
  test::TempDir dir("identity");
  const fs::path target = dir.path() / "doc.pdf";
  const std::string tail_padding(3 * kIdentityEdgeBytes, 'x');
  test::write_file(target, "%PDF-1.7 first" + tail_padding + "end-A");
  auto read = read_file(target);
  ASSERT_TRUE(read);
  auto opened = file_identity(target, *read);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, *file_identity(target));

  const std::function<void()> changes[] = {
      [&] {
        test::write_file(dir.path() / "other", "%PDF-1.7 other" + tail_padding + "end-B");
        fs::rename(dir.path() / "other", target);
      },
      [&] {
        // Rewritten in place with its old modification time put back: the
        // bytes at the end tell.
        const test::FileTimes before = test::file_times(target);
        test::write_file(target, "%PDF-1.7 first" + tail_padding + "end-C");
        ASSERT_TRUE(test::set_file_times(target, before));
      },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    changes[i]();
    const Bytes theirs = test::read_file(target);
    auto refused = replace_file_streamed(target, producing("ours"), ReplaceOptions{*opened});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().refusal, ReplaceRefusal::kChangedOnDisk);
    EXPECT_EQ(test::read_file(target), theirs);
    EXPECT_EQ(entries(dir.path()), 1u);
  }

  auto now = file_identity(target);
  ASSERT_TRUE(now);
  auto written = replace_file_streamed(target, producing("ours"), ReplaceOptions{*now});
  ASSERT_TRUE(written) << written.error().error.display();
  EXPECT_EQ(test::read_file(target), test::to_bytes("ours"));
  EXPECT_EQ(*written, *file_identity(target));
  // A file that is gone is written anew.
  fs::remove(target);
  EXPECT_TRUE(replace_file_streamed(target, producing("again"), ReplaceOptions{*written}));
}

// A file without write permission is not replaced, whoever runs the test;
// a mode of 0660, a second hard link and, where this process may set them,
// another owner and group survive a save, whose content is new.
TEST(FileIo, ReplacementKeepsReadOnlyFilesModeOwnerAndLinks) {
  test::TempDir dir("keep");
  const fs::path locked = dir.path() / "locked.pdf";
  test::write_file(locked, "old");
  fs::permissions(locked, fs::perms{0444});
  auto refused = replace_file_streamed(locked, producing("new"), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().refusal, ReplaceRefusal::kReadOnly);
  EXPECT_EQ(refused.error().error.os_error, EACCES);
  EXPECT_FALSE(write_file_atomic(locked, as_bytes("new")));
  EXPECT_EQ(test::read_file(locked), test::to_bytes("old"));
  EXPECT_EQ(entries(dir.path()), 1u);
  if (!test::linux_only_or_skip("POSIX file modes, owners and inodes")) {
    fs::permissions(locked, fs::perms{0666});  // for the folder's removal
    return;
  }

  const fs::path shared = dir.path() / "shared.pdf";
  const fs::path link = dir.path() / "link.pdf";
  test::write_file(shared, "old");
  fs::permissions(shared, fs::perms{0660});
  fs::create_hard_link(shared, link);
  const bool foreign = test::give_file_owner(shared, 65534, 100);
  const test::FileStatus before = stat_of(shared);
  ASSERT_TRUE(write_file_atomic(shared, as_bytes("new contents")));
  const test::FileStatus after = stat_of(shared);
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(after.links, 2u);
  EXPECT_EQ(after.mode & 07777, 0660u);
  EXPECT_EQ(after.owner, before.owner);
  EXPECT_EQ(after.group, before.group);
  EXPECT_EQ(test::read_file(link), test::to_bytes("new contents"));
  EXPECT_EQ(entries(dir.path()), 3u);

  if (!foreign) GTEST_SKIP() << "cannot give a file another owner here; the single-link owner case did not run";
  fs::remove(link);
  ASSERT_TRUE(write_file_atomic(shared, as_bytes("newer")));
  const test::FileStatus single = stat_of(shared);
  EXPECT_EQ(single.owner, 65534u);
  EXPECT_EQ(single.group, 100u);
  EXPECT_EQ(single.mode & 07777, 0660u);
  EXPECT_EQ(test::read_file(shared), test::to_bytes("newer"));
}

// A mapped file written over in place (it has a second link) must not
// change what the mapping shows: a document still reads its old offsets.
TEST(FileIo, WritingIntoAMappedFileLeavesTheMappingAsItWas) {
  test::TempDir dir("mapped-write");
  const fs::path target = dir.path() / "large.pdf";
  Bytes large(static_cast<std::size_t>(kMapFileBytes) + 4096);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 13 + i / 4096);
  test::write_file(target, large);
  fs::create_hard_link(target, dir.path() / "link.pdf");
  auto mapped = read_file_shared(target);
  ASSERT_TRUE(mapped);
  ASSERT_TRUE(write_file_atomic(target, as_bytes("short")));
  EXPECT_EQ(test::read_file(dir.path() / "link.pdf"), test::to_bytes("short"));
  EXPECT_TRUE(std::equal(mapped->bytes.begin(), mapped->bytes.end(), large.begin(), large.end()));
  // Giving back pages of the copy must not lose them either.
  release_mapped_pages(mapped->bytes.subspan(8192, 1 << 20));
  EXPECT_TRUE(std::equal(mapped->bytes.begin(), mapped->bytes.end(), large.begin(), large.end()));
}

}  // namespace
}  // namespace parvela::engine

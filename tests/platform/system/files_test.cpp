// Files, memory and font folders through platform/system, as the engine
// relies on them whichever system it was built for.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system/files.h"
#include "platform/system/font_folders.h"
#include "platform/system/memory_map.h"
#include "platform/system/static_mutex.h"
#include "tests/support/test_support.h"

namespace parvela::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(1 + i % 251);
  return bytes;
}

std::vector<std::uint8_t> read_whole(const fs::path& path) {
  auto file = open_for_reading(path);
  EXPECT_TRUE(file) << path;
  if (!file) return {};
  auto info = file_info(file->get());
  std::vector<std::uint8_t> out(info ? info->size : 0);
  auto got = read_some(file->get(), out.data(), out.size());
  EXPECT_TRUE(got && *got == out.size());
  return out;
}

// A file made, written at offsets, shortened and read back; its identity is
// the same by handle and by path, and it is told from a link, a folder and
// a FIFO, none of which blocks an open for reading.
TEST(SystemFiles, WriteReadAndTellFilesApart) {
  test::TempDir dir("system-files");
  const fs::path path = dir.path() / "data.bin";
  const std::vector<std::uint8_t> bytes = pattern(10000);
  {
    auto made = create_new_file(path, 0600);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_FALSE(write_all(made->get(), bytes));
    std::size_t written = 0;
    const std::uint8_t patch[] = {'P', 'V'};
    EXPECT_FALSE(write_at(made->get(), patch, 5000, written));
    EXPECT_EQ(written, 2u);
    EXPECT_FALSE(reserve_file_space(made->get(), 20000));
    EXPECT_FALSE(set_file_size(made->get(), 9000));
    EXPECT_FALSE(flush_file(made->get()));
    EXPECT_FALSE(made->close());
  }
  auto again = create_new_file(path, 0600);
  ASSERT_FALSE(again);
  EXPECT_TRUE(is_already_there(again.error()));

  auto file = open_for_reading(path);
  ASSERT_TRUE(file);
  std::uint8_t middle[4] = {};
  auto got = read_at(file->get(), middle, 4, 4999);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 4u);
  EXPECT_EQ(middle[0], bytes[4999]);
  EXPECT_EQ(middle[1], 'P');
  EXPECT_EQ(middle[2], 'V');
  EXPECT_EQ(middle[3], bytes[5002]);
  // Past the end: what there is, no error.
  std::uint8_t tail[16] = {};
  got = read_at(file->get(), tail, sizeof tail, 8992);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 8u);

  auto by_handle = file_info(file->get());
  auto by_path = path_info(path, true);
  ASSERT_TRUE(by_handle && by_path);
  EXPECT_EQ(by_handle->kind, FileKind::kRegular);
  EXPECT_EQ(by_handle->size, 9000u);
  EXPECT_EQ(by_handle->id, by_path->id);
  // Windows has no permission bits: a file that is not read-only reads 0666.
  EXPECT_EQ(by_handle->mode & 0777, test::running_on_linux() ? 0600u : 0666u);
  EXPECT_EQ(by_handle->links, 1u);
  const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  EXPECT_LT(std::llabs(now_ns - by_handle->modified_ns), 60'000'000'000LL);
  EXPECT_FALSE(is_read_only(path, *by_handle));

  const fs::path link = dir.path() / "link.bin";
  std::error_code linked;
  fs::create_symlink(path, link, linked);
  if (linked) {
    // Windows gives links to administrators and developer mode alone, and
    // Wine cannot make them at all.
    EXPECT_FALSE(test::running_on_linux()) << linked.message();
    test::skip_part("symbolic links (this system would not make one: " + linked.message() + ")");
  } else {
    EXPECT_EQ(path_info(link, false)->kind, FileKind::kLink);
    EXPECT_EQ(path_info(link, true)->id, by_path->id);
  }

  auto folder = open_for_reading(dir.path());
  ASSERT_TRUE(folder);
  EXPECT_EQ(file_info(folder->get())->kind, FileKind::kFolder);
  if (test::linux_only_or_skip("FIFOs")) {
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_TRUE(test::make_fifo(fifo));
    auto pipe = open_for_reading(fifo);
    ASSERT_TRUE(pipe);
    EXPECT_EQ(file_info(pipe->get())->kind, FileKind::kOther);
  }

  auto missing = open_for_reading(dir.path() / "missing.bin");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_not_found(missing.error()));
  EXPECT_EQ(errno_value(missing.error()), ENOENT);
}

// The replacement takes the place of the file, with its own identity and
// bytes; the replaced file's other handles still read the old bytes.
TEST(SystemFiles, ReplaceRenameAndRemove) {
  test::TempDir dir("system-replace");
  const fs::path target = dir.path() / "target.pdf";
  const fs::path fresh = dir.path() / "fresh.tmp";
  test::write_file(target, std::string_view("old content"));
  test::write_file(fresh, std::string_view("new"));
  auto held = open_for_reading(target);
  ASSERT_TRUE(held);
  const FileId fresh_id = path_info(fresh, true)->id;
  EXPECT_FALSE(replace_file(fresh, target));
  EXPECT_EQ(path_info(target, true)->id, fresh_id);
  EXPECT_EQ(read_whole(target), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(file_info(held->get())->size, 11u);

  const fs::path kept = dir.path() / "kept.pdf";
  EXPECT_FALSE(rename_file(target, kept));
  EXPECT_TRUE(is_not_found(path_info(target, false).error()));
  EXPECT_FALSE(remove_file(kept));
  EXPECT_TRUE(is_not_found(remove_file(kept)));
  // Windows keeps a mapped file in its place.
  EXPECT_EQ(mapped_files_block_replace(), !test::running_on_linux());
  EXPECT_LE(process_start_ns(), path_info(dir.path(), true)->modified_ns);
}

// Names in any script open, and come back as the UTF-8 they were given.
TEST(SystemFiles, PathsInAnyScriptRoundTripAsUtf8) {
  test::TempDir dir("system-names");
  for (const std::string name : {"résumé-тест.pdf", "日本語 ファイル.pdf", "emoji-\xF0\x9F\x93\x84.pdf"}) {
    SCOPED_TRACE(name);
    const fs::path path = dir.path() / path_from_utf8(name);
    EXPECT_EQ(utf8_path(path.filename()), name);
    auto made = create_new_file(path, 0644);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_FALSE(write_all(made->get(), pattern(3)));
    made->close();
    EXPECT_EQ(read_whole(path), pattern(3));
  }
}

// Aligned blocks start on their alignment and are zeroed and writable;
// the heap gives each alignment asked for.
TEST(SystemMemory, AlignedPagesAndHeap) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  std::size_t mapped = 0;
  auto* block = static_cast<std::uint8_t*>(allocate_aligned_pages(kHuge + 17, kHuge, mapped));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kHuge, 0u);
  EXPECT_EQ(mapped, 2 * kHuge);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[mapped - 1], 0);
  block[mapped - 1] = 7;
  free_aligned_pages(block, mapped);

  auto* pages = static_cast<std::uint8_t*>(allocate_pages(3 * page_size()));
  ASSERT_NE(pages, nullptr);
  advise_huge_pages(pages, 3 * page_size());
  pages[3 * page_size() - 1] = 1;
  free_pages(pages, 3 * page_size());

  for (std::size_t alignment : {std::size_t{8}, std::size_t{64}, std::size_t{4096}}) {
    SCOPED_TRACE(alignment);
    void* p = heap_allocate(100, alignment);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u);
    std::memset(p, 0xAB, 100);
    heap_free(p);
  }
  // Usable before any constructor runs.
  static constinit StaticMutex early;
  std::lock_guard hold(early);
}

// A view reads the file; copied to memory it keeps its addresses and the
// bytes it had, whatever is written to the file afterwards.
TEST(SystemMemory, ViewCopiedToMemoryKeepsItsAddressesAndBytes) {
  test::TempDir dir("system-view");
  const fs::path path = dir.path() / "view.bin";
  const std::vector<std::uint8_t> bytes = pattern(5 * page_size() + 123);
  test::write_file(path, engine::Bytes(bytes.begin(), bytes.end()));
  start_view_guard([](FileHandle) {});
  auto file = open_for_reading(path);
  ASSERT_TRUE(file);

  const std::uint8_t* plain = map_read_only(file->get(), bytes.size());
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(std::memcmp(plain, bytes.data(), bytes.size()), 0);
  unmap_read_only(plain, bytes.size());

  auto view = map_file_view(file->get(), bytes.size());
  ASSERT_TRUE(view) << view.error().message();
  ASSERT_NE(view->data, nullptr);
  const std::uint8_t* at = view->data;
  EXPECT_EQ(std::memcmp(view->data, bytes.data(), bytes.size()), 0);
  release_view_pages(*view, view->data + 10, 3 * page_size());
  EXPECT_EQ(std::memcmp(view->data, bytes.data(), bytes.size()), 0);
  ASSERT_TRUE(copy_view_to_memory(*view));
  EXPECT_EQ(view->data, at);
  {
    auto writer = open_for_writing(path);
    ASSERT_TRUE(writer);
    std::size_t written = 0;
    const std::vector<std::uint8_t> other(bytes.size(), 'X');
    EXPECT_FALSE(write_at(writer->get(), other, 0, written));
  }
  EXPECT_EQ(std::memcmp(view->data, bytes.data(), bytes.size()), 0);
  EXPECT_FALSE(view_faulted(*view));
  unmap_file_view(*view);
  EXPECT_EQ(view->data, nullptr);
}

// The installed fonts folders and the index's place follow the user's
// folders.
TEST(SystemFontFolders, FollowTheUsersFolders) {
  if (!test::running_on_linux()) {
    // The system's fonts folder and the user's own under the local
    // application data, which also holds the index.
    const char* windows = std::getenv("WINDIR");
    const char* local = std::getenv("LOCALAPPDATA");
    ASSERT_TRUE(windows && local);
    // The system's names of its folders may differ from the variables' in
    // letter case alone.
    auto lower = [](std::string text) {
      for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return text;
    };
    const std::vector<std::string> roots = installed_font_folders();
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(lower(roots[0]), lower(std::string(windows) + "\\Fonts"));
    EXPECT_EQ(lower(roots[1]), lower(std::string(local) + "\\Microsoft\\Windows\\Fonts"));
    EXPECT_EQ(lower(font_index_cache_file().value_or("")), lower(std::string(local) + "\\parvela\\font-index"));
    return;
  }
  const char* home = std::getenv("HOME");
  const std::string saved_home = home ? home : "";
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const std::string saved_xdg = xdg ? xdg : "";
  test::set_env("HOME", "/home/someone");
  test::set_env("XDG_CACHE_HOME", nullptr);
  const std::vector<std::string> roots = installed_font_folders();
  EXPECT_EQ(roots, (std::vector<std::string>{"/usr/share/fonts", "/usr/local/share/fonts",
                                             "/home/someone/.local/share/fonts", "/home/someone/.fonts"}));
  EXPECT_EQ(font_index_cache_file(), "/home/someone/.cache/parvela/font-index");
  test::set_env("XDG_CACHE_HOME", "/var/cache/someone");
  EXPECT_EQ(font_index_cache_file(), "/var/cache/someone/parvela/font-index");
  test::set_env("HOME", "relative");
  test::set_env("XDG_CACHE_HOME", nullptr);
  EXPECT_EQ(installed_font_folders().size(), 2u);
  EXPECT_EQ(font_index_cache_file(), std::nullopt);
  if (home) test::set_env("HOME", saved_home.c_str());
  if (xdg) test::set_env("XDG_CACHE_HOME", saved_xdg.c_str());
}

}  // namespace
}  // namespace parvela::platform

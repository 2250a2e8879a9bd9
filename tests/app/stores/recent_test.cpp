/*
 * Checks the recent-files list against real files in a temporary profile. Most tests build a
 * Profile, change the list through the store's functions and read the manifest back, so that what
 * is returned and what is on disk are compared. Sync is reached only through saved app settings,
 * so a test that needs it calls enable_sync before it touches the list. With sync on, the list
 * lives in two manifests, one in the settings folder and one below the sync folder, and tests look
 * at both.
 */
#include "app/stores/recent.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/system/files.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

namespace fs = std::filesystem;

// Members are built in the order declared, so dir has to stay above folders, whose initialiser
// calls dir.path().
struct Profile {
  test::TempDir dir{"recent"};
  UserFolders folders{dir.path() / "config" / "tamsel", dir.path() / "data" / "tamsel"};
  fs::path local() const { return *folders.settings / "recent.json"; }
  fs::path sync_base() const { return dir.path() / "sync"; }
  // ASSERT_TRUE leaves only this function when it fails; the calling test is marked failed but
  // runs on without sync.
  void enable_sync(const fs::path& base) const {
    AppSettings s;
    s.sync_enabled = true;
    s.sync_folder = platform::utf8_path(base);
    ASSERT_TRUE(save_app_settings(s, folders));
  }
};

// The name is the last part of the path, so "/m/3" gets the name "3".
RecentEntry entry(std::string path, std::int64_t ts, std::string device = "pc") {
  return RecentEntry{path, fs::path(path).filename().string(), ts, std::move(device)};
}

std::vector<std::string> paths_of(const RecentList& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.path);
  return out;
}

TEST(Recent, AddKeepsThirtyNewestAndMovesARepeatToTheFront) {
  if (!test::linux_only_or_skip("POSIX file modes")) return;
  Profile p;
  // One add more than the cap: paths 0 to 30 go in, "/f/0" drops off the end, and "/f/30" to
  // "/f/1" remain.
  for (int i = 0; i < 31; ++i) ASSERT_TRUE(add_recent_file("/f/" + std::to_string(i), "n", p.folders));
  RecentList list = read_recent_manifest(p.local());
  ASSERT_EQ(list.size(), kMaxRecentEntries);
  EXPECT_EQ(list.front().path, "/f/30");
  EXPECT_EQ(list.back().path, "/f/1");

  // The path is the key. A repeat replaces its entry, so the size stays at the cap while name and
  // device are taken from the new call.
  auto again = add_recent_file("/f/10", "renamed", p.folders);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), kMaxRecentEntries);
  EXPECT_EQ(again->front().path, "/f/10");
  EXPECT_EQ(again->front().name, "renamed");
  EXPECT_EQ(again->front().device_id, local_device_name());
  EXPECT_EQ(read_recent_manifest(p.local()), *again);

  // Letter case makes another path.
  auto upper = add_recent_file("/F/10", "n", p.folders);
  ASSERT_TRUE(upper);
  // The upper-case path took the front and pushed "/f/10" to index 1; a match ignoring case would
  // have replaced it.
  EXPECT_EQ((*upper)[1].path, "/f/10");

  struct stat st {};
  ASSERT_EQ(::stat(p.local().string().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Recent, MergeByPathNewestFirstLocalWinsTies) {
  // "/same" ties at 100 and the local entry wins; "/older-here" is 50 here and 90 there, so the
  // remote one wins. Sorted by time, the result runs 100, 90, 80, 70.
  RecentList local = {entry("/same", 100, "local"), entry("/older-here", 50, "local"), entry("/only-local", 70)};
  RecentList synced = {entry("/same", 100, "remote"), entry("/older-here", 90, "remote"), entry("/only-synced", 80)};
  RecentList merged = merge_recent_entries(local, synced);
  EXPECT_EQ(paths_of(merged), (std::vector<std::string>{"/same", "/older-here", "/only-synced", "/only-local"}));
  EXPECT_EQ(merged[0].device_id, "local");
  EXPECT_EQ(merged[1].device_id, "remote");

  RecentList many;
  // Timestamps rise with the index, so the merge has to sort before it cuts: the newest, 39, must
  // lead although it was put in last.
  for (int i = 0; i < 40; ++i) many.push_back(entry("/m/" + std::to_string(i), i));
  merged = merge_recent_entries(many, {});
  ASSERT_EQ(merged.size(), kMaxRecentEntries);
  EXPECT_EQ(merged.front().path, "/m/39");
}

TEST(Recent, OneBadEntryIsSkippedNotTheWholeList) {
  Profile p;
  // Called for its effect: the settings folder has to be there before the manifest is written by
  // hand.
  settings_dir(p.folders);
  // "/b" lacks device_id and "/c" has its timestamp as a string, so both are dropped. The unknown
  // member in "/d" does no harm.
  test::write_file(p.local(), R"({"entries":[
    {"path":"/a","name":"a","timestamp":5,"device_id":"pc"},
    {"path":"/b","name":"b","timestamp":4},
    {"path":"/c","name":"c","timestamp":"3","device_id":"pc"},
    {"path":"/d","name":"d","timestamp":2,"device_id":"pc","extra":1}]})");
  EXPECT_EQ(paths_of(read_recent_manifest(p.local())), (std::vector<std::string>{"/a", "/d"}));
  // Text that breaks off gives an empty list, not an error.
  test::write_file(p.local(), R"({"entries":[)");
  EXPECT_TRUE(read_recent_manifest(p.local()).empty());
}

TEST(Recent, SyncRenamesTheOlderFolderAndSharesTheList) {
  Profile p;
  const fs::path old_folder = p.sync_base() / kOldSyncFolderName;
  fs::create_directories(old_folder);
  ASSERT_TRUE(write_recent_manifest(old_folder / "recent.json", {entry("/remote", 1, "other-pc")}));
  p.enable_sync(p.sync_base());

  auto list = add_recent_file("/mine", "mine", p.folders);
  ASSERT_TRUE(list);
  EXPECT_FALSE(fs::exists(old_folder));
  const fs::path synced = p.sync_base() / kSyncFolderName / "recent.json";
  // "/mine" carries the current time and "/remote" the timestamp 1, which settles the order.
  // Finding "/remote" at all shows that the old folder's content moved along.
  EXPECT_EQ(paths_of(read_recent_manifest(synced)), (std::vector<std::string>{"/mine", "/remote"}));
  EXPECT_EQ(read_recent_manifest(p.local()), *list);

  // Another computer's entry stays although its file is not here; ours goes.
  EXPECT_EQ(paths_of(get_recent_files(p.folders)), (std::vector<std::string>{"/remote"}));

  ASSERT_TRUE(clear_recent_files(p.folders));
  EXPECT_TRUE(read_recent_manifest(p.local()).empty());
  EXPECT_TRUE(read_recent_manifest(synced).empty());
}

TEST(Recent, SyncFolderIsCreatedWhenMissing) {
  Profile p;
  // Neither "deep" nor its parent exists yet, so several levels have to be made at once.
  p.enable_sync(p.sync_base() / "deep" / "drive");
  auto list = sync_recent_now(p.folders);
  ASSERT_TRUE(list);
  EXPECT_TRUE(fs::exists(p.sync_base() / "deep" / "drive" / kSyncFolderName / "recent.json"));
}

TEST(Recent, LocalListIsKeptWhenTheSyncCopyCannotBeWritten) {
  Profile p;
  // No folder can be made below a regular file, so the sync write fails whatever rights the test
  // runs with.
  test::write_file(p.sync_base(), "a file where the sync folder should be");
  p.enable_sync(p.sync_base());
  auto list = add_recent_file("/kept", "kept", p.folders);
  // The caller gets the error although the local manifest already holds the entry.
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().message.find("(os error "), std::string::npos);
  EXPECT_EQ(paths_of(read_recent_manifest(p.local())), (std::vector<std::string>{"/kept"}));
}

TEST(Recent, BlankSyncFolderMeansNoSync) {
  Profile p;
  // U+3000 is the ideographic space, so blank covers more than ASCII white space. The switch is on
  // here, yet the result is the same as with sync off.
  p.enable_sync(platform::path_from_utf8("  \t\u3000"));
  auto r = sync_recent_now(p.folders);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kSyncDisabled);
  EXPECT_TRUE(is_blank(""));
  EXPECT_FALSE(is_blank(" x "));
}

TEST(Recent, RemoveRewritesBothCopiesAndPruneKeepsOthers) {
  Profile p;
  p.enable_sync(p.sync_base());
  const fs::path existing = p.dir.path() / "exists.pdf";
  test::write_file(existing, "x");
  ASSERT_TRUE(add_recent_file(existing.string(), "e", p.folders));
  ASSERT_TRUE(add_recent_file("/gone", "g", p.folders));
  auto after = remove_recent_file("/gone", p.folders);
  ASSERT_TRUE(after);
  EXPECT_EQ(paths_of(*after), (std::vector<std::string>{existing.string()}));
  EXPECT_EQ(paths_of(read_recent_manifest(p.sync_base() / kSyncFolderName / "recent.json")),
            (std::vector<std::string>{existing.string()}));

  // One entry for each outcome: ours and missing goes, ours and present stays, another device's
  // stays though its file is missing here.
  RecentList list = {entry("/missing", 3, local_device_name()), entry(existing.string(), 2, local_device_name()),
                     entry("/missing-elsewhere", 1, "other-pc")};
  const fs::path file = p.dir.path() / "pruned.json";
  // The list is changed in place and the result is also written to the given file.
  prune_missing_local_entries(list, file);
  EXPECT_EQ(paths_of(list), (std::vector<std::string>{existing.string(), "/missing-elsewhere"}));
  EXPECT_EQ(read_recent_manifest(file), list);
}

}  // namespace
}  // namespace parvela::app

// The list of recently opened files: recent.json in the settings folder and,
// with synchronisation on, a copy under the sync folder that the computers
// sharing it merge by path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/command_error.h"
#include "app/records/json.h"
#include "app/stores/settings.h"

namespace parvela::app {

inline constexpr std::size_t kMaxRecentEntries = 30;
inline constexpr std::string_view kSyncDisabled = "Cloud sync is disabled or no sync folder is configured.";
// The folder inside the sync folder that holds the synced copies, and the
// name older versions gave it.
inline constexpr std::string_view kSyncFolderName = "Parvela";
inline constexpr std::string_view kOldSyncFolderName = "Tamsel";

struct RecentEntry {
  std::string path;
  std::string name;
  std::int64_t timestamp = 0;
  std::string device_id;

  bool operator==(const RecentEntry&) const = default;
};

using RecentList = std::vector<RecentEntry>;
// A failure keeps the kind of the system's refusal ("permission", "io"…).
using RecentResult = std::expected<RecentList, CommandError>;

// The folder of the synced copies, or nothing when synchronisation is off or
// no sync folder is set. An older folder left by a previous version is
// renamed first; while that rename fails the older folder is used, and
// `is_current` is false.
struct SyncedFolder {
  std::filesystem::path path;
  bool is_current = true;
};
std::optional<SyncedFolder> synced_folder(const AppSettings& settings);
// The synced recent.json, creating the current folder (not the older one).
std::optional<std::filesystem::path> synced_recent_path(const AppSettings& settings);

// The entries of a manifest file. An entry that does not read is left out
// and the others kept, so one bad line written by another computer into the
// shared copy does not empty everybody's list. Empty on any other fault.
RecentList read_recent_manifest(const std::filesystem::path& path);
std::expected<void, CommandError> write_recent_manifest(const std::filesystem::path& path, const RecentList& entries);
// One entry per path, the newer winning and `first` winning ties; newest
// first, at most kMaxRecentEntries.
RecentList merge_recent_entries(RecentList first, RecentList second);
// Drops this computer's entries whose files are gone and, if any were,
// rewrites `file` (a failure of that write is ignored).
void prune_missing_local_entries(RecentList& entries, const std::filesystem::path& file);

// The commands. Each reads the settings and both copies afresh.
RecentResult add_recent_file(std::string_view path, std::string_view name,
                             const UserFolders& folders = UserFolders::current());
RecentList get_recent_files(const UserFolders& folders = UserFolders::current());
RecentResult remove_recent_file(std::string_view path, const UserFolders& folders = UserFolders::current());
std::expected<void, CommandError> clear_recent_files(const UserFolders& folders = UserFolders::current());
RecentResult sync_recent_now(const UserFolders& folders = UserFolders::current());

json::Expected<std::string> to_json(const RecentList& entries, json::Style style = json::Style::Compact);

// True when `text` holds nothing but white space (Unicode's, not only
// ASCII's); invalid UTF-8 counts as content.
bool is_blank(std::string_view text);

}  // namespace parvela::app

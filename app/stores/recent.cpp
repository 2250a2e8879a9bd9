/*
 * Keeps the list of recently opened files in a local recent.json and, with synchronisation on, in
 * a second copy in the sync folder. Each command loads the settings, reads the copies it needs,
 * changes them in memory and writes them back whole, with merge_recent_entries joining the two.
 * The five commands hold one mutex from start to end; the reading, writing, merging and pruning
 * functions take no lock themselves. synced_folder settles which sync folder is used and moves the
 * old one to its new name on the way.
 */
#include "app/stores/recent.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>

#include "app/records/json_record.h"
#include "app/records/record_name.h"
#include "engine/syntax/file_io.h"
#include "engine/syntax/strings.h"
#include "platform/known_folders.h"
#include "platform/system/files.h"

namespace parvela::app {

// Gives the file its outer shape, an object with one "entries" array, where to_json writes the
// bare list.
struct RecentManifest {
  RecentList entries;
};

}  // namespace parvela::app

namespace parvela::app::json {

PV_RECORD(RecentEntry, field("path", &RecentEntry::path), field("name", &RecentEntry::name),
          field("timestamp", &RecentEntry::timestamp), field("device_id", &RecentEntry::device_id));

PV_RECORD(RecentManifest, field("entries", &RecentManifest::entries));

}  // namespace parvela::app::json

namespace parvela::app {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecentFile = "recent.json";
constexpr auto kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;

// Every command reads, changes and writes the copies whole; within this
// process they take turns.
std::mutex g_recent_mutex;

// The error code is dropped on purpose: a path whose status cannot be read counts as not there,
// and nothing is thrown.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

std::optional<fs::path> local_recent_path(const UserFolders& folders) {
  auto dir = settings_dir(folders);
  if (!dir) return std::nullopt;
  return *dir / kRecentFile;
}

std::int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Paths compare byte for byte, so two spellings of the same file are separate entries.
void remove_path(RecentList& entries, std::string_view path) {
  std::erase_if(entries, [&](const RecentEntry& e) { return e.path == path; });
}

// The synced list when its file exists, else empty.
RecentList read_if_present(const fs::path& path) { return path_exists(path) ? read_recent_manifest(path) : RecentList{}; }

// Decodes one UTF-8 sequence at `i`; nothing when it is not valid.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The high bits of the first byte give the length; 0 marks a byte that cannot start a sequence.
  // 0xE3 shifted right by 4 is 0xE, so three bytes. The caller must pass an `i` below the size.
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xe ? 3 : (b0 >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || i + len > s.size()) return std::nullopt;
  // Keeps the payload bits of the first byte, to which each further byte adds six. E3 80 80 gives
  // 0x3, then 0xC0, then 0x3000, the ideographic space.
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3f);
  }
  // Moves on only after the whole sequence has checked out, so a failure leaves `i` where it was.
  i += len;
  return cp;
}

}  // namespace

// Empty text is blank. Text that is not valid UTF-8 is not, so a folder name with such bytes is
// still used.
bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto cp = next_code_point(text, i);
    if (!cp || !engine::is_unicode_white_space(*cp)) return false;
  }
  return true;
}

std::optional<SyncedFolder> synced_folder(const AppSettings& settings) {
  if (!settings.sync_enabled || is_blank(settings.sync_folder)) return std::nullopt;
  const fs::path base = platform::path_from_utf8(settings.sync_folder);
  const fs::path current = base / kSyncFolderName;
  const fs::path older = base / kOldSyncFolderName;
  // Renames only when the new name is free; if both folders exist, the current one is used and the
  // older is left alone.
  if (!path_exists(current) && path_exists(older)) {
    std::error_code ec;
    fs::rename(older, current, ec);
    // Typically a file inside is held open by the sync client; use the old
    // folder this time and try again on the next command.
    if (ec) return SyncedFolder{older, false};
  }
  // The folder may not exist yet at this point; creating it is left to the caller.
  return SyncedFolder{current, true};
}

std::optional<fs::path> synced_recent_path(const AppSettings& settings) {
  auto folder = synced_folder(settings);
  if (!folder) return std::nullopt;
  // Only the current folder is created, since the older one was just seen to exist. The result is
  // not looked at; if the folder is missing, the later write reports it.
  if (folder->is_current) platform::create_private_directories(folder->path);
  return folder->path / kRecentFile;
}

// A file that is missing, unreadable, not valid JSON or without an "entries" array gives an empty
// list, never an error.
RecentList read_recent_manifest(const fs::path& path) {
  auto bytes = engine::read_file(path);
  if (!bytes) return {};
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!json::validate(text)) return {};
  const auto doc = json::Value::parse(text);
  if (!doc) return {};
  const json::Array* elements = doc->member("entries").as_array();
  if (!elements) return {};
  RecentList out;
  for (const auto& element : *elements) {
    // An element that does not decode is dropped alone; the others are kept.
    if (auto entry = json::parse_value<RecentEntry>(element)) out.push_back(std::move(*entry));
  }
  return out;
}

std::expected<void, CommandError> write_recent_manifest(const fs::path& path, const RecentList& entries) {
  auto text = json::write(RecentManifest{entries}, json::Style::Pretty);
  if (!text) return std::unexpected(text.error().display());
  const auto* data = reinterpret_cast<const std::uint8_t*>(text->data());
  auto written = engine::write_file_atomic(path, engine::ByteSpan(data, text->size()), kPrivateFile);
  if (!written) return std::unexpected(system_error(written.error(), os_error_text(written.error())));
  return {};
}

// Keeps one entry per path, the one with the later timestamp. a at 100 merged with a at 200 and b
// at 150 gives a at 200, then b at 150.
RecentList merge_recent_entries(RecentList first, RecentList second) {
  std::map<std::string, RecentEntry> by_path;
  auto take = [&](RecentList& list) {
    for (auto& entry : list) {
      // The entry is passed as an lvalue and so copied, which leaves it intact for the comparison
      // below. On equal timestamps the entry taken earlier stays, so `first` wins ties.
      auto [it, inserted] = by_path.try_emplace(entry.path, entry);
      if (!inserted && it->second.timestamp < entry.timestamp) it->second = std::move(entry);
    }
  };
  take(first);
  take(second);
  RecentList out;
  out.reserve(by_path.size());
  for (auto& [path, entry] : by_path) out.push_back(std::move(entry));
  // The map yields paths in ascending order, and the stable sort keeps that order among equal
  // timestamps, so the result does not vary between runs. Cutting after the sort drops the oldest.
  std::stable_sort(out.begin(), out.end(),
                   [](const RecentEntry& a, const RecentEntry& b) { return a.timestamp > b.timestamp; });
  if (out.size() > kMaxRecentEntries) out.resize(kMaxRecentEntries);
  return out;
}

void prune_missing_local_entries(RecentList& entries, const fs::path& file) {
  const std::string device = local_device_name();
  const std::size_t removed = std::erase_if(entries, [&](const RecentEntry& e) {
    // Only this device's entries can be checked against its disk; a path from another device may
    // well be missing here and is kept.
    return e.device_id == device && !path_exists(platform::path_from_utf8(e.path));
  });
  // Writes only when something was removed. A failed write is ignored, as the list in memory is
  // already pruned and the next listing tries again.
  if (removed > 0) (void)write_recent_manifest(file, entries);
}

RecentResult add_recent_file(std::string_view path, std::string_view name, const UserFolders& folders) {
  std::lock_guard lock(g_recent_mutex);
  const AppSettings settings = get_app_settings(folders);
  auto local_path = local_recent_path(folders);
  if (!local_path) return std::unexpected("No settings folder is available");
  RecentList local = read_recent_manifest(*local_path);
  // Removing first keeps a reopened file from being listed twice; it moves to the front with a new
  // timestamp.
  remove_path(local, path);
  local.insert(local.begin(), RecentEntry{std::string(path), std::string(name), now_seconds(), local_device_name()});
  if (local.size() > kMaxRecentEntries) local.resize(kMaxRecentEntries);

  // Starts out as success, so with synchronisation off the check at the end passes.
  std::expected<void, CommandError> synced_write;
  if (auto synced_path = synced_recent_path(settings)) {
    local = merge_recent_entries(local, read_if_present(*synced_path));
    synced_write = write_recent_manifest(*synced_path, local);
  }
  // The local list is kept even when the sync folder cannot be written (a
  // drive that is offline), so the file opened here is still remembered.
  if (auto r = write_recent_manifest(*local_path, local); !r) return std::unexpected(r.error());
  if (!synced_write) return std::unexpected(synced_write.error());
  return local;
}

RecentList get_recent_files(const UserFolders& folders) {
  std::lock_guard lock(g_recent_mutex);
  const AppSettings settings = get_app_settings(folders);
  auto local_path = local_recent_path(folders);
  if (!local_path) return {};
  RecentList local = read_recent_manifest(*local_path);
  prune_missing_local_entries(local, *local_path);
  // Even a listing can rename or create the sync folder through this call.
  auto synced_path = synced_recent_path(settings);
  if (!synced_path || !path_exists(*synced_path)) return local;
  RecentList merged = merge_recent_entries(std::move(local), read_recent_manifest(*synced_path));
  // The merged list is written to the synced file only if an entry was pruned from it; otherwise
  // listing leaves that file unchanged.
  prune_missing_local_entries(merged, *synced_path);
  return merged;
}

RecentResult remove_recent_file(std::string_view path, const UserFolders& folders) {
  std::lock_guard lock(g_recent_mutex);
  const AppSettings settings = get_app_settings(folders);
  auto local_path = local_recent_path(folders);
  if (!local_path) return std::unexpected("No settings folder is available");
  RecentList local = read_recent_manifest(*local_path);
  remove_path(local, path);
  if (auto r = write_recent_manifest(*local_path, local); !r) return std::unexpected(r.error());
  auto synced_path = synced_recent_path(settings);
  if (!synced_path || !path_exists(*synced_path)) return local;
  RecentList synced = read_recent_manifest(*synced_path);
  // The path has to go from both copies, or the next merge would bring it back from the one that
  // still held it.
  remove_path(synced, path);
  if (auto r = write_recent_manifest(*synced_path, synced); !r) return std::unexpected(r.error());
  return merge_recent_entries(std::move(local), std::move(synced));
}

std::expected<void, CommandError> clear_recent_files(const UserFolders& folders) {
  std::lock_guard lock(g_recent_mutex);
  const AppSettings settings = get_app_settings(folders);
  auto local_path = local_recent_path(folders);
  if (!local_path) return std::unexpected("No settings folder is available");
  if (auto r = write_recent_manifest(*local_path, {}); !r) return r;
  // Writes an empty list even if no synced file exists yet, so that an old synced copy cannot
  // refill the local list.
  if (auto synced_path = synced_recent_path(settings)) return write_recent_manifest(*synced_path, {});
  return {};
}

RecentResult sync_recent_now(const UserFolders& folders) {
  std::lock_guard lock(g_recent_mutex);
  const AppSettings settings = get_app_settings(folders);
  auto synced_path = synced_recent_path(settings);
  if (!synced_path) return std::unexpected(std::string(kSyncDisabled));
  auto local_path = local_recent_path(folders);
  if (!local_path) return std::unexpected("No settings folder is available");
  RecentList merged = merge_recent_entries(read_recent_manifest(*local_path), read_if_present(*synced_path));
  // The local copy goes first, so if the sync folder cannot be written the merged list is still
  // kept here, though the call reports the failure.
  if (auto r = write_recent_manifest(*local_path, merged); !r) return std::unexpected(r.error());
  if (auto r = write_recent_manifest(*synced_path, merged); !r) return std::unexpected(r.error());
  return merged;
}

json::Expected<std::string> to_json(const RecentList& entries, json::Style style) {
  return json::write(entries, style);
}

PV_NAMED_RECORD(RecentEntry);

}  // namespace parvela::app

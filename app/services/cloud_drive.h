// The cloud drives after sign-in: listing PDFs, downloading one into the
// local cache beside a sidecar naming its cloud file, uploading a saved
// document over the cloud file it came from.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/command_error.h"
#include "app/records/cloud_records.h"
#include "app/services/service_endpoints.h"
#include "app/stores/settings.h"

namespace parvela::app {

// ---------------------------------------------------------------------------
// The local cache: settings folder / cloud-cache / provider / "{id}_{name}".

inline constexpr std::size_t kMaxCacheNameBytes = 120;

char sanitize_cache_name_char(char32_t c);
std::string cloud_cache_file_name(std::string_view file_name);
// The provider's cache folder, created when missing.
std::optional<std::filesystem::path> cloud_cache_dir(std::string_view provider,
                                                     const UserFolders& folders = UserFolders::current());
std::optional<std::filesystem::path> cloud_cache_path(std::string_view provider, std::string_view file_id,
                                                      std::string_view cache_file_name,
                                                      const UserFolders& folders = UserFolders::current());
std::filesystem::path cache_meta_path(const std::filesystem::path& copy);
std::expected<void, std::string> write_cache_meta(const std::filesystem::path& copy, std::string_view file_id,
                                                  std::string_view file_name, std::int64_t remote_modified);

// ---------------------------------------------------------------------------
// The drive client, at the addresses in `endpoints`.

std::expected<std::vector<CloudFileEntry>, CommandError> list_cloud_pdfs(std::string_view provider,
                                                                         const std::optional<std::string>& query,
                                                                         std::uint64_t limit,
                                                                         const CloudEndpoints& endpoints);
std::expected<CloudDownloadResult, CommandError> download_cloud_file(std::string_view provider,
                                                                     std::string_view file_id,
                                                                     std::string_view file_name, bool force_refresh,
                                                                     const CloudEndpoints& endpoints);
std::expected<CloudUploadResult, std::string> upload_cloud_file(const CloudSource& source,
                                                                const std::string& local_path,
                                                                const CloudEndpoints& endpoints);

// The label of a cloud origin: "Google Drive: name" and the like.
std::string cloud_connection_text(const CloudSource& source);

// The Drive search expression before percent-encoding, and the Graph search
// text inside q='...'.
std::string google_search_expression(const std::optional<std::string>& query);
std::string onedrive_search_text(const std::optional<std::string>& query);

}  // namespace parvela::app

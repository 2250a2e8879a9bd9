// Two small listings: the scanners printed by the device-listing script,
// and the PDFs found in the document-management folders of the settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/json.h"
#include "app/stores/settings.h"
#include "platform/scanner.h"

namespace parvela::app {

struct ScannerDevice {
  std::string id;
  std::string name;
  std::string backend;

  bool operator==(const ScannerDevice&) const = default;
};

// What the script prints when it found no scanner; scanning with this id
// takes the first scanner found at that time.
inline constexpr std::string_view kDefaultScannerId = platform::kWiaDefaultDeviceId;
inline constexpr std::string_view kDefaultScannerName = "Default Scanner";
inline constexpr std::string_view kScannerBackend = "wia";

// The script's output: blank gives no device, a text starting with "[" a
// list, anything else one device. Fails with the JSON reader's message.
std::expected<std::vector<ScannerDevice>, std::string> read_scanner_listing(std::string_view output);

struct DmsFileEntry {
  std::string path;
  std::string name;
  std::string folder;
  std::int64_t modified = 0;
  std::uint64_t size_bytes = 0;
};

// Folders are read this far below a configured folder, and no more files
// than this are collected in all: a folder setting that names a whole drive
// must not keep the listing busy for minutes.
inline constexpr int kDmsMaxDepth = 2;
inline constexpr std::size_t kMaxDmsCandidates = 100000;

// The PDFs (extension "pdf" in any case) in and up to two levels below each
// non-blank folder of `dms_folders`, newest first, at most `limit`.
// Unreadable folders are left out silently.
std::vector<DmsFileEntry> list_dms_pdfs(const AppSettings& settings, std::uint64_t limit);

json::Expected<std::string> to_json(const std::vector<ScannerDevice>& value, json::Style style = json::Style::Compact);
json::Expected<std::string> to_json(const std::vector<DmsFileEntry>& value, json::Style style = json::Style::Compact);

}  // namespace parvela::app

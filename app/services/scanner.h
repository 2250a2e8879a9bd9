// The scanners, reached through the system's scanner interface (SANE's
// scanimage on Linux, WIA on Windows): which ones there are, and scanning
// one page into the private scan folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/command_error.h"
#include "app/records/listing_records.h"

namespace parvela::app {

// The scanners the system finds; the fallback entry when it finds none.
std::expected<std::vector<ScannerDevice>, std::string> list_scanners();
// The folder scanned images go to; created when missing, never fails.
std::string scan_temp_dir();

// Scans one page at `dpi` into the private scan folder as `file_name` and
// answers its path. The device id is looked up among the listed scanners;
// one that matches none (the fallback entry's included) takes the first.
// A page left there by an earlier scan is removed first. A scan folder that
// cannot be made or is not private keeps its kind.
std::expected<std::filesystem::path, CommandError> scan_page_into_folder(const std::optional<std::string>& device_id,
                                                                         std::uint32_t dpi, std::string_view file_name);

// What a scan says in the words of the system's scanner interface: a page
// came in, and the scan left no image file.
std::string_view scanned_page_message();
std::string_view scanner_returned_no_image();

// The bytes of an image file to import: a regular file (a link only when
// `follow_links`) no larger than a scan may be. The error keeps the
// system's kind; "too_large" for a file over the limit.
std::expected<std::vector<std::uint8_t>, CommandError> read_scan_file(const std::string& path, bool follow_links);

}  // namespace parvela::app

#include "app/services/scanner.h"

#include <utility>

#include "platform/scanner.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace fs = std::filesystem;

namespace {

ScannerDevice device_record(const platform::SaneDevice& d) {
  std::string name = d.vendor;
  if (!d.model.empty()) name += name.empty() ? d.model : " " + d.model;
  if (name.empty()) name = d.name;
  return ScannerDevice{d.name, std::move(name), std::string(kScannerBackend)};
}

}  // namespace

std::expected<std::vector<ScannerDevice>, std::string> list_scanners() {
  auto devices = platform::list_sane_devices();
  if (!devices) return std::unexpected(std::move(devices).error());
  std::vector<ScannerDevice> out;
  for (const auto& d : *devices) out.push_back(device_record(d));
  if (out.empty()) {
    out.push_back(ScannerDevice{std::string(kDefaultScannerId), std::string(kDefaultScannerName),
                                std::string(kScannerBackend)});
  }
  return out;
}

std::string scan_temp_dir() {
  // A folder that cannot be made (or is not ours) is reported by the scan
  // that needs it.
  (void)platform::private_scan_folder();
  return platform::utf8_path(platform::scan_folder_path());
}

std::expected<fs::path, CommandError> scan_page_into_folder(const std::optional<std::string>& device_id,
                                                            std::uint32_t dpi, std::string_view file_name) {
  auto folder = platform::private_scan_folder();
  if (!folder) return std::unexpected(platform_error(std::move(folder).error()));
  auto devices = platform::list_sane_devices();
  if (!devices) return std::unexpected(std::move(devices).error());
  // The id is only ever compared with the listed names: what reaches
  // scanimage is a name it printed itself.
  auto device = platform::choose_device(*devices, device_id);
  if (!device) return std::unexpected(std::string(platform::kNoScannerFound));
  const fs::path image = *folder / platform::path_from_utf8(file_name);
  std::error_code ec;
  fs::remove(image, ec);  // a stale page must not stand in for a failed scan
  if (auto scanned = platform::scan_page(device->name, dpi, image); !scanned) {
    return std::unexpected(std::move(scanned).error());
  }
  return image;
}

std::string_view scanned_page_message() { return platform::scanned_page_message(); }

std::string_view scanner_returned_no_image() { return platform::scanner_returned_no_image(); }

std::expected<std::vector<std::uint8_t>, CommandError> read_scan_file(const std::string& path, bool follow_links) {
  auto bytes = platform::read_regular_file(platform::path_from_utf8(path), follow_links, platform::kMaxScanFileBytes);
  if (!bytes) return std::unexpected(platform_error(std::move(bytes).error()));
  return std::move(*bytes);
}

}  // namespace parvela::app

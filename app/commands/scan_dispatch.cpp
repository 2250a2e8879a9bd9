// The scanning commands: the scanner list, the scan folder, scanning a page
// and importing image files as a PDF.
#include "app/commands/dispatch_support.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/scan.h"

namespace parvela::app::dispatch_detail {

template <>
struct IsRecordAnswer<ScanResult> : std::true_type {};
template <>
struct IsRecordAnswer<std::vector<ScannerDevice>> : std::true_type {};

CommandList scan_command_entries() {
  return legacy({
      {"list_scanners", {false, [](Context&) { return reply(list_scanners()); }}},
      {"scan_temp_dir", {false, [](Context&) { return reply(CommandResult<std::string>(scan_temp_dir())); }}},
      {"scan_from_device",
       {false, [](Context& c) {
          PV_ARG(device_id, std::optional<std::string>, "deviceId");
          PV_ARG(dpi, std::optional<std::uint32_t>, "dpi");
          PV_ARG(save_path, std::optional<std::string>, "savePath");
          return reply(scan_from_device(c.state, *device_id, *dpi, *save_path));
        }}},
      {"import_scans_as_pdf",
       {false, [](Context& c) {
          PV_ARG(paths, std::vector<std::string>, "paths");
          PV_ARG(save_path, std::optional<std::string>, "savePath");
          return reply(import_scans_as_pdf(c.state, *paths, *save_path));
        }}},
  });
}

}  // namespace parvela::app::dispatch_detail

// The scanning commands: the scanner list, the scan folder, scanning a page
// and importing image files as a PDF.
#include "app/commands/dispatch_support.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/scan.h"

namespace parvela::app::dispatch_detail {

// The keys in request() stand in the same order as the handler's parameters after the context, so
// adding or moving one means changing both. The optional ones are handed on unresolved: the
// default resolution and the default output path are chosen in the scan functions. The two
// handlers that make a PDF pass on c.state, since they open a tab.
CommandList scan_command_entries() {
  return {
      command("list_scanners", [](Context&) { return list_scanners(); }),
      command("scan_temp_dir", [](Context&) { return scan_temp_dir(); }),
      command(
          "scan_from_device",
          request(key<std::optional<std::string>>("deviceId"), key<std::optional<std::uint32_t>>("dpi"),
                  key<std::optional<std::string>>("savePath")),
          [](Context& c, std::optional<std::string> device_id, std::optional<std::uint32_t> dpi,
             std::optional<std::string> save_path) { return scan_from_device(c.state, device_id, dpi, save_path); }),
      command("import_scans_as_pdf",
              request(key<std::vector<std::string>>("paths"), key<std::optional<std::string>>("savePath")),
              [](Context& c, std::vector<std::string> paths, std::optional<std::string> save_path) {
                return import_scans_as_pdf(c.state, paths, save_path);
              }),
  };
}

}  // namespace parvela::app::dispatch_detail

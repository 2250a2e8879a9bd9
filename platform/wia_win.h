// Windows Image Acquisition through its COM interface: the scanners it
// lists and one page scanned from one of them. Every call runs on a thread
// of its own with COM started there, and gives up waiting after `wait`.
// Built on Windows only.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/scanner.h"

struct IWiaDevMgr;

namespace parvela::platform {

// The devices of type scanner WIA lists, in its order: the WIA device id as
// `name`, the device's "Name" property as `vendor`. An error when WIA cannot
// be reached, or its list fails before the first scanner.
std::expected<std::vector<SaneDevice>, std::string> wia_scanners(std::chrono::milliseconds wait);

// Scans one colour page at `dpi` through the first item of the scanner
// whose WIA id is `device`, or of the first scanner listed when none has
// it, into the PNG file `output` (a device that cannot write PNG files
// gives a BMP file beside it, turned into the PNG). No scanner gives
// kWiaNoScannerFound. A scan that does not end within `wait` is cancelled
// and leaves no file.
std::expected<void, std::string> wia_scan_page(const std::string& device, std::uint32_t dpi,
                                               const std::filesystem::path& output, std::chrono::milliseconds wait);

// The same on the calling thread, which has started COM, through
// `manager`: WIA's own or a stand-in for it.
std::expected<std::vector<SaneDevice>, std::string> wia_scanners_of(IWiaDevMgr& manager);
std::expected<void, std::string> wia_scan_page_through(IWiaDevMgr& manager, const std::string& device,
                                                       std::uint32_t dpi, const std::filesystem::path& output,
                                                       std::chrono::milliseconds wait);

}  // namespace parvela::platform

// Scanners: listing the devices, scanning one page to a PNG file, and the
// private folder scanned pages go to. On Linux through SANE's scanimage
// program, which always runs from an argument vector, so a device name is
// only ever data; on Windows through Windows Image Acquisition (WIA), whose
// device ids are only ever compared with the ids it listed.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"

namespace parvela::platform {

inline constexpr std::string_view kScanimageMissing =
    "scanimage was not found on this system. Install SANE's command-line tools (the sane-utils package), then try "
    "again.";
inline constexpr std::string_view kNoScannerFound = "No scanner found: SANE lists no device.";
// Windows' words: the stand-in entry listed when WIA lists no scanner (a
// scan from it takes the first scanner WIA finds), and a scan with none.
inline constexpr std::string_view kWiaDefaultDeviceId = "wia-default";
inline constexpr std::string_view kWiaDefaultDeviceName = "Default Scanner (WIA)";
inline constexpr std::string_view kWiaNoScannerFound = "No scanner found via WIA/TWAIN driver stack.";

// Listing probes every backend SANE knows, some of which wait on the network.
inline constexpr std::chrono::minutes kScannerListWait{2};
// A scan waits on the device (paper feed, lamp warm-up, a user at the glass).
inline constexpr std::chrono::minutes kScanWait{10};
// The largest scanned image read back.
inline constexpr std::uint64_t kMaxScanFileBytes = std::uint64_t{1} << 30;

struct SaneDevice {
  std::string name;  // the device name scanimage takes, e.g. "test:0"; WIA's device id
  std::string vendor;  // WIA: the device's "Name" property, which is its whole display name
  std::string model;   // WIA: empty
};

// What the scan commands say in this system's words: a page came in, and a
// scan ended without leaving its image file.
std::string_view scanned_page_message();
std::string_view scanner_returned_no_image();

// scanimage on PATH, or nothing.
std::optional<std::filesystem::path> find_scanimage();

// Runs scanimage with `args`. Its trimmed standard output, or an error text:
// kScanimageMissing, "Failed to run scanimage: …" when it cannot start, and
// for a non-zero exit its standard error followed by its standard output,
// trimmed. Output bytes that are not UTF-8 are replaced.
std::expected<std::string, std::string> run_scanimage(const std::vector<std::string>& args,
                                                      std::chrono::milliseconds wait);

// The lines of the listing format below: one device a line, its name,
// vendor and model separated by tabs. Lines without a name are skipped.
std::vector<SaneDevice> parse_device_listing(std::string_view output);
// The scanimage arguments that print that listing.
std::vector<std::string> device_listing_args();

std::expected<std::vector<SaneDevice>, std::string> list_sane_devices();

// The device to scan from: the listed device named `requested`, else the
// first listed one; nothing when the list is empty.
std::optional<SaneDevice> choose_device(const std::vector<SaneDevice>& devices,
                                        const std::optional<std::string>& requested);

// The scanners WIA listed, or when it listed none the one stand-in entry
// (kWiaDefaultDeviceId, kWiaDefaultDeviceName).
std::vector<SaneDevice> wia_devices_or_default(std::vector<SaneDevice> scanners);

// The picture formats a WIA scan is asked for: PNG where the device writes
// it, else BMP, which every WIA device writes to a file.
enum class WiaScanFormat { kPng, kBmp };
// The file WIA writes a scan meant for the PNG file `output` to: `output`
// itself for PNG, the same name ending in ".bmp" for BMP, which is then
// turned into the PNG.
std::filesystem::path wia_transfer_path(const std::filesystem::path& output, WiaScanFormat format);
// A BMP file's picture as a PNG file (RGB, with alpha where the BMP has
// it); the error names what is wrong with the BMP.
std::expected<std::vector<std::uint8_t>, std::string> bmp_as_png(std::vector<std::uint8_t> bmp);

// Scans one colour page at `dpi` from the listed device named `device`
// into the PNG file `output`. `device` must come from the listing (on
// Windows it may be the stand-in entry, or name a scanner gone since: the
// first scanner WIA finds is used; none gives kWiaNoScannerFound).
std::expected<void, std::string> scan_page(const std::string& device, std::uint32_t dpi,
                                           const std::filesystem::path& output);

// The folder scanned pages are kept in: a folder of the system's temporary
// folder private to this user. Created (mode 0700) when missing.
std::filesystem::path scan_folder_path();
// scan_folder_path, created when missing and checked to be a real folder
// (not a link) owned by this user and closed to everyone else; the error
// says why not (a folder that is not private is kPermission).
std::expected<std::filesystem::path, Failure> private_scan_folder();

// The scan folder's refusals, worded alike on every system: it could not
// be made or read (`doing` is "create" or "use"; `why` is the system's
// text for `os_error`), or it is not a folder private to this user.
Failure scan_folder_failure(std::string_view doing, const std::filesystem::path& dir, int os_error,
                            std::string_view why);
Failure scan_folder_not_private(const std::filesystem::path& dir);

// Reads a regular file whole, at most `max_bytes`; with `follow_links`
// false a symbolic link is refused (for files of the scan folder, which the
// user never names). The error is the system's text alone, with the
// system's error number, or "Not a regular file" or "File too large".
std::expected<std::vector<std::uint8_t>, Failure> read_regular_file(const std::filesystem::path& path,
                                                                    bool follow_links, std::uint64_t max_bytes);

}  // namespace parvela::platform

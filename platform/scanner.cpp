/*
 * Turns scanimage's device listing into records, picks the device to scan from, and converts a BMP
 * picture to PNG. The listing arguments and the parser are a pair: the parser splits on the tabs
 * and line feeds that the format string asks for, so a change to one needs the same change in the
 * other. Nothing here keeps state between calls, and errors come back as values: text from the
 * conversion, a Failure from the two scan folder builders.
 */
#include "platform/scanner.h"

#include <fmt/format.h>

#include "engine/render/images.h"
#include "engine/render/png.h"
#include "engine/syntax/strings.h"
#include "platform/system/files.h"

namespace parvela::platform {

namespace fs = std::filesystem;

std::vector<std::string> device_listing_args() {
  // %d, %v and %m are the device name, vendor and model, %n a line feed.
  return {"--formatted-device-list=%d\t%v\t%m%n"};
}

std::vector<SaneDevice> parse_device_listing(std::string_view output) {
  std::vector<SaneDevice> devices;
  while (!output.empty()) {
    const auto end = output.find('\n');
    // On a last line without a line feed, end is npos: substr then takes all that is left, and the
    // next statement empties output, which ends the loop.
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto tab1 = line.find('\t');
    const std::string_view name = engine::trim_ascii_space(line.substr(0, tab1));
    if (name.empty()) continue;
    SaneDevice device{std::string(name), {}, {}};
    if (tab1 != std::string_view::npos) {
      const std::string_view rest = line.substr(tab1 + 1);
      const auto tab2 = rest.find('\t');
      device.vendor = std::string(engine::trim_ascii_space(rest.substr(0, tab2)));
      // Only the first two tabs split a line: "a\tb\tc\td" gives the name "a", the vendor "b" and
      // the model "c\td".
      if (tab2 != std::string_view::npos) device.model = std::string(engine::trim_ascii_space(rest.substr(tab2 + 1)));
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

std::optional<SaneDevice> choose_device(const std::vector<SaneDevice>& devices,
                                        const std::optional<std::string>& requested) {
  if (devices.empty()) return std::nullopt;
  if (requested) {
    for (const SaneDevice& d : devices) {
      if (d.name == *requested) return d;
    }
  }
  return devices.front();
}

std::vector<SaneDevice> wia_devices_or_default(std::vector<SaneDevice> scanners) {
  if (scanners.empty()) {
    scanners.push_back(SaneDevice{std::string(kWiaDefaultDeviceId), std::string(kWiaDefaultDeviceName), {}});
  }
  return scanners;
}

fs::path wia_transfer_path(const fs::path& output, WiaScanFormat format) {
  if (format == WiaScanFormat::kPng) return output;
  fs::path bmp = output;
  bmp.replace_extension(".bmp");
  return bmp;
}

std::expected<std::vector<std::uint8_t>, std::string> bmp_as_png(std::vector<std::uint8_t> bmp) {
  auto image = engine::read_bmp(std::move(bmp));
  if (!image) return std::unexpected(image.error().display());
  const engine::SourceImage& picture = *image;
  auto png = engine::encode_png_rgba_rows(picture.width, picture.height, [&](std::uint32_t y, std::uint8_t* row) {
    // Widened before multiplying, so the pixel index is not computed in 32 bits. With a width of
    // 100, row 2 starts at pixel 200, and its pixel 5 is read from byte 615 of the RGB data and
    // written to byte 20 of the row.
    const std::size_t first = std::size_t{y} * picture.width;
    for (std::size_t x = 0; x < picture.width; ++x) {
      const std::uint8_t* rgb = picture.data.data() + (first + x) * 3;
      row[x * 4] = rgb[0];
      row[x * 4 + 1] = rgb[1];
      row[x * 4 + 2] = rgb[2];
      // The alpha plane holds one byte a pixel, hence the index without a factor; a picture
      // without one comes out opaque.
      row[x * 4 + 3] = picture.alpha ? (*picture.alpha)[first + x] : 0xFF;
    }
  });
  if (!png) return std::unexpected(png.error().display());
  return std::move(*png);
}

Failure scan_folder_failure(std::string_view doing, const std::filesystem::path& dir, int os_error,
                            std::string_view why) {
  return Failure::system(os_error, fmt::format("Cannot {} the scan folder {}: {}", doing, utf8_path(dir), why));
}

Failure scan_folder_not_private(const std::filesystem::path& dir) {
  return Failure(FailureKind::kPermission,
                 fmt::format("The scan folder {} is not a folder private to this user; remove it and try again.",
                             utf8_path(dir)));
}

}  // namespace parvela::platform

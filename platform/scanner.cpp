#include "platform/scanner.h"

#include <fmt/format.h>

#include "engine/syntax/strings.h"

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
      if (tab2 != std::string_view::npos) device.model = std::string(engine::trim_ascii_space(rest.substr(tab2 + 1)));
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

std::expected<std::vector<SaneDevice>, std::string> list_sane_devices() {
  auto output = run_scanimage(device_listing_args(), kScannerListWait);
  if (!output) return std::unexpected(std::move(output).error());
  return parse_device_listing(*output);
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

std::expected<void, std::string> scan_page(const std::string& device, std::uint32_t dpi, const fs::path& output) {
  // One argument each, joined with "=": a name that starts with "-" stays the
  // option's value.
  std::vector<std::string> args = {
      "--device-name=" + device,  "--mode",   "Color", "--resolution", std::to_string(dpi), "--format=png",
      "--output-file=" + output.string(),
  };
  auto done = run_scanimage(args, kScanWait);
  if (!done) return std::unexpected(std::move(done).error());
  return {};
}

}  // namespace parvela::platform

#include "platform/browsers.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace parvela::platform {

std::vector<std::filesystem::path> known_browser_paths() {
  return {
      "/usr/bin/microsoft-edge",  "/opt/microsoft/msedge/msedge", "/usr/bin/google-chrome",
      "/opt/google/chrome/chrome", "/usr/bin/chromium",
  };
}

std::optional<std::filesystem::path> find_browser(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& candidate : candidates) {
    if (!candidate.is_absolute()) continue;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(candidate, ec)) continue;
    if (::access(candidate.c_str(), X_OK) != 0) continue;
    return candidate;
  }
  return std::nullopt;
}

std::expected<PrivateTempDir, std::string> PrivateTempDir::create(const std::string& prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  // mkdtemp creates the folder with mode 0700 and fails rather than reuse
  // anything that is already there.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::string(std::strerror(errno)));
  return PrivateTempDir(std::filesystem::path(pattern));
}

PrivateTempDir::PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

PrivateTempDir::~PrivateTempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> headless_print_arguments(const HeadlessPrint& job) {
  return {
      job.browser.string(),
      "--headless=new",
      "--disable-gpu",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-extensions",
      "--disable-background-networking",
      "--hide-scrollbars",
      "--virtual-time-budget=15000",
      "--run-all-compositor-stages-before-draw",
      "--no-pdf-header-footer",
      "--user-data-dir=" + job.profile_folder.string(),
      "--print-to-pdf=" + job.output.string(),
      job.target,
  };
}

std::expected<ProcessOutcome, std::string> run_headless_print(const HeadlessPrint& job) {
  ProcessSetup setup;
  setup.wait = job.time_limit;
  setup.kill_group_at_deadline = true;
  return run_program(headless_print_arguments(job), setup);
}

}  // namespace parvela::platform

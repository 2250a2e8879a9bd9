// Chromium-family browsers run headless to print a page to PDF, or show a
// page of ours in an application window of their own. Browsers
// are only ever taken from fixed absolute paths, never looked up on PATH,
// so a folder early on the search path cannot put another program in
// their place.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace parvela::platform {

// The places a browser is looked for, in order: Microsoft Edge, Google
// Chrome and Chromium as their packages install them.
std::vector<std::filesystem::path> known_browser_paths();

// The first candidate that is an absolute path to an executable regular
// file (a link to one counts); none when there is no such candidate.
std::optional<std::filesystem::path> find_browser(const std::vector<std::filesystem::path>& candidates);

// A folder of our own under the temporary folder, created fresh with mode
// 0700 (so no other user can have planted it or read from it) and removed
// with all it holds when the object goes.
class PrivateTempDir {
 public:
  // Fails with the system's text.
  static std::expected<PrivateTempDir, std::string> create(const std::string& prefix);
  PrivateTempDir(PrivateTempDir&& other) noexcept;
  PrivateTempDir& operator=(PrivateTempDir&&) = delete;
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  ~PrivateTempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateTempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

struct HeadlessPrint {
  std::filesystem::path browser;
  // Always begins with a URL scheme, so the browser cannot read it as one
  // of its switches.
  std::string target;
  std::filesystem::path profile_folder;
  std::filesystem::path output;
  // Past it the browser and every process it started are killed.
  std::chrono::milliseconds time_limit{60000};
};

// The browser's arguments for `job`, the browser itself first.
std::vector<std::string> headless_print_arguments(const HeadlessPrint& job);

// Runs the browser on `job` and waits for it, at most the time limit.
// Fails with the system's text when it cannot be started.
std::expected<ProcessOutcome, std::string> run_headless_print(const HeadlessPrint& job);

// A page shown in an application window of the browser: a window of its
// own, without tabs or address bar, of a browser process apart from any
// the user runs.
struct AppWindow {
  std::filesystem::path browser;
  // An http address, so the browser cannot read it as one of its switches.
  std::string url;
  // The browser's profile: ours alone, so the window neither joins the
  // user's running browser nor sees the user's tabs, cookies or extensions.
  std::filesystem::path profile_folder;
};

// The browser's arguments for `window`, the browser itself first.
std::vector<std::string> app_window_arguments(const AppWindow& window);

}  // namespace parvela::platform

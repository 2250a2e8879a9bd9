/*
 * Builds the command lines for a headless print and for an application window, runs the former
 * under a deadline, and removes a temporary folder when its owner goes.
 */
#include "platform/browsers.h"

#include <system_error>

#include "platform/system/files.h"

namespace parvela::platform {

PrivateTempDir::PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::move(other.path_)) {
  // A moved-from path may still hold its old value, and the other object's destructor would then
  // remove the folder now owned here.
  other.path_.clear();
}

PrivateTempDir::~PrivateTempDir() {
  if (path_.empty()) return;
  // With an error_code a file system failure is reported instead of thrown, which in a destructor
  // would end the program. The outcome is ignored, so files may stay behind.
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

std::vector<std::string> app_window_arguments(const AppWindow& window) {
  return {
      utf8_path(window.browser),
      "--app=" + window.url,
      "--user-data-dir=" + utf8_path(window.profile_folder),
      "--no-first-run",
      "--no-default-browser-check",
      // Closing the window ends the browser, whatever a page or extension
      // would keep running in the background.
      "--disable-background-mode",
  };
}

std::expected<ProcessOutcome, std::string> run_headless_print(const HeadlessPrint& job) {
  ProcessSetup setup;
  setup.wait = job.time_limit;
  setup.kill_group_at_deadline = true;
  return run_program(headless_print_arguments(job), setup);
}

}  // namespace parvela::platform

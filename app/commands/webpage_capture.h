// Saving a web page, or a local HTML file, as PDF through an installed
// Chromium-family browser run headless on a throw-away profile.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/state.h"

namespace parvela::app {

inline constexpr std::chrono::seconds kCaptureTimeLimit{60};
// Smaller files are taken for a failed print.
inline constexpr std::uintmax_t kSmallestCapturedPdf = 64;
inline constexpr std::size_t kMaxWebpageStem = 80;

struct CaptureSetup {
  // Where a browser is looked for, in order.
  std::vector<std::filesystem::path> browsers;
  std::chrono::milliseconds time_limit = kCaptureTimeLimit;
};

// The installed browsers and the standard time limit, unless tests have
// replaced them.
CaptureSetup capture_setup();
void replace_capture_setup(CaptureSetup setup);
// For `parvela --bridge --test-hooks`: $PARVELA_TEST_BROWSER (an absolute
// path) becomes the only browser and $PARVELA_TEST_CAPTURE_SECONDS the
// time limit, when set.
void apply_capture_test_hooks();

struct CaptureTarget {
  // What the browser is given; always begins with a URL scheme.
  std::string url;
  // What the default file name is made from: `url`, or for a local file
  // its path before percent-encoding.
  std::string name_source;
};

// The URL text as typed, made a target: a local file, an http, https or
// file URL, or a host name with a dot (taken as https).
CommandResult<CaptureTarget> capture_target(std::string_view url);
// The default file name stem for a target ("127-0-0-1-8000-intro").
std::string webpage_name(std::string_view target);

// Captures `url` to `output_path` (its extension made .pdf) or, without
// one, to Documents/Parvela/Webpages under a name from the URL. The
// browser prints into a private temporary folder; the result replaces the
// output only when it is a PDF of at least kSmallestCapturedPdf bytes.
// Answers the absolute path written.
CommandResult<std::string> capture_webpage_pdf(std::string_view url, const std::optional<std::string>& output_path,
                                               const CaptureSetup& setup);
CommandResult<std::string> webpage_to_pdf(const std::string& url, const std::optional<std::string>& output_path);

}  // namespace parvela::app

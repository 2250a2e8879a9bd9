// Saving a web page, or a local HTML file, as PDF through an installed
// Chromium-family browser run headless on a throw-away profile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/state.h"
#include "app/services/headless_browser.h"
#include "app/services/service_endpoints.h"

namespace parvela::app {

inline constexpr std::size_t kMaxWebpageStem = 80;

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
// one, to Documents/Parvela/Webpages under a name from the URL, with the
// first browser of `setup` that is there (the application's is in its
// services). The browser prints into a private temporary folder; the result
// replaces the output only when it is a PDF of at least
// kSmallestCapturedPdf bytes. Answers the absolute path written.
CommandResult<std::string> capture_webpage_pdf(std::string_view url, const std::optional<std::string>& output_path,
                                               const CaptureSetup& setup);

}  // namespace parvela::app

// Printing a web page to PDF with an installed Chromium-family browser run
// headless on a throw-away profile.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/command_error.h"
#include "app/services/service_endpoints.h"

namespace parvela::app {

// Smaller files are taken for a failed print.
inline constexpr std::uintmax_t kSmallestCapturedPdf = 64;

// Has the first browser of `setup` that is there print `url` and answers
// the PDF's bytes. The browser prints into a private temporary folder,
// removed whatever the outcome; a file under kSmallestCapturedPdf bytes, or
// one that is not a PDF, is an error.
// A page that answers with an error status, or does not answer, is
// "network"; a printed file that cannot be read keeps the system's kind.
std::expected<std::vector<std::uint8_t>, CommandError> print_page_headless(std::string_view url,
                                                                           const CaptureSetup& setup);

}  // namespace parvela::app

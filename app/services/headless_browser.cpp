/*
 * Turns a web address into PDF bytes by running an installed browser as a separate process. A
 * browser is looked for first, then the page may be asked for its status, and only then is the
 * browser started on a fresh temporary folder. Its output file is awaited, measured, read into
 * memory and checked for the PDF header before anything is returned. The steps run in order on the
 * calling thread, and the first that fails ends the capture with its own message.
 */
#include "app/services/headless_browser.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/records/json.h"
#include "engine/syntax/file_io.h"
#include "engine/syntax/strings.h"
#include "platform/browsers.h"
#include "platform/http.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoBrowser =
    "No supported browser found. Install Google Chrome or Microsoft Edge to save webpages as PDF.";
constexpr std::string_view kEmptyPdf =
    "Webpage capture produced an empty PDF. The page may have blocked headless browsers.";
// After the browser ends, its file may still be filling for a moment.
constexpr int kFillChecks = 20;
// Redirects a browser would follow to reach the page.
constexpr int kMaxPageRedirects = 20;
constexpr auto kFillCheckPause = std::chrono::milliseconds(100);

// Tests the entry itself without following a link. An error other than "not found" counts as
// present, so the later size check and read report the real reason instead of this test hiding it.
bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Picks the most telling text there is: what the browser wrote to stderr, else to stdout, else a
// non-zero exit code. Output of nothing but white space counts as none, so a silent run that ended
// with code 0 reaches the last sentence.
std::string failure_reason(const platform::ProcessOutcome& ran) {
  const std::string err(engine::trim_ascii_space(json::to_valid_utf8(ran.stderr_text)));
  if (!err.empty()) return err;
  const std::string out(engine::trim_ascii_space(json::to_valid_utf8(ran.stdout_text)));
  if (!out.empty()) return out;
  if (ran.exit_code != 0) return fmt::format("exit code {}", ran.exit_code);
  return "browser finished but PDF was not created";
}

// Asks for the page the browser is to print: an error status or a request
// that gets no answer ends the capture with its text. A server that will
// not answer HEAD is asked with GET.
std::optional<CommandError> page_status_problem(std::string_view url, std::chrono::milliseconds limit) {
  // Addresses of other schemes have no HTTP status to ask for and go to the browser unchecked.
  if (!url.starts_with("http://") && !url.starts_with("https://")) return std::nullopt;
  platform::HttpRequest request;
  request.method = "HEAD";
  request.url = std::string(url);
  request.timeout = limit;
  request.max_redirects = kMaxPageRedirects;
  request.any_http = true;
  auto answer = platform::http_request(request);
  // 405 (method not allowed) and 501 (not implemented) speak of HEAD rather than of the page, so
  // they are not yet a failure; the GET answer replaces this one and is judged below. Each request
  // gets the whole of `limit`.
  if (answer && (answer->status == 405 || answer->status == 501)) {
    request.method = "GET";
    answer = platform::http_request(request);
  }
  if (!answer) return CommandError(ErrorCode::kNetwork, fmt::format("Webpage capture failed: {}", answer.error()));
  if (answer->status >= 400) {
    return CommandError(ErrorCode::kNetwork,
                        fmt::format("Webpage capture failed: HTTP {}", platform::http_status_text(answer->status)));
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, CommandError> print_page_headless(std::string_view url,
                                                                           const CaptureSetup& setup) {
  auto browser = platform::find_browser(setup.browsers);
  // With no browser there is nothing to print with, so this returns before any request goes out.
  if (!browser) return std::unexpected(std::string(kNoBrowser));
  if (setup.check_page_status) {
    if (auto problem = page_status_problem(url, setup.time_limit)) return std::unexpected(std::move(*problem));
  }

  // The profile and the printed file live in a folder made for this
  // capture alone and removed after it, whatever the outcome: no cookies
  // or cache outlive it, and nothing planted beforehand is used.
  auto work = platform::PrivateTempDir::create("parvela-capture-");
  // `work` must stay in scope until the file has been read, since the folder is removed with it.
  if (!work) return std::unexpected(fmt::format("Failed to create a temporary folder: {}", work.error()));
  platform::HeadlessPrint job;
  job.browser = *browser;
  job.target = std::string(url);
  job.profile_folder = work->path() / "profile";
  job.output = work->path() / "page.pdf";
  job.time_limit = setup.time_limit;
  std::error_code ec;
  fs::create_directory(job.profile_folder, ec);

  auto ran = platform::run_headless_print(job);
  if (!ran)
    return std::unexpected(
        fmt::format("Failed to launch browser ({}): {}", platform::utf8_path(*browser), ran.error()));
  // Tested before the output file is looked at, so a file left half written by a browser that ran
  // out of time is not used. The message shows whole seconds: 1500 ms reads as 1.
  if (ran->timed_out) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(setup.time_limit).count();
    return std::unexpected(
        fmt::format("Webpage capture failed: the browser did not finish within {} seconds", seconds));
  }
  // The file decides, not the exit code: a browser that ends with an error code but leaves
  // page.pdf behind goes on to the checks below.
  if (!exists_at(job.output)) return std::unexpected(fmt::format("Webpage capture failed: {}", failure_reason(*ran)));
  // Waits at most 20 times 100 ms, about 2 seconds, and leaves as soon as the file is over the
  // limit. A size that cannot be read here only costs another pause; the check after the loop has
  // the last word.
  for (int i = 0; i < kFillChecks; ++i) {
    const auto size = fs::file_size(job.output, ec);
    if (!ec && size > kSmallestCapturedPdf) break;
    std::this_thread::sleep_for(kFillCheckPause);
  }
  const auto size = fs::file_size(job.output, ec);
  if (ec) return std::unexpected(system_error(ec, fmt::format("Cannot read output PDF: {}", ec.message())));
  if (size < kSmallestCapturedPdf) return std::unexpected(std::string(kEmptyPdf));
  auto bytes = engine::read_file(job.output);
  if (!bytes) {
    const engine::PdfError& e = bytes.error();
    const ErrorCode code = e.kind == engine::PdfErrorKind::Io ? os_error_code(e.os_error) : ErrorCode::kError;
    return std::unexpected(CommandError(code, fmt::format("Cannot read output PDF: {}", e.message)));
  }
  static constexpr std::string_view kPdfHeader = "%PDF-";
  // The length is compared first so that std::equal does not read past the end of a shorter file.
  if (bytes->size() < kPdfHeader.size() || !std::equal(kPdfHeader.begin(), kPdfHeader.end(), bytes->begin()))
    return std::unexpected(std::string("Webpage capture failed: the browser did not write a PDF"));
  return std::move(*bytes);
}

}  // namespace parvela::app

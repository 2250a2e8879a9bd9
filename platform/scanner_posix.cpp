// Scanning through SANE's scanimage, found on PATH, and the private folder
// the scans are written to.
#include "platform/scanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "engine/fonts/text_string.h"
#include "engine/syntax/strings.h"
#include "platform/process.h"
#include "platform/unique_fd.h"

namespace parvela::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kScanimage = "scanimage";

// The text is copied out at once, since a later strerror call may overwrite the buffer it returns.
std::string errno_text(int err) { return std::strerror(err); }

// Directories usually carry execute permission too, so the regular file test is needed beside
// access. A link to a program passes, because stat follows it.
bool executable_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// Tries the folders in PATH order and returns the first match; a fixed list stands in when PATH is
// not set. With "/usr/bin:bin:/opt/bin" it tries /usr/bin, skips bin and goes on to /opt/bin.
std::optional<fs::path> find_scanimage() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    // An empty or relative entry would make the working folder choose the program.
    if (!dir.empty() && dir.front() == '/') {
      fs::path candidate = fs::path(dir) / kScanimage;
      if (executable_file(candidate)) return candidate;
    }
    // The last entry has to leave the loop here: npos + 1 wraps to 0, so remove_prefix would take
    // nothing off and the same entry would come round for ever.
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::expected<std::string, std::string> run_scanimage(const std::vector<std::string>& args,
                                                      std::chrono::milliseconds wait) {
  auto program = find_scanimage();
  if (!program) return std::unexpected(std::string(kScanimageMissing));
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program->string());
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessSetup setup;
  setup.wait = wait;
  auto outcome = run_program(argv, setup);
  if (!outcome) return std::unexpected(fmt::format("Failed to run scanimage: {}", outcome.error()));
  // Tested ahead of the exit code, so a run that overran its wait is reported as such. The cast
  // drops part minutes: a wait of 90 seconds would read as 1.
  if (outcome->timed_out) {
    return std::unexpected(fmt::format("scanimage did not finish within {} minutes",
                                       std::chrono::duration_cast<std::chrono::minutes>(wait).count()));
  }
  if (outcome->exit_code != 0) {
    const std::string text = engine::utf8_lossy(outcome->stderr_text) + engine::utf8_lossy(outcome->stdout_text);
    return std::unexpected(std::string(engine::trim_ascii_space(text)));
  }
  return std::string(engine::trim_ascii_space(engine::utf8_lossy(outcome->stdout_text)));
}

std::expected<std::vector<SaneDevice>, std::string> list_sane_devices() {
  auto output = run_scanimage(device_listing_args(), kScannerListWait);
  if (!output) return std::unexpected(std::move(output).error());
  // A listing that names no device is a success with an empty vector, for which choose_device
  // returns nothing.
  return parse_device_listing(*output);
}

std::expected<void, std::string> scan_page(const std::string& device, std::uint32_t dpi, const fs::path& output) {
  // One argument each, joined with "=": a name that starts with "-" stays the
  // option's value.
  std::vector<std::string> args = {
      "--device-name=" + device,  "--mode",   "Color", "--resolution", std::to_string(dpi), "--format=png",
      "--output-file=" + output.string(),
  };
  // scanimage writes the page to output itself, so its standard output is dropped. Success means
  // exit code 0; whether the file exists is not looked at here.
  auto done = run_scanimage(args, kScanWait);
  if (!done) return std::unexpected(std::move(done).error());
  return {};
}

std::string_view scanned_page_message() { return "Scanned 1 page via SANE."; }

std::string_view scanner_returned_no_image() {
  return "Scanner returned no image. Check that the scanner's SANE driver is installed.";
}

// The user id in the name gives each user a separate folder where the temporary folder is shared:
// user 1000 gets tamsel_scans-1000. The error_code overload keeps a missing temporary folder from
// throwing.
fs::path scan_folder_path() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec || base.empty()) base = "/tmp";
  return base / fmt::format("tamsel_scans-{}", ::getuid());
}

std::expected<fs::path, Failure> private_scan_folder() {
  const fs::path dir = scan_folder_path();
  // An existing folder is the normal case after the first scan, so EEXIST goes on to the checks
  // below, which a folder made just now passes through as well.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    // Saved first, because the calls that build the message may change errno.
    const int err = errno;
    return std::unexpected(scan_folder_failure("create", dir, err, errno_text(err)));
  }
  struct stat st {};
  // lstat describes a link itself, not its target, so a link fails the folder test below. For the
  // permission bits, 0700 passes, while 0750 leaves 0050 under the mask and is refused.
  if (::lstat(dir.c_str(), &st) != 0) {
    const int err = errno;
    return std::unexpected(scan_folder_failure("use", dir, err, errno_text(err)));
  }
  // Someone else's folder (or a link to one) in the shared temporary folder
  // could hand our scans to them or swap the files we read back.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) {
    return std::unexpected(scan_folder_not_private(dir));
  }
  return dir;
}

std::expected<std::vector<std::uint8_t>, Failure> read_regular_file(const fs::path& path, bool follow_links,
                                                                    std::uint64_t max_bytes) {
  auto failed = [](int err) { return std::unexpected(Failure::system(err, errno_text(err))); };
  // Non-blocking, so a FIFO given as a file cannot hold the open up.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW)));
  // Without follow_links, a link as the last part of the path makes open fail, and that comes back
  // as a system error, not as "Not a regular file".
  if (fd.get() < 0) return failed(errno);
  struct stat st {};
  // Asks about the open descriptor, not the path, so the type and size belong to the very file
  // that is read, even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(Failure(FailureKind::kIo, "Not a regular file"));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Checked before the buffer is allocated, so an oversized file costs no memory. A file of
  // exactly max_bytes is accepted.
  if (size > max_bytes) return std::unexpected(Failure(FailureKind::kTooLarge, "File too large"));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t have = 0;
  // read may return less than asked for, so it is repeated until the buffer is full. A signal's
  // interruption is retried, and 0 means the file ended early.
  while (have < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  // Cuts off the unread tail if the file shrank after fstat: 1000 bytes expected and 600 read
  // gives 600. Bytes added after fstat are not read.
  bytes.resize(have);
  return bytes;
}

}  // namespace parvela::platform

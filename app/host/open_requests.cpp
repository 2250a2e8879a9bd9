#include "app/host/open_requests.h"

#include <exception>
#include <filesystem>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/records/records.h"
#include "engine/syntax/log.h"
#include "platform/system/files.h"
#include "platform/system/path_rules.h"

namespace parvela::app {

namespace {

constexpr std::string_view kLog = "parvela::app::open_requests";

void emit_request(Shell* handle, const FileOpenRequest& request) {
  if (!handle) return;
  auto payload = to_json(request);
  // An announcement that cannot be made is not retried; the stored request
  // still reaches the front end through get_startup_file.
  if (!payload) return;
  handle->emit(kFileOpenRequestEvent, std::move(*payload));
}

// Whether the path names its file from any working folder: an absolute
// path (on Windows a drive's or a server share's) or a device's.
bool is_full_path(std::string_view path) {
  return platform::path_form(path, platform::host_path_flavour()) != platform::PathForm::kRelative;
}

// Joins a relative path to the launch's folder. Only "." parts are dropped:
// resolving ".." by text would be wrong when the folder is reached through
// a symbolic link, and the file system resolves it correctly as it stands.
// On Windows a path rooted without a drive (\dir\x.pdf) is taken on the
// folder's drive, and the result has the system's separators.
std::string absolute_in(const std::filesystem::path& folder, const std::string& path) {
  if (is_full_path(path)) return path;
  const std::filesystem::path p = platform::path_from_utf8(path);
  std::filesystem::path out = folder;
  for (const auto& part : p) {
    if (part == ".") continue;
    out /= part;
  }
  return platform::utf8_path(out.make_preferred());
}

}  // namespace

std::optional<FileOpenRequest> parse_open_args(std::span<const std::string> args) {
  FileOpenRequest request{"open", {}};
  for (const std::string& arg : args) {
    if (arg.empty()) continue;
    if (arg == "--combine") {
      request.action = "combine";
    } else if (arg == "--convert") {
      request.action = "convert";
    } else if (arg.front() != '-') {
      request.paths.push_back(arg);
    }
  }
  if (request.paths.empty()) return std::nullopt;
  return request;
}

void reemit_open_request_later(std::shared_ptr<Shell> handle, Shared<std::optional<FileOpenRequest>> stored,
                               FileOpenRequest request, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  // Taken: the front end has it. (A request that replaced it untaken
  // leaves it nowhere else but in this repeat.)
  if (!*stored->lock()) return;
  emit_request(handle.get(), request);
}

void deliver_open_request(AppState& state, const FileOpenRequest& request, std::chrono::milliseconds repeat_delay) {
  *state.startup_request->lock() = request;
  std::shared_ptr<Shell> handle = app_handle(state);
  emit_request(handle.get(), request);
  try {
    std::thread(reemit_open_request_later, std::move(handle), state.startup_request, request, repeat_delay).detach();
  } catch (const std::exception& e) {
    // The first announcement went out and the request is stored; losing
    // the repeat is no reason to end the program.
    log::warn(kLog, fmt::format("cannot start the repeat of an open request: {}", e.what()));
  }
}

std::optional<FileOpenRequest> parse_launch_args(std::span<const std::string> args,
                                                 const std::filesystem::path& folder) {
  auto request = parse_open_args(args);
  if (request && is_full_path(platform::utf8_path(folder))) {
    for (std::string& path : request->paths) path = absolute_in(folder, path);
  }
  return request;
}

void on_second_instance(AppState& state, std::vector<std::string> args_with_program, const std::string& cwd) {
  if (args_with_program.empty()) return;
  auto request =
      parse_launch_args(std::span<const std::string>(args_with_program).subspan(1), platform::path_from_utf8(cwd));
  if (!request) return;
  deliver_open_request(state, *request);
}

}  // namespace parvela::app

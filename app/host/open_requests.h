// Files named on the command line, at start-up or by a later launch while
// the program runs: turned into a request to open, combine or convert them,
// stored for the front end to take, and announced to it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/state.h"
#include "app/records/records.h"
#include "app/shell.h"

namespace parvela::app {

inline constexpr std::string_view kFileOpenRequestEvent = "file-open-request";
// The front end may not listen yet when the first announcement goes out at
// start-up; it is sent once more after this delay.
inline constexpr std::chrono::milliseconds kOpenRequestRepeatDelay{500};

// The arguments without the program name. "--combine" and "--convert"
// (exactly) choose the action, the last one winning; any other argument
// starting with "-" and empty arguments are skipped; the rest are paths, in
// order and unchanged. None when no path is left.
std::optional<FileOpenRequest> parse_open_args(std::span<const std::string> args);
// The same, relative paths taken in `folder` (the launch's working folder)
// when it is absolute: what the front end is handed names files absolutely.
std::optional<FileOpenRequest> parse_launch_args(std::span<const std::string> args,
                                                 const std::filesystem::path& folder);

// Stores the request for get_startup_file (replacing one not yet taken),
// emits "file-open-request" through the stored application handle, and
// emits it again after `repeat_delay` from a thread of its own unless the
// front end has taken the stored request meanwhile.
void deliver_open_request(AppState& state, const FileOpenRequest& request,
                          std::chrono::milliseconds repeat_delay = kOpenRequestRepeatDelay);

// The body of the repeat thread: waits, then emits once unless `stored` is
// empty. A front end that took the request has it; a repeat held back past
// a reload of the page would reach a page that never saw it.
void reemit_open_request_later(std::shared_ptr<Shell> handle, Shared<std::optional<FileOpenRequest>> stored,
                               FileOpenRequest request, std::chrono::milliseconds delay);

// A later launch's arguments (its program path first) and working folder.
// Its relative paths are made absolute against that folder: the running
// instance has a working folder of its own, and would open the wrong file.
void on_second_instance(AppState& state, std::vector<std::string> args_with_program, const std::string& cwd);

}  // namespace parvela::app

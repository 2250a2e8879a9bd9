/*
 * Answers the page's shell operations: `call` checks the permission table, parses the arguments
 * and picks the operation by the text after the prefix. Dialogs and file reading are tied together
 * by one set of paths: a dialog's answer is added to it, and `read_file` serves a path only when
 * it is found there. A page therefore has to get a path from a dialog before it can read the file.
 * The mutex guards that set alone and is not held while a dialog is shown.
 */
#include "app/host/shell_ops.h"

#include <filesystem>

#include <fmt/format.h>

#include "app/commands/state.h"
#include "engine/syntax/file_io.h"
#include "platform/base64.h"
#include "platform/pkcs11_policy.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace {

// A picked file is sent whole as base64 text; larger files are refused
// rather than held three times over in memory.
constexpr std::uintmax_t kMaxReadFileBytes = 256u << 20;

std::string string_or_empty(const json::Value& args, const char* key) { return args.member(key).string_or(); }

bool bool_or_false(const json::Value& args, const char* key) { return args.member(key).as_bool().value_or(false); }

// The paths of a dialog's answer: none, one, or the texts of a list.
std::vector<std::string> answer_paths(const json::Value& answer) {
  std::vector<std::string> out;
  if (const std::string* one = answer.as_string()) out.push_back(*one);
  if (const json::Array* many = answer.as_array()) {
    for (const auto& p : *many)
      if (const std::string* path = p.as_string()) out.push_back(*path);
  }
  return out;
}

}  // namespace

std::string refused_operation_text(std::string_view name) {
  return fmt::format("{} not allowed on this window", name);
}

ShellOperations::ShellOperations(const AppContext& context, DialogProvider dialogs, std::function<void()> restart)
    : context_(context), dialogs_(std::move(dialogs)), restart_(std::move(restart)) {}

bool ShellOperations::readable(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return readable_.contains(path);
}

void ShellOperations::remember(const json::Value& answer) {
  std::lock_guard lock(mutex_);
  // The list is a temporary of this loop, so its strings can be moved into the set; a path picked
  // twice is kept once.
  for (auto& path : answer_paths(answer)) readable_.insert(std::move(path));
}

Answer ShellOperations::dialog(const json::Value& args, bool save) {
  DialogRequest request;
  request.save = save;
  // A save dialog names one file, so `multiple` and `directory` stay false for it whatever the
  // page sends.
  request.multiple = !save && bool_or_false(args, "multiple");
  request.directory = !save && bool_or_false(args, "directory");
  request.default_path = string_or_empty(args, "defaultPath");
  request.title = string_or_empty(args, "title");
  if (const json::Array* filters = args.member("filters").as_array()) {
    for (const auto& f : *filters) {
      if (!f.is_object()) continue;
      DialogFilter filter{string_or_empty(f, "name"), {}};
      if (const json::Array* extensions = f.member("extensions").as_array())
        for (const auto& e : *extensions)
          if (const std::string* ext = e.as_string()) filter.extensions.push_back(*ext);
      request.filters.push_back(std::move(filter));
    }
  }
  // Without a provider the answer is null, which reads the same as a cancelled dialog.
  json::Value answer = dialogs_ ? dialogs_(request) : json::Value();
  // Reduced to null before it is remembered, so the page and the set of readable paths work from
  // the same answer.
  if (!answer.is_null() && !answer.is_string() && !answer.is_array()) answer = nullptr;
  remember(answer);
  // A token library the user browsed to may be loaded for signing.
  if (!save && !request.directory) {
    for (const auto& path : answer_paths(answer)) platform::pkcs11::note_picked_file(path);
  }
  return Answer::value(answer.dump());
}

Answer ShellOperations::read_file(const json::Value& args) {
  std::string path = string_or_empty(args, "path");
  // A NUL would cut the path short after the scope check saw all of it.
  if (path.empty() || path.find('\0') != std::string::npos || !readable(path))
    return Answer::error({ErrorCode::kPermission, fmt::format("forbidden path: {}", path)});
  std::error_code ec;
  auto size = std::filesystem::file_size(platform::path_from_utf8(path), ec);
  if (ec) return Answer::error(system_error(ec, ec.message()));
  // Checked before the content is read; a file of exactly 268,435,456 bytes still passes.
  if (size > kMaxReadFileBytes) {
    return Answer::error({ErrorCode::kTooLarge, fmt::format("file too large to read: {}", path)});
  }
  auto bytes = engine::read_file(platform::path_from_utf8(path));
  if (!bytes) return Answer::error(engine_error(bytes.error()));
  return Answer::value(json::Value(platform::base64_encode(*bytes)).dump());
}

Answer ShellOperations::call(std::string_view name, std::string_view args_json, std::string_view window_label,
                             bool local_page) {
  if (!context_.permissions.allows(name, window_label, local_page))
    return Answer::error({ErrorCode::kPermission, refused_operation_text(name)});
  // Empty text counts as an empty object, while text that does not parse becomes a null value and
  // not an error at this point.
  const json::Value args =
      json::Value::parse(args_json.empty() ? std::string_view("{}") : args_json).value_or(json::Value());
  // `name` must start with the prefix, which callers test with `is_shell_operation`:
  // "shell:read_file" becomes "read_file", while a name shorter than the prefix would make
  // `substr` throw.
  std::string_view op = name.substr(kShellOperationPrefix.size());
  if (op == "app_version") return Answer::value(json::Value(context_.version).dump());
  if (op == "open_dialog") return dialog(args, false);
  if (op == "save_dialog") return dialog(args, true);
  if (op == "read_file") return read_file(args);
  if (op == "update_check") return Answer::value("null");
  if (op == "restart") {
    // A restart that replaces the process, as the GTK window's does, does not come back here; null
    // is then answered only if it failed.
    if (restart_) restart_();
    return Answer::value("null");
  }
  return Answer::error(refused_operation_text(name));
}

}  // namespace parvela::app

/*
 * Runs the shell operations a window asks for by name and answers each with JSON text or an error.
 * A call passes the permission check, has its arguments parsed and is then matched by name. The
 * dialogs and file reading are tied by one shared set: a path enters it when a dialog returns it,
 * and read_file serves only paths found there. A mutex guards that set.
 */
#include "app/lib/shell_ops.h"

#include <filesystem>

#include <fmt/format.h>

#include "platform/base64.h"
#include "engine/syntax/file_io.h"
#include "platform/pkcs11_policy.h"

namespace parvela::app {

namespace {

// A picked file is sent whole as base64 text; larger files are refused
// rather than held three times over in memory.
constexpr std::uintmax_t kMaxReadFileBytes = 256u << 20;

// A missing key, a value of another type and arguments that are not an object give the same empty
// string.
std::string string_or_empty(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_or_false(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::string refused_operation_text(std::string_view name) {
  return fmt::format("{} not allowed on this window", name);
}

ShellOperations::ShellOperations(const AppContext& context, DialogProvider dialogs, std::function<void()> restart)
    : context_(context), dialogs_(std::move(dialogs)), restart_(std::move(restart)) {}

// Paths are compared as exact strings, with no normalising: after "/a/b.pdf" was picked,
// "/a/./b.pdf" is still refused.
bool ShellOperations::readable(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return readable_.contains(path);
}

// Runs for open and save dialogs alike, so a path chosen for saving can be read back later. A null
// answer adds nothing.
void ShellOperations::remember(const nlohmann::json& answer) {
  std::lock_guard lock(mutex_);
  if (answer.is_string()) readable_.insert(answer.get<std::string>());
  if (answer.is_array())
    for (const auto& p : answer)
      if (p.is_string()) readable_.insert(p.get<std::string>());
}

Answer ShellOperations::dialog(const nlohmann::json& args, bool save) {
  DialogRequest request;
  request.save = save;
  // A save dialog yields one file, so both flags stay false for it whatever the arguments say.
  request.multiple = !save && bool_or_false(args, "multiple");
  request.directory = !save && bool_or_false(args, "directory");
  request.default_path = string_or_empty(args, "defaultPath");
  request.title = string_or_empty(args, "title");
  if (args.is_object() && args.contains("filters") && args["filters"].is_array()) {
    for (const auto& f : args["filters"]) {
      if (!f.is_object()) continue;
      DialogFilter filter{string_or_empty(f, "name"), {}};
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const auto& e : f["extensions"])
          if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
      request.filters.push_back(std::move(filter));
    }
  }
  nlohmann::json answer = dialogs_ ? dialogs_(request) : nlohmann::json(nullptr);
  // Reduces the answer to null, a string or an array, the shapes that the steps below and the
  // caller handle.
  if (!answer.is_null() && !answer.is_string() && !answer.is_array()) answer = nullptr;
  remember(answer);
  // A token library the user browsed to may be loaded for signing.
  if (!save && !request.directory) {
    if (answer.is_string()) platform::pkcs11::note_picked_file(answer.get<std::string>());
    if (answer.is_array())
      for (const auto& p : answer)
        if (p.is_string()) platform::pkcs11::note_picked_file(p.get<std::string>());
  }
  return Answer::value(answer.dump());
}

// The checks run from cheap to costly: the remembered set, then the size on disk, and only then
// the read.
Answer ShellOperations::read_file(const nlohmann::json& args) {
  std::string path = string_or_empty(args, "path");
  // A NUL would cut the path short after the scope check saw all of it.
  if (path.empty() || path.find('\0') != std::string::npos || !readable(path))
    return Answer::error({ErrorCode::kPermission, fmt::format("forbidden path: {}", path)});
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return Answer::error(ec.message());
  // Exactly 268,435,456 bytes still passes; as base64 that becomes 357,913,944 characters.
  if (size > kMaxReadFileBytes) return Answer::error(fmt::format("file too large to read: {}", path));
  auto bytes = engine::read_file(path);
  if (!bytes) return Answer::error(bytes.error().display());
  return Answer::value(nlohmann::json(platform::base64_encode(*bytes)).dump());
}

Answer ShellOperations::call(std::string_view name, std::string_view args_json, std::string_view window_label,
                             bool local_page) {
  if (!context_.permissions.allows(name, window_label, local_page))
    return Answer::error({ErrorCode::kPermission, refused_operation_text(name)});
  // Parsing does not throw: malformed text gives a discarded value, which is not an object, so the
  // operations see it as having no arguments.
  auto args = nlohmann::json::parse(args_json.empty() ? std::string_view("{}") : args_json, nullptr, false);
  std::string_view op = name.substr(kShellOperationPrefix.size());
  if (op == "app_version") return Answer::value(nlohmann::json(context_.version).dump());
  if (op == "open_dialog") return dialog(args, false);
  if (op == "save_dialog") return dialog(args, true);
  if (op == "read_file") return read_file(args);
  if (op == "update_check") return Answer::value("null");
  if (op == "restart") {
    if (restart_) restart_();
    return Answer::value("null");
  }
  // The name was permitted but matches no operation here; the text is that of a refusal, without
  // the kPermission code.
  return Answer::error(refused_operation_text(name));
}

}  // namespace parvela::app

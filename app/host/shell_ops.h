// The shell's own operations that the front end calls beside the program's
// commands: the version, file dialogs, reading a file the user picked, the
// restart and the update check. Both the window and the loopback bridge
// answer them here, after the permission table allowed the caller.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/context.h"
#include "app/records/json_value.h"
#include "app/shell.h"

namespace parvela::app {

inline constexpr std::string_view kShellOperationPrefix = "shell:";

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogRequest {
  bool save = false;
  bool multiple = false;
  bool directory = false;
  std::vector<DialogFilter> filters;
  std::string default_path;
  std::string title;
};

// Shows a file dialog; the answer is null (cancelled), a path, or a list of
// paths (multiple selection).
using DialogProvider = std::function<json::Value(const DialogRequest&)>;

class ShellOperations {
 public:
  ShellOperations(const AppContext& context, DialogProvider dialogs, std::function<void()> restart);

  static bool is_shell_operation(std::string_view name) { return name.starts_with(kShellOperationPrefix); }

  // Runs one operation for a page of `window_label`; `local_page` says the
  // page was served by the application itself.
  Answer call(std::string_view name, std::string_view args_json, std::string_view window_label, bool local_page);

  // Paths a dialog returned during this run; only these may be read.
  bool readable(const std::string& path) const;

 private:
  Answer dialog(const json::Value& args, bool save);
  Answer read_file(const json::Value& args);
  void remember(const json::Value& answer);

  const AppContext& context_;
  DialogProvider dialogs_;
  std::function<void()> restart_;
  mutable std::mutex mutex_;
  std::set<std::string> readable_;
};

std::string refused_operation_text(std::string_view name);

}  // namespace parvela::app

// Calling commands of the table one at a time and waiting for each answer,
// with a session and a runtime of its own and no window: how the batch
// command line runs the same command bodies as the window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/shell.h"

namespace parvela::app {

namespace json {
class Value;
}

// An event a command sent while it ran: its name and JSON payload. Called on
// whichever thread the command runs on.
using CommandEventListener = std::function<void(std::string_view event, const std::string& payload_json)>;

class CommandCaller {
 public:
  // The session gets the program's own services (audit log, redaction,
  // cloud), as the window's does, and its events go to `on_event`.
  explicit CommandCaller(CommandEventListener on_event = {});
  ~CommandCaller();
  CommandCaller(const CommandCaller&) = delete;
  CommandCaller& operator=(const CommandCaller&) = delete;

  // Runs the command `name` with the arguments `args` (an object) and
  // returns its answer once it has come. A name the table does not know is
  // answered as the window answers it: command_not_found_text.
  Answer call(std::string_view name, const json::Value& args);

 private:
  struct Session;
  std::unique_ptr<Session> session_;
};

}  // namespace parvela::app

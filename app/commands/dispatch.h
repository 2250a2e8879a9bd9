// The single entry of IPC calls: selects the command by name, reads its
// arguments by key, runs its body on the right thread and answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/state.h"
#include "app/runtime.h"
#include "app/shell.h"

namespace parvela::app {

namespace json {
class Value;
}

struct Call {
  std::string name;
  // The arguments as JSON text (an object), unless the call carried raw
  // bytes; raw bytes have no keys to read, and stand for the command's one
  // byte-list argument.
  std::string payload_json = "{}";
  bool bytes_payload = false;
  // The calling window: events of the command go out through it, and it
  // gives the application handle.
  std::shared_ptr<Shell> window;
  Responder respond;
  // The arguments already parsed, when the caller has them as a value: they
  // are used as they are, and payload_json is not read.
  std::shared_ptr<json::Value> parsed_args = nullptr;
  // The raw bytes of a bytes payload (a dropped file sent as it is).
  std::shared_ptr<const std::vector<std::uint8_t>> bytes = nullptr;
};

// False when `call.name` is not a command; the call is then not answered and
// the shell answers it with command_not_found_text. Otherwise the call is
// answered exactly once: the synchronous commands in call order on the
// runtime's serial thread, the task commands on its task pool, the page
// images and the thumbnails on pools of their own, and `cancel_ocr` and
// `exit_app` at once on the calling thread.
bool dispatch_command(AppState& state, Runtime& runtime, Call call);

std::string command_not_found_text(std::string_view name);

// The names the dispatch knows, in no particular order.
std::vector<std::string_view> command_names();

// The command table as the front end's TypeScript declarations: each
// command's argument keys and types and its answer.
std::string command_table_typescript();

// How long exit_app waits for a running save before it ends the program.
inline constexpr std::chrono::seconds kExitSaveWait{30};

}  // namespace parvela::app

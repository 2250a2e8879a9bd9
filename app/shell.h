// What the command layer needs of the window shell: a way to send events to
// the front end, to end the application, and a one-shot channel per call for
// its answer. The real window and the headless driver both implement it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/records/command_error.h"

namespace parvela::app {

class Shell {
 public:
  virtual ~Shell() = default;
  // Sends `event` with a JSON payload (compact text) to the front end.
  // Failures to deliver are the shell's business; callers ignore them.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Asks the event loop to end the application with `code`.
  virtual void exit(int code) = 0;
};

// One call's answer: the result as compact JSON text, or an error's text
// with its code.
struct Answer {
  bool ok = false;
  std::string text;
  ErrorCode code = ErrorCode::kError;

  static Answer value(std::string json) { return {true, std::move(json)}; }
  static Answer error(CommandError e) { return {false, std::move(e.message), e.code}; }
};

// Called exactly once per call.
using Responder = std::function<void(Answer)>;

}  // namespace parvela::app

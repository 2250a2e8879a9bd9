#include "app/host/command_caller.h"

#include <future>
#include <utility>

#include "app/commands/dispatch.h"
#include "app/commands/state.h"
#include "app/host/services.h"
#include "app/records/json_value.h"
#include "app/runtime.h"

namespace parvela::app {

namespace {

// The calling window of every call: hands events to the listener. Nothing
// the batch calls ends the application, so an exit request is dropped.
class ListeningShell final : public Shell {
 public:
  explicit ListeningShell(CommandEventListener listener) : listener_(std::move(listener)) {}
  void emit(std::string_view event, std::string payload_json) override {
    if (listener_) listener_(event, payload_json);
  }
  void exit(int) override {}

 private:
  CommandEventListener listener_;
};

}  // namespace

struct CommandCaller::Session {
  explicit Session(CommandEventListener on_event) : shell(std::make_shared<ListeningShell>(std::move(on_event))) {
    install_app_services(state);
  }

  AppState state;
  std::shared_ptr<ListeningShell> shell;
  // After the state, so its threads end before the state goes.
  Runtime runtime;
};

CommandCaller::CommandCaller(CommandEventListener on_event)
    : session_(std::make_unique<Session>(std::move(on_event))) {}

CommandCaller::~CommandCaller() = default;

Answer CommandCaller::call(std::string_view name, const json::Value& args) {
  auto answer = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answered = answer->get_future();
  Call call;
  call.name = std::string(name);
  call.payload_json = args.dump();
  call.window = session_->shell;
  call.respond = [answer](Answer a) { answer->set_value(std::move(a)); };
  if (!dispatch_command(session_->state, session_->runtime, std::move(call))) {
    return Answer::error(command_not_found_text(name));
  }
  // The dispatch answers every call it takes exactly once.
  return answered.get();
}

}  // namespace parvela::app

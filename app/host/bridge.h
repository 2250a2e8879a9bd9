// The loopback HTTP bridge: the same front end and the same commands as the
// window, served to a browser on 127.0.0.1, for browser tests and machines
// without a display. Every command call must carry the per-launch token that
// the printed URL hands to the page, and requests naming another host or
// coming from another origin are refused, so other local pages and
// processes cannot drive the program.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/state.h"
#include "app/host/bridge_dialogs.h"
#include "app/host/connection_guard.h"
#include "app/host/shell_ops.h"
#include "app/lib/context.h"
#include "app/runtime.h"
#include "app/shell.h"

namespace httplib {
class Server;
}

namespace parvela::app {

inline constexpr std::string_view kTokenHeader = "X-Parvela-Token";

struct BridgeOptions {
  // Lets tests queue the answers of file dialogs (POST /test/dialog); the
  // dialogs are then answered from that queue alone (null when it is
  // empty) and never drawn in the page.
  bool test_hooks = false;
};

class Bridge final : public Shell, public std::enable_shared_from_this<Bridge> {
 public:
  Bridge(const AppContext& context, AppState& state, Runtime& runtime, BridgeOptions options);
  ~Bridge() override;

  // Binds 127.0.0.1 on a free port; false when that fails.
  bool bind();
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // The address to open in a browser, token in the fragment.
  std::string url() const;
  // Serves until exit() is called; returns its code.
  int run();
  // Whether run() serves now: an exit() before then would go unseen.
  bool listening() const;

  void emit(std::string_view event, std::string payload_json) override;
  void exit(int code) override;

 private:
  struct Subscriber {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> messages;
    bool closed = false;
  };

  void install_routes();
  bool host_and_origin_ok(const std::string& host, const std::string& origin) const;
  bool token_ok(std::string_view given) const;
  json::Value next_dialog_answer();

  const AppContext& context_;
  AppState& state_;
  Runtime& runtime_;
  BridgeOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<ShellOperations> operations_;
  int port_ = 0;
  std::string token_;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> stopping_{false};

  std::mutex subscribers_mutex_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;

  std::mutex dialog_mutex_;
  std::deque<json::Value> dialog_answers_;
  InPageDialogs in_page_dialogs_;

  ConnectionGuard guard_;
  std::atomic<std::size_t> large_uploads_{0};
};

// 32 random bytes as lowercase hex.
std::string random_token();

// Byte comparison whose time does not depend on where the texts differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace parvela::app

// One running instance per user: a later launch hands its arguments and
// working directory, as one JSON message, to the running one, which answers
// "ok" when it took them. The private endpoint between the two and the
// check that the peer is the same user are platform/single_instance's.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/single_instance.h"

namespace parvela::app {

struct LaunchRequest {
  std::vector<std::string> args;  // the later launch's full argument list, program first
  std::string cwd;
};

// Where the instance socket lives; none when no private folder can be had.
std::optional<std::filesystem::path> instance_socket_path();

// Sends the request to a running instance; true when one took it.
bool hand_over_to_running_instance(const std::filesystem::path& socket, const LaunchRequest& request);

class InstanceListener {
 public:
  using Callback = std::function<void(LaunchRequest)>;
  // Listens on `socket` (replacing a stale one); none when that fails.
  static std::unique_ptr<InstanceListener> listen(const std::filesystem::path& socket, Callback callback);
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  explicit InstanceListener(std::unique_ptr<platform::InstanceServer> server);

  std::unique_ptr<platform::InstanceServer> server_;
};

}  // namespace parvela::app

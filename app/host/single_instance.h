// One running instance per user: a later launch hands its arguments and
// working directory to the running one over a Unix socket that only the
// user can reach (in $XDG_RUNTIME_DIR, or a private folder under /tmp), and
// the running instance checks that the peer is the same user.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
  InstanceListener(int fd, int wake_read, int wake_write, std::filesystem::path path, Callback callback);
  void serve();

  int fd_;
  int wake_read_;
  int wake_write_;
  std::filesystem::path path_;
  Callback callback_;
  std::thread thread_;
};

}  // namespace parvela::app

// The system side of one running instance per user: a private endpoint a
// later launch reaches to hand a short message to the running one and read
// its short reply. On Linux a Unix socket only the user can reach (in
// $XDG_RUNTIME_DIR, or a private folder under /tmp), whose peer must be the
// same user; on Windows a named pipe local to the machine, open to the
// current user alone, whose peer at either end must be the same user.
// What the messages say is the caller's business.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace parvela::platform {

// A message or reply longer than this is not ours and is refused.
inline constexpr std::size_t kMaxInstanceMessage = 1u << 20;

// The current user's endpoint; none when no private place can be had.
std::optional<std::filesystem::path> instance_endpoint();

// Sends `message` to whoever listens on `endpoint` and returns its reply;
// none when nobody listens, the peer is not the current user, or the
// exchange fails or takes too long.
std::optional<std::string> exchange_with_instance(const std::filesystem::path& endpoint, std::string_view message);

class InstanceServer {
 public:
  struct Reply {
    std::string text;
    // Run once the reply is sent and the peer let go.
    std::function<void()> then;
  };
  // Called on the server's own thread for each message from the same user.
  using Handler = std::function<Reply(std::string message)>;

  // Listens on `endpoint` (replacing what a dead instance left there);
  // none when that fails.
  static std::unique_ptr<InstanceServer> listen(const std::filesystem::path& endpoint, Handler handler);
  virtual ~InstanceServer() = default;
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

 protected:
  InstanceServer() = default;
};

}  // namespace parvela::platform

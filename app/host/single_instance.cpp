/*
 * Passes a later launch's arguments and working directory to the running instance and turns them
 * back into a `LaunchRequest` there. `hand_over_to_running_instance` is the sending side and the
 * handler given to the server is the receiving side. The two must agree on the members `args` and
 * `cwd` and on the reply "ok".
 */
#include "app/host/single_instance.h"

#include "app/records/json_value.h"

namespace parvela::app {

namespace {

constexpr std::string_view kAccepted = "ok";
constexpr std::string_view kRefused = "bad request";

std::optional<LaunchRequest> parse_request(const std::string& text) {
  const json::Value message = json::Value::parse(text).value_or(json::Value());
  const json::Array* args = message.member("args").as_array();
  const std::string* cwd = message.member("cwd").as_string();
  if (!args || !cwd) return std::nullopt;
  LaunchRequest r;
  r.cwd = *cwd;
  for (const auto& a : *args) {
    // One entry that is not text refuses the whole message; skipping it would shift the arguments
    // after it.
    if (!a.is_string()) return std::nullopt;
    r.args.push_back(*a.as_string());
  }
  return r;
}

}  // namespace

std::optional<std::filesystem::path> instance_socket_path() { return platform::instance_endpoint(); }

bool hand_over_to_running_instance(const std::filesystem::path& socket, const LaunchRequest& request) {
  const auto message = json::Value::object({{"args", json::Value::array_of(request.args)}, {"cwd", request.cwd}});
  const auto reply = platform::exchange_with_instance(socket, message.dump());
  // No reply counts as not taken, and so does any text other than "ok", such as "bad request".
  return reply && *reply == kAccepted;
}

std::unique_ptr<InstanceListener> InstanceListener::listen(const std::filesystem::path& socket, Callback callback) {
  auto server = platform::InstanceServer::listen(socket, [callback = std::move(callback)](std::string text) {
    auto request = parse_request(text);
    if (!request) return platform::InstanceServer::Reply{std::string(kRefused), {}};
    // The request is handled once the later launch has its answer and ends.
    return platform::InstanceServer::Reply{
        std::string(kAccepted), [&callback, r = std::move(*request)]() mutable { callback(std::move(r)); }};
  });
  if (!server) return nullptr;
  // The constructor is private, so `make_unique` could not call it.
  return std::unique_ptr<InstanceListener>(new InstanceListener(std::move(server)));
}

InstanceListener::InstanceListener(std::unique_ptr<platform::InstanceServer> server) : server_(std::move(server)) {}

InstanceListener::~InstanceListener() = default;

}  // namespace parvela::app
